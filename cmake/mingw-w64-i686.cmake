# Cross-builds the Windows programs for x86 (32-bit) with mingw-w64: these
# run on every Windows, 64-bit and Windows on ARM's x86 emulation included.
# Their tests need wine's 32-bit side (wine32:i386).
set(KIT_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
