# add_ftd2xx_standin(TARGET DIR [WITHOUT FUNCTION...])
# Builds the simulated converter library as DIR/ftd2xx.dll, exporting the eleven D2XX entry
# points (less those named after WITHOUT) and the set-up exports of standin_control.h.
set(FTD2XX_STANDIN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/ftd2xx_standin.cpp)
set(FTD2XX_ENTRY_POINTS FT_CreateDeviceInfoList FT_Open FT_GetComPortNumber FT_Close
    FT_SetLatencyTimer FT_SetDataCharacteristics FT_SetBaudRate FT_SetTimeouts FT_Purge FT_Read
    FT_Write)
set(FTD2XX_STANDIN_CONTROL standin_attach standin_fail standin_limit standin_answer
    standin_sent standin_log_size standin_log_entry standin_is_open)

function(add_ftd2xx_standin target dir)
  cmake_parse_arguments(ARG "" "" "WITHOUT" ${ARGN})
  set(exports ${FTD2XX_ENTRY_POINTS} ${FTD2XX_STANDIN_CONTROL})
  if(ARG_WITHOUT)
    list(REMOVE_ITEM exports ${ARG_WITHOUT})
  endif()
  list(JOIN exports "\n  " lines)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(WRITE ${def} "LIBRARY ftd2xx.dll\nEXPORTS\n  ${lines}\n")
  add_library(${target} MODULE ${FTD2XX_STANDIN_SOURCE} ${def})
  # The entry points are __stdcall: the names above stand for their decorated symbols.
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx
                                             LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
