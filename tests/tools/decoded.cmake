# The decoded forms of plog show, run as a program; the export read back by
# the journal's own tools.
plog_add_test(plog_decoded_forms_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoded_forms_test.cpp)
target_compile_definitions(plog_decoded_forms_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>")
add_dependencies(plog_decoded_forms_tests plog)
