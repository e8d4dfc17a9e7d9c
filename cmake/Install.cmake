# What `cmake --install` (and `make install`) puts in place, under the usual prefixes: the
# programs, the launcher, the icon in the hicolor theme, AppStream metadata, man pages made by
# help2man from the programs' own --help texts, shell completions, the server's systemd unit
# and example configuration. The Debian package (cmake/Package.cmake) is built from the same
# rules.
include(GNUInstallDirs)

install(TARGETS brisklet brisklet-get brisklet-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(BRISKLET_DATA ${PROJECT_SOURCE_DIR}/data)
install(FILES ${BRISKLET_DATA}/brisklet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRISKLET_DATA}/brisklet.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME io.github.brisklet.Brisklet.metainfo.xml)
install(FILES ${BRISKLET_DATA}/brisklet.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNG sizes are drawn at build time by the same code that draws the tray icon.
install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/hicolor/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${BRISKLET_DATA}/completions/brisklet.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brisklet)
install(FILES ${BRISKLET_DATA}/completions/brisklet.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brisklet-get)
install(FILES ${BRISKLET_DATA}/completions/_brisklet
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# Man pages: help2man runs each program's --help, so a page never disagrees with its program.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages "")
  foreach(page brisklet:1 brisklet-get:1 brisklet-server:8)
    string(REPLACE ":" ";" parts ${page})
    list(GET parts 0 program)
    list(GET parts 1 section)
    # Installed compressed, as Debian's policy asks (man reads either).
    set(page ${PROJECT_BINARY_DIR}/man/${program}.${section})
    set(out ${page}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 HOME=${PROJECT_BINARY_DIR}/man
              ${HELP2MAN} --no-info --no-discard-stderr --section=${section}
              --version-string=${PROJECT_VERSION} --include=${BRISKLET_DATA}/man/${program}.h2m
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${BRISKLET_DATA}/man/${program}.h2m
      COMMENT "Man page ${program}(${section})" VERBATIM)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND man_pages ${out})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
else()
  message(STATUS "help2man not found: no man pages (scripts/packages/build.txt lists it)")
endif()

# The server's units (one instance, and the template of a fleet's instances) name the installed
# program, under the prefix of this install (a `--prefix` given to cmake --install, or the
# package's /usr). The TLS drop-in is an example: a plain-HTTP instance behind a proxy needs none.
foreach(unit brisklet-server.service brisklet-server@.service)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/server/deploy/${unit}\" unit)
    string(REPLACE \"/usr/local/bin/brisklet-server\"
           \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brisklet-server\" unit \"\${unit}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/systemd/${unit}\" \"\${unit}\")")
  install(FILES ${PROJECT_BINARY_DIR}/systemd/${unit} DESTINATION lib/systemd/system)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/deploy/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/deploy)
install(FILES ${PROJECT_SOURCE_DIR}/server/brisklet-server.conf.example
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${BRISKLET_DATA}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog a Debian package carries, compressed.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9n -c ${BRISKLET_DATA}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${BRISKLET_DATA}/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
