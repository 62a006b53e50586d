# Cross-builds for Debian's mipsel (mipsel-linux-gnu) with
# g++-mipsel-linux-gnu: 32-bit, and signal numbers of MIPS's own, run
# under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(KIT_CROSS_TRIPLE mipsel-linux-gnu)
set(KIT_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
