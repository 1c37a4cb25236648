# What `cmake --install` puts where, and the Debian package cpack makes of
# it (scripts/package.sh builds one).
install(TARGETS vup vup-batch vup-modem-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The user's guide; the README is the developers' and stays with the source.
install(FILES ${PROJECT_SOURCE_DIR}/doc/guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The layouts of the run report and the events, for the tools that read them.
install(FILES ${PROJECT_SOURCE_DIR}/schemas/vup-report.schema.json ${PROJECT_SOURCE_DIR}/schemas/vup-events.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence under this name in every package's folder.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# And the changelog (Debian's format; its newest entry names the version
# above), compressed as Debian installs it.
find_program(VUP_GZIP gzip REQUIRED)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${VUP_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog
  VERBATIM)
add_custom_target(vup_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vup)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "vup developers <vup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware downloader for serial-line modems")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries actually link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is its first line; this is the rest.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vup rewrites the firmware of an external data modem over a serial line,\n"
  "from a shell or a batch script: it sends a loader and then the modem code,\n"
  "both built in, and reports every outcome as a numbered exit code.\n"
  "vup-batch flashes many modems on one host at once, each with its own vup\n"
  "run, with a live table of their progress and a summary of their results.\n"
  "vup-modem-sim, the reference modem over a pseudo-terminal, is included\n"
  "to try scripts without hardware.")
include(CPack)
