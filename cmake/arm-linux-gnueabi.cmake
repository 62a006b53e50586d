# Cross-builds for Debian's armel (arm-linux-gnueabi, soft-float ARMv5TE)
# with g++-arm-linux-gnueabi: 32-bit, little-endian, the portable block
# scans, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIT_CROSS_TRIPLE arm-linux-gnueabi)
set(KIT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
