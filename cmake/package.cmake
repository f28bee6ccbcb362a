# Debian packages with CPack (cpack -G DEB in the build folder): the runtime
# library, named after its SONAME, a -dev package and the tools.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plog-err-msg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libplog_err_msg developers <plog-dev@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in a component's staging folder: the tools and the
# plug-ins find the library in the runtime component's (their dependency on
# it is written out below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description below begins with its own synopsis line; CPack
# prepends the project's summary unless the summary is left at its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(plog_same_version "libplog-err-msg1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libplog-err-msg1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed through dpkg's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/package-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package-control/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "persistent log reporting and display library
The C-ABI library through which a switch's service processes and command
shell report to the persistent log and show its files, with the host
stand-ins of the platform services it uses.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libplog-err-msg-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${plog_same_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "persistent log library - development files
The header, the link, the pkg-config file and the CMake package of
libplog_err_msg, and its manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME plog-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${plog_same_version}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "persistent log tools: plog, plogd and display plug-ins
plog reports to and shows the persistent log, plogd is the reference
persistent log daemon for a host, and the sample display plug-ins show
the component log files.")

# Every package carries the copyright file and a changelog in the place
# Debian's policy gives, /usr/share/doc/<package>/.
string(TIMESTAMP plog_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  set(pkg ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(dir ${PROJECT_BINARY_DIR}/package-doc/${pkg})
  file(WRITE ${dir}/changelog
    "${pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${plog_changelog_date}\n")
  execute_process(COMMAND gzip -9nf ${dir}/changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
