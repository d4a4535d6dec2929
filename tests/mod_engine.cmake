# The MOD engine: loader, sequencer, row and tick commands, mixer; small images built in the
# tests, plus the real modules beside the project and libopenmpt as a black-box reference.
foreach(suite mod_loader_test mod_sequencer_test mod_commands_test mod_mixer_test mod_random_test
    mod_modules_test)
  zr_add_test(${suite} SOURCES ${suite}.cpp LIBS zr_test_support)
endforeach()
