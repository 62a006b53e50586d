# What both mingw-w64 toolchain files share; each sets KIT_MINGW_TARGET (the
# compilers' prefix, also the folder of the target's headers and libraries)
# and CMAKE_SYSTEM_PROCESSOR first. The posix thread model is used: the
# win32 one lacks std::thread and std::mutex. Tests run under wine through
# wine-run.sh, with a wine prefix and server of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KIT_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIT_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIT_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KIT_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs: no libstdc++, libgcc or winpthread DLLs to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
