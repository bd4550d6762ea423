// B-VOPs (ISO/IEC 14496-2 7.6.7, 6.3.6.2 macroblock syntax): forward,
// backward, interpolated and direct macroblocks from the two anchors.
#include <cstdlib>
#include <initializer_list>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/InverseDct.h"
#include "kit/MotionCopy.h"
#include "motion/BlockPredictor.h"
#include "motion/ConcealmentParts.h"
#include "motion/MotionVectors.h"
#include "texture/InterTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/SkipInference.h"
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

Position PositionOf(const DecoderState& s, int index) {
    const FrameBuffer& cur = s.frames.current;
    const int row = index / s.mb.width;
    const int column = index % s.mb.width;
    return Position{column, row, 16 * row * cur.yStride + 16 * column, 8 * row * cur.uStride + 8 * column};
}

// A macroblock whose co-located one was skipped: a copy of the past anchor.
void CopyForward(DecoderState& s, const Position& p) {
    const FrameBuffer& fwd = s.frames.forward;
    FrameBuffer& cur = s.frames.current;
    CopyBlock16x16(fwd.yOrigin + p.lumaOffset, fwd.yStride, cur.yOrigin + p.lumaOffset, cur.yStride);
    CopyBlock8x8(fwd.uOrigin + p.chromaOffset, fwd.uStride, cur.uOrigin + p.chromaOffset, cur.uStride);
    CopyBlock8x8(fwd.vOrigin + p.chromaOffset, fwd.vStride, cur.vOrigin + p.chromaOffset, cur.vStride);
}

// Where a video packet's data begins, and the state its decoding starts
// from: enough to decode it again.
struct PacketStart {
    Bitstream bs;
    int quant;
    Predictors pred;
    int index;
};

PacketMacroblock KindOf(const MacroblockInfo& colocated) {
    if (colocated.fieldFlags & kNotCodedUnknown) return kBitsUnknown;
    return colocated.notCoded ? kHasNoBits : kHasBits;
}

// How macroblock `index`, its luminance at `samples` (step `stride`), joins
// the current picture's macroblocks around it that `decoded` trusts: the
// sum of the steps across those edges.
template <typename Decoded>
int32_t JoinCost(const DecoderState& s, const uint8_t* samples, int stride, int index, Decoded decoded) {
    const int width = s.mb.width;
    const int row = index / width;
    const int column = index % width;
    const Sides sides{{row > 0 && decoded(index - width), row + 1 < s.mb.height && decoded(index + width),
                       column > 0 && decoded(index - 1), column + 1 < width && decoded(index + 1)}};
    return EdgeSteps(PlanesOf(s.frames.current), row, column, sides, samples, stride);
}

// One decoding of the packet from `start` over [start.index, end): its
// `records` in order, none where the co-located macroblock was skipped or
// `skipped[k]` says so (null: none) and, in a trial pass (`written` not
// null), none at the first `holdBack` that may have bits nor past the last
// record; written[k] tells which it decoded or copied. A trial pass goes on
// after a failing macroblock, writing no more; otherwise a failing one ends
// the decoding (false). `pred` ends as the packet's decoding left it.
bool DecodePacketAgain(DecoderState& s, const Fcodes& fcodes, const PacketStart& start, int end, int records,
                       const uint8_t* skipped, int holdBack, uint8_t* written, Predictors& pred) {
    s.bs = start.bs;
    int quant = start.quant;
    pred = start.pred;
    int places = 0;
    int record = 0;
    bool failed = false;
    for (int index = start.index; index < end; ++index) {
        const int k = index - start.index;
        const Position p = PositionOf(s, index);
        if (index > start.index && p.column == 0) pred.Reset();
        if (written) written[k] = 0;
        if (failed) continue;
        BidirectionalMotion spare;
        BidirectionalMotion& motion = s.mb.bidirectionalMotion ? s.mb.bidirectionalMotion[index] : spare;
        const PacketMacroblock kind = KindOf(s.mb.info[index]);
        if (kind == kHasNoBits || (skipped && skipped[k])) {
            motion = BidirectionalMotion{{0, 0}, {0, 0}, kPredictForward};
            CopyForward(s, p);
            if (written) written[k] = 1;
            continue;
        }
        if (places++ < holdBack || record >= records) continue;
        motion = BidirectionalMotion{{0, 0}, {0, 0}, kPredictForward};
        ++record;
        if (DecodeMacroblock(s, p, index, fcodes, quant, pred, motion) != kOk) {
            if (!written) return false;
            failed = true;
            continue;
        }
        if (written) written[k] = 1;
    }
    return !failed;
}

