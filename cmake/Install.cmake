# Installation (relative GNUInstallDirs destinations only, so DESTDIR and CPack work) and the
# Debian package.

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

install(TARGETS tarvik-korvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop window for the online game TARVIK : KORVO: a GTK window with a WebKitGTK view that opens the game as soon as its server can be reached.")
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
