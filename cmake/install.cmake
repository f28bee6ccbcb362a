# Install rules, in four components that become the Debian packages
# (package.cmake): platform (the host platform layer the library needs),
# runtime (the library), dev (header, unversioned link, pkg-config file, CMake package, the
# API manual page) and tools (plog, plogd, the sample plug-ins, the daemon's
# units, manual pages, shell completion).
include(CMakePackageConfigHelpers)

install(TARGETS plog_err_msg EXPORT plog_err_msgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Under /usr the library's run path is only its plug-in folder.
plog_install_runpath(plog_err_msg ${CMAKE_INSTALL_LIBDIR} runtime
  "$ORIGIN/plog_err_msg" "$ORIGIN:$ORIGIN/plog_err_msg")
# The platform layer is linked by the library and its tools alone: no
# header, no link for others, so no unversioned link.
install(TARGETS plog_platform EXPORT plog_err_msgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform NAMELINK_SKIP)
plog_install_runpath(plog_platform ${CMAKE_INSTALL_LIBDIR} platform "" "")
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

# The .pc file names the prefix of the install that writes it (a package's
# is /usr, whose include folder pkg-config then leaves out of the flags); a
# tree moved elsewhere is used with --define-variable=prefix=DIR.
set(PLOG_PC_PREFIX "@PLOG_PC_PREFIX@") # filled in at install time
configure_file(cmake/plog_err_msg.pc.in ${PROJECT_BINARY_DIR}/plog_err_msg.pc.in @ONLY)
install(CODE "
  set(PLOG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/plog_err_msg.pc.in\"
                 \"${PROJECT_BINARY_DIR}/installed/plog_err_msg.pc\" @ONLY)" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/installed/plog_err_msg.pc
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
