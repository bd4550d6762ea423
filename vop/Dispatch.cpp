// VOP dispatch: the loop of each VOP coding type between the reference
// rotation before it and the padding after it.
#include <utility>

#include "kit/Status.h"
#include "core/References.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

int DecodeIntra(DecoderState& s, int64_t t) {
    RotateBeforeIntra(s);
    if (!s.vop_coded) return kOk;
    if (s.sprite_enable == kSpriteStatic) {
        // The I-VOP of a static-sprite VOL is the sprite.
        std::swap(s.spriteFrame, s.currentFrame);
        const int status = DecodeIntraVop(s);
        std::swap(s.spriteFrame, s.currentFrame);
        FinishSprite(s, t);
        return status;
    }
    KeepHeldPicture(s);
    const int status = DecodeIntraVop(s);
    FinishAnchor(s, t);
    return status;
}

int DecodePredicted(DecoderState& s, int64_t t) {
    RotateBeforePredicted(s);
    if (!s.vop_coded) return kOk;
    KeepHeldPicture(s);
    const int status = DecodePredictedVop(s);
    FinishAnchor(s, t);
    return status;
}

int DecodeBidirectional(DecoderState& s, int64_t t) {
    RotateBeforeBidirectional(s, t);
    if (!s.vop_coded) return kOk;
    SetTemporalDistances(s, t);
    KeepHeldPicture(s);
    return DecodeBidirectionalVop(s);
}

int DecodeSprite(DecoderState& s, int64_t t) {
    if (s.sprite_enable == kSpriteGmc) {
        RotateBeforeGmc(s);
        if (!s.vop_coded) return kOk;
        KeepHeldPicture(s);
        const int status = DecodeSpriteVop(s);
        FinishAnchor(s, t);
        return status;
    }
    if (!s.vop_coded) return kOk;
    KeepHeldPicture(s);
    return DecodeSpriteVop(s);
}

}  // namespace

int DispatchVop(DecoderState& s) {
    const int64_t t = VopTimeStamp(s);
    int status = kOk;
    if (s.vop_coded || !IsRepeatedVop(s, t)) {
        const bool twoReferences = HasPicture(s.forwardFrame) && HasPicture(s.backwardFrame);
        switch (s.vop_coding_type) {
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
                if (s.sprite_enable != kSpriteGmc || twoReferences) status = DecodeSprite(s, t);
                break;
            default:
                break;
        }
        if (!s.vop_coded) CopyReference(s);
    }
    FinishVop(s, t);
    return status;
}

}  // namespace m4v
