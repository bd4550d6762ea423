// Whole-stream decoding speed: cuts a stream into access units the way the
// tool does and decodes it through the library's QEL_Decoder with YUV 4:2:0
// output, several times over, reporting frames per second and peak memory.
//
//   m4vdec_stream_bench [--min-time SECONDS] [--min-runs N] [--idct MODE] STREAM
//   m4vdec_stream_bench --once STREAM
//
// Prints one line of key=value fields: pictures (per run), runs, best_fps
// and median_fps (over the runs), checksum (FNV-1a of every picture of one
// run, to tell whether a change altered the output), rss_kb (peak resident
// size of the process) and decoder_rss_kb (the part the decoding added
// after the stream was read). --once decodes the stream once, for timing the
// whole process from outside (user CPU seconds against another decoder's),
// and prints the same fields with runs=1 and no checksum (hashing every
// picture costs about as much as decoding it). --idct takes the mode of
// CMPEG4Ipp5Dec::SetInverseDct (0 automatic, 1 exact, 2 Xvid's, 3 ffmpeg's).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "tools/AccessUnits.h"

namespace {

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool ReadFile(const char* name, std::vector<uint8_t>& data) {
    FILE* file = std::fopen(name, "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        data.resize(static_cast<size_t>(size));
        ok = std::fread(data.data(), 1, data.size(), file) == data.size();
    }
    std::fclose(file);
    return ok;
}

struct Run {
    long pictures = 0;
    double seconds = 0;
    uint64_t checksum = 1469598103934665603ull;
};

// One decoder object from the first unit to the last. The checksum covers
// every picture the decoder returned.
Run DecodeOnce(std::vector<uint8_t>& data, const std::vector<m4v::AccessUnit>& units,
               std::vector<uint8_t>& picture, bool hash, unsigned char inverseDct) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    CMPEG4Ipp5Dec decoder;
    decoder.SetIntraReferenceMode(0);
    decoder.SetInverseDct(inverseDct);
    for (const m4v::AccessUnit& unit : units) {
        if (!unit.hasPicture) continue;
        unsigned short w = 0, h = 0;
        if (decoder.QEL_Decoder(COLOR_YUV420, data.data() + unit.offset, unit.size,
                                picture.data(), &w, &h, 0) != 1)
            continue;
        ++run.pictures;
        if (hash) {
            const size_t size = size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
            for (size_t i = 0; i < size; ++i) run.checksum = (run.checksum ^ picture[i]) * 1099511628211ull;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

int Usage() {
    std::fprintf(stderr, "usage: m4vdec_stream_bench [--min-time SECONDS] [--min-runs N] [--once] [--idct MODE] STREAM\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double minTime = 2.0;
    int minRuns = 3;
    bool once = false;
    unsigned char inverseDct = 0;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-time") == 0 && i + 1 < argc) {
            minTime = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--min-runs") == 0 && i + 1 < argc) {
            minRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--idct") == 0 && i + 1 < argc) {
            inverseDct = static_cast<unsigned char>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else if (argv[i][0] == '-' || name) {
            return Usage();
        } else {
            name = argv[i];
        }
    }
    if (!name) return Usage();

    std::vector<uint8_t> data;
    if (!ReadFile(name, data)) {
        std::fprintf(stderr, "m4vdec_stream_bench: cannot read %s\n", name);
        return 2;
    }
    const m4v::StreamKind kind = m4v::DetectStreamKind(data.data(), data.size());
    const std::vector<m4v::AccessUnit> units = m4v::SplitAccessUnits(data.data(), data.size(), kind);
    if (units.empty() || !units[0].hasPicture) {
        std::fprintf(stderr, "m4vdec_stream_bench: %s holds no picture\n", name);
        return 2;
    }
    CMPEG4Ipp5Dec probe;
    unsigned short width = 0, height = 0;
    if (!probe.GetRes(data.data() + units[0].offset, units[0].size, &width, &height) ||
        width == 0 || height == 0) {
        std::fprintf(stderr, "m4vdec_stream_bench: the decoder refuses the headers of %s\n", name);
        return 2;
    }
    std::vector<uint8_t> picture(size_t(width) * height + 2 * size_t(width / 2) * (height / 2));
    const long rssBefore = PeakRssKb();

    // The first run computes the checksum and warms the caches; it is timed
    // only under --once.
    const Run first = DecodeOnce(data, units, picture, !once, inverseDct);
    if (first.pictures == 0) {
        std::fprintf(stderr, "m4vdec_stream_bench: no picture decoded from %s\n", name);
        return 1;
    }
    std::vector<double> fps;
    double total = 0;
    if (once) fps.push_back(first.pictures / first.seconds);
    while (!once && (static_cast<int>(fps.size()) < minRuns || total < minTime)) {
        const Run run = DecodeOnce(data, units, picture, false, inverseDct);
        fps.push_back(run.pictures / run.seconds);
        total += run.seconds;
    }
    std::sort(fps.begin(), fps.end());
    char checksum[24] = "-";
    if (!once) std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(first.checksum));
    std::printf("width=%u height=%u pictures=%ld runs=%zu best_fps=%.1f median_fps=%.1f checksum=%s "
                "rss_kb=%ld decoder_rss_kb=%ld\n",
                width, height, first.pictures, fps.size(), fps.back(), fps[fps.size() / 2],
                checksum, PeakRssKb(), PeakRssKb() - rssBefore);
    return 0;
}
