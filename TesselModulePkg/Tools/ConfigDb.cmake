# configdb_generate(REGISTRY <json> NAME <name> [HEADER] [WITHOUT_NAMES])
#   Generates <build>/configdb/<name>-early.bin and <name>-driver.bin (and,
#   with HEADER, <name>Tokens.h, the token numbers) from one token registry
#   at build time, under the target configdb-<name>. CONFIGDB_<NAME>_DIR is
#   the folder, for the images' users. WITHOUT_NAMES leaves the name table
#   out of the images.
include_guard(GLOBAL)
find_program(CONFIGDB_PYTHON3 python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CONFIGDB_TOOL ${CMAKE_CURRENT_LIST_DIR}/configdb.py CACHE INTERNAL "the configuration database generator")

function(configdb_generate)
  cmake_parse_arguments(G "HEADER;WITHOUT_NAMES" "REGISTRY;NAME" "" ${ARGN})
  set(options)
  if(G_WITHOUT_NAMES)
    set(options --without-names)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/configdb)
  file(MAKE_DIRECTORY ${dir})
  set(outputs ${dir}/${G_NAME}-early.bin ${dir}/${G_NAME}-driver.bin)
  set(command COMMAND ${CONFIGDB_PYTHON3} ${CONFIGDB_TOOL} ${G_REGISTRY} --image early ${dir}/${G_NAME}-early.bin ${options}
              COMMAND ${CONFIGDB_PYTHON3} ${CONFIGDB_TOOL} ${G_REGISTRY} --image driver ${dir}/${G_NAME}-driver.bin ${options})
  if(G_HEADER)
    list(APPEND outputs ${dir}/${G_NAME}Tokens.h)
    list(APPEND command COMMAND ${CONFIGDB_PYTHON3} ${CONFIGDB_TOOL} ${G_REGISTRY} --header ${dir}/${G_NAME}Tokens.h)
  endif()
  add_custom_command(OUTPUT ${outputs} ${command}
    DEPENDS ${G_REGISTRY} ${CONFIGDB_TOOL}
    COMMENT "Configuration databases ${G_NAME}" VERBATIM)
  add_custom_target(configdb-${G_NAME} DEPENDS ${outputs})
  string(TOUPPER ${G_NAME} upper)
  set(CONFIGDB_${upper}_DIR ${dir} PARENT_SCOPE)
endfunction()
