/*
 * Asks the processor for its highest usable level once, then lowers that by an environment
 * variable and a process-wide limit. Both can only lower the level, so neither selects
 * instructions the processor lacks. A new limit reaches the kit's tables through the refill that
 * follows it.
 */
#include "kit/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kit/KitTables.h"

#if defined(M4VDEC_KIT_X86)
#include <cpuid.h>
#endif

namespace m4v {
namespace {

// Indexed by CpuLevel, so the order must follow the enum.
constexpr const char* kLevelNames[kCpuLevelCount] = {"portable", "sse2", "ssse3", "avx", "avx2"};

#if defined(M4VDEC_KIT_X86)
int AskProcessor() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (edx & bit_SSE2) == 0) return kCpuPortable;
    if ((ecx & bit_SSSE3) == 0) return kCpuSse2;
    // OSXSAVE must be tested before xgetbv, which faults without it.
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return kCpuSsse3;
    // XCR0: the XMM and YMM register states enabled.
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) return kCpuSsse3;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0) return kCpuAvx;
    return kCpuAvx2;
}
#endif

std::atomic<int> limit{kCpuLevelCount};

}  // namespace

int DetectedCpuLevel() {
#if defined(M4VDEC_KIT_X86)
    static const int level = AskProcessor();
    return level;
#else
    return kCpuPortable;
#endif
}

int ChooseCpuLevel(int detected, const char* environment, int limitLevel) {
    int level = detected;
    if (environment != nullptr) {
        // With detected sse2, "avx2" changes nothing and "portable" gives 0.
        for (int named = 0; named < kCpuLevelCount; ++named)
            if (std::strcmp(environment, kLevelNames[named]) == 0 && named < level) level = named;
    }
    // A negative limit counts as portable, keeping the result a valid level.
    if (limitLevel < level) level = limitLevel < 0 ? kCpuPortable : limitLevel;
    return level;
}

int KitCpuLevel() {
    return ChooseCpuLevel(DetectedCpuLevel(), std::getenv("M4VDEC_CPU"), limit.load(std::memory_order_relaxed));
}

void SetKitCpuLimit(int level) {
    limit.store(level, std::memory_order_relaxed);
    // Comes after the store so that the refill sees the new limit.
    RefillKitTables();
}

const char* CpuLevelName(int level) { return level >= 0 && level < kCpuLevelCount ? kLevelNames[level] : "?"; }

}  // namespace m4v
