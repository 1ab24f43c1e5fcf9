# Unit tests of the core: memory, events, protocol database, driver model and
# the small services. CoreTestPlatform.cpp stands in for the runner's system
# table and EndRun, so these link without the other components.
host_unit_test(NAME CoreTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CoreTestPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreDriverModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreEventTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreMemoryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreMiscTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoreProtocolTest.cpp)
