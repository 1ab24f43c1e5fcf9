# Tests of the Machine component: port bus and debug port, model processor,
# assertion policy, the instruction decoder, and the trap running a PE32+
# image that executes privileged instructions.
include_guard(GLOBAL)
# For host_pe_fixture.
include(${CMAKE_CURRENT_LIST_DIR}/../Image/Image.cmake)

host_pe_fixture(NAME TrapFixtureX64 SOURCE ${CMAKE_CURRENT_LIST_DIR}/MachineTrapFixture.cpp
  TRIPLE x86_64-unknown-windows SUBSYSTEM efi_application)

host_unit_test(NAME MachineTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MachineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MachineDecodeTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MachineTrapTest.cpp)
target_include_directories(MachineTest PRIVATE ${TESSEL_ROOT}/HostPkg/Machine)
target_compile_definitions(MachineTest PRIVATE IMAGE_FIXTURE_DIR="${IMAGE_FIXTURE_DIR}")
add_custom_target(MachineFixtures DEPENDS ${IMAGE_FIXTURE_DIR}/TrapFixtureX64.efi)
add_dependencies(MachineTest MachineFixtures)

# The decoder and executor are compiled into the target itself, so the
# fuzzer sees their coverage.
host_fuzz_target(NAME PrivilegedDecodeFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/PrivilegedDecodeFuzz.cpp ${TESSEL_ROOT}/HostPkg/Machine/Decode.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/decode)
if(TARGET PrivilegedDecodeFuzzCorpus)
  target_include_directories(PrivilegedDecodeFuzzCorpus PRIVATE ${TESSEL_ROOT}/HostPkg/Machine)
endif()
if(TARGET PrivilegedDecodeFuzz)
  target_include_directories(PrivilegedDecodeFuzz PRIVATE ${TESSEL_ROOT}/HostPkg/Machine)
endif()
