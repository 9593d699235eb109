# Packages that are the same bytes wherever and whenever they are made from
# the same commit. cpack takes the time of every file in its archives from
# SOURCE_DATE_EPOCH; when it is not set, this sets it, at packaging time, to
# the time of the last commit, or outside a git checkout to the date of the
# newest entry of the Debian changelog. (Paths of the source and build trees
# are kept out of the program by hashpin_reproducible.)
set(hashpin_epoch_script "${PROJECT_BINARY_DIR}/cpack-source-date.cmake")
file(CONFIGURE OUTPUT "${hashpin_epoch_script}" @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "@PROJECT_SOURCE_DIR@/cmake/deb/changelog" signature REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${signature}")
    execute_process(COMMAND date -u -d "${date}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE "${hashpin_epoch_script}")
