// m4vdec: decodes the MPEG-4 Part 2 or H.263 video of an AVI, MP4/MOV/3GP or
// Matroska file, or of an elementary stream, to Y4M, raw I420, BMP or PNG
// pictures, or describes it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "DecodedPicture.h"
#include "StreamProbe.h"
#include "m4vdec.h"
#include "demux/AccessUnitSource.h"
#include "tools/PictureWriters.h"
#include "tools/StretchDecoder.h"

namespace {

// The statuses must stay apart: 2 covers both a wrong command line and an input that cannot be
// used, 1 a failed output, and 3 is returned only with --strict, once the output has been
// finished. kExitOk has to stay 0, because callers of LoadStream take a nonzero status as failure
// and ParseArguments returns 0 for "go on".
constexpr int kExitOk = 0;
constexpr int kExitOutputError = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitDamaged = 3;

// Printed as data, through "%s" in UsageError and fputs in main. Used as a printf format itself,
// its "NAME%d.bmp" and "frame-%04d.png" would be taken for conversions.
const char kUsage[] =
    "usage: m4vdec [options] INPUT -o OUTPUT\n"
    "       m4vdec info INPUT\n"
    "\n"
    "Decodes the MPEG-4 Part 2 or H.263 video of an AVI, MP4, MOV, 3GP or Matroska\n"
    "file, or an elementary stream (the kind is recognised by the content).\n"
    "OUTPUT is chosen by its name: NAME.y4m (YUV4MPEG2), NAME.yuv (raw I420),\n"
    "NAME%d.bmp or NAME%d.png (one picture per file, numbered from 1),\n"
    "- (Y4M on standard output).\n"
    "\n"
    "options:\n"
    "  -o, --output OUTPUT        where the pictures go\n"
    "                               m4vdec movie.avi -o movie.y4m\n"
    "                               m4vdec clip.mp4 -o frame-%04d.png\n"
    "                               m4vdec clip.mkv -o - | mpv -\n"
    "  --start N|HH:MM:SS.mmm     begin at picture N (counted from 0) or at a time,\n"
    "                             decoding from the I-VOP before it\n"
    "                               m4vdec --start 250 movie.avi -o part.y4m\n"
    "                               m4vdec --start 00:01:30.500 movie.avi -o part.y4m\n"
    "  --frames N                 stop after N pictures\n"
    "                               m4vdec --frames 10 movie.avi -o frame%03d.bmp\n"
    "  --threads N                decode with N threads (default: one per core; 1 decodes\n"
    "                             in one thread); the pictures are the same either way\n"
    "                               m4vdec --threads 4 movie.avi -o out.y4m\n"
    "  --idct auto|exact|xvid|lavc\n"
    "                             inverse DCT: that of the encoder the stream names\n"
    "                             (auto, the default), the exact one, Xvid's or\n"
    "                             ffmpeg's encoders' (lavc)\n"
    "                               m4vdec --idct exact movie.avi -o out.y4m\n"
    "  --deblock                  run the deblocking filter on each picture\n"
    "                               m4vdec --deblock movie.avi -o out.y4m\n"
    "  --deinterlace              blend the fields of each picture\n"
    "                               m4vdec --deinterlace tv.avi -o out.y4m\n"
    "  --reference standard|intra P-VOPs predict from the previous anchor (standard,\n"
    "                             the default) or all from the last I-VOP (intra)\n"
    "                               m4vdec --reference intra old.m4v -o out.y4m\n"
    "  --order display|decode     picture order of the output (default display)\n"
    "                               m4vdec --order decode movie.avi -o out.yuv\n"
    "  --padding aligned|vop      pad references from the macroblock-aligned picture\n"
    "                             (aligned, the default, as the encoders do) or from\n"
    "                             the picture's own edge (vop)\n"
    "                               m4vdec --padding vop odd.m4v -o out.y4m\n"
    "  --max-pixels N             refuse a stream whose pictures hold more than N\n"
    "                             luminance samples (width x height; default: no limit)\n"
    "                               m4vdec --max-pixels 2073600 movie.avi -o out.y4m\n"
    "  --strict                   exit with status 3 when the stream is damaged\n"
    "                             (pictures concealed in part or not decoded)\n"
    "                               m4vdec --strict movie.avi -o out.y4m\n"
    "  -h, --help                 this text\n"
    "                               m4vdec --help\n"
    "\n"
    "info INPUT prints the container, codec, size, timing, coding tools and encoder:\n"
    "                               m4vdec info movie.avi\n";

// hardware_concurrency() may return 0 when the number of cores is not known, which becomes one
// thread. The default stops at 64, while --threads accepts up to 256.
int DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores > 64 ? 64 : cores);
}

