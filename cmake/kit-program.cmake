# kit_add_program(NAME DESCRIPTION TEXT SOURCES FILE... [LIBRARIES LIB...]):
# one of the kit's programs, linked, marked and installed alike.
#
# The C library is linked dynamically, so that a fix of it reaches the
# program (a distribution's rule); the C++ runtime and libgcc are linked in,
# so that nothing else is loaded at start, which is most of a run on a
# command file of a few KiB. The sanitizers need their shared runtimes.
# A Windows program gets the kit's manifest and version resource (TEXT is
# its FileDescription).
# kit_program_code(TARGET...): code that goes into a program. Nothing in it
# throws, so it is built without exceptions: the C++ runtime's exception
# support then stays out of the program, with the allocation it makes at
# start, which is a noticeable part of a run on a small file. (Tests built
# with exceptions link the same libraries.)
function(kit_program_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -fno-exceptions)
  endforeach()
endfunction()

function(kit_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  kit_program_code(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  if(WIN32)
    kit_windows_resources(${name} "${arg_DESCRIPTION}")
  endif()
  if(NOT KIT_SANITIZE AND NOT KIT_FUZZ)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  kit_started_by_tests(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${KIT_INSTALL_BINDIR})
endfunction()

# kit_started_by_tests(TARGET...): programs that the tests start. Under
# qemu-user (cmake/linux-cross.cmake) the kernel's binfmt_misc handler runs
# them, and it knows nothing of the target's library folder: they are linked
# statically there. The test programs themselves run through ctest's
# emulator, which is given that folder, and stay as they are.
function(kit_started_by_tests)
  if(KIT_CROSS_QEMU)
    foreach(target IN LISTS ARGN)
      target_link_options(${target} PRIVATE -static)
    endforeach()
  endif()
endfunction()
