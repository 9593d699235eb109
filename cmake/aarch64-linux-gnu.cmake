# Cross build for 64-bit ARM Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu), run under qemu's user-mode emulator
# (qemu-user-static):
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# or the arm64 preset. Programs built for the target, the tests included,
# run through qemu-aarch64-static, which finds the target's C library and
# dynamic loader in the cross compiler's tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(hashpin_cross aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${hashpin_cross}-g++ REQUIRED)
# GoogleTest's project asks for C as well.
find_program(CMAKE_C_COMPILER NAMES ${hashpin_cross}-gcc REQUIRED)

# Headers and libraries of the target only; programs (cmake, bash) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${hashpin_cross})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator is found on PATH when a test runs, so that configuring needs
# none: a build of the program alone never runs it. It emulates the oldest
# 64-bit ARM core (ARMv8.0, as in the Raspberry Pi 3) rather than qemu's
# default, which has every later extension, so that an instruction that a
# newer processor added would fail the tests rather than the program.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu cortex-a53 -L /usr/${hashpin_cross})

# Debian's name for the target's architecture, which its package carries
# (packaging.cmake).
set(HASHPIN_DEB_ARCHITECTURE arm64)
