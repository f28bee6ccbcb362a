# The show engine core: printers, tables, plug-in loader and entry walker.
#
# Recording display plug-ins take the registry's library names and lie in a
# folder of their own; the tests that load plug-ins put that folder first on
# LD_LIBRARY_PATH, so that the loader finds them before the shipped ones.
set(PLOG_SHOW_TEST_PLUGIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/plugins)
set(PLOG_SHOW_TEST_LIB_PATH ${PLOG_SHOW_TEST_PLUGIN_DIR})
if(PLOG_SANITIZE OR PLOG_TSAN)
  # The sanitizer's dlopen interceptor becomes the caller of every dlopen, so
  # the library's own RUNPATH ($ORIGIN) is not searched: name build/lib too.
  string(APPEND PLOG_SHOW_TEST_LIB_PATH ":${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()

function(plog_show_test_plugin target lib_name)
  add_library(${target} SHARED ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${lib_name}
    LIBRARY_OUTPUT_DIRECTORY ${PLOG_SHOW_TEST_PLUGIN_DIR})
endfunction()

plog_show_test_plugin(plog_show_test_compstats compstats plugins/compstats_recorder.cpp)
plog_show_test_plugin(plog_show_test_svclog svclog plugins/svclog_recorder.cpp)
plog_show_test_plugin(plog_show_test_exclog exclog plugins/exclog_without_display.cpp)
plog_show_test_plugin(plog_show_test_sysmon sysmon plugins/sysmon_failing.cpp)

# A test program that loads recording plug-ins: it exports plog_test_record
# to them and finds them through LD_LIBRARY_PATH.
function(plog_show_plugin_test name)
  cmake_parse_arguments(T "INTERNAL" "" "SOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/engine_recorder.cpp)
  target_link_libraries(${name} PRIVATE plog_test_support)
  if(T_INTERNAL)
    target_link_libraries(${name} PRIVATE plog_err_msg_internal)
  else()
    target_link_libraries(${name} PRIVATE plog_err_msg)
  endif()
  target_link_libraries(${name} PRIVATE plog_platform GTest::gtest_main ${CMAKE_DL_LIBS})
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=plog_test_record)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "${PLOG_EXE_RPATH}")
  # The row of this library itself loads libplog_err_msg.so from build/lib.
  add_dependencies(${name} plog_err_msg plog_show_test_compstats plog_show_test_svclog
    plog_show_test_exclog plog_show_test_sysmon)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES
    ENVIRONMENT "TZ=UTC"
    ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=path_list_prepend:${PLOG_SHOW_TEST_LIB_PATH}")
endfunction()

plog_add_test(show_printer_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/printers_test.cpp)
plog_show_plugin_test(show_loader_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/loader_test.cpp)
plog_show_plugin_test(show_walker_tests INTERNAL SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/walker_test.cpp)
