# The Windows build's package, a zip for unpacking anywhere:
#
#   cd <build> && cpack         hashpin-<version>-win64.zip
#
# It holds hashpin-<version>-win64/ with hashpin.exe, hashpin-tree.exe (which
# runs the hashpin.exe beside it) and five text files with CR LF line ends, as
# Windows editors expect: README.txt (how to use them from cmd and
# PowerShell, the options and the exit statuses), hashpin.txt and
# hashpin-tree.txt (the manual pages as plain text), LICENSE.txt and VERSION
# (the version alone). Only the component "hashpin" goes in, so that install
# rules of code built along (GoogleTest) never do.
install(TARGETS hashpin hashpin-tree RUNTIME DESTINATION . COMPONENT hashpin)

# README.txt: the template, with README.md's section "Using hashpin on
# Windows" in it, so that the zip and README.md say the same.
set(readme_text "${PROJECT_BINARY_DIR}/README.txt")
set(readme_script "${PROJECT_SOURCE_DIR}/cmake/windows/make-readme.sh")
set(readme_template "${PROJECT_SOURCE_DIR}/cmake/windows/README.txt.in")
add_custom_command(OUTPUT "${readme_text}"
  COMMAND sh "${readme_script}" "${readme_template}" "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_VERSION}"
          "${readme_text}"
  DEPENDS "${readme_script}" "${readme_template}" "${PROJECT_SOURCE_DIR}/README.md"
  COMMENT "Writing README.txt for the zip"
  VERBATIM)
set(license_text "${PROJECT_BINARY_DIR}/LICENSE.txt")
add_custom_command(OUTPUT "${license_text}"
  COMMAND sh -c "sed 's/$/\r/' \"$1\" > \"$2\"" sh "${PROJECT_SOURCE_DIR}/LICENSE" "${license_text}"
  DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE"
  VERBATIM)
add_custom_target(zip_texts ALL DEPENDS "${readme_text}" "${license_text}")
install(FILES "${readme_text}" "${license_text}" DESTINATION . COMPONENT hashpin)

include(${CMAKE_CURRENT_LIST_DIR}/manual-text.cmake)
hashpin_manual_texts(CRLF)
install(FILES ${hashpin_manual_texts} DESTINATION . COMPONENT hashpin)

# VERSION: the version alone, which the programs and the folder's name carry.
set(version_text "${PROJECT_BINARY_DIR}/VERSION")
file(WRITE "${version_text}" "${PROJECT_VERSION}\r\n")
install(FILES "${version_text}" DESTINATION . COMPONENT hashpin)

set(CPACK_PACKAGE_NAME hashpin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_VENDOR "hashpin project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute and check MD5 message digests")
set(CPACK_PACKAGE_FILE_NAME "hashpin-${PROJECT_VERSION}-win64")
set(CPACK_GENERATOR ZIP)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};hashpin;/")
# The symbol table is of no use to someone running the program.
set(CPACK_STRIP_FILES ON)
include(CPack)
