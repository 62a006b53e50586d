# Cross-builds for Debian's armhf (arm-linux-gnueabihf, ARMv7 with
# hardware floating point) with g++-arm-linux-gnueabihf: 32-bit, the
# portable block scans, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIT_CROSS_TRIPLE arm-linux-gnueabihf)
set(KIT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
