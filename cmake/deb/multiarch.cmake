# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS); each is
# unpacked, mended and rebuilt with dpkg-deb:
# - a package named in CPACK_PLOG_LIBRARY_PACKAGES, and its -dbgsym, gets
#   "Multi-Arch: same", which CPack cannot write; the maintainer scripts
#   CPack writes to run ldconfig are dropped, as dpkg's ldconfig trigger (the
#   package's triggers file) does it instead;
# - a -dbgsym package gets its md5sums anew (CPack lists its files by the
#   staging folder's absolute paths) and its documentation folder as a link
#   to its package's, as debhelper makes it.
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE pkg
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" base "${pkg}")
  set(library FALSE)
  if(base IN_LIST CPACK_PLOG_LIBRARY_PACKAGES)
    set(library TRUE)
  endif()
  if(NOT library AND pkg STREQUAL base)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/mended/${pkg})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/mended)
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(library AND NOT control MATCHES "(^|\n)Multi-Arch:")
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
  if(NOT pkg STREQUAL base)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${base} ${tree}/usr/share/doc/${pkg} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(f ${files})
      if(NOT IS_SYMLINK ${tree}/${f})
        file(MD5 ${tree}/${f} sum)
        string(APPEND sums "${sum}  ${f}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
