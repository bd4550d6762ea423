// The exported decoder object: life cycle, picture-size query and the
// decoding calls.
#include "CMPEG4Ipp5Dec.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "bitstream/BitReader.h"
#include "bitstream/Status.h"
#include "bitstream/VolHeader.h"
#include "bitstream/VopHeader.h"
#include "core/DecoderState.h"
#include "core/FrameStore.h"
#include "decoder/OutputStage.h"
#include "vop/VopDecoders.h"

using m4v::DecoderState;

namespace {

constexpr uint32_t kVisualObjectStartCode = 0xB5;
constexpr uint32_t kLastVideoObjectStartCode = 0x1F;
constexpr uint8_t kVopStartCode = 0xB6;

// The bit reader counts in 32 bits; a longer buffer is read up to that count.
uint32_t ClampLength(unsigned long length) {
    return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

void StartParsing(DecoderState& s, const unsigned char* data, unsigned long length) {
    m4v::ResetBitstream(s.bs, data, ClampLength(length));
}

// Walks the start codes of the stream headers down to the first VOL header
// (or short-header picture) and runs `parseVol` there. A VOL counts only right
// after a video_object_start_code, as in the stream hierarchy of ISO/IEC
// 14496-2. 0 when the VOL was accepted.
int ParseHeaders(DecoderState& s, int (*parseVol)(DecoderState&)) {
    bool visualObjectSeen = false;
    while (m4v::NextStartCode(s.bs)) {
        if ((m4v::PeekBits(s.bs, 24) & 0xFFFFFCu) == 0x000080u) return parseVol(s);
        const uint32_t value = m4v::GetBits(s.bs, 8);
        if (value == kVisualObjectStartCode && !visualObjectSeen) {
            visualObjectSeen = true;
            const int status = m4v::ParseVisualObject(s);
            if (status != m4v::kOk) return status;
        } else if (value <= kLastVideoObjectStartCode) {
            return parseVol(s);
        }
    }
    return m4v::kHeaderRefused;
}

void ReleaseState(DecoderState*& state) {
    if (state && --state->holders == 0) {
        m4v::TearDown(*state);
        std::free(state);
    }
    state = nullptr;
}

bool FrameStoreReady(const DecoderState& s) { return s.currentFrame.yPlane != nullptr; }

}  // namespace

int CMPEG4Ipp5Dec::Create(void** slot) try {
    if (!slot || *slot) return 0;
    CMPEG4Ipp5Dec* object = new (std::nothrow) CMPEG4Ipp5Dec;
    if (object && !object->state) {
        delete object;
        object = nullptr;
    }
    *slot = object;
    return 1;
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::Delete(void** slot) {
    if (!slot || !*slot) return 0;
    delete static_cast<CMPEG4Ipp5Dec*>(*slot);
    *slot = nullptr;
    return 1;
}

CMPEG4Ipp5Dec::CMPEG4Ipp5Dec()
    : intraReferenceMode(1),
      firstCallDone(0),
      paddingMode(M4VDEC_PADDING_ALIGNED),
      state(static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)))) {
    if (state) {
        state->holders = 1;
        state->headerStatus = m4v::kHeaderRefused;
    }
}

CMPEG4Ipp5Dec::~CMPEG4Ipp5Dec() { ReleaseState(state); }

CMPEG4Ipp5Dec& CMPEG4Ipp5Dec::operator=(const CMPEG4Ipp5Dec& other) {
    if (this == &other) return *this;
    // Take the new holding before dropping the old one, so that two objects
    // already sharing one state never release it here.
    if (other.state) ++other.state->holders;
    ReleaseState(state);
    intraReferenceMode = other.intraReferenceMode;
    firstCallDone = other.firstCallDone;
    paddingMode = other.paddingMode;
    state = other.state;
    return *this;
}

