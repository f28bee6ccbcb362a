# Debian packages with CPack (cpack -G DEB in the build folder): the library
# and its platform layer, each named after its SONAME, a -dev package and the
# tools.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plog-err-msg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libplog_err_msg developers <plog-dev@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped by the generator itself, which keeps what it strips off in a
# -dbgsym package beside each (.ddeb, under /usr/lib/debug/.build-id/); a
# build without debug information gets none.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL platform runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in a component's staging folder: the tools and the
# plug-ins find the library in the runtime component's (their dependency on
# it is written out below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../platform/usr/${CMAKE_INSTALL_LIBDIR} ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description below begins with its own synopsis line; CPack
# prepends the project's summary unless the summary is left at its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

# The platform layer is found in a sibling component's folder, which gives
# dpkg-shlibdeps no package for it: the packages that link it say so.
set(plog_platform_version "libplog-err-msg-platform1 (= ${PROJECT_VERSION})")
set(plog_same_version "libplog-err-msg1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each package's control files: the maintainer scripts, symbols file and
# lintian overrides under cmake/deb/, named <package>.<file>. The loader's
# cache of a library package is refreshed through dpkg's ldconfig trigger,
# and the scripts CPack writes to call ldconfig are dropped (multiarch.cmake).
set(plog_deb_dir ${PROJECT_SOURCE_DIR}/cmake/deb)
set(plog_control_dir ${PROJECT_BINARY_DIR}/package-control)
function(plog_deb_control component pkg)
  set(files "")
  foreach(name ${ARGN})
    if(name STREQUAL "triggers")
      file(WRITE ${plog_control_dir}/${pkg}/triggers "activate-noawait ldconfig\n")
    else()
      configure_file(${plog_deb_dir}/${pkg}.${name} ${plog_control_dir}/${pkg}/${name} COPYONLY)
    endif()
    list(APPEND files ${plog_control_dir}/${pkg}/${name})
  endforeach()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${files} PARENT_SCOPE)
endfunction()

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME libplog-err-msg-platform1)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
plog_deb_control(platform libplog-err-msg-platform1 triggers)
set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "persistent log library - host platform layer
The host stand-ins of the switch platform services that libplog_err_msg
uses: message transport over Unix datagram sockets, debug history, card
and TLV calls.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libplog-err-msg1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${plog_platform_version}")
plog_deb_control(runtime libplog-err-msg1 triggers symbols)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "persistent log reporting and display library
The C-ABI library through which a switch's service processes and command
shell report to the persistent log and show its files.")
install(FILES ${plog_deb_dir}/libplog-err-msg1.lintian-overrides RENAME libplog-err-msg1
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT runtime EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libplog-err-msg-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${plog_same_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "persistent log library - development files
The header, the link, the pkg-config file and the CMake package of
libplog_err_msg, and its manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME plog-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
# deb-systemd-helper and deb-systemd-invoke, for the maintainer scripts.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "${plog_same_version}, ${plog_platform_version}, init-system-helpers (>= 1.52)")
plog_deb_control(tools plog-tools postinst prerm postrm)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "persistent log tools: plog, plogd and display plug-ins
plog reports to and shows the persistent log, plogd is the reference
persistent log daemon for a host, and the sample display plug-ins show
the component log files.")

# Every package carries the copyright file and a changelog in the place
# Debian's policy gives, /usr/share/doc/<package>/.
# The date is the release's, so that every build (and every architecture's
# copy of a Multi-Arch: same package) carries the same bytes.
set(plog_changelog_date "Thu, 24 Dec 2026 00:00:00 +0000")
foreach(component platform runtime dev tools)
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

# The libraries and their development files install side by side for
# several architectures (every file lies in the multiarch folder or is the
# same for all): Multi-Arch: same, added to the packages CPack made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/multiarch.cmake)
set(CPACK_PLOG_LIBRARY_PACKAGES libplog-err-msg-platform1 libplog-err-msg1 libplog-err-msg-dev)

# The symbols file of the library, written anew from the built library when
# its exports change (dpkg-gensymbols, Debian's dpkg-dev); the test suite
# checks the library against it.
add_custom_target(plog_symbols
  COMMAND dpkg-gensymbols -q -plibplog-err-msg1 -v${PROJECT_VERSION} -P${PROJECT_BINARY_DIR}
          -I${plog_deb_dir}/libplog-err-msg1.symbols
          -e$<TARGET_FILE:plog_err_msg> -O${plog_deb_dir}/libplog-err-msg1.symbols
  DEPENDS plog_err_msg VERBATIM)

include(CPack)
