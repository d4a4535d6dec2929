# A build whose ZR_SONG is no module stops with one line naming the file and why, on the host and
# in the cross build (which checks it with the loaders built for the build machine). Each case
# configures a build of its own under this build tree.
foreach(preset host stm32f4)
  add_test(NAME SongCheck.${preset}BuildStopsOnANonModule
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DPRESET=${preset}
            -DBINARY=${CMAKE_CURRENT_BINARY_DIR}/song_check_${preset} -DSONG=${PROJECT_SOURCE_DIR}/README.md
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/song_check_build.cmake)
  set_tests_properties(SongCheck.${preset}BuildStopsOnANonModule PROPERTIES
    SKIP_REGULAR_EXPRESSION "^SKIPPED:" LABELS build TIMEOUT 600)
endforeach()
