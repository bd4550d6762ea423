// B-VOPs (ISO/IEC 14496-2 7.6.7, 6.3.6.2 macroblock syntax): forward,
// backward, interpolated and direct macroblocks from the two anchors.
#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/InverseDct.h"
#include "kit/MotionCopy.h"
#include "motion/BlockPredictor.h"
#include "motion/MotionVectors.h"
#include "texture/InterTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

enum BType { kDirect, kInterpolated, kBackward, kForward };

struct Position {
    int column;
    int row;
    int lumaOffset;    // of the macroblock's top-left sample, in every frame
    int chromaOffset;
};

// Where one direction's prediction of a macroblock goes: the current frame
// for the first direction, the scratch blocks for the second.
using Target = MacroblockSamples;

MacroblockReference ReferenceAt(const FrameBuffer& ref, const Position& p) {
    return {ref.yOrigin + p.lumaOffset, ref.yStride, ref.uOrigin + p.chromaOffset, ref.vOrigin + p.chromaOffset,
            ref.uStride};
}

struct FieldMotion {
    MotionVector top;
    MotionVector bottom;
    int topRef;
    int bottomRef;
};

// Two clipped luminance field vectors and their chrominance field vectors.
void PredictFieldDirection(const DecoderState& s, const FrameBuffer& ref, const Position& p, const FieldMotion& f,
                           const Target& t) {
    const bool qpel = s.vol.quarter_sample != 0;
    MacroblockMotion m{};
    m.shape = MotionShape::kField;
    m.luma[0] = f.top;
    m.luma[1] = f.bottom;
    m.fieldRef[0] = f.topRef;
    m.fieldRef[1] = f.bottomRef;
    m.chroma[0] = ChromaVector1(f.top, qpel, true);
    m.chroma[1] = ChromaVector1(f.bottom, qpel, true);
    m.quarterSample = qpel;
    PredictMacroblock(ReferenceAt(ref, p), m, t);
}

// A decoded frame vector of a forward, backward or interpolated direction.
void PredictFrameDirection(const DecoderState& s, const FrameBuffer& ref, const Position& p, MotionVector v,
                           const Target& t) {
    const bool qpel = s.vol.quarter_sample != 0;
    MacroblockMotion m{};
    m.shape = MotionShape::kFrame;
    ClipVector(LumaReferenceArea(s), 16 * p.column, 16 * p.row, v, &m.luma[0], 16, qpel ? 4 : 2);
    m.chroma[0] = ChromaVector1(m.luma[0], qpel, false);
    m.quarterSample = qpel;
    PredictMacroblock(ReferenceAt(ref, p), m, t);
}

// Frame direct mode of one direction: four block vectors, or one vector when
// `oneVector` (half-sample, co-located macroblock not INTER4V, progressive).
void PredictDirectDirection(const DecoderState& s, const FrameBuffer& ref, const Position& p, const MotionVector v[4],
                            bool oneVector, const Target& t) {
    const bool qpel = s.vol.quarter_sample != 0;
    const ReferenceArea luma = LumaReferenceArea(s);
    MacroblockMotion m{};
    if (oneVector) {
        m.shape = MotionShape::kFrame;
        ClipVector(luma, 16 * p.column, 16 * p.row, v[0], &m.luma[0], 16, 2);
        m.chroma[0] = ChromaVector1(m.luma[0], false, false);
    } else {
        m.shape = MotionShape::kFourVectors;
        ClipBlockVectors(luma, 16 * p.column, 16 * p.row, v, m.luma, qpel ? 4 : 2);
        m.chroma[0] = ChromaVector4(v, qpel);
        m.quarterSample = qpel;
    }
    ClipVector(ChromaReferenceArea(s), 8 * p.column, 8 * p.row, m.chroma[0], &m.chroma[0], 8, 2);
    PredictMacroblock(ReferenceAt(ref, p), m, t);
}

void AverageScratch(DecoderState& s, const Target& current) {
    AverageBlock16x16(s.scratch.luma, 16, current.y, current.yStride);
    AverageBlock8x8(s.scratch.chroma, 8, current.cb, current.cStride);
    AverageBlock8x8(s.scratch.chroma + 64, 8, current.cr, current.cStride);
}

// Adds the residual blocks of `cbp` (already decoded into s.scratch.residual).
void AddResiduals(DecoderState& s, const Target& current, int cbp, int dctType) {
    AddLumaResidual(s.scratch.residual, cbp >> 2, current.y, current.yStride, dctType);
    if (cbp & 2) AddResidual8x8(s.scratch.residual + 64 * 4, 16, current.cb, current.cStride);
    if (cbp & 1) AddResidual8x8(s.scratch.residual + 64 * 5, 16, current.cr, current.cStride);
}

