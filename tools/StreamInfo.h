// What the tool learns from a stream's headers before decoding: the VOL's
// size, timing and coding tools, read with the library's own header parser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/AccessUnits.h"

namespace m4v {

struct StreamInfo {
    StreamKind kind;
    int width;
    int height;
    int frameRateNumerator;
    int frameRateDenominator;
    int vopTimeIncrementBits;
    int vop_time_increment_resolution;
    int fixed_vop_rate;
    int fixed_vop_time_increment;
    int short_video_header;
    int interlaced;
    int quarter_sample;
    int obmc_disable;
    int sprite_enable;
    int data_partitioned;
    int reversible_vlc;
    int resync_marker_disable;
    int quant_type;
    int userDataEncoder;
    int oldEncoderVersion;
};

// Walks the start codes of the headers the way the decoder does and parses
// the first VOL (or sets up a short-header one). False, with the reason in
// `reason`, when no VOL is found or the decoder would refuse it.
bool ReadStreamInfo(const uint8_t* data, size_t size, StreamKind kind, StreamInfo& info, std::string& reason);

}  // namespace m4v
