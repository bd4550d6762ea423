// The C interface: a context around the exported class's object, the
// display-order stage and the picture record. Decoding itself is the class's:
// the same calls on the same state.
#include "m4vdec.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "CMPEG4Ipp5Dec.h"
#include "bitstream/BitReader.h"
#include "core/DecoderState.h"
#include "decoder/DecodingCalls.h"
#include "decoder/OutputStage.h"
#include "kit/Status.h"

namespace {

// What a picture record says beside its planes, taken when the VOP decoded:
// a later uncoded VOP may relabel the frame that holds it.
struct PictureFacts {
    const uint8_t* plane;  // the frame's luminance allocation
    int32_t codingType;
    int64_t time;
    int concealed;
};

}  // namespace

struct M4vdecContext {
    CMPEG4Ipp5Dec decoder;
    M4vdecSettings settings;
    // Display order: the anchor not yet returned (plane null when none).
    PictureFacts held{};
};

namespace {

using m4v::DecoderState;
using m4v::FrameBuffer;

// Short-header times count 1001 ticks of this clock per picture.
constexpr int kShortHeaderTimeResolution = 30000;

int CheckSettings(const M4vdecSettings& s) {
    if (s.reference_mode != M4VDEC_REFERENCE_STANDARD && s.reference_mode != M4VDEC_REFERENCE_INTRA)
        return M4VDEC_ERR_SETTING;
    if (s.filters & ~static_cast<unsigned>(M4VDEC_FILTER_DEBLOCK | M4VDEC_FILTER_DEINTERLACE))
        return M4VDEC_ERR_SETTING;
    if (s.output_order != M4VDEC_ORDER_DISPLAY && s.output_order != M4VDEC_ORDER_DECODE) return M4VDEC_ERR_SETTING;
    if (s.padding != M4VDEC_PADDING_ALIGNED && s.padding != M4VDEC_PADDING_VOP) return M4VDEC_ERR_SETTING;
    if (s.idct < M4VDEC_IDCT_AUTO || s.idct > M4VDEC_IDCT_LAVC) return M4VDEC_ERR_SETTING;
    for (uint32_t r : s.reserved)
        if (r != 0) return M4VDEC_ERR_SETTING;
    return 0;
}

// The frame whose luminance allocation is `plane`, wherever the references
// have rotated it to.
const FrameBuffer* FindFrame(const DecoderState& s, const uint8_t* plane) {
    for (const FrameBuffer* f : {&s.frames.current, &s.frames.forward, &s.frames.backward, &s.frames.spare})
        if (f->yPlane == plane) return f;
    return nullptr;
}

int FillPicture(M4vdecContext& ctx, const PictureFacts& facts, M4vdecPicture* pic) {
    DecoderState& s = *ctx.decoder.state;
    const FrameBuffer* frame = FindFrame(s, facts.plane);
    if (!frame) return M4VDEC_ERR_INTERNAL;
    static const char kTypes[] = {'I', 'P', 'B', 'S'};
    pic->data[0] = (ctx.settings.filters & M4VDEC_FILTER_DEINTERLACE) ? m4v::DeinterlacedLuma(s, *frame)
                                                                      : frame->yOrigin;
    pic->data[1] = frame->uOrigin;
    pic->data[2] = frame->vOrigin;
    pic->stride[0] = frame->yStride;
    pic->stride[1] = frame->uStride;
    pic->stride[2] = frame->vStride;
    pic->width = s.vol.video_object_layer_width;
    pic->height = s.vol.video_object_layer_height;
    pic->type = kTypes[facts.codingType & 3];
    pic->time = facts.time;
    pic->time_resolution = s.vol.short_video_header ? kShortHeaderTimeResolution : s.vol.vop_time_increment_resolution;
    pic->concealed_macroblocks = facts.concealed;
    return 1;
}

// Whether the VOP just dispatched made a picture to show: a coded VOP that
// the VOL can decode. The I-VOP of a static-sprite VOL is the sprite, not a
// picture of the sequence, and such a VOL has no references for P or B.
bool MadePicture(const DecoderState& s) {
    if (!s.vop.vop_coded) return false;
    if (s.vol.sprite_enable == m4v::kSpriteStatic) return s.vop.vop_coding_type == m4v::kVopS;
    return true;
}

int Decode(M4vdecContext& ctx, const uint8_t* data, size_t size, M4vdecPicture* pic) {
    CMPEG4Ipp5Dec& decoder = ctx.decoder;
    DecoderState& s = *decoder.state;
    m4v::VopOutcome outcome;
    if (!decoder.firstCallDone) {
        const m4v::PaddingMode padding =
            ctx.settings.padding == M4VDEC_PADDING_VOP ? m4v::kPadFromVopEdge : m4v::kPadFromAlignedPicture;
        const uint8_t* rest = nullptr;
        const int status = m4v::StartStream(s, data, size, decoder.intraReferenceMode, padding, ctx.settings.idct, &rest);
        if (status == m4v::kOutOfMemory) return M4VDEC_ERR_MEMORY;
        if (status == m4v::kPictureTooLarge) return M4VDEC_ERR_PICTURE_SIZE;
        if (status != m4v::kOk) return M4VDEC_ERR_HEADERS;
        decoder.firstCallDone = 1;
        outcome = m4v::DecodeVop(s, rest, static_cast<size_t>(m4v::BitstreamEnd(s.bs) - rest));
    } else {
        outcome = m4v::DecodeVop(s, data, size);
    }
    if (outcome == m4v::VopOutcome::kRefused) return M4VDEC_ERR_PICTURE;
    if (outcome == m4v::VopOutcome::kNone) return 0;
    // The class deblocks each picture it decoded in place as it returns it, so
    // later pictures predict from it; the same schedule gives the same pictures.
    if ((ctx.settings.filters & M4VDEC_FILTER_DEBLOCK) && s.vop.vop_coded) m4v::DeblockPicture(s, s.frames.current);
    if (!MadePicture(s)) return 0;

    const PictureFacts decoded{s.frames.current.yPlane, s.vop.vop_coding_type, s.frames.current.time,
                               decoder.GetConcealedMacroblocks()};
    if (ctx.settings.output_order == M4VDEC_ORDER_DECODE || s.vop.vop_coding_type == m4v::kVopB)
        return FillPicture(ctx, decoded, pic);
    // An anchor: show the one held before it, hold this one.
    const PictureFacts previous = ctx.held;
    ctx.held = decoded;
    s.frames.heldPicture = decoded.plane;
    return previous.plane ? FillPicture(ctx, previous, pic) : 0;
}

}  // namespace

