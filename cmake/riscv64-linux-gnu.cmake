# Cross-builds for Debian's riscv64 (riscv64-linux-gnu) with
# g++-riscv64-linux-gnu: 64-bit RISC-V, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(KIT_CROSS_TRIPLE riscv64-linux-gnu)
set(KIT_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
