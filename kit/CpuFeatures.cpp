#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86) && !defined(__x86_64__)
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

}  // namespace m4v
