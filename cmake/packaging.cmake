# Installation and the Debian package.
#
#   cmake --install <build> --prefix <dir>   bin/hashpin, share/man/man1/hashpin.1
#   cd <build> && cpack -G DEB                hashpin_<version>-1_<arch>.deb
#
# Everything the package carries is in the component "hashpin", so install
# rules that third-party code may add (a test framework built from source,
# say) never end up in the .deb.
include(GNUInstallDirs)

install(TARGETS hashpin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT hashpin)
install(FILES ${PROJECT_SOURCE_DIR}/man/hashpin.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT hashpin)

set(CPACK_PACKAGE_NAME hashpin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hashpin maintainers")
set(CPACK_PACKAGE_CONTACT "hashpin maintainers <maintainers@users.noreply.c-seed-35d45cf1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute and check MD5 message digests")
set(CPACK_PACKAGE_DESCRIPTION
  "hashpin computes MD5 message digests (RFC 1321) of files and checks files
against a saved digest list. Files are read in text mode (CR LF read as LF,
Ctrl-Z ends the data) or in binary mode, and every line it writes ends in
CR LF, as the classic console program that it reproduces did. Its lists
interoperate with those of md5sum.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};hashpin;/")
set(CPACK_GENERATOR DEB)
# The symbol table is of no use to someone running the program.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (package dpkg-dev) works out the library packages the
# binary needs; without it, fall back to the ones a g++ build can link.
find_program(HASHPIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(HASHPIN_DPKG_SHLIBDEPS)
if(HASHPIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# Debian keeps manual pages compressed with gzip -9n. CPack installs into a
# staging directory first; this script compresses the pages there, so that
# `cmake --install` still gives a plain hashpin.1.
find_program(HASHPIN_GZIP gzip)
mark_as_advanced(HASHPIN_GZIP)
if(HASHPIN_GZIP)
  set(compress_script "${PROJECT_BINARY_DIR}/cpack-compress-man.cmake")
  file(CONFIGURE OUTPUT "${compress_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
  list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
  foreach(page IN LISTS pages)
    execute_process(COMMAND "@HASHPIN_GZIP@" -9nf "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${page}")
    endif()
  endforeach()
endif()
]])
  set(CPACK_PRE_BUILD_SCRIPTS "${compress_script}")
endif()

include(CPack)