int CMPEG4Ipp5Dec::GetRes(unsigned char* data, unsigned long length, unsigned short* width,
                          unsigned short* height) try {
    if (!data || !width || !height) return 0;
    // A record of its own: the size parse writes the same header fields as
    // decoding, and a decoding object's geometry must stay in step with its
    // frame store.
    DecoderState sizeState{};
    StartParsing(sizeState, data, length);
    if (ParseHeaders(sizeState, m4v::ParseVolSize) != m4v::kOk) return 0;
    *width = static_cast<unsigned short>(sizeState.video_object_layer_width);
    *height = static_cast<unsigned short>(sizeState.video_object_layer_height);
    return 1;
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::FirstDecoder(unsigned char* data, unsigned long length) try {
    if (!data || !state) return 0;
    DecoderState& s = *state;
    // A refused header may already have overwritten geometry and tool fields;
    // an object that is decoding keeps its frame store, so it gets them back.
    const DecoderState before = s;
    StartParsing(s, data, length);
    s.userDataEncoder = 0;
    s.oldEncoderVersion = 0;
    s.intraReferenceMode = intraReferenceMode;
    s.paddingMode = paddingMode == M4VDEC_PADDING_VOP ? m4v::kPadFromVopEdge : m4v::kPadFromAlignedPicture;
    int status = ParseHeaders(s, m4v::ParseVolHeader);
    // A picture above the limit is refused before the old frame store goes.
    if (status == m4v::kOk) status = m4v::CheckPictureSize(s);
    if (status != m4v::kOk) {
        if (FrameStoreReady(before)) s = before;
        s.headerStatus = status == m4v::kPictureTooLarge ? m4v::kPictureTooLarge : m4v::kHeaderRefused;
        return 0;
    }

    m4v::TearDown(s);
    if (m4v::SetUp(s) != m4v::kOk) {
        // Nothing may decode into a half-built frame store.
        m4v::TearDown(s);
        s.headerStatus = m4v::kOutOfMemory;
        return 0;
    }
    s.headerStatus = m4v::kOk;

    const unsigned char* end = m4v::BitstreamEnd(s.bs);
    const unsigned char* rest = s.bs.cursor < end ? s.bs.cursor : end;
    GetFrame(const_cast<unsigned char*>(rest), static_cast<unsigned long>(end - rest));
    return 1;
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::GetFrame(unsigned char* data, unsigned long length) try {
    if (!data || !state) return 0;
    DecoderState& s = *state;
    StartParsing(s, data, length);
    if (!FrameStoreReady(s)) return 1;
    const int found = s.short_video_header ? m4v::NextShortHeaderPicture(s.bs) : m4v::FindStartCode(s.bs, kVopStartCode);
    s.concealedMacroblocks = 0;
    if (!found) return 1;
    if (m4v::ParseVopHeader(s) != m4v::kOk) {
        // The picture is lost whole: the host sees the last one again.
        s.concealedMacroblocks = s.mbCount;
        return 1;
    }
    m4v::DispatchVop(s);
    s.outputFrame = &s.currentFrame;
    return 1;
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::QEL_Decoder(_COLOR_SPACE colorSpace, unsigned char* data, unsigned long length,
                               unsigned char* output, unsigned short* width, unsigned short* height,
                               unsigned char filterFlags) try {
    if (!state) return 0;
    if (!firstCallDone) {
        if (FirstDecoder(data, length) < 1) return 0;
        firstCallDone = 1;
    } else if (GetFrame(data, length) < 1) {
        return 0;
    }
    if (!state->outputFrame || !width || !height) return 0;
    const bool writesPicture = colorSpace == COLOR_BGR24 || colorSpace == COLOR_BGR32 || colorSpace == COLOR_YUV420;
    if (writesPicture && !output) return 0;
    return m4v::OutputPicture(*state, colorSpace, output, width, height, filterFlags);
} catch (...) {
    return 0;
}

void CMPEG4Ipp5Dec::SetIntraReferenceMode(unsigned char mode) { intraReferenceMode = mode; }

void CMPEG4Ipp5Dec::SetPaddingMode(unsigned char mode) { paddingMode = mode; }

void CMPEG4Ipp5Dec::SetMaxPixels(unsigned long pixels) {
    if (state) state->maxPixels = pixels > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pixels);
}

int CMPEG4Ipp5Dec::GetHeaderStatus() const {
    if (!state) return M4VDEC_HEADERS_OUT_OF_MEMORY;
    switch (state->headerStatus) {
        case m4v::kOk:
            return M4VDEC_HEADERS_ACCEPTED;
        case m4v::kPictureTooLarge:
            return M4VDEC_HEADERS_TOO_LARGE;
        case m4v::kOutOfMemory:
            return M4VDEC_HEADERS_OUT_OF_MEMORY;
        default:
            return M4VDEC_HEADERS_REFUSED;
    }
}

int CMPEG4Ipp5Dec::GetConcealedMacroblocks() const { return state ? state->concealedMacroblocks : 0; }
