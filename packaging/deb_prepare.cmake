# Run by CPack after it has installed into its staging folder: Debian ships
# manual pages and changelogs compressed, without a time stamp in the gzip
# header.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()

# The programs, stripped already, also lose the compilers' version notes,
# which Debian's own packages do not carry either.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(file IN LISTS programs)
  execute_process(COMMAND "${CPACK_KIT_OBJCOPY}" --remove-section=.comment "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy ${file} failed")
  endif()
endforeach()
