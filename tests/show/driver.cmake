# The file-type driver and the show entry points with their banners.
plog_add_test(driver_tests INTERNAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/driver_show_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_damage_test.cpp)
plog_add_test(entry_points_tests INTERNAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry_points_test.cpp)
