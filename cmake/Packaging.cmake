# Installation and the Debian package.
#   cmake --install build/release --prefix /some/prefix
#   cpack --preset release                      (a .deb in build/release/packages)
# bin/ gets the programs (their install() rules sit beside their targets); share/ gets the desktop
# entry, the icon, the help document (where the help viewer looks: <exe>/../share/anulex/help) and
# the manual page of anulex-cli.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/data/anulex.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/anulex.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The help document is globbed so that new pages are picked up without editing this file.
file(GLOB_RECURSE ANULEX_HELP_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/help/*)
if(ANULEX_HELP_FILES)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/anulex/help)
endif()

# Manual pages: the version is filled in from project(), then they are installed compressed, as
# Debian expects (-n keeps the file reproducible).
find_program(ANULEX_GZIP gzip REQUIRED)
set(ANULEX_MAN_PAGES)
foreach(page anulex-cli.1 anulex.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  if(NOT EXISTS ${source})
    continue()
  endif()
  set(configured ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${configured}.gz
    COMMAND sh -c "'${ANULEX_GZIP}' -9n -c '${configured}' > '${configured}.gz'"
    DEPENDS ${configured}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND ANULEX_MAN_PAGES ${configured}.gz)
endforeach()
if(ANULEX_MAN_PAGES)
  add_custom_target(anulex_man ALL DEPENDS ${ANULEX_MAN_PAGES})
  install(FILES ${ANULEX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package. Its dependencies are worked out by dpkg-shlibdeps from the libraries that
# the programs link, so they name the Debian runtime packages (libqt6widgets6, libc6, ...).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME anulex)
set(CPACK_PACKAGE_VENDOR "Anulex developers")
set(CPACK_PACKAGE_CONTACT "Anulex developers <anulex@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unwrap a ring of a TIFF image into a rectangular strip")
set(CPACK_PACKAGE_DESCRIPTION
  "Anulex marks a centre and an inner and an outer radius on a TIFF image and resamples the ring \
between the two circles into a rectangular strip (a polar-to-rectangular mapping with \
nearest-neighbour sampling). It comes as a Qt desktop program, anulex, and a headless \
command-line program, anulex-cli, that also lists TIFF tags, converts RGB TIFF to PPM and unwraps \
many files in one batch.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
