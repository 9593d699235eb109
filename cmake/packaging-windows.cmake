# The Windows build's package, a zip for unpacking anywhere:
#
#   cd <build> && cpack         hashpin-<version>-win64.zip
#
# It holds hashpin-<version>-win64/ with hashpin.exe, README.md, LICENSE and
# hashpin.txt, the manual page as plain text with CR LF line ends. Only the
# component "hashpin" goes in, so that install rules of code built along
# (GoogleTest) never do.
install(TARGETS hashpin RUNTIME DESTINATION . COMPONENT hashpin)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . COMPONENT hashpin)

find_program(HASHPIN_GROFF groff)
mark_as_advanced(HASHPIN_GROFF)
if(HASHPIN_GROFF)
  # Plain characters, without the overstrikes that make bold and underlined
  # text on a terminal.
  set(manual_text "${PROJECT_BINARY_DIR}/hashpin.txt")
  add_custom_command(OUTPUT "${manual_text}"
    COMMAND sh -c "\"$1\" -man -Tascii -P-c -P-b -P-u \"$2\" | sed 's/$/\\r/' > \"$3\""
      sh "${HASHPIN_GROFF}" "${PROJECT_SOURCE_DIR}/man/hashpin.1" "${manual_text}"
    DEPENDS "${PROJECT_SOURCE_DIR}/man/hashpin.1"
    COMMENT "Rendering the manual page as text"
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS "${manual_text}")
  install(FILES "${manual_text}" DESTINATION . COMPONENT hashpin)
else()
  message(STATUS "hashpin: the zip will hold no manual page: groff not found (install groff-base)")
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
