# Tests of the Unicode collation stand-in.
host_unit_test(NAME CollationTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CollationTest.cpp)
