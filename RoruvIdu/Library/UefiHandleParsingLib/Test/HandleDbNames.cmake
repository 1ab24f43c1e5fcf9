# Tests of the naming side. Two images linked here with debug records (a
# PE32+ and a PE32 one) give the loaded image dump a real CodeView entry to
# read, which the test compares with llvm-readobj's report of the same file.
if(NOT TESSEL_HOST)
  return()
endif()

find_program(HANDLE_DB_CLANG clang-19 NO_CMAKE_FIND_ROOT_PATH)
find_program(HANDLE_DB_LLD_LINK lld-link-19 NO_CMAKE_FIND_ROOT_PATH)
find_program(HANDLE_DB_READOBJ llvm-readobj-19 NO_CMAKE_FIND_ROOT_PATH)

set(handle_db_fixture_defines)
if(HANDLE_DB_CLANG AND HANDLE_DB_LLD_LINK AND HANDLE_DB_READOBJ)
  set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/pdb-fixture)
  set(fixture_outputs)
  foreach(arch x64 ia32)
    if(arch STREQUAL "x64")
      set(triple x86_64-pc-windows-msvc)
      set(machine x64)
    else()
      set(triple i686-pc-windows-msvc)
      set(machine x86)
    endif()
    set(obj ${fixture_dir}/PdbFixture-${arch}.obj)
    set(efi ${fixture_dir}/PdbFixture-${arch}.efi)
    add_custom_command(OUTPUT ${efi}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_dir}
      COMMAND ${HANDLE_DB_CLANG} --target=${triple} -ffreestanding -O1 -g -c
              ${CMAKE_CURRENT_SOURCE_DIR}/Test/PdbFixture.c -o ${obj}
      COMMAND ${HANDLE_DB_LLD_LINK} /nologo /machine:${machine} /subsystem:efi_application /entry:Entry
              /nodefaultlib /debug /pdb:${fixture_dir}/PdbFixture-${arch}.pdb /out:${efi} ${obj}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Test/PdbFixture.c
      VERBATIM)
    list(APPEND fixture_outputs ${efi})
  endforeach()
  add_custom_target(HandleDbPdbFixtures DEPENDS ${fixture_outputs})
  set(handle_db_fixture_defines
      HANDLE_DB_PDB_FIXTURE_X64="${fixture_dir}/PdbFixture-x64.efi"
      HANDLE_DB_PDB_FIXTURE_IA32="${fixture_dir}/PdbFixture-ia32.efi"
      HANDLE_DB_READOBJ="${HANDLE_DB_READOBJ}")
endif()

tessel_unit_test(NAME UefiHandleParsingLibNamesTest
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Test/HandleDbNamesTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Test/HandleDbDumpTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Test/HandleDbImageDumpTest.cpp
  LIBRARIES UefiHandleParsingLib)
target_compile_definitions(UefiHandleParsingLibNamesTest PRIVATE
  ${handle_db_fixture_defines}
  HANDLE_DB_IMAGES_DIR="${TESSEL_ROOT}/build/x64/images"
  HANDLE_DB_GUID_TABLE_TXT="${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-table.txt")
if(TARGET HandleDbPdbFixtures)
  add_dependencies(UefiHandleParsingLibNamesTest HandleDbPdbFixtures)
endif()

# The debug-file name lookup over arbitrary bytes.
host_fuzz_target(NAME HandleDbPdbFuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Test/HandleDbPdbFuzz.cpp
  LIBRARIES BasePeCoffLib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Test/corpus-pdb)
foreach(fuzz HandleDbPdbFuzzCorpus HandleDbPdbFuzz)
  if(TARGET ${fuzz})
    target_include_directories(${fuzz} PRIVATE ${TESSEL_ROOT}/TesselPkg/Include)
    target_compile_definitions(${fuzz} PRIVATE ${TESSEL_ARCH_DEFINE})
  endif()
endforeach()

# The protocol dumps over instances whose contents and answers come from
# the input.
host_fuzz_target(NAME HandleDbDumpFuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Test/HandleDbDumpFuzz.cpp
  LIBRARIES UefiHandleParsingLib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Test/corpus-dump)

# The name table against a transcription made without looking at it: a GUID
# slip in either shows up as a differing row. The checker's own cases run
# first so a broken comparison cannot pass silently.
if(TESSEL_TARGET STREQUAL "host")
  add_test(NAME host.HandleDbGuidCheckSelfTest
    COMMAND ${TESSEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-table-check.py --self-test)
  add_test(NAME host.HandleDbGuidTableCheck
    COMMAND ${TESSEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-table-check.py
            ${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-independent.txt
            ${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-table.txt
            ${CMAKE_CURRENT_SOURCE_DIR}/Test/guid-table-exceptions.txt)
  set_tests_properties(host.HandleDbGuidCheckSelfTest host.HandleDbGuidTableCheck PROPERTIES LABELS unit)
endif()