struct Predictors {
    MotionVector forwardTop;
    MotionVector forwardBottom;
    MotionVector backwardTop;
    MotionVector backwardBottom;

    void Reset() { forwardTop = forwardBottom = backwardTop = backwardBottom = MotionVector{0, 0}; }
    // What a video packet header resets.
    void ResetTop() { forwardTop = backwardTop = MotionVector{0, 0}; }
};

// A frame vector of an interlaced VOL: decoded from the top predictor, which
// the bottom predictor then follows.
int DecodeFrameVector(DecoderState& s, MotionVector& top, MotionVector& bottom, int fcode) {
    if (DecodeMotionVector(s, top, fcode) != kOk) return kStreamError;
    bottom = top;
    return kOk;
}

// Two field vectors from predictors whose y is held in frame units.
int DecodeFieldPair(DecoderState& s, MotionVector& top, MotionVector& bottom, int fcode, FieldMotion& out) {
    MotionVector t{top.x, static_cast<int16_t>(top.y / 2)};
    if (DecodeMotionVector(s, t, fcode) != kOk) return kStreamError;
    MotionVector b{bottom.x, static_cast<int16_t>(bottom.y / 2)};
    if (DecodeMotionVector(s, b, fcode) != kOk) return kStreamError;
    out.top = t;
    out.bottom = b;
    top = MotionVector{t.x, static_cast<int16_t>(t.y * 2)};
    bottom = MotionVector{b.x, static_cast<int16_t>(b.y * 2)};
    return kOk;
}

void ClipFields(const DecoderState& s, const Position& p, FieldMotion& m) {
    const ReferenceArea luma = LumaReferenceArea(s);
    const int unit = s.vol.quarter_sample ? 4 : 2;
    ClipFieldVector(luma, 16 * p.column, 16 * p.row, m.top, &m.top, unit);
    ClipFieldVector(luma, 16 * p.column, 16 * p.row, m.bottom, &m.bottom, unit);
}

struct MacroblockHeader {
    BType type;
    int cbpb;
    bool readDelta;
    int dctType;
    int fieldPrediction;
    int forwardTopRef;
    int forwardBottomRef;
    int backwardTopRef;
    int backwardBottomRef;
};

int ReadMacroblockHeader(DecoderState& s, int& quant, MacroblockHeader& h) {
    h = MacroblockHeader{kDirect, 0, true, 0, 0, 0, 0, 0, 1};
    if (GetBit(s.bs)) {
        h.readDelta = false;  // modb '1': direct, no delta, no texture
    } else {
        const bool withCbpb = GetBit(s.bs) == 0;  // modb '00'
        const uint32_t code = PeekBits16(s.bs, 4);
        if (code & 8) {
            h.type = kDirect;
            SkipBits(s.bs, 1);
        } else if (code & 4) {
            h.type = kInterpolated;
            SkipBits(s.bs, 2);
        } else if (code & 2) {
            h.type = kBackward;
            SkipBits(s.bs, 3);
        } else if (code & 1) {
            h.type = kForward;
            SkipBits(s.bs, 4);
        } else {
            return kStreamError;
        }
        if (withCbpb) h.cbpb = static_cast<int>(GetBits16(s.bs, 6));
        if (h.type != kDirect && h.cbpb != 0 && GetBit(s.bs)) {
            quant += GetBit(s.bs) ? 2 : -2;  // dbquant
            const int maxQuant = (1 << s.vol.quant_precision) - 1;
            if (quant < 1) quant = 1;
            if (quant > maxQuant) quant = maxQuant;
        }
    }
    if (s.vol.interlaced) {
        if (h.cbpb != 0) h.dctType = static_cast<int>(GetBit(s.bs));
        if (h.type != kDirect) {
            h.fieldPrediction = static_cast<int>(GetBit(s.bs));
            if (h.fieldPrediction) {
                if (h.type != kBackward) {
                    h.forwardTopRef = static_cast<int>(GetBit(s.bs));
                    h.forwardBottomRef = static_cast<int>(GetBit(s.bs));
                }
                if (h.type != kForward) {
                    h.backwardTopRef = static_cast<int>(GetBit(s.bs));
                    h.backwardBottomRef = static_cast<int>(GetBit(s.bs));
                }
            }
        }
    }
    return kOk;
}

// A field vector as the frame vector it stands for in concealment.
MotionVector FrameUnits(MotionVector field) { return MotionVector{field.x, static_cast<int16_t>(field.y * 2)}; }

