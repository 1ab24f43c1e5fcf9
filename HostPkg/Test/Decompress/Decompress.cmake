# Tests of the decompress protocol stand-in.
host_unit_test(NAME DecompressTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecompressTest.cpp)

host_fuzz_target(NAME DecompressFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/DecompressFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/decompress)

host_fuzz_target(NAME DecompressRoundTripFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/DecompressRoundTripFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/roundtrip)
