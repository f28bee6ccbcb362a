# The reference daemon, run as a real process on a temporary store and
# driven with the messages the library sends.
plog_add_test(tools_plogd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_append_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_requests_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_repair_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_lifecycle_test.cpp)
target_compile_definitions(tools_plogd_test PRIVATE PLOGD_BIN="$<TARGET_FILE:plogd>")
add_dependencies(tools_plogd_test plogd exclog sysmon)
