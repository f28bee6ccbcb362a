# plog's own output forms and its failures, run as a program; follow beside
# a live plogd.
plog_add_test(plog_forms_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_forms_test.cpp)
target_compile_definitions(plog_forms_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>" PLOG_VERSION="${PROJECT_VERSION}")
add_dependencies(plog_forms_tests plog)
foreach(plugin brik_cli exclog svclog compstats sysmon asiclog)
  if(TARGET ${plugin})
    add_dependencies(plog_forms_tests ${plugin})
  endif()
endforeach()
