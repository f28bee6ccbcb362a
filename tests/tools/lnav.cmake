# The lnav format shipped with the tools, read by lnav itself.
add_test(NAME plog_lnav_format
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_lnav.sh
          ${PROJECT_SOURCE_DIR}/tools/plog/lnav/plog_json.json $<TARGET_FILE:plog>)
set_tests_properties(plog_lnav_format PROPERTIES ENVIRONMENT "TZ=UTC" SKIP_RETURN_CODE 77
  ENVIRONMENT_MODIFICATION "${PLOG_TEST_ENV_MODIFICATION}")
