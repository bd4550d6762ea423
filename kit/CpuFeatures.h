// Instruction-set extensions of the running processor, for the kit's
// operations that have faster variants. Each answer is computed on its
// first call (never while the library loads) and then kept.
#pragma once

// Defined where the kit's x86 variants are compiled (GCC or Clang on x86).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define M4VDEC_KIT_X86 1
#endif

namespace m4v {

#if defined(__x86_64__)
inline bool CpuHasSse2() { return true; }  // part of the x86-64 baseline
#else
bool CpuHasSse2();
#endif

bool CpuHasSsse3();
// AVX instructions with the operating system saving their registers.
bool CpuHasAvx();

}  // namespace m4v