struct Options {
    bool info = false;
    std::string input;
    std::string output;
    bool deblock = false;
    bool deinterlace = false;
    bool intraReference = false;
    bool displayOrder = true;
    bool vopPadding = false;
    // Negative means no limit. 0 is a real limit: PictureQueue is then full from the start and no
    // unit is decoded.
    long maxFrames = -1;
    unsigned long maxPixels = 0;  // 0: no limit
    unsigned char inverseDct = M4VDEC_IDCT_AUTO;
    bool strict = false;
    // -1 marks both start fields as not given, since picture 0 and time 0 are valid requests.
    long startPicture = -1;     // --start N
    double startSeconds = -1;   // --start HH:MM:SS.mmm
    int threads = DefaultThreads();
};

// Returns the status so that a caller can report and leave in one statement. The text goes to
// stderr because standard output may be carrying the pictures.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "m4vdec: %s\n\n%s", message.c_str(), kUsage);
    return kExitBadInput;
}

// Accepts a decimal number from 0 up that fills the whole string. The empty string is refused
// first, because strtol would stop at its terminator and it would pass as 0. `out` is written even
// when a later check fails, so use it only after true.
bool ParseCount(const std::string& v, long& out) {
    if (v.empty() || v[0] == '-' || v[0] == '+') return false;
    char* end = nullptr;
    // strtol reports a number too large for a long through errno and returns LONG_MAX, which looks
    // like a valid count. A stale errno would refuse a good number, hence the reset.
    errno = 0;
    out = std::strtol(v.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && out >= 0;
}

// HH:MM:SS.mmm, MM:SS.mmm or SS.mmm (fraction optional).
bool ParseTime(const std::string& v, double& seconds) {
    // Each field further to the right multiplies the total by 60 and adds itself. For 00:01:30.500
    // the total goes 0, 1, then 1 * 60 + 30.5 = 90.5 seconds.
    double total = 0;
    size_t pos = 0;
    int fields = 0;
    while (true) {
        size_t end = v.find(':', pos);
        const std::string field = v.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // strtod alone would also take signs, exponents, hexadecimal, "inf" and "nan", so only
        // digits and points get through to it. An empty field, as in "1::30" or after a trailing
        // colon, is refused here too.
        if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return false;
        const bool last = end == std::string::npos;
        // Only the last field may have a fraction: "1.5:00" is refused.
        if (!last && field.find('.') != std::string::npos) return false;
        char* stop = nullptr;
        const double value = std::strtod(field.c_str(), &stop);
        // Catches what the character check lets through: "1.2.3" stops at the second point, and a
        // lone "." converts nothing.
        if (*stop != '\0') return false;
        // The first field may be 60 or more, so "90:00" is 5400 seconds, but "1:75" is refused.
        if (fields > 0 && value >= 60) return false;
        total = total * 60 + value;
        if (++fields > 3) return false;
        if (last) break;
        pos = end + 1;
    }
    // Written only on success, so a refused time leaves the caller's value as it was.
    seconds = total;
    return true;
}

// 0 and the options, -1 when --help was asked for, or an exit status.
int ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves `i` past it, so the loop does
        // not see it again. That is what lets "-o -" name standard output, and it also means that
        // "-o --strict" writes to a file called "--strict".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Leaves at once: arguments after --help are not checked, but an error in one before it
        // has already been reported.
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
            if (!value(v) || (v != "auto" && v != "exact" && v != "xvid" && v != "lavc"))
                return UsageError("--idct takes auto, exact, xvid or lavc");
            // The check above let only the four words through, so the last branch stands for
            // "auto" alone.
            options.inverseDct = v == "exact"  ? M4VDEC_IDCT_EXACT
                                 : v == "xvid" ? M4VDEC_IDCT_XVID
                                 : v == "lavc" ? M4VDEC_IDCT_LAVC
                                               : M4VDEC_IDCT_AUTO;
        } else if (arg == "--padding") {
            if (!value(v) || (v != "aligned" && v != "vop")) return UsageError("--padding takes aligned or vop");
            options.vopPadding = v == "vop";
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--max-pixels") {
            char* end = nullptr;
            // strtoul accepts a leading minus and wraps the value round to a huge one, so "-1" has
            // to be refused before the conversion.
            if (!value(v) || v.empty() || v[0] == '-') return UsageError("--max-pixels takes a number of samples");
            errno = 0;
            options.maxPixels = std::strtoul(v.c_str(), &end, 10);
            // 0 is refused because it means "no limit" in Options, which is what leaving the
            // option out gives.
            if (*end != '\0' || errno != 0 || options.maxPixels == 0)
                return UsageError("--max-pixels takes a number of samples above 0, not '" + v + "'");
        } else if (arg == "--threads") {
            long n = 0;
            if (!value(v) || !ParseCount(v, n) || n < 1 || n > 256)
                return UsageError("--threads takes a number of threads from 1 to 256");
            options.threads = static_cast<int>(n);
        } else if (arg == "--frames") {
            if (!value(v)) return UsageError("--frames takes a number of pictures");
            if (!ParseCount(v, options.maxFrames))
                return UsageError("--frames takes a number of pictures, not '" + v + "'");
        } else if (arg == "--start") {
            if (!value(v)) return UsageError("--start takes a picture number or a time HH:MM:SS.mmm");
            // A colon or a point makes it a time: "90" is picture 90, while "90.0" and "1:30" are
            // both 90 seconds.
            const bool isTime = v.find_first_of(":.") != std::string::npos;
            if (isTime ? !ParseTime(v, options.startSeconds) : !ParseCount(v, options.startPicture))
                return UsageError("--start takes a picture number or a time HH:MM:SS.mmm, not '" + v + "'");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            // A lone "-" arrives here as well, since the test above asks for more than one
            // character. Positional arguments are judged after the loop, so options may stand
            // before or after INPUT.
            positional.push_back(arg);
        }
    }
    // "info" is a command only as the first positional argument. An input file of that name can be
    // given as "./info".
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

