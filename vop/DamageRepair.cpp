// Concealment after a damaged VOP.
#include "vop/DamageRepair.h"

#include "kit/Memory.h"
#include "motion/Concealment.h"

namespace m4v {

void StartDamageMap(DecoderState& s) {
    s.concealedMacroblocks = 0;
    if (s.macroblockDamage) FillBytes(kMacroblockMissing, s.macroblockDamage, s.mbCount);
}

void RepairDamage(DecoderState& s, bool previousAnchor) {
    if (!s.macroblockDamage) return;
    const int damaged = CountDamagedMacroblocks(s.macroblockDamage, s.mbCount);
    s.concealedMacroblocks = damaged;
    if (damaged == 0) return;
    const PicturePlanes picture = PlanesOf(s.currentFrame);
    const int vectorShift = s.vol.quarter_sample ? 2 : 1;
    switch (s.vop.vop_coding_type) {
        case kVopI: {
            const ReferencePlanes previous = ReferenceOf(s.forwardFrame);
            ConcealIntra(picture, previousAnchor && previous.plane[0] ? &previous : nullptr, s.mb_width, s.mb_height,
                         s.macroblockDamage);
            break;
        }
        case kVopP:
        case kVopS:
            ConcealPredicted(picture, ReferenceOf(s.forwardFrame), s.mb_width, s.mb_height, s.macroblockInfo,
                             s.macroblockDamage, vectorShift);
            break;
        case kVopB:
            ConcealBidirectional(picture, ReferenceOf(s.forwardFrame), ReferenceOf(s.backwardFrame), s.mb_width,
                                 s.mb_height, s.macroblockInfo, s.macroblockDamage, vectorShift, s.TRB, s.TRD);
            break;
        default:
            break;
    }
}

}  // namespace m4v
