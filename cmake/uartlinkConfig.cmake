# find_package(uartlink): the installed host side of libuart.dll, for a host built with the
# same MinGW-w64 toolchain (i686, posix threads).
#
#   uartlink::host      the shared declarations, the static host libraries and the run time
#   uartlink::plugin    bin/libuart.dll, loaded by the host at run time and never linked: a
#                       SHARED IMPORTED library without an import library, so
#                       $<TARGET_FILE:uartlink::plugin> names the file and linking it fails
#                       ("IMPORTED_IMPLIB not set"). $<TARGET_RUNTIME_DLLS> covers only what a
#                       program links, so it never lists the plug-in.
#   uartlink::runtime   the C++ run time the plug-in was built with, bin/libstdc++-6.dll,
#                       bin/libgcc_s_dw2-1.dll and bin/libwinpthread-1.dll, one SHARED IMPORTED
#                       library each (uartlink::libstdcxx, uartlink::libgcc_s,
#                       uartlink::libwinpthread) with the compiler's import library: the host
#                       links them anyway, and $<TARGET_RUNTIME_DLLS:program> lists them.
#   uartlink_deploy(TARGET)
#                       copies the plug-in and the run-time DLLs beside TARGET's program after
#                       each build, so that it runs with nothing copied by hand.
#
# UARTLINK_BIN_DIR and UARTLINK_PLUGIN name the installed folder and the plug-in's path.
get_filename_component(_uartlink_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(UARTLINK_BIN_DIR "${_uartlink_prefix}/bin")
set(UARTLINK_PLUGIN "${UARTLINK_BIN_DIR}/libuart.dll")

# uartlink::NAME for bin/FILE, linked through the compiler's IMPORT library, and part of
# uartlink::runtime. Answers in _uartlink_missing an import library the compiler lacks.
function(_uartlink_runtime_dll name file import)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${import}
                  OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${implib}" OR NOT EXISTS "${implib}")
    set(_uartlink_missing ${import} PARENT_SCOPE)
    return()
  endif()
  add_library(uartlink::${name} SHARED IMPORTED)
  set_target_properties(uartlink::${name} PROPERTIES
    IMPORTED_LOCATION "${UARTLINK_BIN_DIR}/${file}" IMPORTED_IMPLIB "${implib}")
  set_property(TARGET uartlink::runtime APPEND PROPERTY INTERFACE_LINK_LIBRARIES uartlink::${name})
endfunction()

if(NOT TARGET uartlink::host)
  if(NOT CMAKE_CXX_COMPILER)
    set(uartlink_FOUND FALSE)
    set(uartlink_NOT_FOUND_MESSAGE "a host of libuart.dll is built in C++: enable CXX first")
    return()
  endif()
  add_library(uartlink::plugin SHARED IMPORTED)
  set_target_properties(uartlink::plugin PROPERTIES IMPORTED_LOCATION "${UARTLINK_PLUGIN}")

  add_library(uartlink::runtime INTERFACE IMPORTED)
  set(_uartlink_missing "")
  _uartlink_runtime_dll(libstdcxx libstdc++-6.dll libstdc++.dll.a)
  _uartlink_runtime_dll(libgcc_s libgcc_s_dw2-1.dll libgcc_s.a)
  _uartlink_runtime_dll(libwinpthread libwinpthread-1.dll libwinpthread.dll.a)
  if(_uartlink_missing)
    set(uartlink_FOUND FALSE)
    set(uartlink_NOT_FOUND_MESSAGE
        "the C++ compiler ${CMAKE_CXX_COMPILER} has no ${_uartlink_missing}: a host of "
        "libuart.dll is built with the plug-in's MinGW-w64 toolchain (i686, posix threads)")
    return()
  endif()

  add_library(uartlink::host INTERFACE IMPORTED)
  set_target_properties(uartlink::host PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_uartlink_prefix}/include"
    INTERFACE_LINK_LIBRARIES
      "${_uartlink_prefix}/lib/libhost_cli.a;${_uartlink_prefix}/lib/libhost_kernel.a;uartlink::runtime")
endif()
unset(_uartlink_prefix)

# Copies libuart.dll and the run-time DLLs into the folder of TARGET's program after each
# build: the host loads the plug-in from there, and Windows finds the DLLs there first.
function(uartlink_deploy target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:uartlink::plugin> $<TARGET_FILE:uartlink::libstdcxx>
            $<TARGET_FILE:uartlink::libgcc_s> $<TARGET_FILE:uartlink::libwinpthread>
            $<TARGET_FILE_DIR:${target}>
    COMMENT "uartlink: the plug-in and its run-time DLLs beside ${target}"
    VERBATIM)
endfunction()
