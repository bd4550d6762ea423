// Instruction-set extensions of the running processor, for the kit's
// operations that have faster variants. Each answer is computed on its
// first call (never while the library loads) and then kept.
#pragma once

// Defined where the kit's x86 variants are compiled (GCC or Clang on x86).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define M4VDEC_KIT_X86 1
#endif

namespace m4v {

bool CpuHasSse2();

}  // namespace m4v
