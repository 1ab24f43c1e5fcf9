# Host build: Linux x86_64, every deliverable as a shared object with the same
# entry point, under AddressSanitizer and UndefinedBehaviorSanitizer unless
# configured with -DTESSEL_SANITIZE=OFF (the build a user's runs use).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER clang-19)
set(TESSEL_TARGET host)
set(TESSEL_HOST ON)
if(NOT DEFINED TESSEL_SANITIZE)
  set(TESSEL_SANITIZE ON)
endif()
