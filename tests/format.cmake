# Every C and C++ source is laid out as .clang-format says (skipped without clang-format 14).
add_test(NAME SourceLayout.FollowsClangFormat COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_format.sh)
set_tests_properties(SourceLayout.FollowsClangFormat PROPERTIES SKIP_RETURN_CODE 77 LABELS format)
