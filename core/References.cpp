// Reference frames and time stamps of the VOP sequence.
#include "core/References.h"

#include <utility>

#include "core/FrameStore.h"
#include "kit/Borders.h"
#include "kit/Memory.h"

namespace m4v {

namespace {

// Short-header pictures count 1001 ticks of a 30000 Hz clock per temporal
// reference step; the 8-bit reference wraps after 256 steps.
constexpr int64_t kShortHeaderTicksPerPicture = 1001;
constexpr int64_t kShortHeaderWrap = 256 * kShortHeaderTicksPerPicture;

void RecordAnchorTime(DecoderState& s, int64_t t) {
    s.frames.previousAnchorTime = s.frames.lastAnchorTime;
    s.frames.lastAnchorTime = t;
}

// The held future anchor becomes the forward reference of the next anchor.
bool ReleaseHeldAnchor(DecoderState& s) {
    if (!s.frames.backwardHeld) return false;
    std::swap(s.frames.forward, s.frames.backward);
    s.frames.backwardHeld = 0;
    return true;
}

}  // namespace

bool HasPicture(const FrameBuffer& frame) { return frame.yPlane != nullptr; }

int64_t VopTimeStamp(DecoderState& s) {
    if (s.vol.short_video_header) {
        int64_t t = s.frames.timeBase + s.shortHeader.temporal_reference * kShortHeaderTicksPerPicture;
        if (s.frames.current.time > t) {
            s.frames.timeBase += kShortHeaderWrap;
            t += kShortHeaderWrap;
        }
        return t;
    }
    const int64_t seconds = static_cast<int64_t>(s.vop.moduloTimeBaseCount) * s.vol.vop_time_increment_resolution;
    if (s.vop.vop_coding_type == kVopB) return s.frames.bTimeBase + seconds + s.vop.vop_time_increment;
    // B-VOPs count their seconds from the time base the latest anchor started
    // from, not from the one that anchor's modulo_time_base moved on to.
    const int64_t t = s.frames.timeBase + seconds + s.vop.vop_time_increment;
    if (s.frames.timeBase > s.frames.bTimeBase) s.frames.bTimeBase = s.frames.timeBase;
    s.frames.timeBase += seconds;
    return t;
}

bool IsRepeatedVop(const DecoderState& s, int64_t t) {
    return s.frames.current.time == t || s.frames.forward.time == t || s.frames.backward.time == t;
}

void RotateBeforeIntra(DecoderState& s) {
    if (s.vol.sprite_enable != kSpriteStatic && !ReleaseHeldAnchor(s)) {
        // B-VOPs after this I-VOP in decoding order are shown before it and
        // predict from the anchor decoded before it, so that anchor moves to
        // the forward reference instead of being overwritten.
        std::swap(s.frames.forward, s.frames.current);
    }
    s.frames.backwardHeld = 0;
}

void RotateBeforePredicted(DecoderState& s) {
    if (!ReleaseHeldAnchor(s)) {
        // Mode 1 keeps predicting consecutive P-VOPs from the last I-VOP;
        // any other mode predicts each from the picture decoded before it.
        if (s.intraReferenceMode != 1 || s.frames.current.codingType == kVopI)
            std::swap(s.frames.forward, s.frames.current);
    }
}

void RotateBeforeBidirectional(DecoderState& s, int64_t t) {
    if (!s.frames.backwardHeld) {
        std::swap(s.frames.backward, s.frames.current);
        s.frames.backwardHeld = 1;
    }
    if (s.frames.directModePeriod == 0) s.frames.directModePeriod = static_cast<int32_t>(t - s.frames.forward.time);
}

void RotateBeforeGmc(DecoderState& s) {
    if (!ReleaseHeldAnchor(s)) std::swap(s.frames.forward, s.frames.current);
}

void SetTemporalDistances(DecoderState& s, int64_t t) {
    s.frames.TRB = static_cast<int32_t>(t - s.frames.previousAnchorTime);
    s.frames.TRD = static_cast<int32_t>(s.frames.lastAnchorTime - s.frames.previousAnchorTime);
    if (s.frames.TRB <= 0) s.frames.TRB = 1;
    if (s.frames.TRD <= 0) s.frames.TRD = 2;
    if (s.frames.TRD <= s.frames.TRB) {
        s.frames.TRB = 1;
        s.frames.TRD = 2;
    }
}

void FinishAnchor(DecoderState& s, int64_t t) {
    PadAndExpandReference(s);
    RecordAnchorTime(s, t);
}

void FinishSprite(DecoderState& s, int64_t t) {
    FrameBuffer& sprite = s.frames.sprite;
    ExpandBorders(sprite.yPlane, sprite.yStride, s.vol.sprite_width, s.vol.sprite_height, kLumaBorder);
    ExpandBorders(sprite.uPlane, sprite.uStride, s.vol.sprite_width / 2, s.vol.sprite_height / 2, kChromaBorder);
    ExpandBorders(sprite.vPlane, sprite.vStride, s.vol.sprite_width / 2, s.vol.sprite_height / 2, kChromaBorder);
    RecordAnchorTime(s, t);
}

void FinishVop(DecoderState& s, int64_t t) {
    s.frames.current.time = t;
    s.frames.current.codingType = s.vop.vop_coding_type;
}

void KeepHeldPicture(DecoderState& s) {
    if (s.frames.heldPicture && s.frames.current.yPlane == s.frames.heldPicture && HasPicture(s.frames.spare))
        std::swap(s.frames.current, s.frames.spare);
}

void CopyReference(DecoderState& s) {
    const FrameBuffer& src = s.frames.forward;
    if (!HasPicture(src) || !HasPicture(s.frames.current)) return;
    KeepHeldPicture(s);
    FrameBuffer& dst = s.frames.current;
    CopyBytes(src.yPlane, dst.yPlane, src.yStride * (s.mb.height + 2) * 16);
    CopyBytes(src.uPlane, dst.uPlane, src.uStride * (s.mb.height + 2) * 8);
    CopyBytes(src.vPlane, dst.vPlane, src.vStride * (s.mb.height + 2) * 8);
}

void PadAndExpandReference(DecoderState& s) {
    FrameBuffer& f = s.frames.current;
    if (!HasPicture(f)) return;
    const int volWidth = s.vol.video_object_layer_width;
    const PaddedSize padded = PaddedReferenceSize(s);
    int w = padded.width, h = padded.height;
    // A chroma sample belongs to the VOP when any of its four luminance
    // samples does: an odd width or height keeps its last chroma column or
    // row, half covered by the picture, and pads from it.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;

    // Old versions of that encoder predicted from a picture whose first
    // column and row past the coded size were black; reproduce that edge.
    if (FillsOldEncoderEdge(s)) {
        cw = w / 2;
        ch = h / 2;
        if (w % 16) {
            for (int y = 0; y < h; ++y) f.yOrigin[y * f.yStride + w] = 0;
            for (int y = 0; y < ch; ++y) {
                f.uOrigin[y * f.uStride + cw] = 0;
                f.vOrigin[y * f.vStride + cw] = 0;
            }
            ++w;
            ++cw;
        }
        if (h % 16) {
            FillBytes(0, f.yOrigin + h * f.yStride, volWidth);
            FillBytes(0, f.uOrigin + ch * f.uStride, volWidth / 2);
            FillBytes(0, f.vOrigin + ch * f.vStride, volWidth / 2);
            ++h;
            ++ch;
        }
    }
    ExpandBorders(f.yPlane, f.yStride, w, h, kLumaBorder);
    ExpandBorders(f.uPlane, f.uStride, cw, ch, kChromaBorder);
    ExpandBorders(f.vPlane, f.vStride, cw, ch, kChromaBorder);
}

}  // namespace m4v
