# The C++ run time that host and plug-ins share: exceptions and std::string cross the plug-in
# boundary, so every binary loads these same DLLs from beside itself.
set(UART_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
set(UART_RUNTIME_PATHS "")
foreach(dll IN LISTS UART_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "run-time library ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  list(APPEND UART_RUNTIME_PATHS "${path}")
  file(COPY "${path}" DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

# What the install and the downloads ship: the same DLLs without their debug sections
# (libstdc++-6.dll comes with 21.5 MB of them; strip --strip-debug keeps every symbol, so the
# ABI and the exports stay as they are). The build tree keeps the originals for debugging.
set(UART_RUNTIME_SHIPPED "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/runtime)
foreach(path IN LISTS UART_RUNTIME_PATHS)
  get_filename_component(name "${path}" NAME)
  set(stripped ${CMAKE_BINARY_DIR}/runtime/${name})
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug -o ${stripped} ${path}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CMAKE_STRIP} could not strip ${path}")
  endif()
  list(APPEND UART_RUNTIME_SHIPPED ${stripped})
endforeach()

# Copies the run time beside binaries placed outside the common output folder.
function(uart_copy_runtime_to dir)
  file(COPY ${UART_RUNTIME_PATHS} DESTINATION ${dir})
endfunction()
