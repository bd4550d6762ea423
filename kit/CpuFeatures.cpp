#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
#include <cpuid.h>
#endif

namespace m4v {

bool CpuHasSse2() {
#if defined(__x86_64__)
    return true;  // part of the x86-64 baseline
#elif defined(M4VDEC_KIT_X86)
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace m4v
