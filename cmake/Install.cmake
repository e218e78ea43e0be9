# Installing the programs and their desktop files, and packaging them as a .deb.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake     (writes varko_<version>_<arch>.deb)
#
# Installed: bin/varko, bin/varko-web and bin/varko-status; the desktop entry
# share/applications/dev.varko.Varko.desktop and the AppStream metainfo
# share/metainfo/dev.varko.Varko.metainfo.xml (named after the application id, so desktops
# match the window and its notifications to them); the app icon dev.varko.Varko in the
# hicolor theme at 16 to 256 pixels and scalable; and in share/varko/ the
# bar modules for varko-status (waybar.jsonc and waybar.css, i3blocks.conf, polybar.ini). The status-bar
# icons are not installed: the program carries them in the icon theme path of its item.

include(GNUInstallDirs)

foreach(program varko varko-web varko-status)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET varko)
  install(FILES ${PROJECT_SOURCE_DIR}/data/dev.varko.Varko.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/dev.varko.Varko.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# varko-status's ready-made modules for waybar, i3blocks and polybar.
if(TARGET varko-status)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bars/waybar.jsonc ${PROJECT_SOURCE_DIR}/data/bars/waybar.css
                ${PROJECT_SOURCE_DIR}/data/bars/i3blocks.conf ${PROJECT_SOURCE_DIR}/data/bars/polybar.ini
          DESTINATION ${CMAKE_INSTALL_DATADIR}/varko)
endif()

# ---- the Debian package -----------------------------------------------------------------
# Depends names the package of every shared library the two programs link, with the
# lowest versions dpkg-shlibdeps asks for on Debian 12 (the package test checks the list
# against it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varko)
set(CPACK_PACKAGE_VENDOR "Varko")
set(CPACK_PACKAGE_CONTACT "Varko <desktop@varko.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Your agents at a glance")
set(CPACK_PACKAGE_DESCRIPTION "Varko desktop lives in the status bar and one window and shows the live
board of your AI coding agents: who is working, who is waiting for you,
which files each one holds and who ran into whom. varko-web shows the same
board in a browser; varko-status puts it in one line of waybar, i3blocks or
polybar.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://varko.dev")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shell's bridge needs WebKitGTK 2.40 (script message handlers with replies); raising
# the window takes libnotify's activation tokens (0.7.10) and a Wayland client of our own;
# the window's announcements for screen readers use ATK directly.
set(varko_deb_depends
  "libc6 (>= 2.34)"
  "libstdc++6 (>= 12)"
  "libgcc-s1 (>= 3.0)"
  "libglib2.0-0 (>= 2.55.1)"
  "libgtk-3-0 (>= 3.21.4)"
  "libatk1.0-0 (>= 1.12.4)"
  "libgdk-pixbuf-2.0-0 (>= 2.22.0)"
  "libwebkit2gtk-4.1-0 (>= 2.40)"
  "libjavascriptcoregtk-4.1-0"
  "libsoup-3.0-0"
  "libayatana-appindicator3-1 (>= 0.4.90)"
  "libnotify4 (>= 0.7.10)"
  "libwayland-client0 (>= 1.20.0)"
  "libcurl4 (>= 7.80.0)"
  "libsimdjson14 (>= 2.0.1)"
  "libcpp-httplib0.11 (>= 0.11.4)")
list(JOIN varko_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