// The mean of four block vectors, rounded to nearest.
MotionVector MeanVector(const MotionVector v[4]) {
    auto mean = [](int sum) { return static_cast<int16_t>(sum >= 0 ? (sum + 2) / 4 : -((-sum + 2) / 4)); };
    return MotionVector{mean(v[0].x + v[1].x + v[2].x + v[3].x), mean(v[0].y + v[1].y + v[2].y + v[3].y)};
}

// Direct mode: vectors from the co-located macroblock of the future anchor;
// field direct mode when it is field-predicted, unless the stream's encoder
// reconstructs that case in frame direct mode.
int DecodeDirectMacroblock(DecoderState& s, const Position& p, int index, bool readDelta, const Target& current,
                           const Target& scratch, BidirectionalMotion& motion) {
    const MacroblockInfo& colocated = s.mb.info[index];
    if (s.vol.interlaced && (colocated.fieldFlags & kFieldPrediction) && !s.vol.encoder.fieldDirectAsFrame) {
        const FieldVectors& fv = s.mb.fieldVectors[index];
        const int topRef = (colocated.fieldFlags & kForwardTopFieldReference) ? 1 : 0;
        const int bottomRef = (colocated.fieldFlags & kForwardBottomFieldReference) ? 1 : 0;
        FieldMotion forward{{0, 0}, {0, 0}, topRef, bottomRef};
        FieldMotion backward{{0, 0}, {0, 0}, 0, 1};
        if (DeriveFieldDirectVectors(s, topRef, bottomRef, fv.top, fv.bottom, s.frames.TRB, s.frames.TRD, readDelta,
                                     &forward.top, &forward.bottom, &backward.top, &backward.bottom) != 0) {
            return kStreamError;
        }
        ClipFields(s, p, forward);
        ClipFields(s, p, backward);
        motion.forward = FrameUnits(forward.top);
        motion.backward = FrameUnits(backward.top);
        PredictFieldDirection(s, s.frames.forward, p, forward, current);
        PredictFieldDirection(s, s.frames.backward, p, backward, scratch);
    } else {
        MotionVector forward[4];
        MotionVector backward[4];
        if (DeriveDirectVectors(s, colocated, s.frames.TRB, s.frames.TRD, readDelta, forward, backward) != kOk)
            return kStreamError;
        const bool oneVector = !s.vol.interlaced && !s.vol.quarter_sample && colocated.mbType != 2;
        motion.forward = MeanVector(forward);
        motion.backward = MeanVector(backward);
        PredictDirectDirection(s, s.frames.forward, p, forward, oneVector, current);
        PredictDirectDirection(s, s.frames.backward, p, backward, oneVector, scratch);
    }
    AverageScratch(s, current);
    return kOk;
}

// The VOP header's fcodes. A video packet header may carry others, which
// must repeat them; the vectors of the whole VOP keep the header's.
struct Fcodes {
    int forward;
    int backward;
};

