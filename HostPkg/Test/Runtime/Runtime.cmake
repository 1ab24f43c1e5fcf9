# Unit tests of the runtime services component.
host_unit_test(NAME RuntimeTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeVariablesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeVariableFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeTimeTest.cpp)
target_include_directories(RuntimeTest PRIVATE ${TESSEL_ROOT}/HostPkg/Runtime)

host_fuzz_target(NAME VariableFileFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/VariableFileFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/vars)
target_include_directories(VariableFileFuzzCorpus PRIVATE ${TESSEL_ROOT}/HostPkg/Runtime)
if(TESSEL_FUZZ)
  target_include_directories(VariableFileFuzz PRIVATE ${TESSEL_ROOT}/HostPkg/Runtime)
endif()
target_compile_definitions(RuntimeTest PRIVATE
  TESSEL_VARS_CORPUS="${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/vars")

# ResetSystem ends the run: a death test, over the core's stand-in for the
# runner's EndRun.
host_unit_test(NAME RuntimeResetTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../Core/CoreTestPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeResetTest.cpp)
