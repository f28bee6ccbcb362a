# plog show, klog and sample run as a program over the sample store.
plog_add_test(plog_show_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_show_test.cpp)
target_compile_definitions(plog_show_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>")
add_dependencies(plog_show_tests plog)
# The shows load the plug-ins that the registry names.
foreach(plugin brik_cli exclog svclog compstats sysmon asiclog)
  if(TARGET ${plugin})
    add_dependencies(plog_show_tests ${plugin})
  endif()
endforeach()
# The stream through which the shell form's output reaches descriptor 1.
plog_add_test(plog_stdout_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_stdout_stream_test.cpp
          ${PROJECT_SOURCE_DIR}/tools/plog/stdout_stream.cpp
          ${PROJECT_SOURCE_DIR}/tools/plog/plog_terminal.cpp)
target_include_directories(plog_stdout_stream_tests PRIVATE ${PROJECT_SOURCE_DIR})
# plog show under a pseudo-terminal: the pager, the escapes.
plog_add_test(plog_terminal_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plog_terminal_test.cpp)
target_compile_definitions(plog_terminal_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>")
add_dependencies(plog_terminal_tests plog)
