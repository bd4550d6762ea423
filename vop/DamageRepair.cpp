// Concealment after a damaged VOP.
#include "vop/DamageRepair.h"

#include "kit/Memory.h"
#include "motion/Concealment.h"

namespace m4v {

namespace {

// decodedRun before the VOP's loop starts its walk.
constexpr int kNoWalk = -1;

}  // namespace

void StartDamageMap(DecoderState& s) {
    // Decoding overwrites the records; after an I-VOP they hold no motion
    // and the copy of the predicted VOP before it stays.
    if (s.vop.vop_coding_type != kVopB && !s.mb.intraRecords)
        CopyBytes(s.mb.info, s.mb.previousMotion, static_cast<int32_t>(s.mb.count * sizeof(MacroblockInfo)));
    s.concealedMacroblocks = 0;
    s.mb.damageWritten = 0;
    s.mb.decodedRun = kNoWalk;
}

void RepairDamage(DecoderState& s, bool previousAnchor) {
    // The records of the macroblocks a predicted VOP lost hold the vectors
    // of the picture before, or those the damaged data gave, unless that
    // picture was an I-VOP.
    const MacroblockInfo* const colocated = s.mb.intraRecords ? s.mb.previousMotion : s.mb.info;
    if (s.vop.vop_coding_type == kVopP || s.vop.vop_coding_type == kVopS) s.mb.intraRecords = false;
    if (!s.mb.damage) return;
    if (!s.mb.damageWritten) {
        // The walk passed every macroblock without damage; or no walk
        // began, and nothing was decoded.
        if (s.mb.decodedRun != kNoWalk) return;
        FillBytes(kMacroblockMissing, s.mb.damage, s.mb.count);
    }
    const int damaged = CountDamagedMacroblocks(s.mb.damage, s.mb.count);
    s.concealedMacroblocks = damaged;
    if (damaged == 0) return;
    const PicturePlanes picture = PlanesOf(s.frames.current);
    const int vectorShift = s.vol.quarter_sample ? 2 : 1;
    const ReferencePlanes forward = ReferenceOf(s.frames.forward, s.mb.width, s.mb.height);
    switch (s.vop.vop_coding_type) {
        case kVopI:
            ConcealIntra(picture, previousAnchor && forward.plane[0] ? &forward : nullptr, s.mb.width, s.mb.height,
                         s.mb.damage, s.mb.previousMotion, vectorShift);
            break;
        case kVopP:
        case kVopS:
            ConcealPredicted(picture, forward, s.mb.width, s.mb.height, s.mb.info, colocated, s.mb.previousMotion,
                             s.mb.damage, vectorShift);
            if (s.vop.vop_coding_type == kVopP) {
                for (int k = 0; k < s.mb.count; ++k)
                    if (s.mb.damage[k] == kMacroblockConcealed) s.mb.info[k].fieldFlags |= kNotCodedUnknown;
            }
            break;
        case kVopB:
            ConcealBidirectional(picture, forward, ReferenceOf(s.frames.backward, s.mb.width, s.mb.height),
                                 s.mb.width, s.mb.height, s.mb.info, s.mb.bidirectionalMotion, s.mb.damage, vectorShift,
                                 s.frames.TRB, s.frames.TRD);
            break;
        default:
            break;
    }
    // Read-back macroblocks the concealment replaced count too.
    s.concealedMacroblocks = CountDamagedMacroblocks(s.mb.damage, s.mb.count);
}

}  // namespace m4v
