# Static build for 64-bit x86 Linux with Debian's musl C library (musl-tools,
# musl-dev) and the system's g++:
#
#   cmake -S . -B build-static-x86_64 --toolchain cmake/x86_64-linux-musl.cmake
#
# or the static-x86_64 preset. The program is one static file that runs on
# any x86-64 Linux, with no loader and no shared library
# (linux-musl.cmake has the details). Its tests run on this machine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(hashpin_gnu x86_64-linux-gnu)
set(hashpin_musl x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
