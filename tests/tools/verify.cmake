plog_add_test(verify_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/verify_test.cpp)
