# Installation (relative GNUInstallDirs destinations only, so DESTDIR and CPack work) and the
# Debian package.

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

# A game, where Debian puts games (on every user's PATH there); the Flatpak passes "bin".
set(TK_GAMES_DIR games CACHE STRING "Where the program is installed, relative to the prefix")
install(TARGETS tarvik-korvo RUNTIME DESTINATION ${TK_GAMES_DIR})
# The game's sound sink, private to the program (the web engine's process is told where).
set(TK_SOUND_PLUGIN_DIR lib/tarvik-korvo/${TK_SOUND_PLUGIN_FOLDER})
install(TARGETS tksound LIBRARY DESTINATION ${TK_SOUND_PLUGIN_DIR})

# Its manual page (section 6, games) and the Debian package's changelog, compressed as Debian
# does: the most, and without a name or time stamp, so that the same source gives the same file.
configure_file(data/tarvik-korvo.6.in ${CMAKE_CURRENT_BINARY_DIR}/man/tarvik-korvo.6 @ONLY)
set(TK_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/tarvik-korvo.6.gz)
set(TK_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${TK_MANPAGE_GZ}
  COMMAND sh -c "${GZIP} -9n -c '${CMAKE_CURRENT_BINARY_DIR}/man/tarvik-korvo.6' > '${TK_MANPAGE_GZ}'"
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/tarvik-korvo.6
  VERBATIM)
add_custom_command(
  OUTPUT ${TK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
  COMMAND sh -c "${GZIP} -9n -c '${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog' > '${TK_CHANGELOG_GZ}'"
  DEPENDS packaging/debian/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${TK_MANPAGE_GZ} ${TK_CHANGELOG_GZ})
install(FILES ${TK_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES packaging/debian/copyright ${TK_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES data/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES assets/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${APP_ID}.svg)

# The PNG sizes come from the same drawing as the compiled-in icon.
set(TK_ICON_PNGS)
foreach(size 48 128 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.svg
    DEPENDS assets/icon.svg)
  list(APPEND TK_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(icons ALL DEPENDS ${TK_ICON_PNGS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik-korvo)
set(CPACK_PACKAGE_VENDOR "TARVIK : KORVO")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play TARVIK : KORVO in a window of its own")
# The extended description, below the summary: lines of at most 80 characters, as Debian's
# tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The desktop window for the online game TARVIK : KORVO: a GTK window with a
WebKitGTK view that opens the game as soon as its server can be reached, and
shows a page of its own while it cannot. Progress is kept between starts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TARVIK : KORVO maintainers <desktop@tarvikkorvo.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarvikkorvo.com/")
# Libraries from the binary; TLS for the game (loaded by GIO at run time) named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify-bin, xdg-desktop-portal-gtk | xdg-desktop-portal-backend")
include(CPack)
