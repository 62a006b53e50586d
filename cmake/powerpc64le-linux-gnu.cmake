# Cross-builds for Debian's ppc64el (powerpc64le-linux-gnu) with
# g++-powerpc64le-linux-gnu: 64-bit POWER, little-endian, run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(KIT_CROSS_TRIPLE powerpc64le-linux-gnu)
set(KIT_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
