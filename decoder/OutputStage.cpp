// Output stage of QEL_Decoder.
#include "decoder/OutputStage.h"

#include <cstddef>

#include "kit/ColourConvert.h"
#include "kit/PostFilter.h"

namespace m4v {

namespace {

// Annex F deblocking with a fixed quantiser: the filter runs on the output
// picture, whose per-macroblock quantisers are no longer known.
constexpr int kDeblockQp = 10;
constexpr int kDeblockThr1 = 2;
constexpr int kDeblockThr2 = 6;
// (above + 2 x row + below) / 4.
constexpr int kBlendCentreWeight = 128;
constexpr int kBlendEdgeLayout = 21;

// Filters the 8x8 block edges inside the whole macroblocks of the picture;
// a strip narrower than a macroblock at the right or bottom is left alone.
int DeblockLuma(uint8_t* origin, int stride, int width, int height) {
    // Counts the 8x8 blocks of whole macroblocks: a width of 40 gives 2 * (40 >> 4) = 4 columns,
    // so the last 8 samples of each row stay as decoded.
    const int blockColumns = 2 * (width >> 4);
    const int blockRows = 2 * (height >> 4);
    // Row 0 is left out because its upper edge is the picture border, with no block above it. The
    // horizontal edges are finished first, so the vertical pass below reads samples this pass may
    // have changed.
    for (int i = 1; i < blockRows; ++i) {
        for (int j = 0; j < blockColumns; ++j) {
            const int status = DeblockHorizontalEdge(origin + 8 * i * stride + 8 * j, stride, kDeblockQp,
                                                     kDeblockThr1, kDeblockThr2);
            if (status != 0) return status;
        }
    }
    for (int i = 0; i < blockRows; ++i) {
        for (int j = 1; j < blockColumns; ++j) {
            const int status = DeblockVerticalEdge(origin + 8 * i * stride + 8 * j, stride, kDeblockQp,
                                                   kDeblockThr1, kDeblockThr2);
            if (status != 0) return status;
        }
    }
    return 0;
}

}  // namespace

int DeblockPicture(const DecoderState& s, const FrameBuffer& frame) {
    return DeblockLuma(frame.yOrigin, frame.yStride, static_cast<uint16_t>(s.vol.video_object_layer_width),
                       static_cast<uint16_t>(s.vol.video_object_layer_height));
}

const uint8_t* DeinterlacedLuma(DecoderState& s, const FrameBuffer& frame) {
    const int w = static_cast<uint16_t>(s.vol.video_object_layer_width);
    const int h = static_cast<uint16_t>(s.vol.video_object_layer_height);
    if (h < 3 || w < 1) return frame.yOrigin;
    // The origin sits 16 rows and 16 samples into the plane, and the frame's stride is kept so
    // that the caller can read either luminance with the same step. Unlike deblocking, the result
    // stays out of the frame that later pictures predict from.
    uint8_t* scratch = s.scratch.plane + 16 * frame.yStride + 16;
    DeinterlaceBlend(frame.yOrigin, frame.yStride, scratch, frame.yStride, w, h, kBlendCentreWeight,
                     kBlendEdgeLayout);
    return scratch;
}

int OutputPicture(DecoderState& s, int layout, uint8_t* output, uint16_t* width, uint16_t* height, int filterFlags) {
    const int w = static_cast<uint16_t>(s.vol.video_object_layer_width);
    const int h = static_cast<uint16_t>(s.vol.video_object_layer_height);
    *width = static_cast<uint16_t>(w);
    *height = static_cast<uint16_t>(h);

    const FrameBuffer& frame = *s.frames.output;
    const int yStride = frame.yStride;
    // Deblocking comes first so that the blend below reads deblocked luminance. It changes the
    // frame itself, so running it again on a repeated picture would filter that picture twice.
    if (filterFlags & kFilterDeblock) {
        const int status = DeblockPicture(s, frame);
        if (status != 0) return status;
    }
    const uint8_t* luma = (filterFlags & kFilterDeinterlace) ? DeinterlacedLuma(s, frame) : frame.yOrigin;

    const uint8_t* cb = frame.uOrigin;
    const uint8_t* cr = frame.vOrigin;
    const int cbStride = frame.uStride;
    const int crStride = frame.vStride;
    switch (layout) {
        case kLayoutBgr24BottomUp:
            // Bottom-up rows: start at the last picture row and step upwards.
            if (w >= 2 && h >= 2) {
                // Negative strides walk upwards from here: with h = 6, luminance starts at row 5
                // and chroma at row (6 >> 1) - 1 = 2. The size check above matters, as h = 1 would
                // give chroma row -1.
                const int lastChromaRow = (h >> 1) - 1;
                ConvertYuv420ToBgr24(luma + (h - 1) * yStride, cb + lastChromaRow * cbStride,
                                     cr + lastChromaRow * crStride, -yStride, -cbStride, -crStride, output, 3 * w, w,
                                     h);
            }
            break;
        case kLayoutBgr32TopDown:
            if (w >= 2 && h >= 2)
                ConvertYuv420ToBgr32(luma, cb, cr, yStride, cbStride, crStride, output, 4 * w, w, h);
            break;
        case kLayoutYuv420Planar: {
            // Chroma sizes round down: a 5x5 picture takes 25 bytes of Y, 4 of Cb at offset 25 and
            // 4 of Cr at offset 29, 33 in all.
            const size_t lumaBytes = static_cast<size_t>(w) * h;
            const size_t chromaBytes = static_cast<size_t>(w >> 1) * (h >> 1);
            CopyPlane(luma, yStride, output, w, w, h);
            CopyPlane(cb, cbStride, output + lumaBytes, w >> 1, w >> 1, h >> 1);
            CopyPlane(cr, crStride, output + lumaBytes + chromaBytes, w >> 1, w >> 1, h >> 1);
            break;
        }
        // Any other layout writes no samples but still reports the size and returns 1, which is
        // why QEL_Decoder accepts a null output for it.
        default:
            break;
    }
    return 1;
}

}  // namespace m4v
