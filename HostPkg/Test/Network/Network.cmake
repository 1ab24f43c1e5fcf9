# The network below IPv4: its contract with the IPv4 layer, and frames from
# the wire as outside input.
host_unit_test(NAME NetworkTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkTest.cpp)
host_fuzz_target(NAME NetworkFrameFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkFrameFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/Frames)
