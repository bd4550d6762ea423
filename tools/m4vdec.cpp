// m4vdec: decodes an MPEG-4 Part 2 or H.263 elementary stream to Y4M, raw
// I420 or BMP pictures, or describes its headers.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "core/DecoderState.h"
#include "tools/AccessUnits.h"
#include "tools/FileNames.h"
#include "tools/PictureWriters.h"
#include "tools/StreamInfo.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitOutputError = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitDamaged = 3;

const char kUsage[] =
    "usage: m4vdec [options] INPUT -o OUTPUT\n"
    "       m4vdec info INPUT\n"
    "\n"
    "Decodes an MPEG-4 Part 2 elementary stream or an H.263 (short header) stream.\n"
    "OUTPUT is chosen by its name: NAME.y4m (YUV4MPEG2), NAME.yuv (raw I420),\n"
    "NAME%d.bmp (one bitmap per picture, numbered from 1), - (Y4M on standard output).\n"
    "\n"
    "options:\n"
    "  -o, --output OUTPUT        where the pictures go\n"
    "  --deblock                  run the deblocking filter on each picture\n"
    "  --deinterlace              blend the fields of each picture\n"
    "  --reference standard|intra P-VOPs predict from the previous anchor (standard,\n"
    "                             the default) or all from the last I-VOP (intra)\n"
    "  --order display|decode     picture order of the output (default display)\n"
    "  --padding aligned|vop      pad references from the macroblock-aligned picture\n"
    "                             (aligned, the default, as the encoders do) or from\n"
    "                             the picture's own edge (vop)\n"
    "  --frames N                 stop after N pictures\n"
    "  --idct auto|exact|lavc     inverse DCT: that of the encoder the stream names\n"
    "                             (auto, the default), the exact one or ffmpeg's\n"
    "                             (lavc)\n"
    "  --max-pixels N             refuse a stream whose pictures hold more than N\n"
    "                             luminance samples (width x height; default: no limit)\n"
    "  --strict                   exit with status 3 when the stream is damaged\n"
    "                             (pictures concealed in part or not decoded)\n"
    "  -h, --help                 this text\n";

struct Options {
    bool info = false;
    std::string input;
    std::string output;
    bool deblock = false;
    bool deinterlace = false;
    bool intraReference = false;
    bool displayOrder = true;
    bool vopPadding = false;
    long maxFrames = -1;
    unsigned char inverseDct = m4v::kIdctAuto;
    unsigned long maxPixels = 0;  // 0: no limit
    bool strict = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "m4vdec: %s\n\n%s", message.c_str(), kUsage);
    return kExitBadInput;
}

// 0 and the options, -1 when --help was asked for, or an exit status.
int ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") return -1;
        if (arg == "-o" || arg == "--output") {
            if (!value(options.output)) return UsageError("missing value after " + arg);
        } else if (arg == "--deblock") {
            options.deblock = true;
        } else if (arg == "--deinterlace") {
            options.deinterlace = true;
        } else if (arg == "--reference") {
            if (!value(v) || (v != "standard" && v != "intra"))
                return UsageError("--reference takes standard or intra");
            options.intraReference = v == "intra";
        } else if (arg == "--order") {
            if (!value(v) || (v != "display" && v != "decode"))
                return UsageError("--order takes display or decode");
            options.displayOrder = v == "display";
        } else if (arg == "--idct") {
            if (!value(v) || (v != "auto" && v != "exact" && v != "lavc"))
                return UsageError("--idct takes auto, exact or lavc");
            options.inverseDct = v == "exact" ? m4v::kIdctExact : (v == "lavc" ? m4v::kIdctLavc : m4v::kIdctAuto);
        } else if (arg == "--padding") {
            if (!value(v) || (v != "aligned" && v != "vop")) return UsageError("--padding takes aligned or vop");
            options.vopPadding = v == "vop";
        } else if (arg == "--frames") {
            char* end = nullptr;
            if (!value(v) || v.empty()) return UsageError("--frames takes a number of pictures");
            errno = 0;
            options.maxFrames = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || errno != 0 || options.maxFrames < 0)
                return UsageError("--frames takes a number of pictures, not '" + v + "'");
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--max-pixels") {
            char* end = nullptr;
            if (!value(v) || v.empty() || v[0] == '-') return UsageError("--max-pixels takes a number of samples");
            errno = 0;
            options.maxPixels = std::strtoul(v.c_str(), &end, 10);
            if (*end != '\0' || errno != 0 || options.maxPixels == 0)
                return UsageError("--max-pixels takes a number of samples above 0, not '" + v + "'");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (!positional.empty() && positional[0] == "info") {
        if (positional.size() != 2) return UsageError("info takes one INPUT");
        if (!options.output.empty()) return UsageError("info writes no OUTPUT");
        options.info = true;
        options.input = positional[1];
        return 0;
    }
    if (positional.size() != 1) return UsageError(positional.empty() ? "no INPUT given" : "more than one INPUT given");
    options.input = positional[0];
    if (options.output.empty()) return UsageError("no OUTPUT given (-o)");
    return 0;
}

