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
# The command that runs hashpin.exe: a list of words, and as one string;
# and the one that runs hashpin-tree.exe, which runs the hashpin.exe beside it.
set(windows_command "${wine_run}" "${HASHPIN_WINE_PREFIX}" "$<TARGET_FILE:hashpin>")
list(JOIN windows_command " " windows_command_line)
set(windows_tree_command_line "${wine_run} ${HASHPIN_WINE_PREFIX} $<TARGET_FILE:hashpin-tree>")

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
gtest_discover_tests(host_e2e_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-large_file.*:tree.*:tree_faults.*:changes.*:random_changes.*"
  PROPERTIES ENVIRONMENT "HASHPIN_WINDOWS_COMMAND=${windows_command_line}" FIXTURES_REQUIRED wine LABELS e2e)
# hashpin-tree.exe against one hashpin.exe, and its audits, updates and
# comparisons of lists. Wine gives Windows programs a
# TEMP of their own in the prefix, where the tests look for the temporary
# folders that hashpin-tree.exe must remove: one test at a time, and none
# beside the other tests that run hashpin-tree.exe (recipes, packaging; the
# lock wine_temp), so that a folder there is the test's own. (The suite is
# run through env, which sets the three variables: a test property can carry
# one alone through test discovery.)
add_executable(host_tree_tests IMPORTED)
set_target_properties(host_tree_tests PROPERTIES IMPORTED_LOCATION "${host_e2e}" CROSSCOMPILING_EMULATOR
  "env;HASHPIN_WINDOWS_COMMAND=${windows_command_line};HASHPIN_TREE_WINDOWS_COMMAND=${windows_tree_command_line};HASHPIN_TREE_WINDOWS_TEMP=${HASHPIN_WINE_PREFIX}/drive_c/users")
gtest_discover_tests(host_tree_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "tree.*:tree_faults.*:changes.*:random_changes.*"
  PROPERTIES FIXTURES_REQUIRED wine LABELS e2e RESOURCE_LOCK wine_temp TIMEOUT 300)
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
set_tests_properties(recipes PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_temp)

# The zip that cpack makes: its files, its program's DLLs, and the program.
add_test(NAME packaging
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/packaging_windows_test.sh" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
          "${CMAKE_OBJDUMP}" ${windows_command})
set_tests_properties(packaging PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_temp)