// Gives the same status as UsageError but leaves out the usage text, because the command line was
// in order.
int InputError(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "m4vdec: %s: %s\n", name.c_str(), reason.c_str());
    return kExitBadInput;
}

// The input file mapped read-only: container readers index the whole file
// while only the units being decoded are paged in.
class MappedFile {
public:
    // Also runs after an Open that failed half-way: each member is released only if it was
    // obtained. Copies would release the same mapping and descriptor twice, so pass the object by
    // reference.
    ~MappedFile() {
        if (data_) munmap(data_, size_);
        if (fd_ >= 0) close(fd_);
    }

    bool Open(const std::string& name, std::string& reason) {
        fd_ = open(name.c_str(), O_RDONLY);
        struct stat st;
        // fstat is skipped when open fails, so errno still belongs to the call that failed when
        // the reason is taken from it.
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        // mmap refuses a length of 0 with "invalid argument", so an empty file gets a clearer
        // reason of its own.
        if (st.st_size == 0) {
            reason = "the file is empty";
            return false;
        }
        size_ = size_t(st.st_size);
        // Failure is MAP_FAILED, which is not null. The result stays in a local until it is
        // checked, or the destructor would try to unmap it.
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            reason = std::strerror(errno);
            return false;
        }
        data_ = p;
        return true;
    }

    const uint8_t* Data() const { return static_cast<const uint8_t*>(data_); }
    size_t Size() const { return size_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
};