// The costs of one trial pass (SkipInference.h), once it has written the
// packet [first, first + length): each macroblock it wrote as it joins its
// neighbours, and each kBitsUnknown one as a copy of the past anchor would.
void PassCosts(const DecoderState& s, int first, int length, const uint8_t* kinds, const uint8_t* written,
               int32_t* take, int32_t* none) {
    const FrameBuffer& cur = s.frames.current;
    const FrameBuffer& fwd = s.frames.forward;
    auto decoded = [&](int k) {
        if (k >= first && k < first + length) return written[k - first] != 0;
        return !s.mb.damage || s.mb.damage[k] == kMacroblockDecoded;
    };
    for (int k = 0; k < length; ++k) {
        const Position p = PositionOf(s, first + k);
        take[k] = written[k] ? JoinCost(s, cur.yOrigin + p.lumaOffset, cur.yStride, first + k, decoded) : kRuledOut;
        if (kinds[k] == kBitsUnknown)
            none[k] = JoinCost(s, fwd.yOrigin + p.lumaOffset, fwd.yStride, first + k, decoded);
    }
}

constexpr int kMaxEarlyEnds = 8;

// A packet that ended early, decoded again once the VOP's other packets
// are: the packet from `start` decoded up to `reached`, and the next packet
// (or the VOP's data end) placed the walk at `next`, further on.
struct EarlyEnd {
    PacketStart start;
    int reached;
    int next;
};

// How the packet [first, first + length), as the picture holds it, joins
// the macroblocks around it and itself (edges inside it count twice).
int32_t PacketJoinCost(const DecoderState& s, int first, int length) {
    const FrameBuffer& cur = s.frames.current;
    auto decoded = [&](int k) {
        return (k >= first && k < first + length) || !s.mb.damage || s.mb.damage[k] == kMacroblockDecoded;
    };
    int32_t cost = 0;
    for (int k = first; k < first + length; ++k)
        cost += JoinCost(s, cur.yOrigin + PositionOf(s, k).lumaOffset, cur.yStride, k, decoded);
    return cost;
}

// The search's passes see each macroblock's neighbours as the same pass has
// them, which misjudges those next to a skipped one: the chosen placement,
// decoded, is bettered by moving one skipped macroblock at a time to the
// lost one before or after it while the whole packet then joins better, up
// to this many decodings.
constexpr int kMaxPlacements = 32;

// `chosen` holds the placement the picture holds, and the better one found;
// the picture is left holding it.
void RefinePlacement(DecoderState& s, const Fcodes& fcodes, const EarlyEnd& e, int records, const uint8_t* kinds,
                     uint8_t* chosen) {
    const int first = e.start.index;
    const int length = e.next - first;
    uint8_t* const trial = chosen + length;
    Predictors ended;
    int32_t best = PacketJoinCost(s, first, length);
    int placements = 1;
    bool improved = true;
    bool holdsBest = true;
    while (improved && placements < kMaxPlacements) {
        improved = false;
        for (int k = 0; k < length && placements < kMaxPlacements; ++k) {
            if (!chosen[k]) continue;
            for (const int direction : {-1, 1}) {
                int v = k + direction;
                while (v >= 0 && v < length && (kinds[v] != kBitsUnknown || chosen[v])) v += direction;
                if (v < 0 || v >= length || placements >= kMaxPlacements) continue;
                for (int j = 0; j < length; ++j) trial[j] = chosen[j];
                trial[k] = 0;
                trial[v] = 1;
                ++placements;
                holdsBest = false;
                if (!DecodePacketAgain(s, fcodes, e.start, e.next, records, trial, 0, nullptr, ended)) continue;
                const int32_t cost = PacketJoinCost(s, first, length);
                if (cost < best) {
                    best = cost;
                    for (int j = 0; j < length; ++j) chosen[j] = trial[j];
                    holdsBest = true;
                    improved = true;
                    break;
                }
            }
        }
    }
    if (!holdsBest) DecodePacketAgain(s, fcodes, e.start, e.next, records, chosen, 0, nullptr, ended);
}

