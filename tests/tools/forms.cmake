# plog's own output forms and its failures, run as a program; follow beside
# a live plogd.
plog_add_test(plog_forms_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_forms_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plog_odd_files_test.cpp)
target_compile_definitions(plog_forms_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>" PLOG_VERSION="${PROJECT_VERSION}")
add_dependencies(plog_forms_tests plog)
foreach(plugin brik_cli exclog svclog compstats sysmon asiclog)
  if(TARGET ${plugin})
    add_dependencies(plog_forms_tests ${plugin})
  endif()
endforeach()
plog_add_test(plog_follow_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plogd_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/plog_follow_test.cpp)
target_compile_definitions(plog_follow_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOGD_BIN="$<TARGET_FILE:plogd>" PLOG_VERSION="${PROJECT_VERSION}")
add_dependencies(plog_follow_tests plog plogd)
plog_add_test(plog_time_args_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_time_args_test.cpp
          ${PROJECT_SOURCE_DIR}/tools/plog/plog_time_args.cpp)
