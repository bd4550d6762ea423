// Reconstruction of inter, skipped and GMC macroblocks of P- and S-VOPs and
// short-header pictures; inter macroblocks through the block predictor.
#include "motion/MacroblockPrediction.h"

#include "kit/Status.h"
#include "kit/InverseDct.h"
#include "kit/MotionCopy.h"
#include "kit/Warp.h"
#include "motion/BlockPredictor.h"
#include "motion/Overlapped.h"
#include "texture/InterTexture.h"
#include "texture/ShortHeaderTexture.h"

namespace m4v {

namespace {

constexpr int kBlockSize = 64;     // int16 values of one residual block
constexpr int kResidualStep = 16;  // bytes between residual rows

// Bit 5 stands for block 0 and bit 0 for block 5: the four luminance blocks, then Cb, then Cr. A
// cbp of 33 (100001) has blocks 0 and 5 coded.
bool Coded(int cbp, int block) { return (cbp >> (5 - block)) & 1; }

// The planes of a macroblock as the block predictor takes them.
MacroblockReference ReferenceAt(const PredictionContext& c, const MacroblockPlanes& p) {
    // One chrominance stride serves both planes, so Cb and Cr must have equal strides, here and in
    // SamplesAt.
    return {p.ref[0], c.refStride[0], p.ref[1], p.ref[2], c.refStride[1]};
}

MacroblockSamples SamplesAt(const PredictionContext& c, const MacroblockPlanes& p) {
    return {p.dst[0], c.dstStride[0], p.dst[1], p.dst[2], c.dstStride[1]};
}

}  // namespace

// Copies the plane origins and strides out of the decoder state, so a context must be made anew
// once the current or forward frame changes.
PredictionContext MakePredictionContext(const DecoderState& s, int rnd) {
    PredictionContext c{};
    c.lumaArea = LumaReferenceArea(s);
    c.chromaArea = ChromaReferenceArea(s);
    // Vector steps per luminance sample; the other functions test for 4 to recognise
    // quarter-sample vectors.
    c.unit = s.vol.quarter_sample ? 4 : 2;
    c.rnd = rnd;
    c.lavcAverages = s.vol.encoder.lavcHalfPelAverages != 0;
    // The alternate scan flag counts only in interlaced streams.
    c.altScan = s.vol.interlaced != 0 && s.vop.alternate_vertical_scan_flag != 0;
    c.dst[0] = s.frames.current.yOrigin;
    c.dst[1] = s.frames.current.uOrigin;
    c.dst[2] = s.frames.current.vOrigin;
    c.dstStride[0] = s.frames.current.yStride;
    c.dstStride[1] = s.frames.current.uStride;
    c.dstStride[2] = s.frames.current.vStride;
    c.ref[0] = s.frames.forward.yOrigin;
    c.ref[1] = s.frames.forward.uOrigin;
    c.ref[2] = s.frames.forward.vOrigin;
    c.refStride[0] = s.frames.forward.yStride;
    c.refStride[1] = s.frames.forward.uStride;
    c.refStride[2] = s.frames.forward.vStride;
    return c;
}

// Row 2, column 3 lies 32 lines down and 48 samples across in luminance, 16 and 24 in chrominance.
// The product is widened before the stride multiplies it.
MacroblockPlanes PlanesAt(const PredictionContext& c, int row, int column) {
    MacroblockPlanes p{};
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        p.dst[plane] = c.dst[plane] + static_cast<ptrdiff_t>(size * row) * c.dstStride[plane] + size * column;
        p.ref[plane] = c.ref[plane] + static_cast<ptrdiff_t>(size * row) * c.refStride[plane] + size * column;
    }
    return p;
}

// Field vectors go to the state's fieldVectors at `index`, not into the record by this function;
// ClipInterVectors reads them back from there, so both calls need the same index and
// fieldPrediction.
int ReadInterVectors(DecoderState& s, MacroblockInfo& info, int index, int row, int column, int mbType,
                     bool fieldPrediction) {
    if (fieldPrediction) {
        FieldVectors& f = s.mb.fieldVectors[index];
        return DecodeFieldVectors(s, info, row, column, &f.top, &f.bottom);
    }
    if (mbType == 2) return DecodeBlockVectors(s, info, row, column);
    if (DecodeMacroblockVector(s, info, row, column) != kOk) return kStreamError;
    // A single vector fills all four entries, so code that reads the vector of one block needs no
    // test of the type.
    info.mv[1] = info.mv[2] = info.mv[3] = info.mv[0];
    return kOk;
}

