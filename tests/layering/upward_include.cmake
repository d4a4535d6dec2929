# Copies the library's sources, adds to an engine an include of the player's header, and expects
# check_layers.cmake to refuse the copy naming that include. Run as:
#   cmake -DSOURCE=<project folder> -DWORK=<scratch folder> -P upward_include.cmake
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/zr_lib ${SOURCE}/platform DESTINATION ${WORK})
set(engine ${WORK}/zr_lib/modplayer_lolevel/stm32_zr_modul_mod.cpp)
file(READ ${engine} text)
file(WRITE ${engine} "#include \"../stm32_zr_modplayer.h\"\n${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK} -DPLATFORM=host -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check let an engine include the player's header")
endif()
if(NOT err MATCHES "stm32_zr_modul_mod.cpp \\(engines\\) includes \"../stm32_zr_modplayer.h\" \\(player\\)")
  message(FATAL_ERROR "the check failed, but not naming the upward include:\n${err}")
endif()
message(STATUS "The upward include is refused:\n${err}")