// `source` is opened on the memory of `file`. Both callers declare the file first, so that it is
// destroyed last and the mapping outlives the source.
int LoadStream(const std::string& name, MappedFile& file, m4v::demux::AccessUnitSource& source) {
    std::string reason;
    if (!file.Open(name, reason)) return InputError(name, reason);
    if (!source.Open(file.Data(), file.Size(), reason)) return InputError(name, reason);
    return kExitOk;
}

const char* YesNo(int flag) { return flag ? "yes" : "no"; }

// Rounds to whole milliseconds before splitting, so a carry runs through all the fields: 59.9996 s
// becomes 60000 ms and prints 00:01:00.000, not 00:00:60.000. Hours are not wrapped at 24 and may
// grow past two digits.
std::string Clock(double seconds) {
    const long long ms = std::llround(seconds * 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// Null for any value not listed, and PrintInfo then leaves out the profile line.
const char* ProfileName(int indication) {
    switch (indication) {
        case 0x01: case 0x02: case 0x03: case 0x08: case 0x10: return "Simple";
        case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF7: return "Advanced Simple";
        default: return nullptr;
    }
}

// Works from the description and unit list that the source built when it was opened; no picture is
// decoded. It reads nothing of the options but the input name.
int PrintInfo(const Options& options) {
    MappedFile file;
    m4v::demux::AccessUnitSource source;
    if (int status = LoadStream(options.input, file, source)) return status;
    const m4v::demux::VideoTrack& track = source.Track();
    const m4v::StreamDescription& d = source.Description();
    static const char* const kSpriteModes[] = {"none", "static", "GMC", "reserved (3)"};
    // Indexed by codingType: 0 is I, 1 is P, 2 is B and 3 is S. The mask below keeps the index
    // inside the array, and units that are not coded are counted apart, whatever type they carry.
    int counts[4] = {};
    int uncoded = 0;
    for (const m4v::demux::AccessUnit& unit : source.Units()) {
        if (unit.coded)
            ++counts[unit.codingType & 3];
        else
            ++uncoded;
    }
    const m4v::demux::Rational rate = source.FrameRate();
    const m4v::demux::Rational tick = source.Tick();
    // Duration is in ticks: 250 ticks of 1/25 s make 10 s. Converting each factor to double first
    // avoids integer division and overflow of the product.
    const double seconds = double(source.Duration()) * double(tick.num) / double(tick.den);
    const bool elementary = track.container == m4v::demux::Container::kElementary;
    std::printf("file: %s\n", options.input.c_str());
    std::printf("container: %s\n", track.format.c_str());
    if (!elementary) {
        const char* label = track.container == m4v::demux::Container::kAvi       ? "FourCC"
                            : track.container == m4v::demux::Container::kIsoMedia ? "sample entry"
                                                                                  : "codec ID";
        std::printf("%s: %s\n", label, track.codecName.c_str());
    }
    std::printf("format: %s\n", d.short_video_header ? "H.263 (short video header)" : "MPEG-4 Part 2");
    if (const char* profile = ProfileName(d.profile_and_level_indication))
        std::printf("profile: %s (profile_and_level_indication %d)\n", profile, d.profile_and_level_indication);
    std::printf("size: %dx%d\n", d.width, d.height);
    std::printf("pixel aspect ratio: %" PRId64 ":%" PRId64 "\n", source.PixelAspect().num, source.PixelAspect().den);
    // The first source that applies is named: the container, then a fixed rate in the VOL, then
    // the spacing of the VOP times. The spacing needs at least two pictures to mean anything;
    // otherwise the rate is reported as assumed.
    const char* rateSource = source.FrameRateFromContainer() ? " (from the container)"
                             : elementary && !d.short_video_header && d.fixed_vop_rate ? " (fixed in the VOL)"
                             : elementary && source.Pictures() > 1 && source.EvenlySpaced() ? " (from the VOP times)"
                                                                                            : " (assumed)";
    std::printf("frame rate: %" PRId64 "/%" PRId64 "%s\n", rate.num, rate.den, rateSource);
    std::printf("frames: %ld\n", source.Pictures());
    std::printf("duration: %s (%.3f s)\n", Clock(seconds).c_str(), seconds);
    std::printf("evenly spaced times: %s\n", YesNo(source.EvenlySpaced()));
    std::printf("vop_time_increment_resolution: %d\n", d.vop_time_increment_resolution);
    std::printf("short header: %s\n", YesNo(d.short_video_header));
    std::printf("interlaced: %s%s\n", YesNo(d.interlaced),
                d.interlaced ? (source.TopFieldFirst() ? " (top field first)" : " (bottom field first)") : "");
    std::printf("quarter-sample: %s\n", YesNo(d.quarter_sample));
    // The stream's flag switches the tool off, so it is inverted here, as resync_marker_disable is
    // for the video packets below.
    std::printf("OBMC: %s\n", YesNo(!d.obmc_disable));
    std::printf("sprite mode: %s\n", kSpriteModes[d.sprite_enable & 3]);
    std::printf("data partitioning: %s\n", YesNo(d.data_partitioned));
    std::printf("RVLC: %s\n", YesNo(d.reversible_vlc));
    std::printf("video packets: %s\n", YesNo(!d.resync_marker_disable));
    std::printf("quantisation: %s\n", d.quant_type ? "MPEG" : "H.263");
    std::printf("B-VOPs: %s\n", YesNo(counts[2] > 0));
    std::printf("packed B-VOPs: %s\n", YesNo(source.PackedBVops()));
    std::printf("encoder: %s\n", d.encoder[0] ? d.encoder : "not named in user data");
    // oldEncoderVersion is looked at only when userDataEncoder is 2; any other value prints "no".
    std::printf("old-encoder user data: %s\n",
                d.userDataEncoder == 2 ? (d.oldEncoderVersion ? "yes (old DivX version)" : "no (recent DivX version)")
                                       : "no");
    std::printf("pictures: %d I, %d P, %d B, %d S, %d uncoded\n", counts[0], counts[1], counts[2], counts[3], uncoded);
    // Here warnings are part of the report and go to standard output. Decode sends them to stderr,
    // away from pictures that may be written to standard output.
    for (const std::string& warning : source.Warnings()) std::printf("warning: %s\n", warning.c_str());
    return kExitOk;
}

// A decoded picture and its place in display order.
struct Picture {
    // Not owned: the pointer moves between the decoding loop and the queue, and the buffer belongs
    // to the pool of StretchDecoder.
    uint8_t* pixels = nullptr;
    long displayIndex = -1;
};

// Shows pictures in display order (a B-VOP at once, an anchor when the next
// anchor arrives) or in decoding order, from a first picture on, up to a
// picture limit.
class PictureQueue {
public:
    // `heldBuffer` holds a held anchor until the next one takes its place.
    PictureQueue(m4v::PictureWriter& writer, uint8_t* heldBuffer, bool displayOrder, long firstPicture, long maxFrames,
                 bool progress)
        : writer_(writer), displayOrder_(displayOrder), firstPicture_(firstPicture), maxFrames_(maxFrames),
          progress_(progress) {
        // The queue allocates nothing. This buffer is what it trades for the first anchor, and
        // from then on each anchor that comes in sends one buffer out.
        held_.pixels = heldBuffer;
    }

    bool Full() const { return maxFrames_ >= 0 && shown_ >= maxFrames_; }

    // `picture` may be exchanged with the held anchor.
    bool Add(Picture& picture, bool anchor, std::string& error) {
        // With decoding order I0 P3 B1 B2 P6 in display order, I0 is held, P3 releases I0, B1 and
        // B2 are shown at once, and P6 releases P3: 0, 1, 2, 3 come out, and Flush shows 6. In
        // decoding order nothing is ever held.
        if (!displayOrder_ || !anchor) return Show(picture, error);
        const bool hadHeld = haveHeld_;
        // After this `picture` is the earlier anchor, or on the first call the spare buffer, which
        // holds no picture and so must not be shown. The caller must go on with `picture.pixels`,
        // not with the pointer it passed in.
        std::swap(picture, held_);
        haveHeld_ = true;
        return !hadHeld || Show(picture, error);
    }

    // Writes the last anchor, which no later one will release; without this call the final picture
    // would be missing in display order. The flag is cleared so that a second call does not write
    // it again. The newline ends the progress line.
    bool Flush(std::string& error) {
        if (haveHeld_ && !Show(held_, error)) return false;
        haveHeld_ = false;
        if (progress_ && shown_ > 0) std::fputc('\n', stderr);
        return true;
    }

private:
    bool Show(const Picture& picture, std::string& error) {
        // Skipping a picture is not an error, so it returns true. Only written pictures are
        // counted: with --start 250 --frames 10, the pictures decoded on the way to 250 do not use
        // up the limit, and 250 to 259 are written.
        if (Full() || picture.displayIndex < firstPicture_) return true;
        if (!writer_.Write(picture.pixels, error)) return false;
        ++shown_;
        // The carriage return makes each count overwrite the one before it on the same line.
        if (progress_) std::fprintf(stderr, "\rm4vdec: %ld pictures", shown_);
        return true;
    }

    m4v::PictureWriter& writer_;
    Picture held_;
    bool haveHeld_ = false;
    bool displayOrder_;
    long firstPicture_;
    long maxFrames_;
    long shown_ = 0;
    bool progress_;
};

int OutputError(const std::string& error) {
    std::fprintf(stderr, "m4vdec: %s\n", error.c_str());
    return kExitOutputError;
}

// Damaged pictures: one warning line per picture, at most one a second so a
// badly damaged stream does not flood the terminal, and a summary at the end.
class DamageReport {
public:
    explicit DamageReport(const std::string& input) : input_(input) {}

    void Picture(long number, int concealed, int macroblocks) {
        if (concealed <= 0) return;
        // Counted before the limit on warnings is applied, so Summary and Damaged include the
        // pictures that got no line of their own.
        ++pictures_;
        macroblocks_ += concealed;
        // A steady clock does not jump when the system time is set, which could otherwise silence
        // warnings or let too many through. `warned_` lets the first one pass, as `lastWarning_`
        // holds no real time until then.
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

// Limits only the upper end: 2147483648 becomes 2147483647 instead of turning negative in the
// conversion.
int ClampToInt(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : int(v); }

// The output name is checked before the input is opened, the picture size is found next, and only
// then are the writer and the decoders set up for that size. The loop takes units in decoding
// order and the queue puts them in output order. Everything is released by destructors, so each
// error can simply return.
int Decode(const Options& options) {
    m4v::OutputFormat format;
    if (!m4v::OutputFormatFromName(options.output, format))
        return UsageError("cannot tell the output format of '" + options.output +
                          "' (use .y4m, .yuv, .bmp, .png or -)");
    if (m4v::IsPictureFileFormat(format) && !m4v::IsPicturePattern(options.output))
        return UsageError(options.output + (format == m4v::OutputFormat::kPng
                                                ? ": a .png output needs one %d (e.g. frame-%04d.png)"
                                                : ": a .bmp output needs one %d (e.g. frame%03d.bmp)") +
                          " for the picture number");
    MappedFile file;
    m4v::demux::AccessUnitSource source;
    if (int status = LoadStream(options.input, file, source)) return status;
    for (const std::string& warning : source.Warnings())
        std::fprintf(stderr, "m4vdec: %s: %s\n", options.input.c_str(), warning.c_str());

    // Decoding begins at `startUnit`, which may lie before the wanted picture. The pictures in
    // between are decoded for prediction, and the queue drops them by their display index.
    long firstPicture = 0;
    if (options.startPicture >= 0) firstPicture = options.startPicture;
    if (options.startSeconds >= 0) firstPicture = source.PictureAtTime(options.startSeconds);
    const size_t startUnit = source.StartUnitFor(firstPicture);

    std::vector<uint8_t> unit;
    source.Read(startUnit, true, unit);
    m4v::DecoderSetup setup;
    setup.intraReferenceMode = options.intraReference ? 1 : 0;
    setup.paddingMode = options.vopPadding ? M4VDEC_PADDING_VOP : M4VDEC_PADDING_ALIGNED;
    setup.maxPixels = options.maxPixels;
    setup.inverseDct = options.inverseDct;
    // Used only to read the picture size from the headers; the pictures come from the decoder
    // objects inside StretchDecoder. The set-up is still incomplete at this point, as its size,
    // colour space and filters are filled in further down.
    CMPEG4Ipp5Dec decoder;
    m4v::ConfigureDecoder(decoder, setup);
    unsigned short width = 0;
    unsigned short height = 0;
    // A size with a zero side counts as unread even when GetRes reports success.
    bool sized = decoder.GetRes(unit.data(), unit.size(), &width, &height) && width != 0 && height != 0;
    // Short-header pictures carry the stream's headers: past pictures whose
    // headers damage made unreadable, the next readable one tells the size.
    for (size_t u = startUnit + 1; !sized && source.Description().short_video_header && u < source.Units().size();
         ++u) {
        source.Read(u, true, unit);
        sized = decoder.GetRes(unit.data(), unit.size(), &width, &height) && width != 0 && height != 0;
    }
    if (!sized) return InputError(options.input, "the decoder refuses the stream's headers");
    // Without the cast both sides would be multiplied as int, and 65535 x 65535 = 4294836225 does
    // not fit in one. The check comes before the writer is created, so a stream above the limit
    // gets no writer.
    if (options.maxPixels != 0 && static_cast<unsigned long>(width) * height > options.maxPixels)
        return InputError(options.input, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                             ", more than --max-pixels " + std::to_string(options.maxPixels) +
                                             " samples");

    const m4v::StreamDescription& d = source.Description();
    // The values are matched by position, so their order has to follow that of OutputSettings.
    m4v::OutputSettings settings{options.output,
                                 format,
                                 width,
                                 height,
                                 ClampToInt(source.FrameRate().num),
                                 ClampToInt(source.FrameRate().den),
                                 d.interlaced != 0};
    settings.bottomFieldFirst = !source.TopFieldFirst();
    settings.aspectNumerator = ClampToInt(source.PixelAspect().num);
    settings.aspectDenominator = ClampToInt(source.PixelAspect().den);
    std::string error;
    std::unique_ptr<m4v::PictureWriter> writer = m4v::CreatePictureWriter(settings, error);
    if (!writer) return OutputError(error);
    // Picture files take packed BGR, while Y4M and raw output take planar YUV 4:2:0. All of these
    // fields must be set before StretchDecoder is constructed, because it holds the set-up by
    // value and would not see a later change.
    setup.colorSpace = m4v::IsPictureFileFormat(format) ? COLOR_BGR24 : COLOR_YUV420;
    setup.filters = (options.deblock ? M4VDEC_FILTER_DEBLOCK : 0) | (options.deinterlace ? M4VDEC_FILTER_DEINTERLACE : 0);
    setup.width = width;
    setup.height = height;
    setup.pictureSize = m4v::DecodedPictureSize(format, width, height);
    Picture picture;
    // Holds a reference to `source`, and its workers may still be running when an error returns.
    // It is declared after the source and the file so that it is destroyed before them.
    m4v::StretchDecoder stretches(source, startUnit, setup, options.threads);
    PictureQueue queue(*writer, stretches.Buffers().Take(), options.displayOrder, firstPicture, options.maxFrames,
                       isatty(STDERR_FILENO) == 1);
    const std::vector<m4v::demux::AccessUnit>& units = source.Units();
    long undecoded = 0;
    long decoded = 0;
    DamageReport damage(options.input);
    // Rounds each side up to whole macroblocks: 1920x1080 gives 120 x 68 = 8160, the last row
    // being only half covered by the picture.
    const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
    if (options.threads > 1 && isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "m4vdec: %zu stretches decoded side by side on %d threads\n",
                     std::max<size_t>(stretches.Stretches(), 1), std::max(stretches.Workers(), 1));
    // Pictures the stream began with that gave none (headers damage made
    // unreadable, with no picture before them to show again): the first
    // picture decoded stands in for them, so that every later one keeps its
    // place and time.
    std::vector<long> lostAtStart;
    m4v::DecodedUnit result;
    // Full is asked first, so that no further unit is decoded once the limit is reached. `result`
    // is reused on purpose: the buffer left in it goes back to the pool with the next call.
    while (!queue.Full() && stretches.Next(result)) {
        if (result.headersRefused) {
            // Only a static sprite can be above the limit when the picture is not.
            return InputError(options.input, result.headerStatus == M4VDEC_HEADERS_TOO_LARGE
                                                 ? "the stream's sprite is larger than --max-pixels " +
                                                       std::to_string(options.maxPixels) + " samples"
                                                 : "the decoder refuses the stream's headers");
        }
        const m4v::demux::AccessUnit& u = units[result.index];
        // The writer was set up for one picture size, so a picture of another size cannot be
        // written and counts as not decoded.
        if (result.result != 1 || result.width != width || result.height != height) {
            ++undecoded;
            // Only units that should have had a place in the output are remembered; one that is
            // not coded, or has no display index, leaves no gap.
            if (decoded == 0 && u.coded && u.displayIndex >= 0) lostAtStart.push_back(u.displayIndex);
            continue;
        }
        ++decoded;
        // The number in the warning is the count of units decoded since the start unit, in
        // decoding order. It is not the display index.
        damage.Picture(decoded, result.concealed, macroblocks);
        // A unit that is not coded adds nothing to the output. Its buffer stays in `result` and is
        // recycled by the next call.
        if (!u.coded) continue;
        // If pictures 0 and 1 were lost and 2 is the first decoded, copies of it enter the queue
        // as 0 and 1 ahead of it. They go in as anchors, so in display order 1 releases 0, and
        // picture 2 then releases 1.
        for (long lost : lostAtStart) {
            Picture copy{stretches.Buffers().Take(), lost};
            std::memcpy(copy.pixels, result.pixels, setup.pictureSize);
            const bool added = queue.Add(copy, true, error);
            // Add may have exchanged the buffer, so the pointer to give back is the one in `copy`
            // now, not the one taken above. It is returned before the error check, so that both
            // paths do so.
            stretches.Buffers().Give(copy.pixels);
            if (!added) return OutputError(error);
        }
        lostAtStart.clear();
        picture.displayIndex = u.displayIndex;
        picture.pixels = result.pixels;
        // Everything but a B-VOP (type 2) is an anchor and is held until the next one.
        const bool added = queue.Add(picture, u.codingType != 2, error);
        // Keeping the old pointer would let the next call decode into the buffer the queue now
        // holds, overwriting an anchor that has not been shown yet.
        result.pixels = picture.pixels;  // the buffer the queue gave up
        if (!added) return OutputError(error);
    }
    // Flush must come before Finish, since it may still write the last anchor. If it fails, Finish
    // is not called.
    if (!queue.Flush(error) || !writer->Finish(error)) return OutputError(error);
    if (undecoded > 0)
        std::fprintf(stderr, "m4vdec: %s: %ld access units gave no picture\n", options.input.c_str(), undecoded);
    damage.Summary();
    // Tested after the output is complete, so --strict changes the exit status and not the
    // pictures. With --frames, only damage in the units taken before the limit counts.
    if (options.strict && (damage.Damaged() || undecoded > 0)) return kExitDamaged;
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, options);
    // -1 cannot be mistaken for an exit status, as those run from 0 to 3. Help that was asked for
    // goes to standard output and is a success, whereas after a usage error the same text goes to
    // stderr.
    if (parsed == -1) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (parsed != 0) return parsed;
    return options.info ? PrintInfo(options) : Decode(options);
}
