# Static build for 64-bit ARM Linux with Debian's musl C library for arm64
# (dpkg --add-architecture arm64; musl-dev:arm64) and the aarch64 cross
# compilers (g++-aarch64-linux-gnu), run under qemu's user-mode emulator
# (qemu-user-static):
#
#   cmake -S . -B build-static-arm64 --toolchain cmake/aarch64-linux-musl.cmake
#
# or the static-arm64 preset. The program is one static file that runs on
# any 64-bit ARM Linux (linux-musl.cmake has the details).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(hashpin_gnu aarch64-linux-gnu)
set(hashpin_musl aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)

# A static program needs no loader and no library of the target, so the
# emulator runs it as it is, without -L; as an ARMv8.0 processor (a
# Cortex-A53), as in aarch64-linux-gnu.cmake.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu cortex-a53)
