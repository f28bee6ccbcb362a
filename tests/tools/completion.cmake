# The bash completion of plog against the plog that was built.
add_test(NAME plog_bash_completion
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_completion.sh
          ${PROJECT_SOURCE_DIR}/tools/plog/plog.bash-completion $<TARGET_FILE:plog>)
set_tests_properties(plog_bash_completion PROPERTIES ENVIRONMENT "TZ=UTC"
  ENVIRONMENT_MODIFICATION "${PLOG_TEST_ENV_MODIFICATION}")
