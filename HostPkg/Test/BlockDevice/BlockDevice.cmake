# Tests of the block devices over image files.
host_unit_test(NAME BlockDeviceTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlockDeviceTest.cpp)
