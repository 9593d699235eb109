# The end-to-end suite as a program of this machine, for a build whose own
# programs are for another system (windows.cmake, static.cmake): a build of
# this same tree with the host's compiler and the host's GoogleTest, in
# host/ below the build tree, of the suite (e2e_tests, with the hashpin and
# the fault library it depends on). The arguments are more -D settings for
# that build. Sets host_dir.
include(ExternalProject)

function(hashpin_host_suite)
  set(host_dir "${PROJECT_BINARY_DIR}/host")
  set(host_dir "${host_dir}" PARENT_SCOPE)
  if(CMAKE_GENERATOR MATCHES "Make")
    set(host_build $(MAKE) e2e_tests) # make's own jobs, shared with this build
  else()
    set(host_build ${CMAKE_COMMAND} --build "${host_dir}" --target e2e_tests)
  endif()
  ExternalProject_Add(host
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${host_dir}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=ON
               -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR} ${ARGN}
    BUILD_COMMAND ${host_build}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    TEST_COMMAND "")
endfunction()
