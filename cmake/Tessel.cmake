# Declaring libraries and deliverables once for every build.
#
#   tessel_library(NAME <lib> SOURCES <files...> [INCLUDES <dirs...>]
#                  [DEPENDS <libs...>] [HOST_SOURCES <files...>] [PE_SOURCES <files...>])
#     A library is an INTERFACE target whose sources are compiled into every
#     image (and every host test) that links it, with that image's own flags
#     and definitions: each image carries its own copy.
#
#   tessel_module(NAME <module> TYPE <type> [ENTRY <symbol>] SOURCES <files...>
#                 [LIBRARIES <libs...>] [DEFINES <defs...>])
#     A deliverable: a PE32+ image in the x64 build, a PE32 image in the ia32
#     build, a shared object in the host build (none in host32). TYPE is
#     UEFI_APPLICATION, UEFI_DRIVER, DXE_DRIVER, DXE_RUNTIME_DRIVER, PEIM or
#     PEI_CORE.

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
  cmake_parse_arguments(L "" "NAME" "SOURCES;INCLUDES;DEPENDS;HOST_SOURCES;PE_SOURCES" ${ARGN})
  add_library(${L_NAME} INTERFACE)
  set(srcs ${L_SOURCES})
  if(TESSEL_PE)
    list(APPEND srcs ${L_PE_SOURCES})
  else()
    list(APPEND srcs ${L_HOST_SOURCES})
  endif()
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_sources(${L_NAME} INTERFACE ${srcs})
  if(L_INCLUDES)
    list(TRANSFORM L_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    target_include_directories(${L_NAME} INTERFACE ${L_INCLUDES})
  endif()
  target_include_directories(${L_NAME} INTERFACE ${TESSEL_ROOT}/TesselPkg/Include)
  if(L_DEPENDS)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPENDS})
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
  target_compile_definitions(${M_NAME} PRIVATE ${M_DEFINES} TESSEL_MODULE_NAME="${M_NAME}")
  set_target_properties(${M_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images)
  set_property(GLOBAL APPEND PROPERTY TESSEL_MODULES ${M_NAME})
endfunction()

# tessel_unit_test(NAME <test> SOURCES <test files...> LIBRARIES <libs...>)
#   GoogleTest over deliverable libraries, in the host builds only (host with
#   the sanitizers, and host32 so that IA32 sizes and arithmetic run too). The
#   libraries are compiled with the deliverables' freestanding flags into an
#   object library of their own; the test files are ordinary C++ and reach the
#   host platform (system table, machine model) through HostPlatform.
function(tessel_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES;DEFINES" ${ARGN})
  if(NOT TESSEL_HOST)
    return()
  endif()
  add_library(${T_NAME}Code OBJECT)
  target_link_libraries(${T_NAME}Code PRIVATE ${T_LIBRARIES})
  tessel_freestanding(${T_NAME}Code)
  target_compile_definitions(${T_NAME}Code PRIVATE ${T_DEFINES} TESSEL_MODULE_NAME="${T_NAME}")
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_NAME}Code HostPlatform GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE ${TESSEL_ARCH_DEFINE})
  target_include_directories(${T_NAME} PRIVATE ${TESSEL_ROOT}/Test/Support)
  target_link_options(${T_NAME} PRIVATE ${TESSEL_HOST_EXPORTS})
  foreach(lib ${T_LIBRARIES})
    target_include_directories(${T_NAME} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  add_test(NAME ${TESSEL_TARGET}.${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${TESSEL_TARGET}.${T_NAME} PROPERTIES LABELS unit)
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
  target_link_libraries(${F_NAME}Corpus PRIVATE HostPlatform ${F_LIBRARIES})
  target_link_options(${F_NAME}Corpus PRIVATE ${TESSEL_HOST_EXPORTS})
  add_test(NAME ${F_NAME}Corpus COMMAND ${F_NAME}Corpus ${F_CORPUS})
  set_tests_properties(${F_NAME}Corpus PROPERTIES LABELS fuzz-corpus)
  if(TESSEL_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_include_directories(${F_NAME} PRIVATE ${TESSEL_ROOT}/Test/Support)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer ${TESSEL_HOST_EXPORTS})
    target_link_libraries(${F_NAME} PRIVATE HostPlatform ${F_LIBRARIES})
    if(F_MAX_LEN)
      target_sources(${F_NAME} PRIVATE ${TESSEL_ROOT}/HostPkg/Test/Fuzz/FuzzMaxLen.cpp)
      target_compile_definitions(${F_NAME} PRIVATE TESSEL_FUZZ_MAX_LEN=${F_MAX_LEN})
    endif()
    # ./tessel fuzz starts from the committed corpus.
    file(WRITE ${CMAKE_BINARY_DIR}/${F_NAME}.corpus "${F_CORPUS}")
  endif()
endfunction()
