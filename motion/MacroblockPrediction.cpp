// Reconstruction of inter, skipped and GMC macroblocks of P- and S-VOPs.
#include "motion/MacroblockPrediction.h"

#include "kit/Status.h"
#include "kit/InverseDct.h"
#include "kit/MotionCopy.h"
#include "kit/Warp.h"
#include "motion/Overlapped.h"
#include "texture/InterTexture.h"
#include "texture/ShortHeaderTexture.h"

namespace m4v {

namespace {

constexpr int kBlockSize = 64;     // int16 values of one residual block
constexpr int kResidualStep = 16;  // bytes between residual rows

ptrdiff_t BlockOffset(int k, int stride) { return 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride; }

bool Coded(int cbp, int block) { return (cbp >> (5 - block)) & 1; }

// Cb and Cr predicted with one half-sample vector, coded residual blocks
// 4 and 5 added during the copy.
void PredictChromaWithResidual(const PredictionContext& c, const MacroblockPlanes& p, const int16_t* residual,
                               int cbp, MotionVector v) {
    for (int plane = 1; plane <= 2; ++plane) {
        const uint8_t* ref = Displace(p.ref[plane], c.refStride[plane], v, 1);
        const int block = plane + 3;
        if (Coded(cbp, block)) {
            CopyBlock8x8HalfPelAddResidual(residual + block * kBlockSize, kResidualStep, ref, c.refStride[plane],
                                           p.dst[plane], c.dstStride[plane], HalfPelPhase(v), c.rnd);
        } else {
            CopyBlock8x8HalfPel(ref, c.refStride[plane], p.dst[plane], c.dstStride[plane], HalfPelPhase(v), c.rnd);
        }
    }
}

// Returns the status of the residual decoding (kOk when not coded).
int PredictBlockHalfPel(bool coded, int16_t* residual, DecoderState& s, const uint8_t* ref, int refStride,
                        uint8_t* dst, int dstStride, MotionVector v, int rnd, int quant) {
    const uint8_t* r = Displace(ref, refStride, v, 1);
    const int hp = HalfPelPhase(v);
    if (!coded) {
        CopyBlock8x8HalfPel(r, refStride, dst, dstStride, hp, rnd);
        return kOk;
    }
    const bool altScan = s.vol.interlaced != 0 && s.vop.alternate_vertical_scan_flag != 0;
    if (DecodeInterBlockResidual(s, residual, quant, altScan) != kOk) return kStreamError;
    CopyBlock8x8HalfPelAddResidual(residual, 16, r, refStride, dst, dstStride, hp, rnd);
    return kOk;
}

// One 8x8 block predicted with v; a coded block gets its H.263 residual.
int PredictShortHeaderBlock(DecoderState& s, bool coded, int16_t* residual, const uint8_t* ref, int refStride,
                            uint8_t* dst, int dstStride, MotionVector v, int quant) {
    const uint8_t* r = Displace(ref, refStride, v, 1);
    if (!coded) {
        CopyBlock8x8HalfPel(r, refStride, dst, dstStride, HalfPelPhase(v), 0);
        return kOk;
    }
    if (DecodeShortHeaderInterResidual(s, residual, quant) != kOk) return kStreamError;
    CopyBlock8x8HalfPelAddResidual(residual, 16, r, refStride, dst, dstStride, HalfPelPhase(v), 0);
    return kOk;
}

}  // namespace

PredictionContext MakePredictionContext(const DecoderState& s, int rnd) {
    PredictionContext c{};
    c.lumaArea = LumaReferenceArea(s);
    c.chromaArea = ChromaReferenceArea(s);
    c.unit = s.vol.quarter_sample ? 4 : 2;
    c.rnd = rnd;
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

MacroblockPlanes PlanesAt(const PredictionContext& c, int row, int column) {
    MacroblockPlanes p{};
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane == 0 ? 16 : 8;
        p.dst[plane] = c.dst[plane] + static_cast<ptrdiff_t>(size * row) * c.dstStride[plane] + size * column;
        p.ref[plane] = c.ref[plane] + static_cast<ptrdiff_t>(size * row) * c.refStride[plane] + size * column;
    }
    return p;
}

int ReadInterVectors(DecoderState& s, MacroblockInfo& info, int index, int row, int column, int mbType,
                     bool fieldPrediction) {
    if (fieldPrediction) {
        FieldVectors& f = s.mb.fieldVectors[index];
        return DecodeFieldVectors(s, info, row, column, &f.top, &f.bottom);
    }
    if (mbType == 2) return DecodeBlockVectors(s, info, row, column);
    if (DecodeMacroblockVector(s, info, row, column) != kOk) return kStreamError;
    info.mv[1] = info.mv[2] = info.mv[3] = info.mv[0];
    return kOk;
}

void ClipInterVectors(const DecoderState& s, const PredictionContext& c, const MacroblockInfo& info, int index,
                      int row, int column, int mbType, bool fieldPrediction, InterVectors* v) {
    const int x = 16 * column;
    const int y = 16 * row;
    const bool quarter = c.unit == 4;
    if (fieldPrediction) {
        const FieldVectors& f = s.mb.fieldVectors[index];
        ClipFieldVector(c.lumaArea, x, y, f.top, &v->field[0], c.unit);
        ClipFieldVector(c.lumaArea, x, y, f.bottom, &v->field[1], c.unit);
        v->fieldChroma[0] = ChromaVector1(v->field[0], quarter, true);
        v->fieldChroma[1] = ChromaVector1(v->field[1], quarter, true);
    } else if (mbType == 2) {
        ClipBlockVectors(c.lumaArea, x, y, info.mv, v->luma, c.unit);
        ClipVector(c.chromaArea, 8 * column, 8 * row, ChromaVector4(info.mv, quarter), &v->chroma, 8, 2);
    } else {
        ClipVector(c.lumaArea, x, y, info.mv[0], &v->luma[0], 16, c.unit);
        v->luma[1] = v->luma[2] = v->luma[3] = v->luma[0];
        v->chroma = ChromaVector1(v->luma[0], quarter, false);
    }
}

void StoreGmcVector(const DecoderState& s, MacroblockInfo& info, int row, int column) {
    MotionVector g{0, 0};
    GetGmcVector(16 * column, 16 * row, &g, &s.warp);
    for (MotionVector& m : info.mv) m = g;
}

void ZeroVectors(MacroblockInfo& info) {
    for (MotionVector& m : info.mv) m = {0, 0};
}

void CopySkippedMacroblock(const PredictionContext& c, int row, int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    CopyBlock16x16(p.ref[0], c.refStride[0], p.dst[0], c.dstStride[0]);
    CopySkippedChroma(c, row, column);
}

void CopySkippedChroma(const PredictionContext& c, int row, int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    CopyBlock8x8(p.ref[1], c.refStride[1], p.dst[1], c.dstStride[1]);
    CopyBlock8x8(p.ref[2], c.refStride[2], p.dst[2], c.dstStride[2]);
}

int ReconstructFrameMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, bool fourVectors,
                               int cbp, int quant, const InterVectors& v) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    const int ys = c.dstStride[0];
    const int rs = c.refStride[0];
    int16_t* residual = s.scratch.residual;
    if (c.unit == 4) {
        if (fourVectors) {
            for (int k = 0; k < 4; ++k) {
                CopyBlock8x8QuarterPel(Displace(p.ref[0] + BlockOffset(k, rs), rs, v.luma[k], 2), rs,
                                       p.dst[0] + BlockOffset(k, ys), ys, QuarterPelPhase(v.luma[k]), c.rnd);
            }
        } else {
            CopyBlock16x16QuarterPel(Displace(p.ref[0], rs, v.luma[0], 2), rs, p.dst[0], ys,
                                     QuarterPelPhase(v.luma[0]), c.rnd);
        }
        for (int k = 0; k < 4; ++k) {
            if (!Coded(cbp, k)) continue;
            int16_t* block = residual + k * kBlockSize;
            if (DecodeInterBlockResidual(s, block, quant, c.altScan) != kOk) return kStreamError;
            AddResidual8x8(block, kResidualStep, p.dst[0] + BlockOffset(k, ys), ys);
        }
    } else if (fourVectors || (cbp & 0x3C) != 0) {
        for (int k = 0; k < 4; ++k) {
            if (PredictBlockHalfPel(Coded(cbp, k), residual + k * kBlockSize, s, p.ref[0] + BlockOffset(k, rs), rs,
                                    p.dst[0] + BlockOffset(k, ys), ys, v.luma[k], c.rnd, quant) != kOk) {
                return kStreamError;
            }
        }
    } else {
        CopyBlock16x16HalfPel(Displace(p.ref[0], rs, v.luma[0], 1), rs, p.dst[0], ys, HalfPelPhase(v.luma[0]),
                              c.rnd);
    }
    for (int plane = 1; plane <= 2; ++plane) {
        const int block = plane + 3;
        if (PredictBlockHalfPel(Coded(cbp, block), residual + block * kBlockSize, s, p.ref[plane],
                                c.refStride[plane], p.dst[plane], c.dstStride[plane], v.chroma, c.rnd,
                                quant) != kOk) {
            return kStreamError;
        }
    }
    return kOk;
}

int ReconstructInterlacedMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int fieldFlags,
                                    bool fourVectors, int cbp, int quant, int dctType, const InterVectors& v) {
    int16_t* residual = s.scratch.residual;
    if (DecodeInterResidual(s, residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    const MacroblockPlanes p = PlanesAt(c, row, column);
    const int ys = c.dstStride[0];
    const int rs = c.refStride[0];
    const bool quarter = c.unit == 4;
    const int shift = quarter ? 2 : 1;
    const bool field = (fieldFlags & kFieldPrediction) != 0;
    // Reference field of the top and bottom destination fields: 0 even
    // rows, 1 odd rows.
    const int fieldRef[2] = {(fieldFlags & kForwardTopFieldReference) ? 1 : 0,
                             (fieldFlags & kForwardBottomFieldReference) ? 1 : 0};

    if (field) {
        for (int f = 0; f < 2; ++f) {
            const MotionVector fv = v.field[f];
            const uint8_t* ref = p.ref[0] + static_cast<ptrdiff_t>(rs) * (fieldRef[f] + 2 * (fv.y >> shift)) +
                                 (fv.x >> shift);
            uint8_t* dst = p.dst[0] + static_cast<ptrdiff_t>(f) * ys;
            if (quarter) {
                // As two 8-wide halves, each filtered with its own edge
                // mirroring: what ffmpeg's encoder predicts (and its
                // decoder), the source pictures agree.
                CopyBlock8x8QuarterPel(ref, 2 * rs, dst, 2 * ys, QuarterPelPhase(fv), c.rnd);
                CopyBlock8x8QuarterPel(ref + 8, 2 * rs, dst + 8, 2 * ys, QuarterPelPhase(fv), c.rnd);
            } else {
                CopyBlock16x8HalfPel(ref, 2 * rs, dst, 2 * ys, HalfPelPhase(fv), c.rnd);
            }
        }
    } else if (fourVectors) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t* ref = Displace(p.ref[0] + BlockOffset(k, rs), rs, v.luma[k], shift);
            uint8_t* dst = p.dst[0] + BlockOffset(k, ys);
            if (quarter) {
                CopyBlock8x8QuarterPel(ref, rs, dst, ys, QuarterPelPhase(v.luma[k]), c.rnd);
            } else {
                CopyBlock8x8HalfPel(ref, rs, dst, ys, HalfPelPhase(v.luma[k]), c.rnd);
            }
        }
    } else {
        const uint8_t* ref = Displace(p.ref[0], rs, v.luma[0], shift);
        if (quarter) {
            CopyBlock16x16QuarterPel(ref, rs, p.dst[0], ys, QuarterPelPhase(v.luma[0]), c.rnd);
        } else {
            CopyBlock16x16HalfPel(ref, rs, p.dst[0], ys, HalfPelPhase(v.luma[0]), c.rnd);
        }
    }
    AddLumaResidual(residual, cbp >> 2, p.dst[0], ys, dctType);

    if (!field) {
        PredictChromaWithResidual(c, p, residual, cbp, v.chroma);
        return kOk;
    }
    for (int plane = 1; plane <= 2; ++plane) {
        const int cs = c.dstStride[plane];
        const int crs = c.refStride[plane];
        for (int f = 0; f < 2; ++f) {
            const MotionVector cv = v.fieldChroma[f];
            const uint8_t* ref = p.ref[plane] + static_cast<ptrdiff_t>(crs) * (fieldRef[f] + 2 * (cv.y >> 1)) +
                                 (cv.x >> 1);
            CopyBlock8x4HalfPel(ref, 2 * crs, p.dst[plane] + static_cast<ptrdiff_t>(f) * cs, 2 * cs, HalfPelPhase(cv),
                                c.rnd);
        }
        const int block = plane + 3;
        if (Coded(cbp, block)) AddResidual8x8(residual + block * kBlockSize, kResidualStep, p.dst[plane], cs);
    }
    return kOk;
}

