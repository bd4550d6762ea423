// The block predictor of every inter macroblock (ISO/IEC 14496-2 7.6.2,
// 7.6.3 and, for field motion, 7.6.4).
#include "motion/BlockPredictor.h"

#include <cstddef>

#include "kit/InverseDct.h"
#include "kit/MotionCopy.h"
#include "motion/MotionVectors.h"

namespace m4v {

namespace {

// Counts values, not bytes, because it offsets an int16_t pointer: block 5 starts at value 320.
constexpr int kBlockSize = 64;     // int16 values of one residual block
// Eight int16 values take 16 bytes, so the rows of a block are packed without gaps.
constexpr int kResidualStep = 16;  // bytes between residual rows

// Bit 0 of k picks the column and bit 1 the row of the 8x8 quadrant. With stride 100, k = 3 gives
// 8 + 8 * 100 = 808.
ptrdiff_t BlockOffset(int k, int stride) { return 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride; }

// Takes the full six-bit cbp: 0x21 marks blocks 0 and 5 as coded.
bool Coded(int cbp, int block) { return (cbp >> (5 - block)) & 1; }

// The rounding argument of the half-sample copies.
int HalfPelRounding(const MacroblockMotion& m) { return m.lavcAverages && m.rounding == 1 ? kRoundingLavc : m.rounding; }

// One 8x8 luminance or chrominance block with a half-sample vector, its
// residual added during the copy when it is coded. Inlined: it runs for
// every block of most macroblocks.
[[gnu::always_inline]] inline void PredictBlockHalfPel(const uint8_t* ref, int refStride, uint8_t* dst, int dstStride,
                                                       MotionVector v, int rnd, const int16_t* residual) {
    const uint8_t* r = Displace(ref, refStride, v, 1);
    if (residual) {
        CopyBlock8x8HalfPelAddResidual(residual, kResidualStep, r, refStride, dst, dstStride, HalfPelPhase(v), rnd);
    } else {
        CopyBlock8x8HalfPel(r, refStride, dst, dstStride, HalfPelPhase(v), rnd);
    }
}

// Null means "copy only" to the callers, whether there is no residual at all or just this block is
// uncoded. Uncoded blocks still occupy their 64 values, so the offset depends on the block number
// alone.
[[gnu::always_inline]] inline const int16_t* BlockResidual(const MacroblockResidual& residual, int block) {
    return residual.blocks && Coded(residual.cbp, block) ? residual.blocks + block * kBlockSize : nullptr;
}

// Takes one of two routes: half-sample blocks with their residual added during the copy, or the
// whole luminance predicted first and the residual added at the end.
void PredictLumaFrame(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                      const MacroblockResidual& residual) {
    const int rs = ref.yStride;
    const int ys = dst.yStride;
    const bool fourVectors = m.shape == MotionShape::kFourVectors;
    // 0x3C covers bits 5 to 2, the four luminance blocks; coded chrominance alone must not force
    // the split into 8x8 copies.
    const bool lumaCoded = residual.blocks && (residual.cbp & 0x3C) != 0;
    // Field DCT is excluded because each of its blocks spans 16 picture rows and so crosses two
    // 8x8 copies. A single vector without coded luminance falls through to one 16x16 copy.
    if (!m.quarterSample && residual.dctType == 0 && (fourVectors || lumaCoded)) {
        // Block by block, each coded residual added during its copy.
        for (int k = 0; k < 4; ++k) {
            PredictBlockHalfPel(ref.y + BlockOffset(k, rs), rs, dst.y + BlockOffset(k, ys), ys,
                                m.luma[fourVectors ? k : 0], HalfPelRounding(m), BlockResidual(residual, k));
        }
        // The residual is already in the samples; going on would add it a second time.
        return;
    }
    const int shift = m.quarterSample ? 2 : 1;
    if (fourVectors) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t* r = Displace(ref.y + BlockOffset(k, rs), rs, m.luma[k], shift);
            uint8_t* d = dst.y + BlockOffset(k, ys);
            if (m.quarterSample) {
                CopyBlock8x8QuarterPel(r, rs, d, ys, QuarterPelPhase(m.luma[k]), m.rounding);
            } else {
                CopyBlock8x8HalfPel(r, rs, d, ys, HalfPelPhase(m.luma[k]), HalfPelRounding(m));
            }
        }
    } else {
        const uint8_t* r = Displace(ref.y, rs, m.luma[0], shift);
        if (m.quarterSample) {
            CopyBlock16x16QuarterPel(r, rs, dst.y, ys, QuarterPelPhase(m.luma[0]), m.rounding);
        } else {
            CopyBlock16x16HalfPel(r, rs, dst.y, ys, HalfPelPhase(m.luma[0]), HalfPelRounding(m));
        }
    }
    // The shift drops the two chrominance bits, so block 0 moves from bit 5 to bit 3, where
    // AddLumaResidual expects it.
    if (residual.blocks) AddLumaResidual(residual.blocks, residual.cbp >> 2, dst.y, ys, residual.dctType);
}

