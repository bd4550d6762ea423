// x86 variants of kit/WarpTable.h's function; each runs only on a
// processor of its level.
#pragma once

#include "kit/CpuFeatures.h"
#include "kit/WarpTable.h"

#if defined(M4VDEC_KIT_X86)
namespace m4v {

// kCpuSse2.
void WarpAffineSse2(const AffinePlanes& planes, const AffineBlock& block);
// kCpuSsse3.
void WarpAffineSsse3(const AffinePlanes& planes, const AffineBlock& block);

}  // namespace m4v
#endif
