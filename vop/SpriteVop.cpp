// S-VOPs: static sprites warped as a whole, and GMC VOPs decoded by the
// P-VOP macroblock loops with global-motion macroblocks.
#include "kit/Status.h"
#include "core/FrameStore.h"
#include "kit/Warp.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

// Builds a picture from a sprite or by global motion compensation. DecodeSpriteVop checks the
// buffers and sets up s.warp, which must happen before any warping. A static sprite is then warped
// here in one pass, with no macroblock loop, while other pictures go to the shared predicted-VOP
// loops with gmc set. The brightness change touches luma only and works in place on the warped
// output, so it has to follow WarpLuma.
int DecodeStaticSprite(DecoderState& s) {
    const FrameBuffer& sprite = s.frames.sprite;
    FrameBuffer& cur = s.frames.current;
    const int w = s.vol.video_object_layer_width;
    const int h = s.vol.video_object_layer_height;
    WarpLuma(sprite.yOrigin, sprite.yStride, cur.yOrigin, cur.yStride, WarpRect{0, 0, w, h}, &s.warp);
    if (s.vol.sprite_brightness_change == 1) {
        ApplyBrightnessChange(cur.yOrigin, cur.yStride, w, h, s.vop.brightness_change_factor);
    }
    WarpChroma(sprite.uOrigin, sprite.uStride, sprite.vOrigin, sprite.vStride, cur.uOrigin, cur.uStride, cur.vOrigin,
               cur.vStride, WarpRect{0, 0, w >> 1, h >> 1}, &s.warp);
    return kOk;
}

}  // namespace

int DecodeSpriteVop(DecoderState& s) {
    if (s.frames.current.yOrigin == nullptr) return kStreamError;
    const int w = s.vol.video_object_layer_width;
    const int h = s.vol.video_object_layer_height;
    const bool staticSprite = s.vol.sprite_enable == kSpriteStatic;
    if (staticSprite && s.frames.sprite.yOrigin == nullptr) return kStreamError;
    const WarpRect vopRect{0, 0, w, h};
    // GMC reads its reference as far as the reference was padded from.
    const PaddedSize padded = PaddedReferenceSize(s);
    // A static sprite may be larger than the picture and have its own origin, so its rectangle
    // comes from the sprite's coordinates and size.
    const WarpRect referenceRect = staticSprite ? WarpRect{s.vol.sprite_left_coordinate, s.vol.sprite_top_coordinate,
                                                           s.vol.sprite_width, s.vol.sprite_height}
                                                : WarpRect{0, 0, padded.width, padded.height};
    // A static sprite has no macroblock vectors, so a fixed 1 stands in for the forward fcode.
    InitWarp(&s.warp, s.vop.du, s.vop.dv, s.vol.no_of_sprite_warping_points, s.vol.sprite_enable,
             s.vol.sprite_warping_accuracy, s.vop.vop_rounding_type, s.vol.quarter_sample,
             staticSprite ? 1 : s.vop.vop_fcode_forward, referenceRect, vopRect);
    if (staticSprite) return DecodeStaticSprite(s);

    // These buffers serve only the macroblock loops, so a static sprite decodes without them.
    if (s.mb.info == nullptr || s.scratch.residual == nullptr || s.frames.forward.yOrigin == nullptr ||
        s.mb.predictionSlots == nullptr) {
        return kStreamError;
    }
    // Partitioned streams branch off first and need partition records; the field vector check
    // below applies only to the combined layout.
    if (s.vol.data_partitioned) {
        return s.mb.partitionRecords != nullptr ? DecodePartitionedPredictedVop(s, true) : kStreamError;
    }
    if (s.vol.interlaced && s.mb.fieldVectors == nullptr) return kStreamError;
    return DecodeCombinedPredictedVop(s, true);
}

}  // namespace m4v
