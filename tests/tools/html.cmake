# plog html: the page renderer on a model, and the page of a store opened in
# a real browser (headless Chromium; the browser tests skip when none is on
# the PATH, and .ci/run installs one).
plog_add_test(html_page_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/html_page_test.cpp
  LIBS plog_html_page)
target_compile_definitions(html_page_tests PRIVATE PLOG_BIN="$<TARGET_FILE:plog>"
  PLOG_LIB_DIR="$<TARGET_FILE_DIR:plog_err_msg>")
add_dependencies(html_page_tests plog)
foreach(plugin brik_cli exclog svclog compstats sysmon asiclog)
  if(TARGET ${plugin})
    add_dependencies(html_page_tests ${plugin})
  endif()
endforeach()