extern "C" {

unsigned m4vdec_version(void) {
    return (M4VDEC_VERSION_MAJOR << 16) | (M4VDEC_VERSION_MINOR << 8) | M4VDEC_VERSION_PATCH;
}

void m4vdec_default_settings(M4vdecSettings* s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    s->reference_mode = M4VDEC_REFERENCE_STANDARD;
    s->filters = 0;
    s->output_order = M4VDEC_ORDER_DISPLAY;
    s->padding = M4VDEC_PADDING_ALIGNED;
    s->idct = M4VDEC_IDCT_AUTO;
    s->max_pixels = 0;
}

int m4vdec_open(M4vdecContext** ctx, const M4vdecSettings* s) try {
    if (!ctx) return M4VDEC_ERR_ARGUMENT;
    *ctx = nullptr;
    M4vdecSettings settings;
    m4vdec_default_settings(&settings);
    if (s) settings = *s;
    const int status = CheckSettings(settings);
    if (status != 0) return status;
    M4vdecContext* context = new (std::nothrow) M4vdecContext;
    if (!context) return M4VDEC_ERR_MEMORY;
    if (!context->decoder.state) {
        delete context;
        return M4VDEC_ERR_MEMORY;
    }
    context->settings = settings;
    context->decoder.SetIntraReferenceMode(settings.reference_mode == M4VDEC_REFERENCE_INTRA ? 1 : 0);
    context->decoder.SetPaddingMode(static_cast<unsigned char>(settings.padding));
    context->decoder.SetMaxPixels(settings.max_pixels);
    context->decoder.state->frames.spareWanted = settings.output_order == M4VDEC_ORDER_DISPLAY;
    *ctx = context;
    return 0;
} catch (...) {
    return M4VDEC_ERR_INTERNAL;
}

int m4vdec_decode(M4vdecContext* ctx, const uint8_t* data, size_t size, M4vdecPicture* pic) try {
    if (!ctx || !data || !pic) return M4VDEC_ERR_ARGUMENT;
    std::memset(pic, 0, sizeof *pic);
    return Decode(*ctx, data, size, pic);
} catch (...) {
    return M4VDEC_ERR_INTERNAL;
}

int m4vdec_flush(M4vdecContext* ctx, M4vdecPicture* pic) try {
    if (!ctx || !pic) return M4VDEC_ERR_ARGUMENT;
    std::memset(pic, 0, sizeof *pic);
    const PictureFacts previous = ctx->held;
    ctx->held = PictureFacts{};
    // Shown now, the picture may be decoded over from the next call on.
    ctx->decoder.state->frames.heldPicture = nullptr;
    return previous.plane ? FillPicture(*ctx, previous, pic) : 0;
} catch (...) {
    return M4VDEC_ERR_INTERNAL;
}

void m4vdec_close(M4vdecContext** ctx) {
    if (!ctx) return;
    delete *ctx;
    *ctx = nullptr;
}

const char* m4vdec_strerror(int status) {
    switch (status) {
        case 0:
            return "success";
        case 1:
            return "a picture";
        case M4VDEC_ERR_ARGUMENT:
            return "bad argument (a null pointer)";
        case M4VDEC_ERR_SETTING:
            return "a settings field holds an unknown value";
        case M4VDEC_ERR_UNSUPPORTED:
            return "a setting this build of m4vdec does not offer";
        case M4VDEC_ERR_MEMORY:
            return "out of memory";
        case M4VDEC_ERR_HEADERS:
            return "no acceptable stream headers (VOL or short-header picture) in the first access unit";
        case M4VDEC_ERR_PICTURE_SIZE:
            return "the picture is larger than the max_pixels setting allows";
        case M4VDEC_ERR_PICTURE:
            return "a VOP or picture header the decoder refuses";
        case M4VDEC_ERR_INTERNAL:
            return "an unexpected failure inside the decoder";
        default:
            return status > 0 ? "no error" : "unknown error";
    }
}

int m4vdec_probe(const uint8_t* data, size_t size, int* width, int* height) try {
    if (!data) return M4VDEC_ERR_ARGUMENT;
    int32_t w = 0, h = 0;
    if (m4v::ProbeSize(data, size, &w, &h) != m4v::kOk) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
} catch (...) {
    return M4VDEC_ERR_INTERNAL;
}

}  // extern "C"
