// Writers for the tool's output formats. Each takes pictures as planar YUV
// 4:2:0 (Y w x h, then Cb and Cr of ((w+1)/2) x ((h+1)/2), halves rounded up)
// or as the decoder's 24-bit BGR rows stored bottom-up.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace m4v {

enum class OutputFormat { kY4m, kYuv, kBmp, kPng };

// By the output name: "-" and .y4m give Y4M, .yuv raw I420, .bmp and .png one
// file per picture. False for any other name.
bool OutputFormatFromName(const std::string& name, OutputFormat& format);

// A .bmp or .png name holds exactly one %d-style conversion for the picture number
// (%d, %04d); "%%" stands for a percent sign.
bool IsPicturePattern(const std::string& pattern);

// Bytes of one picture of this format as the writers take it.
size_t DecodedPictureSize(OutputFormat format, int width, int height);

struct OutputSettings {
    std::string name;
    OutputFormat format;
    int width;
    int height;
    int frameRateNumerator;
    int frameRateDenominator;
    bool interlaced;
    bool bottomFieldFirst = false;
    int aspectNumerator = 1;  // of a sample, for the Y4M header
    int aspectDenominator = 1;
};

// One picture-per-file format (.bmp, .png), named by a %d pattern.
inline bool IsPictureFileFormat(OutputFormat format) {
    return format == OutputFormat::kBmp || format == OutputFormat::kPng;
}

class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // False, with the reason in `error`, when the picture could not be written.
    virtual bool Write(const uint8_t* picture, std::string& error) = 0;
    // Flushes and closes; false when that failed.
    virtual bool Finish(std::string& error) = 0;
};

// Null, with the reason in `error`, when the output cannot be opened or a
// .bmp or .png name holds no single %d-style picture number.
std::unique_ptr<PictureWriter> CreatePictureWriter(const OutputSettings& settings, std::string& error);

}  // namespace m4v
