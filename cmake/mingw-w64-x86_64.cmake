# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix, or the -win32 flavour where only that one is
# installed), run under wine (package wine64):
#
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
#
# or the windows preset. Programs built for the target, the tests included,
# run through tests/wine-run, which keeps its wine prefix in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(hashpin_mingw x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${hashpin_mingw}-g++-posix ${hashpin_mingw}-g++-win32 ${hashpin_mingw}-g++
  REQUIRED)
# GoogleTest's project asks for C as well.
find_program(CMAKE_C_COMPILER NAMES ${hashpin_mingw}-gcc-posix ${hashpin_mingw}-gcc-win32 ${hashpin_mingw}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${hashpin_mingw}-windres)

# Headers and libraries of the target only; programs (cmake, bash) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${hashpin_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for the target, the tests, run under wine in a prefix of
# the build tree's own (made on the first run; tests/wine-server keeps one
# wineserver up for a test run).
get_filename_component(hashpin_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(HASHPIN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${hashpin_source_dir}/tests/wine-run;${HASHPIN_WINE_PREFIX}")
