# Install rules: the library, its header, the host platform layer, the
# plug-ins and tools, a pkg-config file and a CMake package config.
include(CMakePackageConfigHelpers)

install(TARGETS plog_err_msg EXPORT plog_err_msgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS plog_platform EXPORT plog_err_msgTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/plog_err_msg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT plog_err_msgTargets NAMESPACE plog::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg)
configure_package_config_file(cmake/plog_err_msgConfig.cmake.in
  ${PROJECT_BINARY_DIR}/plog_err_msgConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/plog_err_msgConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/plog_err_msgConfig.cmake
  ${PROJECT_BINARY_DIR}/plog_err_msgConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg)

configure_file(cmake/plog_err_msg.pc.in ${PROJECT_BINARY_DIR}/plog_err_msg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/plog_err_msg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
