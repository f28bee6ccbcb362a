# Install rules, in three components that become the Debian packages
# (package.cmake): runtime (the library and the host platform layer it
# needs), dev (header, unversioned link, pkg-config file, CMake package, the
# API manual page) and tools (plog, plogd, the sample plug-ins, the daemon's
# units, manual pages, shell completion).
include(CMakePackageConfigHelpers)

install(TARGETS plog_err_msg EXPORT plog_err_msgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The platform layer is linked by the library alone: no header, no link for
# others, so no unversioned link.
install(TARGETS plog_platform EXPORT plog_err_msgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(FILES include/plog_err_msg.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT plog_err_msgTargets NAMESPACE plog::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg COMPONENT dev)
configure_package_config_file(cmake/plog_err_msgConfig.cmake.in
  ${PROJECT_BINARY_DIR}/plog_err_msgConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/plog_err_msgConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/plog_err_msgConfig.cmake
  ${PROJECT_BINARY_DIR}/plog_err_msgConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plog_err_msg COMPONENT dev)

# Relocatable: the prefix is found from where the .pc file lies, so a copied
# or unpacked install tree works as well as the prefix it was built for.
file(RELATIVE_PATH PLOG_PC_TO_PREFIX /plog_prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /plog_prefix)
string(REGEX REPLACE "/$" "" PLOG_PC_TO_PREFIX "${PLOG_PC_TO_PREFIX}")
configure_file(cmake/plog_err_msg.pc.in ${PROJECT_BINARY_DIR}/plog_err_msg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/plog_err_msg.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Manual pages, shell completion and the daemon's service manager units
# (where they exist).
# The pages are installed compressed, as Debian's policy asks.
foreach(page libplog_err_msg.3:dev plog.1:tools plogd.8:tools)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 name)
  list(GET page 1 component)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/${name} > ${PROJECT_BINARY_DIR}/man/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${name})
  list(APPEND PLOG_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${name}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(plog_man_pages ALL DEPENDS ${PLOG_MAN_PAGES})
install(FILES tools/plog/plog.bash-completion RENAME plog
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
# The daemon's units are installed by tools/plogd.
