# The Debian package: `cpack -G DEB` in the build folder makes
# tolvanix_VERSION_ARCH.deb from the install rules, installed under /usr,
# with stripped binaries and the dependencies dpkg-shlibdeps finds.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvanix)
set(CPACK_PACKAGE_VENDOR "the TOLVANIX developers")
# A placeholder address of the project's own: .invalid is a name that no
# mail host can ever have.
set(CPACK_PACKAGE_CONTACT "the TOLVANIX developers <developers@tolvanix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "rename FOUND files to the part of their names behind the first dot")
set(CPACK_PACKAGE_DESCRIPTION [[
Started in a directory, tolvanix finds every non-empty file whose name
begins with FOUND, clears the read-only attribute of those that carry it,
and renames each to the part of its name behind the first dot: FOUND.000
becomes 000. It never replaces an existing file and always exits with
code 0.
It keeps the names between its passes in two scratch lists in a private
directory of the user, shows its progress on the terminal, and writes clean
text when its output is redirected.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The package's times are the date of the latest entry of debian/changelog,
# as dpkg-buildpackage takes them, unless SOURCE_DATE_EPOCH says another:
# the same source gives the same bytes at any time.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog tolvanix_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" tolvanix_changelog_date "${tolvanix_trailer}")
execute_process(COMMAND date -u -d "${tolvanix_changelog_date}" +%s
  OUTPUT_VARIABLE TOLVANIX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
  ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
