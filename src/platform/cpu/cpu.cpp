// The processor probe: CPUID and XGETBV on x86; every 64-bit ARM processor
// has NEON; elsewhere none of the features.
#include "platform/cpu/cpu.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define HASHPIN_CPU_X86 1
#include <cpuid.h>
#endif

namespace platform::cpu {

namespace {

feature_set ask_the_processor() {
#if defined(HASHPIN_CPU_X86)
    feature_set found = feature::sse2; // the compiler targets it
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
    if ((c & bit_SSSE3) != 0) found |= feature::ssse3;
    if ((c & bit_POPCNT) != 0) found |= feature::popcnt;
    const bool avx_usable = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return found;
    // BMI1's instructions work on general-purpose registers, which every
    // system saves.
    if ((b & bit_BMI) != 0) found |= feature::bmi1;
    if (!avx_usable) return found;
    // The registers that the operating system saves and restores.
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned ymm_state = 0x06; // SSE and AVX registers
    constexpr unsigned zmm_state = 0xE6; // and the opmask, ZMM_Hi256 and Hi16_ZMM registers
    if ((xcr0 & ymm_state) != ymm_state) return found;
    if ((b & bit_AVX2) != 0) found |= feature::avx2;
    if ((xcr0 & zmm_state) == zmm_state && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
        (c & bit_AVX512VBMI2) != 0) {
        found |= feature::avx512_vbmi2;
    }
    return found;
#elif defined(__aarch64__)
    return feature::neon;
#else
    return 0;
#endif
}

bool asked = false;
feature_set found_here = 0;

} // namespace

feature_set features() {
    if (!asked) {
        found_here = ask_the_processor();
        asked = true;
    }
    return found_here;
}

} // namespace platform::cpu
