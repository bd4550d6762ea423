/*
 * Walks a stream's start codes with the library's bit reader and header parsers and copies what
 * they find into a StreamInfo; no picture is decoded. ReadStreamInfo fills a temporary
 * DecoderState, stops at the first start code that leads to a VOL or a short header, and passes
 * the parser's status to Accept. Accept tests the status and the size before CopyVolFields and
 * SetFrameRate write to the result, so a failed call leaves just the kind and zeroes there.
 */
#include "tools/StreamInfo.h"

#include <memory>
#include <numeric>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "bitstream/VolHeader.h"
#include "core/DecoderState.h"

namespace m4v {
namespace {

// Frames per second as a reduced fraction: the VOL's fixed rate where it has
// one, 30000/1001 for short-header streams, 25 otherwise.
void SetFrameRate(const DecoderState& s, StreamInfo& info) {
    int numerator = 25;
    int denominator = 1;
    if (s.short_video_header) {
        numerator = 30000;
        denominator = 1001;
    } else if (s.fixed_vop_rate == 1 && s.fixed_vop_time_increment > 0) {
        numerator = s.vop_time_increment_resolution;
        denominator = s.fixed_vop_time_increment;
    }
    // With a resolution of 50 and an increment of 2 the divisor is 2 and the rate 25/1. The
    // divisor cannot be 0, as the denominator is 1, 1001 or an increment tested above to be
    // positive.
    const int divisor = std::gcd(numerator, denominator);
    info.frameRateNumerator = numerator / divisor;
    info.frameRateDenominator = denominator / divisor;
}

void CopyVolFields(const DecoderState& s, StreamInfo& info) {
    info.width = s.video_object_layer_width;
    info.height = s.video_object_layer_height;
    info.vopTimeIncrementBits = s.vopTimeIncrementBits;
    info.vop_time_increment_resolution = s.vop_time_increment_resolution;
    info.fixed_vop_rate = s.fixed_vop_rate;
    info.fixed_vop_time_increment = s.fixed_vop_time_increment;
    info.short_video_header = s.short_video_header;
    info.interlaced = s.interlaced;
    info.quarter_sample = s.quarter_sample;
    info.obmc_disable = s.obmc_disable;
    info.sprite_enable = s.sprite_enable;
    info.data_partitioned = s.data_partitioned;
    info.reversible_vlc = s.reversible_vlc;
    info.resync_marker_disable = s.resync_marker_disable;
    info.quant_type = s.quant_type;
    info.userDataEncoder = s.userDataEncoder;
    info.oldEncoderVersion = s.oldEncoderVersion;
    SetFrameRate(s, info);
}

// The VOL parser's status turned into the tool's answer.
bool Accept(int status, const DecoderState& s, StreamInfo& info, std::string& reason) {
    if (status != kOk) {
        reason = "the video object layer header uses tools this decoder does not support, or is malformed";
        return false;
    }
    if (s.video_object_layer_width <= 0 || s.video_object_layer_height <= 0) {
        reason = "the video object layer header gives an empty picture size";
        return false;
    }
    CopyVolFields(s, info);
    return true;
}

}  // namespace

bool ReadStreamInfo(const uint8_t* data, size_t size, StreamKind kind, StreamInfo& info, std::string& reason) {
    info = StreamInfo{};
    info.kind = kind;
    if (kind == StreamKind::kUnknown) {
        reason = "no MPEG-4 start code or H.263 picture start code found";
        return false;
    }
    // DecoderState is a plain record that the parsers expect zero-filled.
    auto state = std::make_unique<DecoderState>();
    DecoderState& s = *state;
    ResetBitstream(s.bs, data, uint32_t(size));
    bool visualObjectSeen = false;
    while (NextStartCode(s.bs)) {
        // The H.263 picture start code is 22 bits long, hence the mask over the low two of 24. It
        // is peeked at, not read, so the parser still finds it in place.
        if ((PeekBits(s.bs, 24) & 0xFFFFFC) == 0x000080) return Accept(ParseVolHeader(s), s, info, reason);
        const uint32_t value = GetBits(s.bs, 8);
        // The first visual object start code (0xB5) is parsed; a repeated one is passed over.
        if (value == 0xB5 && !visualObjectSeen) {
            visualObjectSeen = true;
            if (ParseVisualObject(s) != kOk) {
                reason = "the visual object is not video";
                return false;
            }
        } else if (value <= 0x1F) {
            // Values 0x00 to 0x1F are video object start codes, which come ahead of the VOL
            // header.
            return Accept(ParseVolHeader(s), s, info, reason);
        }
    }
    reason = "no video object layer header found";
    return false;
}

}  // namespace m4v
