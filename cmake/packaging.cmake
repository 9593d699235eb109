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
# dpkg-shlibdeps (package dpkg-dev) works out the version of the C library
# that the binary needs, the C library being all the program links (see
# hashpin_linking). Without it, the version comes from the program itself:
# the newest of glibc's symbol versions that it uses (GLIBC_2.34 gives
# libc6 (>= 2.34)), which is what libc6's symbols file says of them; the
# packaging test fails on a Depends without a version.
find_program(HASHPIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(HASHPIN_DPKG_SHLIBDEPS)
if(HASHPIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(HASHPIN_READELF NAMES readelf REQUIRED)
  mark_as_advanced(HASHPIN_READELF)
  set(glibc_version_script "${PROJECT_BINARY_DIR}/cpack-debian-libc.cmake")
  file(CONFIGURE OUTPUT "${glibc_version_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
  execute_process(COMMAND "@HASHPIN_READELF@" --version-info --wide ${programs}
    OUTPUT_VARIABLE versions RESULT_VARIABLE status)
  string(REGEX MATCHALL "Name: GLIBC_2\\.[0-9]+" versions "${versions}")
  set(newest -1)
  foreach(version IN LISTS versions)
    string(REGEX REPLACE ".*GLIBC_2\\." "" minor "${version}")
    if(minor GREATER newest)
      set(newest ${minor})
    endif()
  endforeach()
  if(NOT status EQUAL 0 OR newest LESS 0)
    message(FATAL_ERROR "no version of glibc found in ${programs}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.${newest})")
endif()
]])
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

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
  set(CPACK_PRE_BUILD_SCRIPTS "${deb_script}")
endif()
if(glibc_version_script)
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${glibc_version_script}")
endif()

# A cross build (cmake/aarch64-linux-gnu.cmake) is packaged for its target:
# the architecture that the toolchain file names, and the dependencies that
# dpkg-shlibdeps works out from the libraries of the cross compiler's tree.
# Those libraries belong to packages such as libc6-arm64-cross, which record
# them as libc6:arm64's; on the target that is plain libc6, so the qualifier
# is dropped. CPack's own dpkg-shlibdeps run offers no way to drop it, so
# the script below runs dpkg-shlibdeps on the staged program and sets the
# Depends line itself.
if(CMAKE_CROSSCOMPILING AND HASHPIN_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HASHPIN_DEB_ARCHITECTURE})
  if(HASHPIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    list(GET CMAKE_FIND_ROOT_PATH 0 hashpin_target_root)
    set(depends_script "${PROJECT_BINARY_DIR}/cpack-debian-depends.cmake")
    file(CONFIGURE OUTPUT "${depends_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  # dpkg-shlibdeps wants a debian/control where it runs.
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
  file(WRITE "${work}/debian/control" "")
  file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
  execute_process(COMMAND "@HASHPIN_DPKG_SHLIBDEPS@" "-l@hashpin_target_root@/lib" -O ${programs}
    WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${work}")
  if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${programs}:\n${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
  string(REPLACE ":@HASHPIN_DEB_ARCHITECTURE@" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
]])
    list(APPEND CPACK_PRE_BUILD_SCRIPTS "${depends_script}")
  endif()
endif()

include(CPack)
