# The downloads for Windows, made by CPack from the install rules (scripts/package.sh):
#   uartlink-VERSION-win32.zip  the installed tree under one folder, to unpack anywhere
#   uartlink-VERSION-win32.exe  an installer of the same tree into Program Files, with an
#                               uninstaller and one entry under the installed programs
# The installer is our own script (cmake/packaging/NSIS.template.in), which CPack fills in.
install(FILES README.md LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME uartlink)
set(CPACK_PACKAGE_VENDOR uartlink)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Loads firmware into bootloaders over a serial port")
set(CPACK_PACKAGE_FILE_NAME uartlink-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_INSTALL_DIRECTORY uartlink)
# One key for every version, so that a newer installer replaces the older installation.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY uartlink)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP NSIS)
# Every shipped binary stripped: uartlink.exe and libuart.dll here, the run time by its install
# rule (cmake/WindowsRuntime.cmake).
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_DISPLAY_NAME uartlink)
set(CPACK_NSIS_PACKAGE_NAME uartlink)
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/packaging)
include(CPack)