int DecodeOverlappedTexture(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                            const InterVectors& v) {
    if (DecodeInterResidual(s, s.scratch.residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    PredictChromaWithResidual(c, PlanesAt(c, row, column), s.scratch.residual, cbp, v.chroma);
    return kOk;
}

void RunObmc(const DecoderState& s, const PredictionContext& c, const ObmcCarry& carry, int index, int row,
             int column) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    PredictOverlappedMacroblock(s, &s.mb.info[index], carry.own, column, row, c.lumaArea, p.dst[0], c.dstStride[0],
                                p.ref[0], c.refStride[0], carry.lumaCbp, s.scratch.residual, carry.dctType);
}

bool UsesObmc(const MacroblockInfo& info) { return info.mbType < 3 && (info.fieldFlags & kFieldPrediction) == 0; }

int ReconstructGmcMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp, int quant,
                             int dctType) {
    int16_t* residual = s.scratch.residual;
    if (cbp != 0 && DecodeInterResidual(s, residual, quant, cbp, c.altScan) != kOk) return kStreamError;
    const WarpRect luma{16 * column, 16 * row, 16, 16};
    const WarpRect chroma{8 * column, 8 * row, 8, 8};
    WarpLuma(c.ref[0], c.refStride[0], c.dst[0], c.dstStride[0], luma, &s.warp);
    WarpChroma(c.ref[1], c.refStride[1], c.ref[2], c.refStride[2], c.dst[1], c.dstStride[1], c.dst[2], c.dstStride[2],
               chroma, &s.warp);
    if (cbp == 0) return kOk;
    const MacroblockPlanes p = PlanesAt(c, row, column);
    AddLumaResidual(residual, cbp >> 2, p.dst[0], c.dstStride[0], dctType);
    for (int plane = 1; plane <= 2; ++plane) {
        const int block = plane + 3;
        if (Coded(cbp, block)) {
            AddResidual8x8(residual + block * kBlockSize, kResidualStep, p.dst[plane], c.dstStride[plane]);
        }
    }
    return kOk;
}

