# Installation and the packages.
#
#   cmake --install <build> --prefix <dir>   bin/hashpin, bin/hashpin-tree,
#                                             share/man/man1/hashpin.1, share/man/man1/hashpin-tree.1
#   cd <build> && cpack -G DEB                hashpin_<version>-1_<arch>.deb
#
# A static build (cmake/linux-musl.cmake) makes no .deb (Debian's packages
# link the C library dynamically) but, for any Linux, a tarball and an RPM:
#
#   cd <build> && cpack    hashpin-<version>-<arch>-linux.tar.gz, hashpin-<version>-1.<arch>.rpm
#
# Everything the package carries is in the components "hashpin" (the program
# and its page) and "debian" (the copyright file and changelog.Debian that
# Debian's policy asks of a package, which `cmake --install` leaves out), so
# install rules that third-party code may add (a test framework built from
# source, say) never end up in the .deb. The Windows build makes a zip
# instead (packaging-windows.cmake).
#
# Every folder of a package is 0755 and every file 0644, or 0755 for a
# program, whatever the umask of whoever builds it: install gives the files
# their modes, and cpack-folder-modes.cmake the folders theirs, since install
# asks for 0755 but the umask still takes bits away.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/cpack-folder-modes.cmake")
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS hashpin hashpin-tree
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT hashpin)
install(FILES ${PROJECT_SOURCE_DIR}/man/hashpin.1 ${PROJECT_SOURCE_DIR}/man/hashpin-tree.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT hashpin)

set(CPACK_PACKAGE_NAME hashpin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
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
if(HASHPIN_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-static.cmake)
endif()
# The symbol table is of no use to someone running the program.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# hashpin-tree -S runs its parts through GNU parallel.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS parallel)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Control files 0644 and 0755 as Debian's tools make them, whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends names the newest version of the C library that the programs use,
# read from the programs themselves: the newest of glibc's symbol versions
# among their version needs (GLIBC_2.34 gives libc6 (>= 2.34)), which is
# what libc6's symbols file says of them, on every architecture alike. (Debian's
# dpkg-shlibdeps, run on a cross build, takes the cross libraries' shlibs
# file instead and names the cross C library's own version, newer than the
# program needs.) The programs need the C library alone (see hashpin_linking;
# on 64-bit ARM its loader too, part of libc6): a program that needs another
# library stops the package, rather than going out without a dependency on it.
# The packaging test reads the same line from the packaged programs.
find_program(HASHPIN_READELF NAMES readelf REQUIRED)
mark_as_advanced(HASHPIN_READELF)
set(glibc_version_script "${PROJECT_BINARY_DIR}/cpack-debian-libc.cmake")
file(CONFIGURE OUTPUT "${glibc_version_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
  set(newest -1)
  foreach(program IN LISTS programs)
    execute_process(COMMAND "@HASHPIN_READELF@" --dynamic --version-info --wide "${program}"
      OUTPUT_VARIABLE facts RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "readelf failed on ${program}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${facts}")
    foreach(library IN LISTS needed)
      string(REGEX REPLACE ".*\\[(.*)\\].*" "\\1" library "${library}")
      if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux-[a-z0-9_-]+\\.so\\.[0-9]+)$")
        message(FATAL_ERROR "${program} needs ${library}: the package would need a dependency on it")
      endif()
    endforeach()
    string(REGEX MATCHALL "Name: GLIBC_2\\.[0-9]+" versions "${facts}")
    foreach(version IN LISTS versions)
      string(REGEX REPLACE ".*GLIBC_2\\." "" minor "${version}")
      if(minor GREATER newest)
        set(newest ${minor})
      endif()
    endforeach()
  endforeach()
  if(newest LESS 0)
    message(FATAL_ERROR "no version of glibc found in ${programs}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.${newest})")
endif()
]])
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")

# Debian keeps manual pages and changelog.Debian compressed with gzip -9n,
# and strips the .comment section (compiler versions) from binaries; so does
# the RPM, and the tarball strips its program and keeps its page plain, to
# be read with man -l. CPack installs into a staging directory first; this
# script does both there, so that `cmake --install` still gives a plain
# hashpin.1.
find_program(HASHPIN_GZIP gzip)
mark_as_advanced(HASHPIN_GZIP)
if(HASHPIN_GZIP)
  set(deb_script "${PROJECT_BINARY_DIR}/cpack-debian-files.cmake")
  file(CONFIGURE OUTPUT "${deb_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR MATCHES "^(DEB|RPM|TGZ)$")
  if(NOT CPACK_GENERATOR STREQUAL "TGZ")
    file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
    list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
    file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian")
    foreach(file IN LISTS pages changelogs)
      execute_process(COMMAND "@HASHPIN_GZIP@" -9nf "${file}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${file}")
      endif()
    endforeach()
  endif()
  if(NOT "@CMAKE_STRIP@" STREQUAL "")
    file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_DIRECTORY}/hashpin")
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
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${deb_script}")
endif()
list(APPEND CPACK_PRE_BUILD_SCRIPTS "${glibc_version_script}")

# A cross build (cmake/aarch64-linux-gnu.cmake) is packaged for the
# architecture that its toolchain file names.
if(CMAKE_CROSSCOMPILING AND HASHPIN_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HASHPIN_DEB_ARCHITECTURE})
endif()

include(CPack)