int InputError(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "m4vdec: %s: %s\n", name.c_str(), reason.c_str());
    return kExitBadInput;
}

bool ReadFile(const std::string& name, std::vector<uint8_t>& data, std::string& reason) {
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + n);
    const bool ok = !std::ferror(file);
    if (!ok) reason = std::strerror(errno);
    std::fclose(file);
    if (ok && data.empty()) reason = "the file is empty";
    return ok && !data.empty();
}

// A stream cut into access units and described by its VOL.
struct Stream {
    std::vector<uint8_t> data;
    std::vector<m4v::AccessUnit> units;
    m4v::StreamInfo info;
};

int LoadStream(const std::string& name, Stream& stream) {
    std::string reason;
    if (!ReadFile(name, stream.data, reason)) return InputError(name, reason);
    m4v::StreamKind kind = m4v::DetectStreamKind(stream.data.data(), stream.data.size());
    if (m4v::HasExtension(name, ".263") || m4v::HasExtension(name, ".h263")) kind = m4v::StreamKind::kShortHeader;
    if (!m4v::ReadStreamInfo(stream.data.data(), stream.data.size(), kind, stream.info, reason))
        return InputError(name, reason);
    stream.units = m4v::SplitAccessUnits(stream.data.data(), stream.data.size(), kind);
    m4v::ReadPictureTypes(stream.data.data(), stream.units, kind, stream.info.vopTimeIncrementBits);
    return kExitOk;
}

const char* YesNo(int flag) { return flag ? "yes" : "no"; }

int PrintInfo(const Options& options) {
    Stream stream;
    if (int status = LoadStream(options.input, stream)) return status;
    const m4v::StreamInfo& i = stream.info;
    static const char* const kSpriteModes[] = {"none", "static", "GMC", "reserved (3)"};
    int counts[4] = {};
    int uncoded = 0;
    for (const m4v::AccessUnit& unit : stream.units) {
        if (!unit.hasPicture) continue;
        if (unit.coded)
            ++counts[unit.codingType & 3];
        else
            ++uncoded;
    }
    std::printf("file: %s\n", options.input.c_str());
    std::printf("format: %s\n", i.short_video_header ? "H.263 (short video header)" : "MPEG-4 Part 2 elementary stream");
    std::printf("size: %dx%d\n", i.width, i.height);
    std::printf("frame rate: %d/%d%s\n", i.frameRateNumerator, i.frameRateDenominator,
                i.short_video_header || i.fixed_vop_rate == 1 ? "" : " (not fixed in the VOL; assumed)");
    std::printf("vop_time_increment_resolution: %d\n", i.vop_time_increment_resolution);
    std::printf("short header: %s\n", YesNo(i.short_video_header));
    std::printf("interlaced: %s\n", YesNo(i.interlaced));
    std::printf("quarter-sample: %s\n", YesNo(i.quarter_sample));
    std::printf("OBMC: %s\n", YesNo(!i.obmc_disable));
    std::printf("sprite mode: %s\n", kSpriteModes[i.sprite_enable & 3]);
    std::printf("data partitioning: %s\n", YesNo(i.data_partitioned));
    std::printf("RVLC: %s\n", YesNo(i.reversible_vlc));
    std::printf("video packets: %s\n", YesNo(!i.resync_marker_disable));
    std::printf("quantisation: %s\n", i.quant_type ? "MPEG" : "H.263");
    std::printf("old-encoder user data: %s\n",
                i.userDataEncoder == 2 ? (i.oldEncoderVersion ? "yes (old DivX version)" : "no (recent DivX version)")
                                       : "no");
    std::printf("pictures: %d I, %d P, %d B, %d S, %d uncoded\n", counts[0], counts[1], counts[2], counts[3], uncoded);
    return kExitOk;
}

