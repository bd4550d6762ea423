// The table behind kit/Warp.h: the affine warping of a rectangle whose
// reference samples all lie inside the reference (ISO/IEC 14496-2 7.8.6
// without clamping), filled from the processor's level
// (kit/CpuFeatures.h). The portable function declared here is the
// reference; the variants of kit/x86/ give the same results bit for bit.
#pragma once
#include <cstdint>

#include "kit/KitTables.h"

namespace m4v {

// Sample (i, j) of the rectangle (0 <= i < width, 0 <= j < height) is
// interpolated at F = (f.start + i f.perI + j f.perJ) >> shift, G likewise
// with g, in 1/2^bits sample of the reference plane whose first sample has
// coordinates (refX, refY); the numerators carry the rounding bias of the
// standard's "//" already. The caller guarantees that every position and
// its right and lower neighbour lies inside the reference, that
// 0 <= shift <= 30, and that every numerator of the rectangle fits 63 bits.
struct AffineNumerator {
    int64_t start;
    int64_t perI;
    int64_t perJ;
};

struct AffineBlock {
    AffineNumerator f;
    AffineNumerator g;
    int32_t shift;
    int32_t bits;          // 1..4
    int32_t roundingTerm;  // s^2 / 2 - rounding
    int32_t refX;
    int32_t refY;
    int32_t refWidth;  // samples per row of the reference
    int32_t width;
    int32_t height;
};

// Planes warped with the same positions: ref[k] points at the reference
// sample (refX, refY), dst[k] at the destination of sample (0, 0).
struct AffinePlanes {
    const uint8_t* ref[2];
    int refStep[2];
    uint8_t* dst[2];
    int dstStep[2];
    int count;  // 1 or 2
};

using WarpAffineFunction = void (*)(const AffinePlanes& planes, const AffineBlock& block);

struct WarpTable {
    WarpAffineFunction warpAffine;
};

// The table for a level of kit/CpuFeatures.h.
WarpTable MakeWarpTable(int level);
namespace kit_tables {
extern WarpTable warp;
}
// The table of KitCpuLevel(), filled on first use.
inline const WarpTable& WarpFunctions() {
    EnsureKitTables();
    return kit_tables::warp;
}

void WarpAffinePortable(const AffinePlanes& planes, const AffineBlock& block);

}  // namespace m4v
