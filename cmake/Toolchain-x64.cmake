# X64 images: PE32+ for UEFI, linked by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSEL_TARGET x64)
set(TESSEL_PE_TRIPLE x86_64-unknown-windows)
include(${CMAKE_CURRENT_LIST_DIR}/PeCommon.cmake)
