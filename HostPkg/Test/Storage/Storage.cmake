# Tests of the storage component: the file protocol over a host tree (no
# other component needed), and the folders as installed in the core's
# protocol database (CoreTestPlatform.cpp stands in for the runner).
host_unit_test(NAME StorageTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StorageOpenTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageMetadataTest.cpp)
target_include_directories(StorageTest PRIVATE ${TESSEL_ROOT}/HostPkg/Storage)

host_unit_test(NAME StorageFoldersTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../Core/CoreTestPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageFoldersTest.cpp)
target_include_directories(StorageFoldersTest PRIVATE ${TESSEL_ROOT}/HostPkg/Storage)