// Shows pictures in display order (a B-VOP at once, an anchor when the next
// anchor arrives) or in decoding order, up to a picture limit.
class PictureQueue {
public:
    PictureQueue(m4v::PictureWriter& writer, size_t pictureSize, bool displayOrder, long maxFrames, bool progress)
        : writer_(writer), held_(pictureSize), displayOrder_(displayOrder), maxFrames_(maxFrames), progress_(progress) {}

    bool Full() const { return maxFrames_ >= 0 && shown_ >= maxFrames_; }

    // `picture` may be exchanged with the held anchor.
    bool Add(std::vector<uint8_t>& picture, bool anchor, std::string& error) {
        if (!displayOrder_ || !anchor) return Show(picture, error);
        const bool hadHeld = haveHeld_;
        std::swap(picture, held_);
        haveHeld_ = true;
        return !hadHeld || Show(picture, error);
    }

    bool Flush(std::string& error) {
        if (haveHeld_ && !Show(held_, error)) return false;
        haveHeld_ = false;
        if (progress_ && shown_ > 0) std::fputc('\n', stderr);
        return true;
    }

    long Shown() const { return shown_; }

private:
    bool Show(const std::vector<uint8_t>& picture, std::string& error) {
        if (Full()) return true;
        if (!writer_.Write(picture.data(), error)) return false;
        ++shown_;
        if (progress_) std::fprintf(stderr, "\rm4vdec: %ld pictures", shown_);
        return true;
    }

    m4v::PictureWriter& writer_;
    std::vector<uint8_t> held_;
    bool haveHeld_ = false;
    bool displayOrder_;
    long maxFrames_;
    long shown_ = 0;
    bool progress_;
};

// The decoder's planar output holds (w/2) x (h/2) chroma samples. An odd
// width or height has one more chroma column or row, half covered by the
// picture; the decoded frame holds it, so both chroma planes are copied from
// there whole.
void CopyWholeChroma(const m4v::FrameBuffer& frame, int width, int height, uint8_t* picture) {
    const size_t cw = size_t(width + 1) / 2;
    const int ch = (height + 1) / 2;
    uint8_t* cb = picture + size_t(width) * height;
    uint8_t* cr = cb + cw * ch;
    for (int y = 0; y < ch; ++y) {
        std::memcpy(cb + cw * y, frame.uOrigin + std::ptrdiff_t(frame.uStride) * y, cw);
        std::memcpy(cr + cw * y, frame.vOrigin + std::ptrdiff_t(frame.vStride) * y, cw);
    }
}

// Damaged pictures: one warning line per picture, at most one a second so a
// badly damaged stream does not flood the terminal, and a summary at the end.
class DamageReport {
public:
    explicit DamageReport(const std::string& input) : input_(input) {}

    void Picture(long number, int concealed, int macroblocks) {
        if (concealed <= 0) return;
        ++pictures_;
        macroblocks_ += concealed;
        const auto now = std::chrono::steady_clock::now();
        if (warned_ && now - lastWarning_ < std::chrono::seconds(1)) return;
        warned_ = true;
        lastWarning_ = now;
        std::fprintf(stderr, "m4vdec: %s: picture %ld damaged, %d of %d macroblocks concealed\n", input_.c_str(),
                     number, concealed, macroblocks);
    }

    bool Damaged() const { return pictures_ > 0; }

    void Summary() const {
        if (pictures_ > 0)
            std::fprintf(stderr, "m4vdec: %s: %ld pictures damaged, %ld macroblocks concealed\n", input_.c_str(),
                         pictures_, macroblocks_);
    }

private:
    std::string input_;
    long pictures_ = 0;
    long macroblocks_ = 0;
    bool warned_ = false;
    std::chrono::steady_clock::time_point lastWarning_;
};

