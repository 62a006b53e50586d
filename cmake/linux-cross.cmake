# What the Linux cross toolchain files share: Debian's cross compilers for
# KIT_CROSS_TRIPLE, with the target's C library under /usr/TRIPLE. Tests run
# under qemu-user where KIT_CROSS_QEMU names it, else straight on this host.
# GoogleTest is built from Debian's sources, as for Windows
# (tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KIT_CROSS_TRIPLE}-g++)

set(KIT_CROSS_ROOT /usr/${KIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KIT_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(KIT_CROSS_QEMU)
  # A test program finds the target's loader and libraries through -L
  # (qemu-run.sh, which also tells the tests that qemu-user cannot show
  # what they check). The programs that it starts are run by the kernel's
  # binfmt_misc handler, which knows no such prefix: they are linked
  # statically (kit_started_by_tests, kit-program.cmake), and the tests
  # that start them need the handler registered (cmake/qemu-binfmt.sh).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-run.sh ${KIT_CROSS_QEMU} ${KIT_CROSS_ROOT})
elseif(KIT_CROSS_LOADER)
  # Runs here as it is: the loader and libraries of the cross toolchain stand
  # in for the target's own.
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=${KIT_CROSS_ROOT}/lib/${KIT_CROSS_LOADER} -Wl,-rpath,${KIT_CROSS_ROOT}/lib")
endif()
