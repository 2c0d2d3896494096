# The Debian package: `cpack -G DEB` in a build tree makes venule_<version>_<arch>.deb from
# what `cmake --install` puts in place. Its dependencies come from dpkg-shlibdeps, so they
# follow the libraries the programs really link.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME venule)
set(CPACK_PACKAGE_VENDOR "Venule developers")
set(CPACK_PACKAGE_CONTACT "Venule developers <venule@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes the superficial veins in a photograph of skin stand out")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program (venule) and a command-line tool for folders of photos
(venule-batch). Each pixel of a JPEG or HEIC photograph becomes a grey emphasis
value computed from how far apart its red, green and blue are; pixels at
or below a cut-off can take a colour of the user's choice.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Japanese; Qt finds no glyphs for them without a font that has
# them, and the buttons show empty boxes. The libraries' dependencies from dpkg-shlibdeps
# are added to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-japanese-gothic")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Debian's documentation files: the copyright notice and, for a package without a Debian
# revision, a compressed changelog. gzip -n keeps the archive free of time stamps.
set(venule_debian_doc ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${venule_debian_doc}/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${venule_debian_doc}/changelog.gz
  COMMAND gzip -9nfk ${venule_debian_doc}/changelog
  DEPENDS ${venule_debian_doc}/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(venule_debian_doc ALL DEPENDS ${venule_debian_doc}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${venule_debian_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
