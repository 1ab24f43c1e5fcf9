# The virtual machine's flash image, packed by fvtool from a generated
# description:
#
#   vm_file(<target> GUID <guid> [DEPEX <expression>] [TE] [RAW <file>])
#     How an early-phase image goes into a volume: its file name and, for a
#     PEIM, its dependency expression (default TRUE); RAW adds a raw section
#     holding <file> before the image (a module's data). PEI_CORE images are
#     files of type 0x04 without one. With TE the image is stored as a TE
#     section (the same memory layout behind a TE header, its base aligned
#     as the image asks) instead of a PE32 one.
#
#   vm_flash(NAME <image> FILES <targets...> [APRIORI <targets...>]
#            [NESTED <targets...>] [MIGRATE] [ZERO_SECTION <target>])
#     images/<image>.fd: the early-phase volume (run at VM_EARLY_FV_BASE)
#     with FILES in that order, the a-priori file naming APRIORI, and NESTED
#     in a volume image file behind them; the empty driver-phase volume; SEC
#     at the top (with MIGRATE, the SEC that offers the temporary-RAM
#     support PPI). Every image runs in place, so it is stored in its memory
#     layout and rebased to where it lies, in a file without a data checksum.
#     With ZERO_SECTION, that target's file is corrupt: the size field of
#     its first section says 0.

function(vm_file target)
  cmake_parse_arguments(F "TE" "GUID;DEPEX;RAW" "" ${ARGN})
  if(NOT F_GUID)
    message(FATAL_ERROR "vm_file ${target}: GUID missing")
  endif()
  if(NOT F_DEPEX)
    set(F_DEPEX TRUE)
  endif()
  set_property(GLOBAL PROPERTY VM_FILE_GUID_${target} ${F_GUID})
  set_property(GLOBAL PROPERTY VM_FILE_DEPEX_${target} "${F_DEPEX}")
  set_property(GLOBAL PROPERTY VM_FILE_TE_${target} ${F_TE})
  set_property(GLOBAL PROPERTY VM_FILE_RAW_${target} "${F_RAW}")
endfunction()

function(_vm_file_json target out)
  set(zero "")
  if(ARGN STREQUAL "ZERO_SECTION")
    set(zero ", \"stored_size\": 0")
  endif()
  get_property(guid GLOBAL PROPERTY VM_FILE_GUID_${target})
  get_property(depex GLOBAL PROPERTY VM_FILE_DEPEX_${target})
  get_property(te GLOBAL PROPERTY VM_FILE_TE_${target})
  get_property(raw GLOBAL PROPERTY VM_FILE_RAW_${target})
  get_target_property(type ${target} TESSEL_MODULE_TYPE)
  if(te)
    set(image "{\"type\": \"te\", \"xip\": true, \"pe\": \"$<TARGET_FILE:${target}>\"}")
  else()
    set(image "{\"type\": \"pe32\", \"xip\": true, \"align\": 64, \"file\": \"$<TARGET_FILE:${target}>\"}")
  endif()
  # A module's data goes before its image: a raw section is what the
  # image's alignment pad is made of, and a search by type finds the first.
  if(raw)
    set(image "{\"type\": \"raw\", \"file\": \"${raw}\"}, ${image}")
  endif()
  if(type STREQUAL "PEI_CORE")
    set(ftype pei_core)
    string(REGEX REPLACE "}$" "${zero}}" image "${image}")
    set(sections "${image}, {\"type\": \"ui\", \"text\": \"${target}\"}")
  else()
    set(ftype peim)
    set(sections "{\"type\": \"pei_depex\", \"expr\": \"${depex}\"${zero}}, ${image}, {\"type\": \"ui\", \"text\": \"${target}\"}")
  endif()
  # No data checksum (the fixed 0xAA): the volume is a copy in RAM and an
  # image running in place writes its own data, so a sum of the file's bytes
  # would be stale as soon as the module first ran.
  set(${out} "{\"name\": \"${guid}\", \"type\": \"${ftype}\", \"checksum\": false, \"sections\": [${sections}]}" PARENT_SCOPE)
endfunction()

function(vm_flash)
  cmake_parse_arguments(V "MIGRATE" "NAME;ZERO_SECTION" "FILES;APRIORI;NESTED" ${ARGN})
  set(sec ${VM_SEC_BIN})
  if(V_MIGRATE)
    set(sec ${VM_SEC_MIGRATE_BIN})
  endif()
  set(files)
  foreach(t ${V_FILES})
    if(t STREQUAL V_ZERO_SECTION)
      _vm_file_json(${t} j ZERO_SECTION)
    else()
      _vm_file_json(${t} j)
    endif()
    list(APPEND files "${j}")
  endforeach()
  if(V_NESTED)
    set(inner)
    foreach(t ${V_NESTED})
      _vm_file_json(${t} j)
      list(APPEND inner "${j}")
    endforeach()
    list(JOIN inner ",\n      " inner)
    list(APPEND files "{\"name\": \"D0F3E6B1-0C9A-4E7E-9C55-5D41C0A8E2F7\", \"type\": \"firmware_volume_image\", \"sections\": [{\"type\": \"fv\", \"volume\": {\"name\": \"7E0B9F42-6A1D-4C3B-A8E5-2F9D1C6B0E83\", \"files\": [\n      ${inner}]}}]}")
  endif()
  list(JOIN files ",\n      " files)
  set(apriori)
  foreach(t ${V_APRIORI})
    get_property(guid GLOBAL PROPERTY VM_FILE_GUID_${t})
    list(APPEND apriori "\"${guid}\"")
  endforeach()
  list(JOIN apriori ", " apriori)
  set(json "{\"flash\": {\"size\": \"${VM_FLASH_SIZE}\", \"base\": \"${VM_FLASH_BASE}\", \"volumes\": [
  {\"offset\": \"${VM_EARLY_FV_OFFSET}\", \"volume\": {\"name\": \"${VM_EARLY_FV_NAME}\", \"base\": \"${VM_EARLY_FV_BASE}\", \"size\": \"${VM_EARLY_FV_SIZE}\",
    \"apriori\": [${apriori}],
    \"files\": [
      ${files}]}},
  {\"offset\": \"${VM_DRIVER_FV_OFFSET}\", \"volume\": {\"base\": \"${VM_DRIVER_FV_BASE}\", \"size\": \"${VM_DRIVER_FV_SIZE}\", \"files\": []}}],
  \"raw\": [{\"offset\": \"${VM_SEC_OFFSET}\", \"file\": \"${sec}\"}]}}
")
  set(desc ${CMAKE_BINARY_DIR}/images/${V_NAME}.json)
  set(fd ${CMAKE_BINARY_DIR}/images/${V_NAME}.fd)
  file(GENERATE OUTPUT ${desc} CONTENT "${json}")
  set(images)
  foreach(t ${V_FILES} ${V_NESTED})
    list(APPEND images $<TARGET_FILE:${t}>)
    get_property(raw GLOBAL PROPERTY VM_FILE_RAW_${t})
    list(APPEND images ${raw})
  endforeach()
  add_custom_command(OUTPUT ${fd}
    COMMAND ${FVTOOL_PYTHON3} ${FVTOOL} ${desc} ${fd}
    DEPENDS ${desc} ${FVTOOL} ${sec} ${V_FILES} ${V_NESTED} ${images}
    COMMENT "Flash image ${V_NAME}.fd" VERBATIM)
  add_custom_target(${V_NAME} ALL DEPENDS ${fd})
endfunction()
