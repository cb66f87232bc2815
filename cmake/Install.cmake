# `cmake --install`: what a host of the plug-in needs, under one prefix.
#   bin/                  libuart.dll, uartlink.exe and the C++ run-time DLLs they share (these
#                         without their debug sections)
#   include/...           the shared declarations, at the paths they include each other by
#   lib/                  the host's kernel operations and command-line parser (with the
#                         support code the shared declarations call), static
#   lib/cmake/uartlink/   uartlinkConfig.cmake and uartlinkConfigVersion.cmake:
#                         find_package(uartlink 1.0) gives uartlink::host, uartlink::plugin,
#                         uartlink::runtime and uartlink_deploy()
include(CMakePackageConfigHelpers)

# Stripped: our binaries with `cmake --install --strip` and in the downloads (CPACK_STRIP_FILES),
# the run time always (UART_RUNTIME_SHIPPED).
install(TARGETS uart uartlink RUNTIME DESTINATION bin ARCHIVE EXCLUDE_FROM_ALL)
install(FILES ${UART_RUNTIME_SHIPPED} DESTINATION bin)
install(TARGETS host_kernel host_cli ARCHIVE DESTINATION lib)

install(FILES plugin/kernel.h DESTINATION include/plugin)
install(DIRECTORY link/ DESTINATION include/link FILES_MATCHING PATTERN "*.h")
install(FILES host/cli_parser.h DESTINATION include/host)
install(FILES common/names.h common/cliparams.h common/sblexceptions.h common/utils.h
        DESTINATION include/common)

# Same major version, same pointer size (the plug-in is 32-bit).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/uartlinkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/uartlinkConfig.cmake ${CMAKE_BINARY_DIR}/uartlinkConfigVersion.cmake
        DESTINATION lib/cmake/uartlink)
