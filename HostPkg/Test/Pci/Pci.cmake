# Tests of the PCI functions over configuration-space dumps.
host_unit_test(NAME PciTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/PciTest.cpp)
