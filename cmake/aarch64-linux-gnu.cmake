# Cross-builds for aarch64-linux-gnu with Debian's g++-aarch64-linux-gnu.
# 64-bit Arm: the NEON block scans, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIT_CROSS_TRIPLE aarch64-linux-gnu)
set(KIT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
