# Where the virtual machine's firmware puts things: the flash image at the
# top of the 4 GB space, and the low-memory ranges the phase before sets up.
# The SEC code gets these as definitions, the flash description as numbers.
set(VM_FLASH_SIZE       0x100000)
set(VM_FLASH_BASE       0xFFF00000)
# Early-phase volume: stored at the start of the flash, run at 0x820000.
set(VM_EARLY_FV_OFFSET  0x0)
set(VM_EARLY_FV_SIZE    0xE0000)
set(VM_EARLY_FV_BASE    0x820000)
# Its name (extended header): the parent named by the FV2/FV3 HOBs of the
# volume image inside it.
set(VM_EARLY_FV_NAME    A1C4E9F0-3B27-4D58-9E61-7F2C8B5D0A94)
# Driver-phase volume, run at 0x900000, right above the early-phase one.
set(VM_DRIVER_FV_OFFSET 0xE0000)
set(VM_DRIVER_FV_SIZE   0x10000)
set(VM_DRIVER_FV_BASE   0x900000)
# The reset vector and SEC: the last 64 KB of the flash.
set(VM_SEC_OFFSET       0xF0000)
set(VM_SEC_SIZE         0x10000)
set(VM_SEC_BASE         0xFFFF0000)
# Reserved low memory [0x800000, 0x820000): identity page tables (X64), the
# interrupt table with the services-pointer slot below it and, at the end of
# its page, what SEC keeps for its PPIs (the self-test result), temporary RAM.
# The page at 0x806000 is the lock boxes' and survives a resume, so SEC, which
# runs on every reset, writes nothing there.
set(VM_PAGE_TABLES      0x800000)
set(VM_IDT_SLOT         0x807000)
set(VM_SEC_DATA         0x807F00)
set(VM_TEMP_RAM_BASE    0x810000)
set(VM_TEMP_RAM_SIZE    0x10000)
set(VM_HEAP_SIZE        0x8000)

set(VM_LAYOUT_NAMES FLASH_SIZE FLASH_BASE EARLY_FV_OFFSET EARLY_FV_SIZE EARLY_FV_BASE
    DRIVER_FV_OFFSET DRIVER_FV_SIZE DRIVER_FV_BASE SEC_OFFSET SEC_SIZE SEC_BASE
    PAGE_TABLES SEC_DATA IDT_SLOT TEMP_RAM_BASE TEMP_RAM_SIZE HEAP_SIZE)
# VM_LAYOUT_DEFINES for a compiler command line, VM_LAYOUT_DEFS for the
# DEFINES of a module.
set(VM_LAYOUT_DEFINES)
set(VM_LAYOUT_DEFS)
foreach(n ${VM_LAYOUT_NAMES})
  list(APPEND VM_LAYOUT_DEFINES -DVM_${n}=${VM_${n}})
  list(APPEND VM_LAYOUT_DEFS VM_${n}=${VM_${n}})
endforeach()
