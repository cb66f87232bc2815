# find_package(uartlink): the installed host side of libuart.dll. uartlink::host carries the
# include directory and the static host libraries; the plug-in itself is loaded at run time
# from bin/ (UARTLINK_PLUGIN), beside the run-time DLLs a host program must run with.
get_filename_component(_uartlink_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET uartlink::host)
  add_library(uartlink::host INTERFACE IMPORTED)
  set_target_properties(uartlink::host PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_uartlink_prefix}/include"
    INTERFACE_LINK_LIBRARIES
      "${_uartlink_prefix}/lib/libhost_cli.a;${_uartlink_prefix}/lib/libhost_kernel.a")
endif()

set(UARTLINK_BIN_DIR "${_uartlink_prefix}/bin")
set(UARTLINK_PLUGIN "${UARTLINK_BIN_DIR}/libuart.dll")
unset(_uartlink_prefix)
