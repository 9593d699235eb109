# The tests of a static build (cmake/linux-musl.cmake), included by
# tests/CMakeLists.txt:
#
#  - the end-to-end suite, run against the static program (on 64-bit ARM
#    under the emulator, without -L: the program needs nothing of the
#    target's). The suite is a program of this machine, from a build of this
#    same tree with the host's compiler and GoogleTest in host/ below this
#    build tree, told to run the static program (HASHPIN_E2E_PROGRAM).
#    The suite's tests that load the fault library into hashpin with
#    LD_PRELOAD cannot reach a static program, which loads no library: they
#    are left out here (they run on the dynamic builds, which share every
#    line of the program's code), and one test, skipped, names them.
#  - the differential run (tests/differential.sh): one list of command lines
#    through the host's dynamic build, made along with the suite, and through
#    the static program, every byte compared;
#  - README.md's shell commands and the packaging test, with the static
#    program.
#
# The unit tests are not built for musl: they would need the C++ library,
# and the only one Debian has for a static link, the compiler's libstdc++.a,
# is built for glibc. Against musl its streams break (glibc's layout of a
# locale, and of a mutex on 64-bit ARM, are not musl's). The program's code
# is the same in every Linux build; its unit tests run in the others.
# The host's build of the suite (emulator_command and hashpin_command come
# from tests/CMakeLists.txt).
include(${CMAKE_CURRENT_SOURCE_DIR}/host_suite.cmake)
hashpin_host_suite("-DHASHPIN_E2E_PROGRAM=${PROJECT_BINARY_DIR}/hashpin"
  "-DHASHPIN_E2E_TREE_PROGRAM=${PROJECT_BINARY_DIR}/hashpin-tree" "-DHASHPIN_E2E_EMULATOR=${emulator_command}")
set(host_e2e "${host_dir}/tests/e2e_tests")
add_executable(host_e2e_tests IMPORTED)
set_target_properties(host_e2e_tests PROPERTIES IMPORTED_LOCATION "${host_e2e}" CROSSCOMPILING_EMULATOR "")

# The suite's tests that load the fault library: those whose code calls one
# of the helpers of faults_test.cpp that load it. One list item for each test
# (and one for what comes before the first).
set(faults_test "${CMAKE_CURRENT_SOURCE_DIR}/e2e/faults_test.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${faults_test}")
file(READ "${faults_test}" faults_source)
string(REGEX REPLACE "[][;]" "" faults_source "${faults_source}")
string(REPLACE "\nTEST_F(" ";TEST_F(" fault_tests "${faults_source}")
set(preloading "")
foreach(test IN LISTS fault_tests)
  if(test MATCHES "(failing_reads|under_reported_size|fault_library)\\(" AND
     test MATCHES "^TEST_F\\(faults, ([a-z0-9_]+)\\)")
    list(APPEND preloading faults.${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT preloading)
  message(FATAL_ERROR "no test of ${faults_test} loads the fault library: has the way they load it changed?")
endif()
list(JOIN preloading ":" preloading_filter)
list(JOIN preloading " " preloading_names)

gtest_discover_tests(host_e2e_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-large_file.*:${preloading_filter}"
  PROPERTIES LABELS e2e)
add_test(NAME large_file COMMAND "${host_e2e}" --gtest_filter=large_file.*)
set_tests_properties(large_file PROPERTIES LABELS "e2e;long" TIMEOUT 900)
add_test(NAME fault_library_tests COMMAND ${CMAKE_COMMAND} -E echo
  "skipped: a static program loads no library, so LD_PRELOAD cannot reach it: ${preloading_names}")
set_tests_properties(fault_library_tests PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")

# The same command lines through the host's dynamic build and the static
# program give the same bytes. differential.sh starts the first under the
# name "Z:" and the path of the second, with backslashes (wine's name for a
# Windows program); this script starts the static program under that name.
set(static_as_named "${CMAKE_CURRENT_BINARY_DIR}/hashpin-as-named")
file(GENERATE OUTPUT "${static_as_named}"
  CONTENT "#!/bin/bash\nname=\"Z:\${0//\\//\\\\}\"\nexec ${emulator_command} $<IF:$<BOOL:${emulator_command}>,-0 \"$name\",-a \"$name\"> $<TARGET_FILE:hashpin> \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_test(NAME differential COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/differential.sh" "${host_dir}/hashpin" "${static_as_named}")

# README.md's commands for a Unix shell do what it says they do.
add_test(NAME recipes
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/recipes_test.sh ${PROJECT_SOURCE_DIR}/README.md shell ${hashpin_command}
          ${tree_command})

# The manual page, install, the tarball and the RPM, with the static program:
# no loader and no shared library, and the hardening that applies to it.
add_test(NAME packaging
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${hashpin_hardened} ${HASHPIN_STATIC_ARCHITECTURE} ${CMAKE_CROSSCOMPILING_EMULATOR})
