# The library's layers call downward only: no file includes, and no archive needs, one above.
set(layer_archives chip=$<TARGET_FILE:zr_chip> mix=$<TARGET_FILE:zr_mix> engines=$<TARGET_FILE:zr_engines>
    drivers=$<TARGET_FILE:zr_dac> player=$<TARGET_FILE:zr_player>)
add_test(NAME Layering.CallsDownwardOnly
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DPLATFORM=host -DNM=${CMAKE_NM}
          "-DARCHIVES=${layer_archives}" -P ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_layers.cmake)
# The same check finds an upward include in a copy of the sources that holds one.
add_test(NAME Layering.RefusesAnUpwardInclude
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layering_upward
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layering/upward_include.cmake)
