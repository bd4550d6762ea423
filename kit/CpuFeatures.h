// Instruction-set levels of the kit's variants and the one place that picks
// the level the kit's operation tables are filled for. Nothing here runs
// while the library loads: the processor is asked on the first call.
#pragma once

// Defined where the kit's x86 variants are compiled (GCC or Clang on x86).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define M4VDEC_KIT_X86 1
#endif

namespace m4v {

// Each level includes the ones below it. AVX and AVX2 count only with the
// operating system saving the YMM registers.
enum CpuLevel : int {
    kCpuPortable = 0,
    kCpuSse2 = 1,
    kCpuSsse3 = 2,
    kCpuAvx = 3,
    kCpuAvx2 = 4,
    kCpuLevelCount = 5,
};

// The highest level of the running processor, kCpuPortable off x86.
int DetectedCpuLevel();

// The level for the tables: `detected`, lowered to the level named by
// `environment` (the variable M4VDEC_CPU: portable, sse2, ssse3, avx or
// avx2; null or an unknown name lowers nothing) and to `limit`.
int ChooseCpuLevel(int detected, const char* environment, int limit);

// The level the tables are filled for: ChooseCpuLevel of the processor,
// M4VDEC_CPU and the limit below.
int KitCpuLevel();

// Lowers the kit to at most `level` (kCpuLevelCount lifts the limit) and
// refills every table. For tests and benchmarks; call it while no picture
// is being decoded.
void SetKitCpuLimit(int level);

// "portable", "sse2", ...; "?" for a value that is no level.
const char* CpuLevelName(int level);

}  // namespace m4v
