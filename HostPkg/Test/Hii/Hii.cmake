# Tests of the HII stand-in: the package reader and the protocols as
# installed in the core's protocol database.
host_unit_test(NAME HiiTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/HiiTest.cpp)

host_fuzz_target(NAME HiiPackageFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/HiiPackageFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/hii)

# A whole image's string package runs to tens of kilobytes.
host_fuzz_target(NAME HiiDatabaseFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/HiiDatabaseFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/hii-database
  MAX_LEN 65536)