// Where the backward anchor lost co-located macroblocks the packet covers,
// some of them were skipped, as many as the places the packet ended early,
// and it is decoded again with those that join their neighbours best taken
// as such. True when it was: then [reached, next) is decoded too.
bool InferSkipped(DecoderState& s, const Fcodes& fcodes, const EarlyEnd& e) {
    const PacketStart& start = e.start;
    const int length = e.next - start.index;
    if (!s.mb.skipSearch || length <= 0) return false;
    int unknown = 0;
    int noBits = 0;
    int skips = e.next - e.reached;
    for (int index = start.index; index < e.next; ++index) {
        const PacketMacroblock kind = KindOf(s.mb.info[index]);
        unknown += kind == kBitsUnknown;
        if (kind == kHasNoBits) {
            if (index < e.reached) ++noBits; else --skips;
        }
    }
    if (skips < 1 || skips > unknown || skips > kMaxInferredSkips) return false;
    const int records = e.reached - start.index - noBits;
    const int states = skips + 1;
    int32_t* const take = s.mb.skipSearch;
    int32_t* const none = take + states * length;
    int32_t* const totals = none + states * length;
    uint8_t* const kinds = reinterpret_cast<uint8_t*>(totals + states * (length + 1));
    uint8_t* const chosen = kinds + length;
    for (int k = 0; k < length; ++k) kinds[k] = KindOf(s.mb.info[start.index + k]);
    const Bitstream resume = s.bs;
    Predictors ended;
    for (int pass = 0; pass < states; ++pass) {
        DecodePacketAgain(s, fcodes, start, e.next, records, nullptr, pass, chosen, ended);
        PassCosts(s, start.index, length, kinds, chosen, take + pass * length, none + pass * length);
    }
    bool inferred = ChooseInferredSkips(kinds, length, skips, take, none, totals, chosen) &&
                    DecodePacketAgain(s, fcodes, start, e.next, records, chosen, 0, nullptr, ended);
    if (inferred) RefinePlacement(s, fcodes, e, records, kinds, chosen);
    // Otherwise the packet as first decoded.
    if (!inferred) DecodePacketAgain(s, fcodes, start, e.reached, records, nullptr, 0, nullptr, ended);
    s.bs = resume;
    return inferred;
}

}  // namespace

int DecodeBidirectionalVop(DecoderState& s) {
    const Fcodes fcodes{s.vop.vop_fcode_forward, s.vop.vop_fcode_backward};
    Predictors pred;
    pred.Reset();
    MacroblockWalk walk(s, s.vop.vop_quant);
    PacketStart packet{s.bs, walk.quant, pred, 0};
    // Packets that ended early are decoded again once the rest is, where
    // the macroblocks below them show how their placements join.
    EarlyEnd early[kMaxEarlyEnds];
    int earlyEnds = 0;
    auto settle = [&]() {
        if (earlyEnds == 0) return false;
        walk.Map();
        bool last = false;
        for (int k = 0; k < earlyEnds; ++k) {
            last = InferSkipped(s, fcodes, early[k]);
            if (last) walk.MarkRecovered(early[k].reached, early[k].next);
        }
        earlyEnds = 0;
        return last;
    };
    while (!walk.done()) {
        const Position p = PositionOf(s, walk.index());
        // The motion is kept where concealment reads it (that of a macroblock
        // that fails is not read: the walk passes it again or it is lost).
        BidirectionalMotion spare;
        BidirectionalMotion& motion = s.mb.bidirectionalMotion ? s.mb.bidirectionalMotion[walk.index()] : spare;
        motion = BidirectionalMotion{{0, 0}, {0, 0}, kPredictForward};
        bool failed = false;
        if (s.mb.info[walk.index()].notCoded) {
            CopyForward(s, p);
        } else if (DecodeMacroblock(s, p, walk.index(), fcodes, walk.quant, pred, motion) != kOk) {
            failed = true;
        }
        if (!failed) {
            failed = !walk.AdvanceChecked();
            if (!failed && walk.done()) break;
        }
        if (failed) {
            // The VOP's data ended before its macroblocks did, where no
            // packet could start (a VOL without resync markers, or after
            // macroblocks without bits).
            if (AtDataEnd(walk.MacroblockStart()) && earlyEnds < kMaxEarlyEnds) {
                early[earlyEnds++] = EarlyEnd{packet, walk.index(), s.mb.count};
                if (settle()) return kOk;
            }
            if (!walk.Resync()) {
                settle();
                return kStreamError;
            }
            pred.Reset();
            packet = PacketStart{s.bs, walk.quant, pred, walk.index()};
            continue;
        }
        if (walk.column() == 0) pred.Reset();
        // A macroblock whose co-located one was skipped has no bits: a
        // packet starts before the next one that has.
        if (s.mb.info[walk.index()].notCoded) continue;
        bool started = false;
        const int reached = walk.index();
        if (walk.NextPacket(&started) != kOk) {
            // Where the VOP's data ended, the packet may have ended early.
            const bool atEnd = AtDataEnd(s.bs) && earlyEnds < kMaxEarlyEnds;
            if (atEnd) early[earlyEnds++] = EarlyEnd{packet, reached, s.mb.count};
            return settle() && atEnd ? kOk : kStreamError;
        }
        if (!started) continue;
        if (walk.index() > reached && earlyEnds < kMaxEarlyEnds)
            early[earlyEnds++] = EarlyEnd{packet, reached, walk.index()};
        // A packet header resets the top-field predictors only (the only
        // ones of progressive VOPs): ffmpeg's encoder codes the bottom-field
        // vectors of interlaced B-VOPs against the predictors of the packet
        // before, and its streams mean that, as the source pictures confirm.
        pred.ResetTop();
        packet = PacketStart{s.bs, walk.quant, pred, walk.index()};
    }
    settle();
    return kOk;
}

}  // namespace m4v
