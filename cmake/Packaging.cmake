# Installation and the Debian packages.
#   cmake --install build/release --prefix /some/prefix      (everything)
#   cmake --install build/python --component python --prefix /some/prefix
#   cpack --preset release                      (the .deb files in build/release/packages)
# Two components, one package each:
#   programs  bin/ gets the programs (their install() rules sit beside their targets); share/ gets
#             the desktop entry, the icon, the help document (where the help viewer looks:
#             <exe>/../share/anulex/help) and the manual pages. Package anulex.
#   python    lib/python3/dist-packages/anulex, the Python module (its install() rules sit in
#             src/python). Package python3-anulex; only when the module is built.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/data/anulex.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/data/anulex.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)

# The help document is globbed so that new pages are picked up without editing this file.
file(GLOB_RECURSE ANULEX_HELP_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/help/*)
if(ANULEX_HELP_FILES)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/anulex/help
    COMPONENT programs)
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
  install(FILES ${ANULEX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# The Debian packages, one per component: anulex_<version>_<arch>.deb and
# python3-anulex_<version>_<arch>.deb. Their dependencies on libraries are worked out by
# dpkg-shlibdeps from what the programs and the module link, so they name the Debian runtime
# packages (libqt6widgets6, libc6, ...). The module links the core statically, as the programs do,
# so python3-anulex needs none of package anulex's files; it needs the Python it was built for and
# NumPy.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME anulex)
set(CPACK_PACKAGE_VENDOR "Anulex developers")
set(CPACK_PACKAGE_CONTACT "Anulex developers <anulex@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Each description's first line is the package's summary (CPACK_PACKAGE_DESCRIPTION_SUMMARY would
# put one summary on both). A build without the module has the one component, which CPack packs
# as a single package from the package-wide settings: those are the programs' own.
set(CPACK_PACKAGE_DESCRIPTION "unwrap a ring of a TIFF image into a rectangular strip
Anulex marks a centre and an inner and an outer radius on a TIFF image and resamples the ring \
between the two circles into a rectangular strip (a polar-to-rectangular mapping with \
nearest-neighbour sampling). It comes as a Qt desktop program, anulex, and a headless \
command-line program, anulex-cli, that also lists TIFF tags, converts RGB TIFF to PPM and unwraps \
many files in one batch.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME anulex)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-anulex)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module of Anulex: ring unwrap on NumPy arrays
The Python 3 module anulex: the unwrap, the ring detection, the readers and the tag report of \
Anulex on NumPy arrays and files, over the same core as anulex-cli and with the same bytes, for \
notebooks and for pipelines (Dask, Spark) over many files.")
# The extension is built for one minor version of Python (its file name carries the ABI tag).
set(ANULEX_PYTHON_DEPENDS "python3-numpy")
if(Python_VERSION_MAJOR AND Python_VERSION_MINOR)
  math(EXPR ANULEX_PYTHON_NEXT_MINOR "${Python_VERSION_MINOR} + 1")
  set(ANULEX_PYTHON_DEPENDS "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), \
python3 (<< ${Python_VERSION_MAJOR}.${ANULEX_PYTHON_NEXT_MINOR}), ${ANULEX_PYTHON_DEPENDS}")
else()
  set(ANULEX_PYTHON_DEPENDS "python3, ${ANULEX_PYTHON_DEPENDS}")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ANULEX_PYTHON_DEPENDS}")
include(CPack)
