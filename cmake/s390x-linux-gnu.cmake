# Cross-builds for s390x-linux-gnu with Debian's g++-s390x-linux-gnu.
# IBM Z, big-endian: the portable block scans on a big-endian
# processor, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KIT_CROSS_TRIPLE s390x-linux-gnu)
set(KIT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
