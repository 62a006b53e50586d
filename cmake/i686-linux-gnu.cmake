# Cross-builds for i686-linux-gnu with Debian's g++-i686-linux-gnu.
# 32-bit x86: a 32-bit size_t, with 64-bit file offsets and times
# (CMakeLists.txt). The programs and tests run on an amd64 kernel,
# with the cross toolchain's loader and libraries.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KIT_CROSS_TRIPLE i686-linux-gnu)
set(KIT_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
