# cpack -G ZIP in a Windows build folder: the two programs, a short readme
# and the licence, in cmdkit-VERSION-windows-x64.zip or -windows-x86.zip
# (Windows' own names for the two, so that a user picks right).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" kit_windows_arch)
if(kit_windows_arch MATCHES "^(x86_64|amd64|x64)$")
  set(kit_windows_arch x64)
elseif(kit_windows_arch MATCHES "^(x86|i[3-6]86)$")
  set(kit_windows_arch x86)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME cmdkit)
set(CPACK_SYSTEM_NAME windows-${kit_windows_arch})
set(CPACK_STRIP_FILES ON)
include(CPack)
