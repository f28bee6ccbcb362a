# The reference daemon, run as a real process on a temporary store and
# driven with the messages the library sends.
plog_add_test(tools_plogd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_append_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_requests_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_repair_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_lifecycle_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_activation_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_syscalls_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plogd_full_disk_test.cpp)
target_compile_definitions(tools_plogd_test PRIVATE PLOGD_BIN="$<TARGET_FILE:plogd>")
add_dependencies(tools_plogd_test plogd exclog sysmon)
find_program(PLOG_STRACE strace)
if(PLOG_STRACE)
  target_compile_definitions(tools_plogd_test PRIVATE PLOG_STRACE="${PLOG_STRACE}")
endif()
find_program(PLOG_SOCKET_ACTIVATE systemd-socket-activate)
if(PLOG_SOCKET_ACTIVATE)
  target_compile_definitions(tools_plogd_test PRIVATE
    PLOG_SOCKET_ACTIVATE="${PLOG_SOCKET_ACTIVATE}")
endif()
# Report, store and show through real processes. The send is wrapped at link
# time so that a test can let the daemon win the race after a notice; that
# needs the library's objects in the program, hence INTERNAL.
plog_add_test(tools_end_to_end_test INTERNAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/end_to_end_test.cpp)
target_link_options(tools_end_to_end_test PRIVATE -Wl,--wrap=rtq_send)
target_compile_definitions(tools_end_to_end_test PRIVATE PLOGD_BIN="$<TARGET_FILE:plogd>"
  PLOG_BIN="$<TARGET_FILE:plog>" PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>")
add_dependencies(tools_end_to_end_test plogd plog plog_plugins)
# The daemon's log and its rate limit, in process.
plog_add_test(plogd_log_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_log_test.cpp LIBS plogd_core)
