# Cross-builds for Debian's mips64el (mips64el-linux-gnuabi64) with
# g++-mips64el-linux-gnuabi64: 64-bit, and signal numbers of MIPS's own,
# run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(KIT_CROSS_TRIPLE mips64el-linux-gnuabi64)
set(KIT_CROSS_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