// Decodes one macroblock and leaves in `motion` the vectors it predicted
// with.
int DecodeMacroblock(DecoderState& s, const Position& p, int index, const Fcodes& fcodes, int& quant,
                     Predictors& pred, BidirectionalMotion& motion) {
    MacroblockHeader h;
    if (ReadMacroblockHeader(s, quant, h) != kOk) return kStreamError;

    FrameBuffer& cur = s.frames.current;
    const Target current{cur.yOrigin + p.lumaOffset, cur.yStride, cur.uOrigin + p.chromaOffset,
                         cur.vOrigin + p.chromaOffset, cur.uStride};
    const Target scratch{s.scratch.luma, 16, s.scratch.chroma, s.scratch.chroma + 64, 8};

    if (h.type == kDirect) {
        motion.directions = kPredictForward | kPredictBackward;
        if (DecodeDirectMacroblock(s, p, index, h.readDelta, current, scratch, motion) != kOk) return kStreamError;
    } else {
        const bool forward = h.type != kBackward;
        const bool backward = h.type != kForward;
        motion.directions = static_cast<uint8_t>((forward ? kPredictForward : 0) | (backward ? kPredictBackward : 0));
        const Target& backwardTarget = forward ? scratch : current;
        if (s.vol.interlaced && h.fieldPrediction) {
            FieldMotion fm{{0, 0}, {0, 0}, h.forwardTopRef, h.forwardBottomRef};
            FieldMotion bm{{0, 0}, {0, 0}, h.backwardTopRef, h.backwardBottomRef};
            if (forward && DecodeFieldPair(s, pred.forwardTop, pred.forwardBottom, fcodes.forward, fm) != kOk) {
                return kStreamError;
            }
            if (backward &&
                DecodeFieldPair(s, pred.backwardTop, pred.backwardBottom, fcodes.backward, bm) != kOk) {
                return kStreamError;
            }
            if (forward) {
                ClipFields(s, p, fm);
                PredictFieldDirection(s, s.frames.forward, p, fm, current);
            }
            if (backward) {
                ClipFields(s, p, bm);
                PredictFieldDirection(s, s.frames.backward, p, bm, backwardTarget);
            }
        } else {
            if (forward) {
                if (s.vol.interlaced) {
                    if (DecodeFrameVector(s, pred.forwardTop, pred.forwardBottom, fcodes.forward) != kOk) {
                        return kStreamError;
                    }
                } else if (DecodeMotionVector(s, pred.forwardTop, fcodes.forward) != 0) {
                    return kStreamError;
                }
            }
            if (backward) {
                if (s.vol.interlaced) {
                    if (DecodeFrameVector(s, pred.backwardTop, pred.backwardBottom, fcodes.backward) != kOk) {
                        return kStreamError;
                    }
                } else if (DecodeMotionVector(s, pred.backwardTop, fcodes.backward) != 0) {
                    return kStreamError;
                }
            }
            if (forward) PredictFrameDirection(s, s.frames.forward, p, pred.forwardTop, current);
            if (backward) PredictFrameDirection(s, s.frames.backward, p, pred.backwardTop, backwardTarget);
        }
        if (forward && backward) AverageScratch(s, current);
        motion.forward = pred.forwardTop;
        motion.backward = pred.backwardTop;
    }

    if (h.cbpb != 0) {
        const bool altScan = s.vol.interlaced != 0 && s.vop.alternate_vertical_scan_flag != 0;
        if (DecodeInterResidual(s, s.scratch.residual, quant, h.cbpb, altScan) != kOk) return kStreamError;
        AddResiduals(s, current, h.cbpb, h.dctType);
    }
    return kOk;
}

}  // namespace

int DecodeBidirectionalVop(DecoderState& s) {
    const Fcodes fcodes{s.vop.vop_fcode_forward, s.vop.vop_fcode_backward};
    Predictors pred;
    pred.Reset();
    FrameBuffer& cur = s.frames.current;
    const FrameBuffer& fwd = s.frames.forward;
    MacroblockWalk walk(s, s.vop.vop_quant);
    while (!walk.done()) {
        const int row = walk.row();
        const int column = walk.column();
        const Position p{column, row, 16 * row * cur.yStride + 16 * column, 8 * row * cur.uStride + 8 * column};
        // The motion is kept where concealment reads it (that of a macroblock
        // that fails is not read: the walk passes it again or it is lost).
        BidirectionalMotion spare;
        BidirectionalMotion& motion = s.mb.bidirectionalMotion ? s.mb.bidirectionalMotion[walk.index()] : spare;
        motion = BidirectionalMotion{{0, 0}, {0, 0}, kPredictForward};
        bool failed = false;
        if (s.mb.info[walk.index()].notCoded) {
            // The co-located macroblock was skipped: copy the past anchor.
            CopyBlock16x16(fwd.yOrigin + p.lumaOffset, fwd.yStride, cur.yOrigin + p.lumaOffset, cur.yStride);
            CopyBlock8x8(fwd.uOrigin + p.chromaOffset, fwd.uStride, cur.uOrigin + p.chromaOffset, cur.uStride);
            CopyBlock8x8(fwd.vOrigin + p.chromaOffset, fwd.vStride, cur.vOrigin + p.chromaOffset, cur.vStride);
        } else if (DecodeMacroblock(s, p, walk.index(), fcodes, walk.quant, pred, motion) != kOk) {
            failed = true;
        }
        if (!failed) {
            failed = !walk.AdvanceChecked();
            if (!failed && walk.done()) return kOk;
        }
        if (failed) {
            if (!walk.Resync()) return kStreamError;
            pred.Reset();
            continue;
        }
        if (walk.column() == 0) pred.Reset();
        // A macroblock whose co-located one was skipped has no bits: a
        // packet starts before the next one that has.
        if (s.mb.info[walk.index()].notCoded) continue;
        bool started = false;
        if (walk.NextPacket(&started) != kOk) return kStreamError;
        // A packet header resets the top-field predictors only (the only
        // ones of progressive VOPs): ffmpeg's encoder codes the bottom-field
        // vectors of interlaced B-VOPs against the predictors of the packet
        // before, and its streams mean that, as the source pictures confirm.
        if (started) pred.ResetTop();
    }
    return kOk;
}

}  // namespace m4v
