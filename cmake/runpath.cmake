# plog_install_runpath(TARGET DESTINATION COMPONENT SYSTEM_RPATH OTHER_RPATH):
# after TARGET is installed into DESTINATION (relative to the prefix), sets
# its run path for the prefix of that install, known only then (a package is
# installed into /usr whatever the configure prefix). Under /usr the loader
# finds the public libraries by itself, so only what lies in a private folder
# needs a run path (SYSTEM_RPATH, empty for none); any other prefix gets
# OTHER_RPATH, relative to $ORIGIN. Neither may be longer than the build's run
# path, which the file was linked with.
function(plog_install_runpath target destination component system_rpath other_rpath)
  install(CODE "
    set(plog_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(plog_rpath \"${system_rpath}\")
    else()
      set(plog_rpath \"${other_rpath}\")
    endif()
    if(plog_rpath STREQUAL \"\")
      file(RPATH_REMOVE FILE \"\${plog_file}\")
    else()
      file(RPATH_SET FILE \"\${plog_file}\" NEW_RPATH \"\${plog_rpath}\")
    endif()" COMPONENT ${component})
endfunction()
