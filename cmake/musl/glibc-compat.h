// Forced into every file of the static (musl) builds by cmake/linux-musl.cmake.
// GCC's C++ headers were configured for glibc and test its version with
// __GLIBC_PREREQ, which musl does not define: there is no glibc, so every
// such test is false.
#pragma once

#define __GLIBC_PREREQ(major, minor) 0
