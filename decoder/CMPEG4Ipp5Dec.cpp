// The exported decoder object: life cycle, picture-size query and the
// decoding calls.
#include "CMPEG4Ipp5Dec.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "bitstream/BitReader.h"
#include "core/DecoderState.h"
#include "core/FrameStore.h"
#include "decoder/DecodingCalls.h"
#include "decoder/OutputStage.h"
#include "kit/Status.h"

using m4v::DecoderState;

namespace {

// A decoding state and the number of objects holding it (assignment shares
// it). The state comes first, so an object's pointer to its state is also a
// pointer to the holding.
struct Holding {
    DecoderState state;
    int32_t holders;
};
static_assert(std::is_standard_layout<Holding>::value, "the state's address is the holding's");

Holding* HoldingOf(DecoderState* state) { return reinterpret_cast<Holding*>(state); }

// A zeroed state with one holder, or null when memory ran out.
DecoderState* NewState() {
    Holding* holding = static_cast<Holding*>(std::calloc(1, sizeof(Holding)));
    if (!holding) return nullptr;
    holding->holders = 1;
    holding->state.headerStatus = m4v::kHeaderRefused;
    return &holding->state;
}

void ReleaseState(DecoderState*& state) {
    if (state && --HoldingOf(state)->holders == 0) {
        m4v::TearDown(*state);
        std::free(HoldingOf(state));
    }
    state = nullptr;
}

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
      inverseDctMode(0),
      state(NewState()) {}

CMPEG4Ipp5Dec::~CMPEG4Ipp5Dec() { ReleaseState(state); }

int CMPEG4Ipp5Dec::GetStateHolders() const { return state ? HoldingOf(state)->holders : 0; }

CMPEG4Ipp5Dec& CMPEG4Ipp5Dec::operator=(const CMPEG4Ipp5Dec& other) {
    if (this == &other) return *this;
    // Take the new holding before dropping the old one, so that two objects
    // already sharing one state never release it here.
    if (other.state) ++HoldingOf(other.state)->holders;
    ReleaseState(state);
    intraReferenceMode = other.intraReferenceMode;
    inverseDctMode = other.inverseDctMode;
    firstCallDone = other.firstCallDone;
    paddingMode = other.paddingMode;
    state = other.state;
    return *this;
}

int CMPEG4Ipp5Dec::GetRes(unsigned char* data, unsigned long length, unsigned short* width,
                          unsigned short* height) try {
    if (!data || !width || !height) return 0;
    int32_t w = 0;
    int32_t h = 0;
    if (m4v::ProbeSize(data, length, &w, &h) != m4v::kOk) return 0;
    *width = static_cast<unsigned short>(w);
    *height = static_cast<unsigned short>(h);
    return 1;
} catch (...) {
    return 0;
}

namespace {

// Reads the stream headers, sets the frame store up and decodes the VOP that
// follows them. 0 when the headers are refused.
int StartAndDecode(CMPEG4Ipp5Dec& d, const unsigned char* data, unsigned long length, m4v::VopOutcome* outcome) {
    if (!data || !d.state) return 0;
    const m4v::PaddingMode padding =
        d.paddingMode == M4VDEC_PADDING_VOP ? m4v::kPadFromVopEdge : m4v::kPadFromAlignedPicture;
    const uint8_t* rest = nullptr;
    const int32_t inverseDct =
        d.inverseDctMode <= m4v::kIdctLavc ? int32_t{d.inverseDctMode} : int32_t{m4v::kIdctAuto};
    if (m4v::StartStream(*d.state, data, length, d.intraReferenceMode, padding, inverseDct, &rest) != m4v::kOk)
        return 0;
    *outcome = m4v::DecodeVop(*d.state, rest, static_cast<size_t>(m4v::BitstreamEnd(d.state->bs) - rest));
    return 1;
}

}  // namespace

int CMPEG4Ipp5Dec::FirstDecoder(unsigned char* data, unsigned long length) try {
    m4v::VopOutcome outcome;
    return StartAndDecode(*this, data, length, &outcome);
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::GetFrame(unsigned char* data, unsigned long length) try {
    if (!data || !state) return 0;
    m4v::DecodeVop(*state, data, length);
    return 1;
} catch (...) {
    return 0;
}

int CMPEG4Ipp5Dec::QEL_Decoder(_COLOR_SPACE colorSpace, unsigned char* data, unsigned long length,
                               unsigned char* output, unsigned short* width, unsigned short* height,
                               unsigned char filterFlags) try {
    if (!state) return 0;
    m4v::VopOutcome outcome = m4v::VopOutcome::kNone;
    if (!firstCallDone) {
        if (StartAndDecode(*this, data, length, &outcome) < 1) return 0;
        firstCallDone = 1;
    } else {
        if (!data) return 0;
        outcome = m4v::DecodeVop(*state, data, length);
    }
    if (!state->frames.output || !width || !height) return 0;
    const bool writesPicture = colorSpace == COLOR_BGR24 || colorSpace == COLOR_BGR32 || colorSpace == COLOR_YUV420;
    if (writesPicture && !output) return 0;
    // The filter runs in place, so later pictures predict from its result:
    // only a picture this call decoded is filtered, never a repeated one (a
    // refused or missing VOP, an uncoded VOP repeating its reference).
    const bool decodedNow = outcome == m4v::VopOutcome::kDecoded && state->vop.vop_coded;
    const unsigned char filters = decodedNow ? filterFlags : (filterFlags & ~M4VDEC_FILTER_DEBLOCK);
    return m4v::OutputPicture(*state, colorSpace, output, width, height, filters);
} catch (...) {
    return 0;
}

void CMPEG4Ipp5Dec::SetIntraReferenceMode(unsigned char mode) { intraReferenceMode = mode; }

void CMPEG4Ipp5Dec::SetPaddingMode(unsigned char mode) { paddingMode = mode; }

void CMPEG4Ipp5Dec::SetInverseDct(unsigned char mode) { inverseDctMode = mode; }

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
