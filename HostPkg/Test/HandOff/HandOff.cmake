# The hand-off of the phase before for driver-phase runs.
host_unit_test(NAME HandOffTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/HandOffTest.cpp)
