# The reporting subcommands of the plog front end, run as programs against
# endpoints that the test binds in a temporary socket directory.
plog_add_test(tools_report_cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_cli_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/report/report_endpoint.cpp)
target_compile_definitions(tools_report_cli_test PRIVATE PLOG_BIN="$<TARGET_FILE:plog>")
add_dependencies(tools_report_cli_test plog)
