// The join's NEON variant compiled a second time, over SIMDe's portable
// versions of its intrinsics (HASHPIN_JOIN_EMULATED, set by CMakeLists.txt),
// for the tests' build on any processor: the same source, by inclusion.
#include "platform/join/neon.cpp"