int Decode(const Options& options) {
    m4v::OutputFormat format;
    if (!m4v::OutputFormatFromName(options.output, format))
        return UsageError("cannot tell the output format of '" + options.output + "' (use .y4m, .yuv, .bmp or -)");
    if (format == m4v::OutputFormat::kBmp && !m4v::IsPicturePattern(options.output))
        return UsageError(options.output + ": a .bmp output needs one %d (e.g. frame%03d.bmp) for the picture number");
    Stream stream;
    if (int status = LoadStream(options.input, stream)) return status;
    if (stream.units.empty() || !stream.units[0].hasPicture)
        return InputError(options.input, "the stream holds no picture");

    CMPEG4Ipp5Dec decoder;
    decoder.SetIntraReferenceMode(options.intraReference ? 1 : 0);
    decoder.SetPaddingMode(options.vopPadding ? M4VDEC_PADDING_VOP : M4VDEC_PADDING_ALIGNED);
    decoder.SetMaxPixels(options.maxPixels);
    decoder.SetInverseDct(options.inverseDct);
    m4v::AccessUnit& first = stream.units[0];
    unsigned short width = 0;
    unsigned short height = 0;
    if (!decoder.GetRes(stream.data.data() + first.offset, first.size, &width, &height) || width == 0 || height == 0)
        return InputError(options.input, "the decoder refuses the stream's headers");
    if (options.maxPixels != 0 && static_cast<unsigned long>(width) * height > options.maxPixels)
        return InputError(options.input, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                             ", more than --max-pixels " + std::to_string(options.maxPixels) +
                                             " samples");

    const m4v::OutputSettings settings{options.output,
                                       format,
                                       width,
                                       height,
                                       stream.info.frameRateNumerator,
                                       stream.info.frameRateDenominator,
                                       stream.info.interlaced != 0};
    std::string error;
    std::unique_ptr<m4v::PictureWriter> writer = m4v::CreatePictureWriter(settings, error);
    if (!writer) {
        std::fprintf(stderr, "m4vdec: %s\n", error.c_str());
        return kExitOutputError;
    }
    const _COLOR_SPACE colorSpace = format == m4v::OutputFormat::kBmp ? COLOR_BGR24 : COLOR_YUV420;
    const unsigned char filters = (options.deblock ? M4VDEC_FILTER_DEBLOCK : 0) |
                                  (options.deinterlace ? M4VDEC_FILTER_DEINTERLACE : 0);
    const size_t pictureSize = m4v::DecodedPictureSize(format, width, height);
    std::vector<uint8_t> picture(pictureSize);
    PictureQueue queue(*writer, pictureSize, options.displayOrder, options.maxFrames, isatty(STDERR_FILENO) == 1);
    long undecoded = 0;
    long decoded = 0;
    DamageReport damage(options.input);
    const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
    for (const m4v::AccessUnit& unit : stream.units) {
        if (!unit.hasPicture) continue;
        if (queue.Full()) break;
        unsigned short w = 0;
        unsigned short h = 0;
        const int result = decoder.QEL_Decoder(colorSpace, stream.data.data() + unit.offset, unit.size,
                                               picture.data(), &w, &h, filters);
        if (!decoder.firstCallDone) {
            // Only a static sprite can be above the limit when the picture is not.
            return InputError(options.input, decoder.GetHeaderStatus() == M4VDEC_HEADERS_TOO_LARGE
                                                 ? "the stream's sprite is larger than --max-pixels " +
                                                       std::to_string(options.maxPixels) + " samples"
                                                 : "the decoder refuses the stream's headers");
        }
        if (result != 1 || w != width || h != height) {
            ++undecoded;
            continue;
        }
        ++decoded;
        damage.Picture(decoded, decoder.GetConcealedMacroblocks(), macroblocks);
        if (!unit.coded) continue;
        if (colorSpace == COLOR_YUV420 && ((width | height) & 1))
            CopyWholeChroma(*decoder.state->outputFrame, width, height, picture.data());
        if (!queue.Add(picture, unit.codingType != m4v::kVopB, error)) {
            std::fprintf(stderr, "m4vdec: %s\n", error.c_str());
            return kExitOutputError;
        }
    }
    if (!queue.Flush(error) || !writer->Finish(error)) {
        std::fprintf(stderr, "m4vdec: %s\n", error.c_str());
        return kExitOutputError;
    }
    if (undecoded > 0)
        std::fprintf(stderr, "m4vdec: %s: %ld access units gave no picture\n", options.input.c_str(), undecoded);
    damage.Summary();
    if (options.strict && (damage.Damaged() || undecoded > 0)) return kExitDamaged;
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, options);
    if (parsed == -1) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (parsed != 0) return parsed;
    return options.info ? PrintInfo(options) : Decode(options);
}
