# The runner program itself, run as a child on a pseudo-terminal.
host_unit_test(NAME RunnerTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunnerTest.cpp)
target_compile_definitions(RunnerTest PRIVATE TESSEL_RUNNER="$<TARGET_FILE:tessel-run>")
add_dependencies(RunnerTest tessel-run)
