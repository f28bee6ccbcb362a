plog_add_test(writer_tests INTERNAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/writer_test.cpp)
