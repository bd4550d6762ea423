// STUB: replaced by the owner of this file.
#include "motion/MotionVectors.h"

namespace m4v {
ReferenceArea LumaReferenceArea(const DecoderState& s) { return {}; }
ReferenceArea ChromaReferenceArea(const DecoderState& s) { return {}; }
int16_t Median3(int16_t p, int16_t q, int16_t r) { return 0; }
int DecodeVectorDifference(DecoderState& s, int fcode, int32_t* dx, int32_t* dy) { return -5; }
int DecodeMotionVector(DecoderState& s, MotionVector& v, int fcode) { return -5; }
int DecodeMacroblockVector(DecoderState& s, MacroblockInfo& current, int row, int column) { return -5; }
int DecodeBlockVectors(DecoderState& s, MacroblockInfo& current, int row, int column) { return -5; }
int DecodeFieldVectors(DecoderState& s, MacroblockInfo& current, int row, int column, MotionVector* top, MotionVector* bottom) { return -5; }
int DecodeShortHeaderVector(DecoderState& s, MacroblockInfo& current, int row, int column, int gobFirstRow) { return -5; }
void ClipVector(const ReferenceArea& area, int bx, int by, MotionVector in, MotionVector* out, int size, int unit) {}
void ClipBlockVectors(const ReferenceArea& area, int x, int y, const MotionVector in[4], MotionVector out[4], int unit) {}
void ClipFieldVector(const ReferenceArea& area, int x, int y, MotionVector in, MotionVector* out, int unit) {}
MotionVector ChromaVector1(MotionVector luma, bool quarterSample, bool field) { return {}; }
MotionVector ChromaVector4(const MotionVector luma[4], bool quarterSample) { return {}; }
int DeriveDirectVectors(DecoderState& s, const MacroblockInfo& colocated, int32_t trb, int32_t trd, bool readDelta, MotionVector forward[4], MotionVector backward[4]) { return -5; }
int DeriveFieldDirectVectors(DecoderState& s, int forwardTopFieldReference, int forwardBottomFieldReference, MotionVector colocatedTop, MotionVector colocatedBottom, int32_t trb, int32_t trd, bool readDelta, MotionVector* forwardTop, MotionVector* forwardBottom, MotionVector* backwardTop, MotionVector* backwardBottom) { return -5; }
void InvalidatePacketNeighbours(DecoderState& s, MacroblockInfo* current, int n) {}

}  // namespace m4v
