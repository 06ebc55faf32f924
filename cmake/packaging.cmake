# The Debian package: `cpack -G DEB` in the build folder makes vexmir_<version>_<arch>.deb from
# the "package" install component (the program in usr/bin, its assets in usr/share/vexmir, the
# desktop entry, the AppStream metainfo, the icon in the hicolor theme, and the copyright file and
# changelog in usr/share/doc/vexmir). Set the cache variables below before publishing a package.
set(VEXMIR_HOMEPAGE "https://github.com/vexmir/vexmir" CACHE STRING
  "The project's home page, named in the package and the metainfo")
set(VEXMIR_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING
  "SPDX expression of the program's licence, for the metainfo")
set(VEXMIR_MAINTAINER "The Vexmir developers <maintainers@users.noreply.github.com>" CACHE STRING
  "Name and address of the package's maintainer")
set(VEXMIR_COPYRIGHT "2026 The Vexmir developers" CACHE STRING
  "Copyright line of the program, for the package's copyright file")
set(VEXMIR_RELEASE_DATE "2026-12-15")
set(VEXMIR_CHANGELOG_DATE "Tue, 15 Dec 2026 00:00:00 +0000")  # the same day, as the changelog has it
set(VEXMIR_APP_ID io.github.vexmir.vexmir)
set(VEXMIR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)

configure_file(${VEXMIR_PACKAGING_DIR}/${VEXMIR_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${VEXMIR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${VEXMIR_PACKAGING_DIR}/${VEXMIR_APP_ID}.desktop
  DESTINATION share/applications COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VEXMIR_APP_ID}.metainfo.xml
  DESTINATION share/metainfo COMPONENT package EXCLUDE_FROM_ALL)
# usr/share/doc/vexmir/copyright (machine-readable): the program's licence and the notices of
# the font (OFL) and the icons (ISC, MIT) shipped with it, their texts as continuation lines.
function(vexmir_notice_lines file out)
  file(READ ${file} text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  # Twice: one match takes the line break a following blank line would start with.
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
vexmir_notice_lines(${PROJECT_SOURCE_DIR}/assets/fonts/OFL.txt VEXMIR_FONT_NOTICE)
vexmir_notice_lines(${PROJECT_SOURCE_DIR}/assets/icons/LICENSE VEXMIR_ICONS_NOTICE)
configure_file(${VEXMIR_PACKAGING_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
# usr/share/doc/vexmir/changelog.gz, compressed the same way each time.
configure_file(${VEXMIR_PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  PATHS ${CMAKE_BINARY_DIR}/packaging/changelog FORMAT raw COMPRESSION GZip
  MTIME 0)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/vexmir COMPONENT package EXCLUDE_FROM_ALL)
foreach(size 32 48 64 128)
  install(FILES ${VEXMIR_PACKAGING_DIR}/icons/${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${VEXMIR_APP_ID}.png
    COMPONENT package EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME ${VEXMIR_APP_ID}.png
  COMPONENT package EXCLUDE_FROM_ALL)

# cpack installs what the build made; it must not start a build of every target first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexmir)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the installed program's component, all of it in one package.
set(CPACK_COMPONENTS_ALL package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEXMIR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VEXMIR_HOMEPAGE})
# The shared libraries (Qt 6, X11, spdlog, fmt) give the dependencies; the X11 platform plugin is
# loaded at run time, so no library names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adb, pulseaudio-utils")
# Debian 12 has none, later releases do.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "scrcpy")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror both screens of a dual-screen Android handheld")
# The summary becomes the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vexmir shows both screens of a dual-screen Android handheld (AYN Thor, AYN
Odin, Retroid Pocket and others through device profiles) on the computer,
docked together in one window, with a control panel for layout, scale and
frame rate, wireless pairing, a file manager over adb and a sound route.
.
It drives scrcpy 2.7 or newer, one instance per screen. Debian 12 has no
scrcpy package: install it from https://github.com/Genymobile/scrcpy/releases
and put it on the search path.")
include(CPack)
