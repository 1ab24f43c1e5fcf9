# Tests of the device-path stand-in. The independent formatter (Debian's
# libefivar) is linked into the text test only, as its oracle.
host_unit_test(NAME DevicePathTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DevicePathTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DevicePathUtilitiesTest.cpp
  LIBS efivar)

host_fuzz_target(NAME DevicePathFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/DevicePathFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/devicepath)
