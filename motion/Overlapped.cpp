// Overlapped block motion compensation of one macroblock's luminance
// (ISO/IEC 14496-2 7.6.6).
#include "motion/Overlapped.h"

#include "kit/Overlapped.h"

namespace m4v {

void PredictOverlappedMacroblock(const DecoderState& s, const MacroblockInfo* info, const MotionVector own[4],
                                 int column, int row, const ReferenceArea& area, uint8_t* dst, int dstStride,
                                 const uint8_t* ref, int refStride) {
    const int width = s.mb.width;
    // Intra (and GMC) neighbours lend no vectors: the own ones stand in.
    const MotionVector* left = column > 0 && info[-1].mbType < 3 ? info[-1].mv : nullptr;
    const MotionVector* right = column < width - 1 && info[1].mbType < 3 ? info[1].mv : nullptr;
    const MotionVector* above = row > 0 && info[-width].mbType < 3 ? info[-width].mv : nullptr;

    // Per block: left, right, above, below vectors. There is no below
    // neighbour yet, so the lower blocks use their own vectors.
    const MotionVector neighbours[4][4] = {
        {left ? left[1] : own[0], own[1], above ? above[2] : own[0], own[2]},
        {own[0], right ? right[0] : own[1], above ? above[3] : own[1], own[3]},
        {left ? left[3] : own[2], own[3], own[0], own[2]},
        {own[2], right ? right[2] : own[3], own[1], own[3]},
    };
    const int unit = s.vol.quarter_sample ? 4 : 2;
    const int rnd = s.vop.vop_rounding_type;
    for (int k = 0; k < 4; ++k) {
        const int bx = 16 * column + 8 * (k & 1);
        const int by = 16 * row + 8 * (k >> 1);
        MotionVector clipped[4];
        for (int i = 0; i < 4; ++i) ClipVector(area, bx, by, neighbours[k][i], &clipped[i], 8, unit);
        const ptrdiff_t refOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * refStride;
        const ptrdiff_t dstOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * dstStride;
        if (unit == 4) {
            OverlappedPredict8x8QuarterPel(ref + refOffset, refStride, dst + dstOffset, dstStride, &own[k],
                                           &clipped[0], &clipped[1], &clipped[2], &clipped[3], rnd);
        } else {
            OverlappedPredict8x8HalfPel(ref + refOffset, refStride, dst + dstOffset, dstStride, &own[k], &clipped[0],
                                        &clipped[1], &clipped[2], &clipped[3], rnd);
        }
    }
}

}  // namespace m4v
