// Concealment after a damaged VOP.
#include "vop/DamageRepair.h"

#include "kit/Memory.h"
#include "kit/Status.h"
#include "motion/Concealment.h"

namespace m4v {

void StartDamageMap(DecoderState& s) {
    s.concealedMacroblocks = 0;
    s.mb.damageWritten = 0;
    s.mb.decodedRun = 0;
}

void RepairDamage(DecoderState& s, int status, bool previousAnchor) {
    if (!s.mb.damage) return;
    if (!s.mb.damageWritten) {
        // No mark: the walk passed every macroblock, unless the loop stopped
        // before the first.
        if (status == kOk) return;
        FillBytes(kMacroblockMissing, s.mb.damage, s.mb.count);
    } else if (status == kOk) {
        // The walk's last run reached the end of the VOP.
        FillBytes(kMacroblockDecoded, s.mb.damage + s.mb.decodedRun, s.mb.count - s.mb.decodedRun);
    }
    const int damaged = CountDamagedMacroblocks(s.mb.damage, s.mb.count);
    s.concealedMacroblocks = damaged;
    if (damaged == 0) return;
    const PicturePlanes picture = PlanesOf(s.frames.current);
    const int vectorShift = s.vol.quarter_sample ? 2 : 1;
    switch (s.vop.vop_coding_type) {
        case kVopI: {
            const ReferencePlanes previous = ReferenceOf(s.frames.forward);
            ConcealIntra(picture, previousAnchor && previous.plane[0] ? &previous : nullptr, s.mb.width, s.mb.height,
                         s.mb.damage);
            break;
        }
        case kVopP:
        case kVopS:
            ConcealPredicted(picture, ReferenceOf(s.frames.forward), s.mb.width, s.mb.height, s.mb.info, s.mb.damage,
                             vectorShift);
            break;
        case kVopB:
            ConcealBidirectional(picture, ReferenceOf(s.frames.forward), ReferenceOf(s.frames.backward), s.mb.width,
                                 s.mb.height, s.mb.info, s.mb.damage, vectorShift, s.frames.TRB, s.frames.TRD);
            break;
        default:
            break;
    }
}

}  // namespace m4v
