# The packages of a static build (included by packaging.cmake): the program
# runs on any Linux of its processor, so it goes where any Linux can take it.
#
#   hashpin-<version>-<arch>-linux.tar.gz   one folder of that name with
#                                           hashpin, hashpin-tree, their
#                                           pages (and the same as plain
#                                           text), install.sh, VERSION,
#                                           README.md and LICENSE
#   hashpin-<version>-1.<arch>.rpm          /usr/bin/hashpin and
#                                           /usr/bin/hashpin-tree, their
#                                           manual pages and the licence,
#                                           for Fedora, RHEL, openSUSE
#
# <arch> is the processor's name (x86_64, aarch64), which the toolchain file
# gives (HASHPIN_STATIC_ARCHITECTURE). The tarball's files are the component
# "tarball", left out of `cmake --install`; the RPM takes the component
# "hashpin", as the .deb does, without the Debian files, and the component
# "rpm", its licence.
install(TARGETS hashpin hashpin-tree RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/man/hashpin.1" "${PROJECT_SOURCE_DIR}/man/hashpin-tree.1"
  "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
# install.sh puts the programs and their pages in place, and takes them away
# again, with nothing but a POSIX shell and the commands that busybox has.
install(PROGRAMS "${PROJECT_SOURCE_DIR}/cmake/tarball/install.sh" DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
# The manuals as text, for a system without man (busybox's has none).
include(${CMAKE_CURRENT_LIST_DIR}/manual-text.cmake)
hashpin_manual_texts()
install(FILES ${hashpin_manual_texts} DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
# VERSION: the version alone, which the programs and the folder's name carry.
file(WRITE "${PROJECT_BINARY_DIR}/VERSION" "${PROJECT_VERSION}\n")
install(FILES "${PROJECT_BINARY_DIR}/VERSION" DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
# The RPM's licence, where rpm keeps licences (marked %license below).
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/hashpin
  COMPONENT rpm EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR TGZ RPM)
set(HASHPIN_TARBALL_NAME "hashpin-${PROJECT_VERSION}-${HASHPIN_STATIC_ARCHITECTURE}-linux")

set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${HASHPIN_STATIC_ARCHITECTURE})
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "Compute and check MD5 message digests")
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_SOURCE_DIR}/cmake/rpm/changelog")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# A static program needs no library: no dependency is worked out, so none on
# a C library's version.
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
# The folders that the system owns are not the package's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/hashpin/LICENSE")
# The same bytes from the same commit (rpm 4.18): the build time and the
# files' times from SOURCE_DATE_EPOCH, which reproducible.cmake sets, a
# fixed build host, and a compressor that gives the same bytes every time.
# No links under /usr/lib/.build-id: they are for debugging information,
# which the package does not have.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _binary_payload w9.gzdio
%define _build_id_links none
%define packager ${CPACK_PACKAGE_CONTACT}")

# What differs between the two packages, set when cpack runs each generator,
# before the times that reproducible.cmake's script sets.
set(hashpin_static_script "${PROJECT_BINARY_DIR}/cpack-static.cmake")
file(CONFIGURE OUTPUT "${hashpin_static_script}" @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;tarball;/")
  set(CPACK_PACKAGE_FILE_NAME "@HASHPIN_TARBALL_NAME@")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;hashpin;/"
    "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;rpm;/")
endif()
include("@hashpin_epoch_script@")
]])
set(CPACK_PROJECT_CONFIG_FILE "${hashpin_static_script}")