// Writes the clipped vectors to `v` and leaves the record as decoded. Each case fills only its own
// members: field and fieldChroma for field prediction, luma and chroma otherwise, so
// reconstruction must be called with the matching shape.
void ClipInterVectors(const DecoderState& s, const PredictionContext& c, const MacroblockInfo& info, int index,
                      int row, int column, int mbType, bool fieldPrediction, InterVectors* v) {
    const int x = 16 * column;
    const int y = 16 * row;
    const bool quarter = c.unit == 4;
    if (fieldPrediction) {
        const FieldVectors& f = s.mb.fieldVectors[index];
        ClipFieldVector(c.lumaArea, x, y, f.top, &v->field[0], c.unit);
        ClipFieldVector(c.lumaArea, x, y, f.bottom, &v->field[1], c.unit);
        // Derived from the clipped luminance vectors, so chrominance follows the area that
        // luminance really uses.
        v->fieldChroma[0] = ChromaVector1(v->field[0], quarter, true);
        v->fieldChroma[1] = ChromaVector1(v->field[1], quarter, true);
    } else if (mbType == 2) {
        ClipBlockVectors(c.lumaArea, x, y, info.mv, v->luma, c.unit);
        // Here chrominance comes from the unclipped block vectors and is clipped by itself, as an
        // 8x8 block against the chrominance area with two steps per sample.
        ClipVector(c.chromaArea, 8 * column, 8 * row, ChromaVector4(info.mv, quarter), &v->chroma, 8, 2);
    } else {
        ClipVector(c.lumaArea, x, y, info.mv[0], &v->luma[0], 16, c.unit);
        v->luma[1] = v->luma[2] = v->luma[3] = v->luma[0];
        // Derived from the clipped vector, so it gets no clipping of its own.
        v->chroma = ChromaVector1(v->luma[0], quarter, false);
    }
}

// Gives the record one vector for the whole macroblock. ReconstructGmcMacroblock does not use it:
// its samples come from the warp itself.
void StoreGmcVector(const DecoderState& s, MacroblockInfo& info, int row, int column) {
    MotionVector g{0, 0};
    GetGmcVector(16 * column, 16 * row, &g, &s.warp);
    for (MotionVector& m : info.mv) m = g;
}

void ZeroVectors(MacroblockInfo& info) {
    for (MotionVector& m : info.mv) m = {0, 0};
}

// Takes the samples at the same position of the forward reference, with neither vector nor
// residual.
void CopySkippedMacroblock(const PredictionContext& c, int row, int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    CopyBlock16x16(p.ref[0], c.refStride[0], p.dst[0], c.dstStride[0]);
    CopySkippedChroma(c, row, column);
}

// Leaves luminance alone, for callers that produce it by another route.
void CopySkippedChroma(const PredictionContext& c, int row, int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    CopyBlock8x8(p.ref[1], c.refStride[1], p.dst[1], c.dstStride[1]);
    CopyBlock8x8(p.ref[2], c.refStride[2], p.dst[2], c.dstStride[2]);
}

