# The tests of the Windows build, run under wine from a Linux machine
# (included by tests/CMakeLists.txt when cross-compiling for Windows):
#
#  - the unit tests, built for Windows, through the cross-compiling emulator
#    (tests/wine-run);
#  - the end-to-end suite and the differential run, which are Linux programs
#    and scripts: a Linux build of this same tree, made with the host's
#    compiler in host/ below this build tree, gives them and the Linux
#    hashpin they compare against. The suite runs hashpin.exe through
#    HASHPIN_WINDOWS_COMMAND and skips, with its reason, what a Windows
#    program cannot do;
#  - README.md's commands for cmd, from a batch file under wine's cmd, and
#    the zip.
#
# Every one of them needs the wineserver that the fixture "wine" keeps up.

if(NOT HASHPIN_WINE_PREFIX)
  set(HASHPIN_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine-prefix")
endif()
set(wine_run "${CMAKE_CURRENT_SOURCE_DIR}/wine-run")
set(wine_server "${CMAKE_CURRENT_SOURCE_DIR}/wine-server")
# The command that runs hashpin.exe: a list of words, and as one string.
set(windows_command "${wine_run}" "${HASHPIN_WINE_PREFIX}" "$<TARGET_FILE:hashpin>")
list(JOIN windows_command " " windows_command_line)

add_test(NAME wine_start COMMAND ${wine_server} start ${HASHPIN_WINE_PREFIX})
add_test(NAME wine_stop COMMAND ${wine_server} stop ${HASHPIN_WINE_PREFIX})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# Discovery runs the unit tests under wine before the fixture has started
# the server, and in a new prefix it waits for wine to make that prefix.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
  PROPERTIES FIXTURES_REQUIRED wine)

# The Linux build: the host's compiler and the host's GoogleTest.
include(${CMAKE_CURRENT_SOURCE_DIR}/host_suite.cmake)
hashpin_host_suite()
set(host_e2e "${host_dir}/tests/e2e_tests")
set(host_hashpin "${host_dir}/hashpin")

add_executable(host_e2e_tests IMPORTED)
set_target_properties(host_e2e_tests PROPERTIES IMPORTED_LOCATION "${host_e2e}" CROSSCOMPILING_EMULATOR "")
gtest_discover_tests(host_e2e_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-large_file.*"
  PROPERTIES ENVIRONMENT "HASHPIN_WINDOWS_COMMAND=${windows_command_line}" FIXTURES_REQUIRED wine LABELS e2e)
add_test(NAME large_file COMMAND "${host_e2e}" --gtest_filter=large_file.*)
set_tests_properties(large_file PROPERTIES ENVIRONMENT "HASHPIN_WINDOWS_COMMAND=${windows_command_line}"
  FIXTURES_REQUIRED wine LABELS "e2e;long" TIMEOUT 900)

# The same command lines through both builds give the same bytes.
add_test(NAME differential
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/differential.sh" "${host_hashpin}" ${windows_command})
set_tests_properties(differential PROPERTIES FIXTURES_REQUIRED wine)

# README.md's commands for cmd, run from a batch file by wine's cmd.
add_test(NAME recipes
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/recipes_test.sh" "${PROJECT_SOURCE_DIR}/README.md" cmd ${windows_command})
set_tests_properties(recipes PROPERTIES FIXTURES_REQUIRED wine)

# The zip that cpack makes: its files, its program's DLLs, and the program.
add_test(NAME packaging
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/packaging_windows_test.sh" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
          "${CMAKE_OBJDUMP}" ${windows_command})
set_tests_properties(packaging PROPERTIES FIXTURES_REQUIRED wine)
