# IA32 images: PE32 for UEFI, linked by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSEL_TARGET ia32)
set(TESSEL_PE_TRIPLE i686-unknown-windows)
include(${CMAKE_CURRENT_LIST_DIR}/PeCommon.cmake)
