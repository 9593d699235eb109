# The Windows build's package, a zip for unpacking anywhere:
#
#   cd <build> && cpack         hashpin-<version>-win64.zip
#
# It holds hashpin-<version>-win64/ with hashpin.exe, hashpin-tree.exe (which
# runs the hashpin.exe beside it) and four text files with CR LF line ends, as
# Windows editors expect: README.txt (how to use them from cmd and
# PowerShell, the options and the exit statuses), hashpin.txt and
# hashpin-tree.txt (the manual pages as plain text) and LICENSE.txt. Only the
# component "hashpin" goes in, so that install rules of code built along
# (GoogleTest) never do.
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

find_program(HASHPIN_GROFF groff)
find_program(HASHPIN_COL col)
mark_as_advanced(HASHPIN_GROFF HASHPIN_COL)
if(HASHPIN_GROFF AND HASHPIN_COL)
  # Plain characters: col -bx drops the overstrikes that make bold, underlined
  # text and bullets on a terminal (and turns tabs into spaces).
  set(manual_texts "")
  foreach(page IN ITEMS hashpin hashpin-tree)
    set(manual_text "${PROJECT_BINARY_DIR}/${page}.txt")
    add_custom_command(OUTPUT "${manual_text}"
      COMMAND sh -c "\"$1\" -man -Tascii -P-c \"$3\" | \"$2\" -bx | sed 's/$/\r/' > \"$4\""
        sh "${HASHPIN_GROFF}" "${HASHPIN_COL}" "${PROJECT_SOURCE_DIR}/man/${page}.1" "${manual_text}"
      DEPENDS "${PROJECT_SOURCE_DIR}/man/${page}.1"
      COMMENT "Rendering the manual page ${page}.1 as text"
      VERBATIM)
    list(APPEND manual_texts "${manual_text}")
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${manual_texts})
  install(FILES ${manual_texts} DESTINATION . COMPONENT hashpin)
else()
  message(STATUS "hashpin: the zip will hold no manual pages: groff or col not found (install groff-base and bsdextrautils)")
endif()

set(CPACK_PACKAGE_NAME hashpin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hashpin project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compute and check MD5 message digests")
set(CPACK_PACKAGE_FILE_NAME "hashpin-${PROJECT_VERSION}-win64")
set(CPACK_GENERATOR ZIP)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};hashpin;/")
# The symbol table is of no use to someone running the program.
set(CPACK_STRIP_FILES ON)
include(CPack)
