// Motion vector decoding, prediction, clipping and derivation.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

struct ReferenceArea {
    int32_t x0;
    int32_t y0;
    int32_t width;
    int32_t height;
};

ReferenceArea LumaReferenceArea(const DecoderState& s);
ReferenceArea ChromaReferenceArea(const DecoderState& s);

// Fractional position of a vector for the kit's block copies: hp of a
// half-sample vector, qp of a quarter-sample one.
inline int HalfPelPhase(MotionVector v) { return ((v.y & 1) << 1) | (v.x & 1); }
inline int QuarterPelPhase(MotionVector v) { return ((v.y & 3) << 2) | (v.x & 3); }
// Reference sample of a block moved by the integer part of v (shift 1 for
// half-sample, 2 for quarter-sample vectors).
inline const uint8_t* Displace(const uint8_t* ref, int stride, MotionVector v, int shift) {
    return ref + static_cast<ptrdiff_t>(stride) * (v.y >> shift) + (v.x >> shift);
}

int16_t Median3(int16_t p, int16_t q, int16_t r);
int DecodeVectorDifference(DecoderState& s, int fcode, int32_t* dx, int32_t* dy);
int DecodeMotionVector(DecoderState& s, MotionVector& v, int fcode);
int DecodeMacroblockVector(DecoderState& s, MacroblockInfo& current, int row, int column);
int DecodeBlockVectors(DecoderState& s, MacroblockInfo& current, int row, int column);
int DecodeFieldVectors(DecoderState& s, MacroblockInfo& current, int row, int column, MotionVector* top,
                       MotionVector* bottom);
int DecodeShortHeaderVector(DecoderState& s, MacroblockInfo& current, int row, int column, int gobFirstRow);
void ClipVector(const ReferenceArea& area, int bx, int by, MotionVector in, MotionVector* out, int size, int unit);
void ClipBlockVectors(const ReferenceArea& area, int x, int y, const MotionVector in[4], MotionVector out[4],
                      int unit);
void ClipFieldVector(const ReferenceArea& area, int x, int y, MotionVector in, MotionVector* out, int unit);
MotionVector ChromaVector1(MotionVector luma, bool quarterSample, bool field);
MotionVector ChromaVector4(const MotionVector luma[4], bool quarterSample);
int DeriveDirectVectors(DecoderState& s, const MacroblockInfo& colocated, int32_t trb, int32_t trd, bool readDelta,
                        MotionVector forward[4], MotionVector backward[4]);
int DeriveFieldDirectVectors(DecoderState& s, int forwardTopFieldReference, int forwardBottomFieldReference,
                             MotionVector colocatedTop, MotionVector colocatedBottom, int32_t trb, int32_t trd,
                             bool readDelta, MotionVector* forwardTop, MotionVector* forwardBottom,
                             MotionVector* backwardTop, MotionVector* backwardBottom);
// `current` is the record of the first macroblock of the new packet.
void InvalidatePacketNeighbours(DecoderState& s, MacroblockInfo* current, int n);
// Called for a four-vector macroblock that starts a video packet, once its
// vectors are read: clears the bottom-right vector of the macroblock on its
// left, which lies in the previous packet. ffmpeg's encoder keeps that vector
// cleared in the record its B-VOPs take direct-mode vectors from (its
// pictures are coded against it), and the source pictures confirm it; the
// P-VOP itself never reads the cleared vector.
void ClearLeftVectorAtPacketStart(DecoderState& s, int index, int column);

}  // namespace m4v