void AddLumaResidual(const int16_t* residual, int lumaCbp, uint8_t* dst, int stride, int dctType) {
    for (int k = 0; k < 4; ++k) {
        if (((lumaCbp >> (3 - k)) & 1) == 0) continue;
        // Field DCT: blocks 0 and 1 hold the top field, 2 and 3 the bottom.
        const ptrdiff_t offset = dctType ? 8 * (k & 1) + static_cast<ptrdiff_t>(k >> 1) * stride
                                         : BlockOffset(k, stride);
        AddResidual8x8(residual + k * kBlockSize, kResidualStep, dst + offset, dctType ? 2 * stride : stride);
    }
}

int ReconstructShortHeaderMacroblock(DecoderState& s, const PredictionContext& c, int row, int column, int cbp,
                                int quant, MotionVector luma) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    const int ys = c.dstStride[0];
    const int rs = c.refStride[0];
    int16_t* residual = s.scratch.residual;
    if ((cbp & 0x3C) != 0) {
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t dstOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * ys;
            const ptrdiff_t refOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * rs;
            if (PredictShortHeaderBlock(s, (cbp >> (5 - k)) & 1, residual + 64 * k, p.ref[0] + refOffset, rs,
                                        p.dst[0] + dstOffset, ys, luma, quant) != kOk) {
                return kStreamError;
            }
        }
    } else {
        CopyBlock16x16HalfPel(Displace(p.ref[0], rs, luma, 1), rs, p.dst[0], ys, HalfPelPhase(luma), 0);
    }
    const MotionVector chroma = ChromaVector1(luma, false, false);
    for (int plane = 1; plane <= 2; ++plane) {
        const int block = plane + 3;
        if (PredictShortHeaderBlock(s, (cbp >> (5 - block)) & 1, residual + 64 * block, p.ref[plane],
                                    c.refStride[plane], p.dst[plane], c.dstStride[plane], chroma, quant) != kOk) {
            return kStreamError;
        }
    }
    return kOk;
}

}  // namespace m4v
