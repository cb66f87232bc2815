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

# Copies the run time beside binaries placed outside the common output folder.
function(uart_copy_runtime_to dir)
  file(COPY ${UART_RUNTIME_PATHS} DESTINATION ${dir})
endfunction()
