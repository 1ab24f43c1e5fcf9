# Tests of the Unicode collation stand-in.
host_unit_test(NAME CollationTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollationTest.cpp)

host_fuzz_target(NAME CollationFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/CollationFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/collation)
