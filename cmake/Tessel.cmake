# Declaring libraries and deliverables once for every build.
#
#   tessel_library(NAME <lib> SOURCES <files...> [INCLUDES <dirs...>]
#                  [DEPENDS <libs...>] [HOST_SOURCES <files...>] [PE_SOURCES <files...>]
#                  [ASSERT_STOP])
#     A static library, compiled once per build with the deliverables'
#     freestanding flags; each image (and each host test) that links it takes
#     its own copy of the members it needs. INCLUDES and DEPENDS reach
#     everything that links it, so an image or a test names only the
#     libraries it uses itself. A library with no sources in a build is a
#     header library there. In the host builds its symbols are hidden, so
#     two images loaded in one process never share a library's data.
#     ASSERT_STOP: the library's code depends on how a failed assertion
#     stops (see DebugLib.h); in the PE builds it is compiled once per way,
#     and each image gets the one it chose (DEFINES
#     TESSEL_ASSERT_BREAKPOINT=1 of its tessel_module). The host builds stop
#     the same way for both.
#
#   tessel_module(NAME <module> TYPE <type> [ENTRY <symbol>] [SOURCES <files...>]
#                 [LIBRARIES <libs...>] [DEFINES <defs...>])
#     A deliverable: a PE32+ image in the x64 build, a PE32 image in the ia32
#     build, a shared object in the host build (none in host32). TYPE is
#     UEFI_APPLICATION, UEFI_DRIVER, DXE_DRIVER, DXE_RUNTIME_DRIVER, PEIM or
#     PEI_CORE. DEFINES are for the module's own sources; the one that
#     reaches its libraries is TESSEL_ASSERT_BREAKPOINT (see ASSERT_STOP).

include_guard(GLOBAL)

get_filename_component(TESSEL_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/TesselStrings.cmake)

# Flags of all code that ends up in a deliverable (freestanding C++).
set(TESSEL_FREESTANDING_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-use-cxa-atexit -fno-common -fno-strict-aliasing -fwrapv
    -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(TESSEL_PE)
  # __FILE__ keeps '/' separators on the PE targets too, so an assertion line
  # names the same path in every build.
  list(APPEND TESSEL_FREESTANDING_FLAGS -nostdinc++ -fno-file-reproducible)
  # Firmware ships optimised. The PE toolchains get no per-configuration
  # flags from CMake, so the level is chosen here (a Debug build stays -O0).
  list(APPEND TESSEL_FREESTANDING_FLAGS $<$<CONFIG:RelWithDebInfo,Release>:-O2> $<$<CONFIG:MinSizeRel>:-Os>)
  if(TESSEL_TARGET STREQUAL "x64")
    list(APPEND TESSEL_FREESTANDING_FLAGS -mno-red-zone)
    set(TESSEL_ARCH_DEFINE TESSEL_X64=1)
  else()
    # IA32 firmware may run before the SSE unit is enabled.
    list(APPEND TESSEL_FREESTANDING_FLAGS -mno-sse -mno-mmx)
    set(TESSEL_ARCH_DEFINE TESSEL_IA32=1)
  endif()
else()
  set(TESSEL_ARCH_DEFINE TESSEL_HOST=1)
endif()

function(tessel_library)
  cmake_parse_arguments(L "ASSERT_STOP" "NAME" "SOURCES;INCLUDES;DEPENDS;HOST_SOURCES;PE_SOURCES" ${ARGN})
  set(srcs ${L_SOURCES})
  if(TESSEL_PE)
    list(APPEND srcs ${L_PE_SOURCES})
  else()
    list(APPEND srcs ${L_HOST_SOURCES})
  endif()
  list(TRANSFORM L_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(NOT srcs)
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${L_INCLUDES} ${TESSEL_ROOT}/TesselPkg/Include)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPENDS})
    return()
  endif()
  if(L_ASSERT_STOP AND TESSEL_PE)
    # The image's choice picks the copy: the property is read on the target
    # that links, however far down the library lies.
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE
      $<IF:$<BOOL:$<TARGET_PROPERTY:TESSEL_ASSERT_BREAKPOINT>>,${L_NAME}AssertBreakpoint,${L_NAME}AssertSpin>)
    set(variants ${L_NAME}AssertSpin ${L_NAME}AssertBreakpoint)
  else()
    set(variants ${L_NAME})
  endif()
  foreach(lib ${variants})
    add_library(${lib} STATIC ${srcs})
    tessel_freestanding(${lib})
    target_include_directories(${lib} PUBLIC ${L_INCLUDES} ${TESSEL_ROOT}/TesselPkg/Include)
    target_link_libraries(${lib} PUBLIC ${L_DEPENDS})
    if(TESSEL_HOST)
      # As in the shared objects the library ends up in; entry points that
      # a library holds stay visible there.
      set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
      target_compile_definitions(${lib} PRIVATE TESSEL_HOST_ENTRY=1)
    endif()
  endforeach()
  if(L_ASSERT_STOP AND TESSEL_PE)
    target_compile_definitions(${L_NAME}AssertBreakpoint PRIVATE TESSEL_ASSERT_BREAKPOINT=1)
  endif()
