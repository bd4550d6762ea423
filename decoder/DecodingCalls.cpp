// The decoding calls of the host protocol.
#include "decoder/DecodingCalls.h"

#include "bitstream/BitReader.h"
#include "bitstream/VolHeader.h"
#include "bitstream/VopHeader.h"
#include "core/FrameStore.h"
#include "kit/Status.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

constexpr uint32_t kVisualObjectStartCode = 0xB5;
constexpr uint32_t kLastVideoObjectStartCode = 0x1F;
constexpr uint8_t kVopStartCode = 0xB6;

// The bit reader counts in 32 bits; a longer buffer is read up to that count.
uint32_t ClampLength(size_t length) { return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length); }

void StartParsing(DecoderState& s, const uint8_t* data, size_t length) {
    ResetBitstream(s.bs, data, ClampLength(length));
}

// Walks the start codes of the stream headers down to the first VOL header
// (or short-header picture) and runs `parseVol` there. A VOL counts only right
// after a video_object_start_code, as in the stream hierarchy of ISO/IEC
// 14496-2. 0 when the VOL was accepted.
using VolParser = int (*)(Bitstream&, VisualObjectHeader&, VolHeader&, ShortHeader&);

int ParseHeaders(DecoderState& s, VolParser parseVol) {
    bool visualObjectSeen = false;
    while (NextStartCode(s.bs)) {
        if ((PeekBits(s.bs, 24) & 0xFFFFFCu) == 0x000080u) return parseVol(s.bs, s.vo, s.vol, s.shortHeader);
        const uint32_t value = GetBits(s.bs, 8);
        if (value == kVisualObjectStartCode && !visualObjectSeen) {
            visualObjectSeen = true;
            const int status = ParseVisualObject(s.bs, s.vo);
            if (status != kOk) return status;
        } else if (value <= kLastVideoObjectStartCode) {
            return parseVol(s.bs, s.vo, s.vol, s.shortHeader);
        }
    }
    return kHeaderRefused;
}

bool FrameStoreReady(const DecoderState& s) { return s.frames.current.yPlane != nullptr; }

}  // namespace

int StartStream(DecoderState& s, const uint8_t* data, size_t length, int32_t intraReferenceMode,
                PaddingMode padding, int32_t inverseDctChoice, const uint8_t** rest) {
    // A refused header may already have overwritten geometry and tool fields;
    // an object that is decoding keeps its frame store, so it gets them back.
    const DecoderState before = s;
    StartParsing(s, data, length);
    s.vol.encoder.userDataEncoder = 0;
    s.vol.encoder.oldEncoderVersion = 0;
    s.intraReferenceMode = intraReferenceMode;
    s.paddingMode = padding;
    s.vol.encoder.inverseDctChoice = inverseDctChoice;
    int status = ParseHeaders(s, ParseVolHeader);
    // A picture above the limit is refused before the old frame store goes.
    if (status == kOk) status = CheckPictureSize(s);
    if (status != kOk) {
        if (FrameStoreReady(before)) s = before;
        s.headerStatus = status == kPictureTooLarge ? kPictureTooLarge : kHeaderRefused;
        return s.headerStatus;
    }

    TearDown(s);
    if (SetUp(s) != kOk) {
        // Nothing may decode into a half-built frame store.
        TearDown(s);
        s.headerStatus = kOutOfMemory;
        return kOutOfMemory;
    }
    s.headerStatus = kOk;
    const uint8_t* end = BitstreamEnd(s.bs);
    *rest = s.bs.cursor < end ? s.bs.cursor : end;
    return kOk;
}

VopOutcome DecodeVop(DecoderState& s, const uint8_t* data, size_t length) {
    StartParsing(s, data, length);
    if (!FrameStoreReady(s)) return VopOutcome::kNone;
    const int found = s.vol.short_video_header ? NextShortHeaderPicture(s.bs) : FindStartCode(s.bs, kVopStartCode);
    s.concealedMacroblocks = 0;
    if (!found) return VopOutcome::kNone;
    int status = ParseVopHeader(s.bs, s.vol, s.vop, s.shortHeader);
    // Past start codes damage made, the unit's VOP (a frame of a container
    // carries the headers in front of its I-VOP).
    while (status == kNotAPicture && FindStartCode(s.bs, kVopStartCode))
        status = ParseVopHeader(s.bs, s.vol, s.vop, s.shortHeader);
    if (status == kNotAPicture) return VopOutcome::kNone;
    if (status != kOk) {
        // The picture is lost whole: the host sees the last one again.
        s.concealedMacroblocks = s.mb.count;
        return VopOutcome::kRefused;
    }
    DispatchVop(s);
    s.frames.output = &s.frames.current;
    return VopOutcome::kDecoded;
}

int ProbeSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height) {
    // A record of its own: the size parse writes the same header fields as
    // decoding, and a decoding object's geometry must stay in step with its
    // frame store.
    DecoderState sizeState{};
    StartParsing(sizeState, data, length);
    const int status = ParseHeaders(sizeState, ParseVolSize);
    if (status != kOk) return status;
    *width = sizeState.vol.video_object_layer_width;
    *height = sizeState.vol.video_object_layer_height;
    return kOk;
}

}  // namespace m4v
