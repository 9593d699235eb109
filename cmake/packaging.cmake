# Installation and the Debian package.
#
#   cmake --install <build> --prefix <dir>   bin/hashpin, share/man/man1/hashpin.1
#   cd <build> && cpack -G DEB                hashpin_<version>-1_<arch>.deb
#
# Everything the package carries is in the components "hashpin" (the program
# and its page) and "debian" (the copyright file and changelog.Debian that
# Debian's policy asks of a package, which `cmake --install` leaves out), so
# install rules that third-party code may add (a test framework built from
# source, say) never end up in the .deb. The Windows build makes a zip
# instead (packaging-windows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS hashpin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT hashpin)
install(FILES ${PROJECT_SOURCE_DIR}/man/hashpin.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT hashpin)

set(CPACK_PACKAGE_NAME hashpin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hashpin project")
set(CPACK_PACKAGE_CONTACT "hashpin project <maintainers@users.noreply.c-seed-35d45cf1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute and check MD5 message digests")
set(CPACK_PACKAGE_DESCRIPTION
  "hashpin computes MD5 message digests (RFC 1321) of files and checks files
against a saved digest list. Files are read in text mode (CR LF read as LF,
Ctrl-Z ends the data) or in binary mode, the same way on every platform, and
its digest lists have CR LF line ends wherever they are made. It streams
files in fixed memory and never reports success when something went wrong.
Its lists check with md5sum -c, and lists written by md5sum check with
hashpin -c -b.")

# /usr/share/doc/hashpin/copyright in Debian's machine-readable format, with
# the licence text taken from LICENSE, and the Debian changelog, which the
# script below compresses.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" hashpin_license)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" hashpin_license "${hashpin_license}")
string(REGEX REPLACE "\n+$" "" hashpin_license "${hashpin_license}")
string(REGEX REPLACE "\n\n" "\n.\n" hashpin_license "${hashpin_license}")
string(REPLACE "\n" "\n " hashpin_license_body " ${hashpin_license}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in" "${PROJECT_BINARY_DIR}/deb/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/deb/copyright"
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian
  EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/cmake/deb/changelog"
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME changelog.Debian
  COMPONENT debian
  EXCLUDE_FROM_ALL)

include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)

set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};hashpin;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_GENERATOR DEB)
# The symbol table is of no use to someone running the program.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Control files 0644 and 0755 as Debian's tools make them, whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps (package dpkg-dev) works out the version of the C library
# that the binary needs; without it, the package names the C library alone,
# which is all the program links (see hashpin_linking).
find_program(HASHPIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(HASHPIN_DPKG_SHLIBDEPS)
if(HASHPIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# Debian keeps manual pages and changelog.Debian compressed with gzip -9n,
# and strips the .comment section (compiler versions) from binaries. CPack
# installs into a staging directory first; this script does both there, so
# that `cmake --install` still gives a plain hashpin.1.
find_program(HASHPIN_GZIP gzip)
mark_as_advanced(HASHPIN_GZIP)
if(HASHPIN_GZIP)
  set(deb_script "${PROJECT_BINARY_DIR}/cpack-debian-files.cmake")
  file(CONFIGURE OUTPUT "${deb_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
  list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
  file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian")
  foreach(file IN LISTS pages changelogs)
    execute_process(COMMAND "@HASHPIN_GZIP@" -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${file}")
    endif()
  endforeach()
  if(NOT "@CMAKE_STRIP@" STREQUAL "")
    file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
    foreach(program IN LISTS programs)
      execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note "${program}"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip failed on ${program}")
      endif()
    endforeach()
  endif()
endif()
]])
  set(CPACK_PRE_BUILD_SCRIPTS "${deb_script}")
endif()

include(CPack)
