# What an installation holds besides the programs and the library, and the
# Debian package that `make package` (cpack -G DEB) makes of it. The package
# holds whatever the install rules install, so a new program is in it as
# soon as its own CMakeLists installs it.

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES examples/guess/README.md examples/guess/main.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/guess)
# The sample shop, to copy and run (demo/README.md says how).
install(DIRECTORY demo/shop DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/demo)
install(FILES demo/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KESTREL developers <kestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door toolkit and The Souk shopping door")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KESTREL is a toolkit for bulletin-board doors: drop files, the caller's line,\n"
    "the sysop's console with status lines, time limits and failure handling.\n"
    "The package holds the library with its headers, pkg-config file and CMake\n"
    "package, The Souk (a shopping door) with souk-orders, kestrel-mkdrop,\n"
    "kestrel-dsz and kestrel-monitor, the guides, and a demo shop under\n"
    "/usr/share/kestrel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The pkg-config file is written at install time for the prefix installed to:
# the package's, not the staging directory's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the libraries the programs load
# (ncurses, libsodium, and any library a program adds); libkestrel is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lrzsz")
# Door authors compile against the headers with ncurses' development files
# only when they link the static library.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, g++ (>= 4:12), libncurses-dev")
include(CPack)