// Two 16x8 field predictions: each destination field from the reference
// field its bit chooses.
void PredictLumaFields(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                       const MacroblockResidual& residual) {
    const int rs = ref.yStride;
    const int ys = dst.yStride;
    const int shift = m.quarterSample ? 2 : 1;
    for (int f = 0; f < 2; ++f) {
        const MotionVector v = m.luma[f];
        // Vertical vectors count field rows, hence the factor 2. In half samples, v.y = 5 with
        // fieldRef 1 gives row 1 + 2 * 2 = 5, and the remaining half goes into the phase.
        const uint8_t* r = ref.y + static_cast<ptrdiff_t>(rs) * (m.fieldRef[f] + 2 * (v.y >> shift)) + (v.x >> shift);
        uint8_t* d = dst.y + static_cast<ptrdiff_t>(f) * ys;
        if (m.quarterSample) {
            // As two 8-wide halves, each filtered with its own edge
            // mirroring: what ffmpeg's encoder predicts (and its decoder),
            // the source pictures agree.
            CopyBlock8x8QuarterPel(r, 2 * rs, d, 2 * ys, QuarterPelPhase(v), m.rounding);
            CopyBlock8x8QuarterPel(r + 8, 2 * rs, d + 8, 2 * ys, QuarterPelPhase(v), m.rounding);
        } else {
            CopyBlock16x8HalfPel(r, 2 * rs, d, 2 * ys, HalfPelPhase(v), HalfPelRounding(m));
        }
    }
    // Has to wait for both fields: with frame DCT each residual block covers rows of both.
    if (residual.blocks) AddLumaResidual(residual.blocks, residual.cbp >> 2, dst.y, ys, residual.dctType);
}

// Chrominance vectors are in half samples even when luminance uses quarter samples, so the shift
// here is always 1.
void PredictChroma(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                   const MacroblockResidual& residual) {
    const uint8_t* refPlanes[2] = {ref.cb, ref.cr};
    uint8_t* dstPlanes[2] = {dst.cb, dst.cr};
    if (m.shape != MotionShape::kField) {
        // One vector, one displacement and phase for both planes.
        const MotionVector v = m.chroma[0];
        // The shift rounds down, so the remaining half is always added forwards: -3 becomes -2
        // whole samples plus a half.
        const ptrdiff_t offset = static_cast<ptrdiff_t>(ref.cStride) * (v.y >> 1) + (v.x >> 1);
        const int hp = HalfPelPhase(v);
        for (int plane = 0; plane < 2; ++plane) {
            const int16_t* blockResidual = BlockResidual(residual, 4 + plane);
            if (blockResidual) {
                CopyBlock8x8HalfPelAddResidual(blockResidual, kResidualStep, refPlanes[plane] + offset, ref.cStride,
                                               dstPlanes[plane], dst.cStride, hp, HalfPelRounding(m));
            } else {
                CopyBlock8x8HalfPel(refPlanes[plane] + offset, ref.cStride, dstPlanes[plane], dst.cStride, hp,
                                    HalfPelRounding(m));
            }
        }
        return;
    }
    for (int plane = 0; plane < 2; ++plane) {
        for (int f = 0; f < 2; ++f) {
            const MotionVector v = m.chroma[f];
            const uint8_t* r =
                refPlanes[plane] + static_cast<ptrdiff_t>(ref.cStride) * (m.fieldRef[f] + 2 * (v.y >> 1)) + (v.x >> 1);
            // Each field supplies four of the block's eight rows, written to every second row
            // starting at row f.
            CopyBlock8x4HalfPel(r, 2 * ref.cStride, dstPlanes[plane] + static_cast<ptrdiff_t>(f) * dst.cStride,
                                2 * dst.cStride, HalfPelPhase(v), HalfPelRounding(m));
        }
        // Chrominance residual stays in frame rows whatever dctType says, so it is added only once
        // both fields are in place.
        const int16_t* blockResidual = BlockResidual(residual, 4 + plane);
        if (blockResidual) AddResidual8x8(blockResidual, kResidualStep, dstPlanes[plane], dst.cStride);
    }
}

}  // namespace

// Overwrites the macroblock's samples in all three planes. Luminance and chrominance are
// independent of each other, and m.shape must match the vectors and fieldRef that were filled in.
void PredictMacroblock(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                       const MacroblockResidual& residual) {
    if (m.shape == MotionShape::kField) {
        PredictLumaFields(ref, m, dst, residual);
    } else {
        PredictLumaFrame(ref, m, dst, residual);
    }
    PredictChroma(ref, m, dst, residual);
}

// Leaves dst.y untouched and adds no luminance residual, even if cbp marks some. The residual
// still uses the six-block layout, with chrominance at blocks 4 and 5.
void PredictMacroblockChroma(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst,
                             const MacroblockResidual& residual) {
    PredictChroma(ref, m, dst, residual);
}

// Null blocks switch off every residual path, so the zero cbp and dctType have no effect.
void PredictMacroblock(const MacroblockReference& ref, const MacroblockMotion& m, const MacroblockSamples& dst) {
    PredictMacroblock(ref, m, dst, MacroblockResidual{nullptr, 0, 0});
}

// Adds to what dst already holds, so the prediction must be written first. It expects the four-bit
// pattern, not the full cbp.
void AddLumaResidual(const int16_t* residual, int lumaCbp, uint8_t* dst, int stride, int dctType) {
    for (int k = 0; k < 4; ++k) {
        if (((lumaCbp >> (3 - k)) & 1) == 0) continue;
        // Field DCT: blocks 0 and 1 hold the top field, 2 and 3 the bottom.
        const ptrdiff_t offset =
            dctType ? 8 * (k & 1) + static_cast<ptrdiff_t>(k >> 1) * stride : BlockOffset(k, stride);
        // With stride 100, field DCT block 3 starts at 8 + 100 = 108 and steps by 200, filling the
        // odd rows 1 to 15 of the right half.
        AddResidual8x8(residual + k * kBlockSize, kResidualStep, dst + offset, dctType ? 2 * stride : stride);
    }
}

}  // namespace m4v
