# The if command's tests: its conditions over word arrays and its block
# moves over a script built by hand, against a fake shell over a host
# folder; and the condition reader fed with words from outside.
set(if_test_libraries UefiShellLevel1CommandsLib)

tessel_unit_test(NAME ShellIfCommandTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IfExpressionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IfCommandTest.cpp
  LIBRARIES ${if_test_libraries})

host_fuzz_target(NAME IfConditionFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IfConditionFuzz.cpp
  LIBRARIES ${if_test_libraries}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus)