endfunction()

# Freestanding flags for one target that holds deliverable code.
function(tessel_freestanding TARGET)
  target_compile_options(${TARGET} PRIVATE ${TESSEL_FREESTANDING_FLAGS})
  target_compile_definitions(${TARGET} PRIVATE ${TESSEL_ARCH_DEFINE})
  target_include_directories(${TARGET} PRIVATE ${TESSEL_ROOT}/TesselPkg/Include)
  # Assertion messages carry the source path relative to the repository
  # root, identical in every build.
  target_compile_options(${TARGET} PRIVATE -ffile-prefix-map=${TESSEL_ROOT}/=)
endfunction()

function(tessel_module)
  cmake_parse_arguments(M "" "NAME;TYPE;ENTRY" "SOURCES;LIBRARIES;DEFINES" ${ARGN})
  if(TESSEL_TARGET STREQUAL "host32")
    return()
  endif()
  if(NOT M_ENTRY)
    set(M_ENTRY _ModuleEntryPoint)
  endif()
  if(M_TYPE STREQUAL "UEFI_APPLICATION")
    set(subsystem efi_application)
  elseif(M_TYPE STREQUAL "DXE_RUNTIME_DRIVER")
    set(subsystem efi_runtime_driver)
  elseif(M_TYPE MATCHES "^(UEFI_DRIVER|DXE_DRIVER|PEIM|PEI_CORE)$")
    set(subsystem efi_boot_service_driver)
  else()
    message(FATAL_ERROR "tessel_module ${M_NAME}: unknown TYPE '${M_TYPE}'")
  endif()

  if(NOT M_SOURCES)
    # An image made of library code alone; CMake wants a source of its own.
    set(M_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}Image.cpp)
    file(CONFIGURE OUTPUT ${M_SOURCES} CONTENT "// ${M_NAME}: its libraries' code, from ${M_ENTRY} on.\n")
  endif()

  if(TESSEL_PE)
    add_executable(${M_NAME} ${M_SOURCES})
    target_link_libraries(${M_NAME} PRIVATE CompilerRuntimeLib ${M_LIBRARIES})
    target_link_options(${M_NAME} PRIVATE
      /subsystem:${subsystem} /entry:${M_ENTRY} /nodefaultlib /dynamicbase /fixed:no
      /opt:ref /opt:icf /Brepro /nxcompat:no)
    if(M_TYPE MATCHES "^(PEIM|PEI_CORE)$")
      # Early-phase images run in place from a volume, where nothing lays
      # them out or clears their zeroed data: the file layout must be the
      # memory layout (equal, small alignments) and .bss must be stored.
      # /driver only keeps lld-link from warning about the small alignment.
      #
      # Their CodeView record names the module in the core's load message:
      # /pdbaltpath:%_PDB% stores the bare file name, and /pdbsourcepath
      # stands in for the build folder in the program database, whose hash
      # is the record's GUID, so the image does not depend on where it was
      # built. The record and the debug directory land in .rdata, inside
      # the stored bytes an image running in place reads. /debug would
      # turn /opt:ref and /opt:icf off; they stay given above.
      target_link_options(${M_NAME} PRIVATE
        /align:64 /filealign:64 /merge:.bss=.data /driver
        /debug /pdbaltpath:%_PDB% /pdbsourcepath:/build)
      # The flash image of the virtual machine files them by type.
      set_target_properties(${M_NAME} PROPERTIES TESSEL_MODULE_TYPE ${M_TYPE})
    else()
      target_link_options(${M_NAME} PRIVATE /debug:none)
    endif()
    set_target_properties(${M_NAME} PROPERTIES SUFFIX .efi)
  else()
    add_library(${M_NAME} MODULE ${M_SOURCES})
    target_link_libraries(${M_NAME} PRIVATE ${M_LIBRARIES})
    # The entry may lie in a library, whose members come in only when used.
    target_link_options(${M_NAME} PRIVATE -Wl,--undefined=${M_ENTRY})
    set_target_properties(${M_NAME} PROPERTIES PREFIX "" SUFFIX .so
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${M_NAME} PRIVATE TESSEL_HOST_ENTRY=1)
    # A shared object has no PE subsystem field; the host platform's loader
    # reads this symbol instead, so a driver stays loaded after its entry.
    if(subsystem STREQUAL "efi_application")
      set(subsystem_value 10)
    elseif(subsystem STREQUAL "efi_runtime_driver")
      set(subsystem_value 12)
    else()
      set(subsystem_value 11)
    endif()
    set(subsystem_source ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}Subsystem.cpp)
    file(CONFIGURE OUTPUT ${subsystem_source} CONTENT
      "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned short _ModuleSubsystem = ${subsystem_value};\n")
    target_sources(${M_NAME} PRIVATE ${subsystem_source})
  endif()
  tessel_freestanding(${M_NAME})
  target_compile_definitions(${M_NAME} PRIVATE ${M_DEFINES})
  foreach(def ${M_DEFINES})
    if(def MATCHES "^TESSEL_ASSERT_BREAKPOINT(=(.*))?$" AND NOT CMAKE_MATCH_2 STREQUAL "0")
      set_target_properties(${M_NAME} PROPERTIES TESSEL_ASSERT_BREAKPOINT ON)
    endif()
  endforeach()
  set_target_properties(${M_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images)
  set_property(GLOBAL APPEND PROPERTY TESSEL_MODULES ${M_NAME})
endfunction()

# tessel_unit_test(NAME <test> SOURCES <test files...> LIBRARIES <libs...>
#                  [DEFINES <defs...>] [LIBRARY_OPTIONS <flags...>])
#   GoogleTest over deliverable libraries, in the host builds only (host with
#   the sanitizers, and host32 so that IA32 sizes and arithmetic run too). A
#   test names the libraries it tests; what they use comes with them. The
#   test files are ordinary C++ (DEFINES are theirs) and reach the host
#   platform (system table, machine model) through HostPlatform. With
#   LIBRARY_OPTIONS the test compiles its own copy of all its libraries'
#   code, with these flags added (for code that must be built differently
#   under the test, e.g. without stack instrumentation).
function(tessel_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES;DEFINES;LIBRARY_OPTIONS" ${ARGN})
  if(NOT TESSEL_HOST)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_LIBRARY_OPTIONS)
    add_library(${T_NAME}Code OBJECT)
    tessel_freestanding(${T_NAME}Code)
    target_compile_options(${T_NAME}Code PRIVATE ${T_LIBRARY_OPTIONS})
    target_link_libraries(${T_NAME} PRIVATE ${T_NAME}Code)
    # The libraries may be declared further on: their code is gathered once
    # every folder has been read.
    # (A deferred call reads its arguments when it runs: they are written out here.)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tessel_own_copy ${T_NAME} ${T_LIBRARIES})")
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES})
  endif()
  target_link_libraries(${T_NAME} PRIVATE HostPlatform GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE ${TESSEL_ARCH_DEFINE} ${T_DEFINES})
  target_include_directories(${T_NAME} PRIVATE ${TESSEL_ROOT}/Test/Support)
  target_link_options(${T_NAME} PRIVATE ${TESSEL_HOST_EXPORTS})
  add_test(NAME ${TESSEL_TARGET}.${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${TESSEL_TARGET}.${T_NAME} PROPERTIES LABELS unit)
endfunction()

# _tessel_own_copy(<test> <libs...>): the sources of the libraries and of
# everything they depend on go into <test>Code, their headers to the test.
function(_tessel_own_copy test)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${lib} LINK_LIBRARIES)
      get_target_property(srcs ${lib} SOURCES)
      get_target_property(dir ${lib} SOURCE_DIR)
      foreach(src ${srcs})
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
        target_sources(${test}Code PRIVATE ${src})
      endforeach()
      target_include_directories(${test}Code PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
      target_include_directories(${test} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
    if(deps)
      # The assertion copies: the test takes the default.
      list(TRANSFORM deps REPLACE "^\\$<IF:.*,([A-Za-z0-9_]+)>$" "\\1")
      list(APPEND pending ${deps})
    endif()
  endwhile()
endfunction()

# host_fuzz_target(NAME <name> SOURCES <files...> [LIBRARIES <libs...>] CORPUS <dir>
#                  [MAX_LEN <bytes>])
#   A libFuzzer target (the sources define LLVMFuzzerTestOneInput), in the
#   64-bit host build. The normal build turns it into a regression test that
#   feeds every file of the committed corpus through the same function under
#   the sanitizers; with -DTESSEL_FUZZ=ON (./tessel fuzz) it is also built as
#   a real fuzzer. MAX_LEN is the fuzzer's default -max_len, for inputs that
#   are large by nature (volumes, images, scripts); a -max_len given on its
#   command line still wins (the target then defines no LLVMFuzzerInitialize).
function(host_fuzz_target)
  if(NOT TESSEL_TARGET STREQUAL "host")
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS;MAX_LEN" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${F_NAME}Corpus ${F_SOURCES} ${TESSEL_ROOT}/HostPkg/Test/Fuzz/CorpusMain.cpp)
  target_include_directories(${F_NAME}Corpus PRIVATE ${TESSEL_ROOT}/Test/Support)
  target_link_libraries(${F_NAME}Corpus PRIVATE ${F_LIBRARIES} HostPlatform)
  target_link_options(${F_NAME}Corpus PRIVATE ${TESSEL_HOST_EXPORTS})
  add_test(NAME ${F_NAME}Corpus COMMAND ${F_NAME}Corpus ${F_CORPUS})
  set_tests_properties(${F_NAME}Corpus PROPERTIES LABELS fuzz-corpus)
  if(TESSEL_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_include_directories(${F_NAME} PRIVATE ${TESSEL_ROOT}/Test/Support)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer ${TESSEL_HOST_EXPORTS})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBRARIES} HostPlatform)
    if(F_MAX_LEN)
      target_sources(${F_NAME} PRIVATE ${TESSEL_ROOT}/HostPkg/Test/Fuzz/FuzzMaxLen.cpp)
      target_compile_definitions(${F_NAME} PRIVATE TESSEL_FUZZ_MAX_LEN=${F_MAX_LEN})
    endif()
    # ./tessel fuzz starts from the committed corpus.
    file(WRITE ${CMAKE_BINARY_DIR}/${F_NAME}.corpus "${F_CORPUS}")
  endif()
endfunction()
