# Run by CPack on the staged tree of each package, before it is packed: strips the binaries as
# Debian's dh_strip does, and adds lintian's overrides to the .deb. (file(INSTALL) would put
# DESTDIR, the staging directory, in front of the path a second time.)
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
foreach(binary IN LISTS CPACK_ZELK_BINARIES)
  execute_process(COMMAND ${CPACK_ZELK_STRIP} --remove-section=.comment --remove-section=.note
                          ${staged}/${binary}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(CPACK_GENERATOR STREQUAL "DEB")
  file(MAKE_DIRECTORY ${staged}/share/lintian/overrides)
  file(COPY_FILE ${CPACK_ZELK_LINTIAN_OVERRIDES} ${staged}/share/lintian/overrides/zelk)
endif()