// `v` must come from ClipInterVectors for the same prediction type. The residual is decoded before
// any sample is written, so a stream error leaves the macroblock's place in the picture untouched.
int ReconstructInterMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int fieldFlags,
                               bool fourVectors, int cbp, int quant, int dctType, const InterVectors& v) {
    int16_t* residual = s.scratch.residual;
    if (DecodeInterResidual(s, residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    MacroblockMotion m{};
    m.quarterSample = c.unit == 4;
    m.rounding = c.rnd;
    m.lavcAverages = c.lavcAverages;
    if (fieldFlags & kFieldPrediction) {
        m.shape = MotionShape::kField;
        m.luma[0] = v.field[0];
        m.luma[1] = v.field[1];
        // Each field chooses its reference field by its own flag, so both may predict from the
        // same one.
        m.fieldRef[0] = (fieldFlags & kForwardTopFieldReference) ? 1 : 0;
        m.fieldRef[1] = (fieldFlags & kForwardBottomFieldReference) ? 1 : 0;
        m.chroma[0] = v.fieldChroma[0];
        m.chroma[1] = v.fieldChroma[1];
    } else {
        m.shape = fourVectors ? MotionShape::kFourVectors : MotionShape::kFrame;
        // All four entries are valid for either shape, since ClipInterVectors repeats a single
        // vector.
        for (int k = 0; k < 4; ++k) m.luma[k] = v.luma[k];
        m.chroma[0] = v.chroma;
    }
    const MacroblockPlanes p = PlanesAt(c, row, column);
    PredictMacroblock(ReferenceAt(c, p), m, SamplesAt(c, p), MacroblockResidual{residual, cbp, dctType});
    return kOk;
}

// Finishes chrominance at once but only decodes the luminance residual, which stays in the scratch
// buffer for RunObmc to add. That must happen before another macroblock's residual is decoded over
// it.
int DecodeOverlappedTexture(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                            const InterVectors& v) {
    if (DecodeInterResidual(s, s.scratch.residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    MacroblockMotion m{};
    m.shape = MotionShape::kFrame;
    m.chroma[0] = v.chroma;
    m.rounding = c.rnd;
    m.lavcAverages = c.lavcAverages;
    const MacroblockPlanes p = PlanesAt(c, row, column);
    PredictMacroblockChroma(ReferenceAt(c, p), m, SamplesAt(c, p), MacroblockResidual{s.scratch.residual, cbp, 0});
    return kOk;
}

// The overlapped prediction has to be written first, because the residual is then added to the
// samples in place. It takes its coded pattern and DCT type from `carry`, as they belong to the
// texture decoded earlier.
void RunObmc(const DecoderState& s, const PredictionContext& c, const ObmcCarry& carry, int index, int row,
             int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    PredictOverlappedMacroblock(s, &s.mb.info[index], carry.own, column, row, c.lumaArea, p.dst[0], c.dstStride[0],
                                p.ref[0], c.refStride[0]);
    // The pattern holds the four luminance bits alone, without the two chrominance bits of a full
    // cbp.
    AddLumaResidual(s.scratch.residual, carry.lumaCbp, p.dst[0], c.dstStride[0], carry.dctType);
}

// Inter types with frame vectors qualify; field-predicted macroblocks do not.
bool UsesObmc(const MacroblockInfo& info) { return info.mbType < 3 && (info.fieldFlags & kFieldPrediction) == 0; }

// Reads texture first, so an error returns before the warp writes anything; with a cbp of 0
// nothing is read from the stream and the warped samples are final.
int ReconstructGmcMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                             int dctType) {
    int16_t* residual = s.scratch.residual;
    if (cbp != 0 && DecodeInterResidual(s, residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    // The warp depends on the absolute position in the picture, so it gets rectangles and the
    // plane origins instead of the macroblock's own pointers.
    const WarpRect luma{16 * column, 16 * row, 16, 16};
    const WarpRect chroma{8 * column, 8 * row, 8, 8};
    WarpLuma(c.ref[0], c.refStride[0], c.dst[0], c.dstStride[0], luma, &s.warp);
    WarpChroma(c.ref[1], c.refStride[1], c.ref[2], c.refStride[2], c.dst[1], c.dstStride[1], c.dst[2], c.dstStride[2],
               chroma, &s.warp);
    if (cbp == 0) return kOk;
    const MacroblockPlanes p = PlanesAt(c, row, column);
    // Shifts out the chrominance bits: a cbp of 45 (101101) leaves 11 (1011) for luminance, and
    // its low bits 01 then add a residual to Cr but not to Cb.
    AddLumaResidual(residual, cbp >> 2, p.dst[0], c.dstStride[0], dctType);
    for (int plane = 1; plane <= 2; ++plane) {
        // Cb is block 4 and Cr block 5, so their residuals start at values 256 and 320.
        const int block = plane + 3;
        if (Coded(cbp, block)) {
            AddResidual8x8(residual + block * kBlockSize, kResidualStep, p.dst[plane], c.dstStride[plane]);
        }
    }
    return kOk;
}

// Always uses one half-sample vector, frame DCT and, through the zeroed motion record, a rounding
// of 0. The vector is used as passed, with no clipping here.
int ReconstructShortHeaderMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp,
                                     int quant, MotionVector luma) {
    int16_t* residual = s.scratch.residual;
    for (int block = 0; block < 6; ++block) {
        if (!((cbp >> (5 - block)) & 1)) continue;
        // Blocks that are not coded are skipped without being cleared, so the cbp must go to the
        // predictor along with the buffer. An error in any block returns before prediction writes
        // to the picture.
        if (DecodeShortHeaderInterResidual(s, residual + 64 * block, quant) != kOk) return kStreamError;
    }
    MacroblockMotion m{};
    m.shape = MotionShape::kFrame;
    m.luma[0] = luma;
    m.chroma[0] = ChromaVector1(luma, false, false);
    const MacroblockPlanes p = PlanesAt(c, row, column);
    PredictMacroblock(ReferenceAt(c, p), m, SamplesAt(c, p), MacroblockResidual{residual, cbp, 0});
    return kOk;
}

}  // namespace m4v
