# The consoles: the pure parts (screen, sinks, key script, decoder, sources)
# on their own, and the protocols through the core's events and database.
host_unit_test(NAME ConsoleTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleScreenTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleKeysTest.cpp)
host_unit_test(NAME ConsoleProtocolTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleProtocolTest.cpp)

host_fuzz_target(NAME ConsoleFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/ConsoleFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/console)
