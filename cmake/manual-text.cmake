# The manual pages as plain text, for the downloads whose systems may have no
# man (the Windows zip, the tarballs): hashpin.txt and hashpin-tree.txt in the
# build tree, built by the target manual_text. groff renders each page and
# col -bx drops the overstrikes that make bold, underlined text and bullets on
# a terminal (and turns tabs into spaces); with CRLF every line ends in CR LF,
# as Windows editors expect. Each step writes a file of its own, so that a
# step that fails (sh has no pipefail) fails the build rather than leaving an
# empty or cut manual.
#
#   hashpin_manual_texts([CRLF])
#
# sets hashpin_manual_texts, in the caller's scope, to the two files, or to
# nothing, with one line to say so, where groff or col is missing (the
# packaging tests then find the download without its manuals).
function(hashpin_manual_texts)
  find_program(HASHPIN_GROFF groff)
  find_program(HASHPIN_COL col)
  mark_as_advanced(HASHPIN_GROFF HASHPIN_COL)
  if(NOT HASHPIN_GROFF OR NOT HASHPIN_COL)
    message(STATUS "hashpin: the package will hold no manual as text: groff or col not found (install groff-base and bsdextrautils)")
    set(hashpin_manual_texts "" PARENT_SCOPE)
    return()
  endif()
  set(line_end lf)
  if(ARGV0 STREQUAL "CRLF")
    set(line_end crlf)
  endif()
  set(texts "")
  foreach(page IN ITEMS hashpin hashpin-tree)
    set(text "${PROJECT_BINARY_DIR}/${page}.txt")
    add_custom_command(OUTPUT "${text}"
      COMMAND sh -c "\"$1\" -man -Tascii -P-c \"$3\" > \"$4.groff\" && \"$2\" -bx < \"$4.groff\" > \"$4.col\" && if [ \"$5\" = crlf ]; then sed 's/$/\\r/' \"$4.col\"; else cat \"$4.col\"; fi > \"$4.tmp\" && [ -s \"$4.tmp\" ] && rm -f \"$4.groff\" \"$4.col\" && mv \"$4.tmp\" \"$4\""
        sh "${HASHPIN_GROFF}" "${HASHPIN_COL}" "${PROJECT_SOURCE_DIR}/man/${page}.1" "${text}" "${line_end}"
      DEPENDS "${PROJECT_SOURCE_DIR}/man/${page}.1"
      COMMENT "Rendering the manual page ${page}.1 as text"
      VERBATIM)
    list(APPEND texts "${text}")
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${texts})
  set(hashpin_manual_texts "${texts}" PARENT_SCOPE)
endfunction()
