# tessel_strings(TARGET <module or library> SOURCE <file> LANGUAGES <tags...> [NAME <array>])
#   Turns a string source (format in TesselStrings.py) into a C++ source
#   holding the HII package array <array> (default: the source's base name
#   followed by "Strings") and a header <array>.h of its string ids, and adds
#   both to TARGET. The generator runs when CMake configures, and CMake runs
#   again whenever the string source or the generator changes, so a name
#   missing from a language stops the build that follows the edit.
include_guard(GLOBAL)

# The host's interpreter, also when a PE toolchain limits where CMake looks.
find_program(TESSEL_PYTHON3 python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(TESSEL_STRINGS_TOOL ${CMAKE_CURRENT_LIST_DIR}/TesselStrings.py)

function(tessel_strings)
  cmake_parse_arguments(S "" "TARGET;SOURCE;NAME" "LANGUAGES" ${ARGN})
  if(NOT S_TARGET OR NOT S_SOURCE OR NOT S_LANGUAGES)
    message(FATAL_ERROR "tessel_strings: TARGET, SOURCE and LANGUAGES are required")
  endif()
  get_filename_component(source ${S_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT S_NAME)
    get_filename_component(base ${source} NAME_WE)
    set(S_NAME ${base}Strings)
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/strings/${S_TARGET})
  file(MAKE_DIRECTORY ${out_dir})
  set(out_source ${out_dir}/${S_NAME}.cpp)
  set(out_header ${out_dir}/${S_NAME}.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${TESSEL_STRINGS_TOOL})
  execute_process(
    COMMAND ${TESSEL_PYTHON3} ${TESSEL_STRINGS_TOOL} --source ${source} --name ${S_NAME}
            --languages ${S_LANGUAGES} --out-source ${out_source} --out-header ${out_header}
    RESULT_VARIABLE result ERROR_VARIABLE problems)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "tessel_strings(${S_TARGET}): ${source} is not usable:\n${problems}")
  endif()
  get_target_property(type ${S_TARGET} TYPE)
  set(scope PRIVATE)
  if(type STREQUAL "STATIC_LIBRARY")
    # A library's tests read its string ids too.
    set(scope PUBLIC)
  endif()
  target_sources(${S_TARGET} PRIVATE ${out_source})
  target_include_directories(${S_TARGET} ${scope} ${out_dir})
endfunction()
