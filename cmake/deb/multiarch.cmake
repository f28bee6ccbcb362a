# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS), for
# each package named in CPACK_PLOG_LIBRARY_PACKAGES: adds "Multi-Arch: same"
# to its control file, which CPack cannot write, and drops the maintainer
# scripts CPack writes to run ldconfig, which dpkg's ldconfig trigger (the
# package's triggers file) does instead; then rebuilds it with dpkg-deb.
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE pkg
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT pkg IN_LIST CPACK_PLOG_LIBRARY_PACKAGES)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/multiarch/${pkg})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/multiarch)
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control
           "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} lines)
      list(FILTER lines EXCLUDE REGEX "^#!|^[ \t]*$|^[ \t]*(set -e|exit 0)[ \t]*$")
      list(FILTER lines EXCLUDE REGEX "^[ \t]*(if |then$|fi$)|ldconfig")
      if(lines STREQUAL "")
        file(REMOVE ${tree}/DEBIAN/${script})
      endif()
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
