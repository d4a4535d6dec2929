# The fixtures of every behaviour the exact option changes, played on its engines directly
# (cmake/exact.cmake builds them beside the default ones).
zr_add_test(exact_test SOURCES exact_test.cpp LIBS zr_engines_exact zr_test_files)
target_include_directories(exact_test PRIVATE ${PROJECT_SOURCE_DIR}/zr_lib)
# The exact option's block mixer against its frame mixer.
zr_add_test(exact_block_test SOURCES exact_block_test.cpp LIBS zr_engines_exact)
target_include_directories(exact_block_test PRIVATE ${PROJECT_SOURCE_DIR}/zr_lib)
