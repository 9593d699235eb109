// The size of the buffer that a call fills, told to the compiler (GCC's
// access attribute), so that a build with _FORTIFY_SOURCE=3 checks every copy
// into it at run time against that size.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define HASHPIN_FILLS(buffer, size) [[gnu::access(write_only, buffer, size)]]
#else
#define HASHPIN_FILLS(buffer, size)
#endif
