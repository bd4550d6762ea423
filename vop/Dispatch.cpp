// VOP dispatch: the loop of each VOP coding type between the reference
// rotation before it and the padding after it.
#include <utility>

#include "kit/Status.h"
#include "core/References.h"
#include "vop/DamageRepair.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

// A VOP loop between its damage map and the concealment of what it lost.
int DecodeAndRepair(DecoderState& s, int (*decode)(DecoderState&), bool previousAnchor) {
    // Must run before the loop: it copies the motion records that decoding overwrites and that
    // concealment reads afterwards.
    StartDamageMap(s);
    const int status = decode(s);
    // Runs whatever the loop returned, since a failed loop leaves the most to conceal. The caller
    // still gets the loop's own status, so a concealed VOP can report an error.
    RepairDamage(s, previousAnchor);
    return status;
}

void FinishDecodedAnchor(DecoderState& s, int64_t t) {
    FinishAnchor(s, t);
    // Counted only after the loop and its repair, failed VOPs included: while the first anchor
    // decodes, the count is still 0 and the walk's look back finds no reference to compare with.
    ++s.frames.anchorsDecoded;
}

int DecodeIntra(DecoderState& s, int64_t t) {
    // False for the first I-VOP (count 0), whose lost macroblocks are then interpolated; true from
    // the second anchor on.
    const bool previousAnchor = s.frames.anchorsDecoded > 0;
    RotateBeforeIntra(s);
    if (!s.vop.vop_coded) return kOk;
    if (s.vol.sprite_enable == kSpriteStatic) {
        // The I-VOP of a static-sprite VOL is the sprite.
        std::swap(s.frames.sprite, s.frames.current);
        const int status = DecodeAndRepair(s, DecodeIntraVop, false);
        // Undoes the swap whatever the status, or the sprite and the current picture would stay
        // exchanged. This path leaves anchorsDecoded alone.
        std::swap(s.frames.sprite, s.frames.current);
        FinishSprite(s, t);
        return status;
    }
    KeepHeldPicture(s);
    const int status = DecodeAndRepair(s, DecodeIntraVop, previousAnchor);
    FinishDecodedAnchor(s, t);
    return status;
}

int DecodePredicted(DecoderState& s, int64_t t) {
    RotateBeforePredicted(s);
    if (!s.vop.vop_coded) return kOk;
    KeepHeldPicture(s);
    const int status = DecodeAndRepair(s, DecodePredictedVop, true);
    FinishDecodedAnchor(s, t);
    return status;
}

int DecodeBidirectional(DecoderState& s, int64_t t) {
    RotateBeforeBidirectional(s, t);
    if (!s.vop.vop_coded) return kOk;
    SetTemporalDistances(s, t);
    KeepHeldPicture(s);
    // A B-VOP is no anchor, so it is not counted as one.
    return DecodeAndRepair(s, DecodeBidirectionalVop, true);
}

int DecodeSprite(DecoderState& s, int64_t t) {
    if (s.vol.sprite_enable == kSpriteGmc) {
        RotateBeforeGmc(s);
        if (!s.vop.vop_coded) return kOk;
        KeepHeldPicture(s);
        const int status = DecodeAndRepair(s, DecodeSpriteVop, true);
        FinishDecodedAnchor(s, t);
        return status;
    }
    if (!s.vop.vop_coded) return kOk;
    KeepHeldPicture(s);
    // Called without a damage map or repair, so concealedMacroblocks stays at the 0 DispatchVop
    // set.
    return DecodeSpriteVop(s);
}

}  // namespace

int DispatchVop(DecoderState& s) {
    const int64_t t = VopTimeStamp(s);
    int status = kOk;
    // Needed for the paths that never reach StartDamageMap, which would otherwise keep the count
    // of an earlier VOP.
    s.concealedMacroblocks = 0;
    // Only an uncoded VOP can be taken as repeated; it then skips rotation and copy alike.
    if (s.vop.vop_coded || !IsRepeatedVop(s, t)) {
        // Without both, P-, B- and GMC S-VOPs are passed over with status kOk.
        const bool twoReferences = HasPicture(s.frames.forward) && HasPicture(s.frames.backward);
        switch (s.vop.vop_coding_type) {
            case kVopI:
                status = DecodeIntra(s, t);
                break;
            case kVopP:
                // A static-sprite VOL has no reference frames to predict from.
                if (twoReferences) status = DecodePredicted(s, t);
                break;
            case kVopB:
                if (twoReferences) status = DecodeBidirectional(s, t);
                break;
            case kVopS:
                if (s.vol.sprite_enable != kSpriteGmc || twoReferences) status = DecodeSprite(s, t);
                break;
            default:
                break;
        }
        // Comes after the switch because an uncoded VOP's handler may still rotate the references
        // before returning.
        if (!s.vop.vop_coded) CopyReference(s);
    }
    FinishVop(s, t);
    return status;
}

}  // namespace m4v
