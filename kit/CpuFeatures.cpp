#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
#include <cpuid.h>
#endif

namespace m4v {

#if !defined(__x86_64__)
bool CpuHasSse2() {
#if defined(M4VDEC_KIT_X86)
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
    }();
    return has;
#else
    return false;
#endif
}
#endif

bool CpuHasSsse3() {
#if defined(M4VDEC_KIT_X86)
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool CpuHasAvx() {
#if defined(M4VDEC_KIT_X86)
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        // XCR0: the XMM and YMM register states enabled.
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (low & 6u) == 6u;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace m4v
