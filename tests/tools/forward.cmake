# plog forward: its parts on their own, and the whole against a real
# rsyslogd (installed by the test command) on 127.0.0.1.
plog_add_test(tools_forward_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/forward_units_test.cpp
          ${PROJECT_SOURCE_DIR}/tools/plog/plog_time_args.cpp
  LIBS plog_forward)
find_program(PLOG_RSYSLOGD rsyslogd)
if(PLOG_RSYSLOGD)
  plog_add_test(tools_forward_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_harness.cpp
            ${CMAKE_CURRENT_LIST_DIR}/collector_harness.cpp
            ${CMAKE_CURRENT_LIST_DIR}/forward_test.cpp
            ${PROJECT_SOURCE_DIR}/tools/plog/plog_time_args.cpp
    LIBS plog_forward)
  target_compile_definitions(tools_forward_test PRIVATE PLOGD_BIN="$<TARGET_FILE:plogd>"
    PLOG_BIN="$<TARGET_FILE:plog>")
  add_dependencies(tools_forward_test plogd plog)
endif()
add_test(NAME plog_forward_unit_verify
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/verify_forward_unit.sh ${PROJECT_BINARY_DIR})
