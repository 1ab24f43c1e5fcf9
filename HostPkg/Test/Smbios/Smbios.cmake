# SMBIOS tables published from dump files.
host_unit_test(NAME SmbiosDumpTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmbiosDumpTest.cpp)
