# kit_windows_resources(TARGET DESCRIPTION): gives a Windows program the
# kit's application manifest and a version resource (FileVersion and
# ProductVersion from the project's version), compiled with windres.
enable_language(RC)

function(kit_windows_resources target description)
  set(kit_program ${target})
  set(kit_description "${description}")
  set(kit_manifest "${PROJECT_SOURCE_DIR}/cmake/windows-program.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-program.rc.in "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # windres reads the manifest while it compiles: a change to it rebuilds.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${kit_manifest}")
endfunction()
