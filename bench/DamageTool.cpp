// The damage bench's own program: damages elementary streams the way bad
// links and media do, with fixed seeds, and scores decodes of them.
//
//   m4vdec_damage damage IN OUT flip|burst|drop|zero FRACTION SEED
//     Hits FRACTION of the pictures (never the first, never a picture
//     header): `flip` inverts one bit, `burst` overwrites 4 to 32 bytes in a
//     row with random bytes, `drop` removes one whole video packet or GOB (a
//     picture's first one holds its header and stays), or in a stream without
//     resync points a run of 64 to 512 bytes, as a lossy link loses them;
//     `zero` overwrites 16 to 512 bytes in a row with zeros, as a bad sector
//     reads back.
//   m4vdec_damage psnr WIDTH HEIGHT CLEAN.yuv DAMAGED.yuv [frames]
//     Global luminance PSNR of all frames of two I420 files (one figure over
//     every sample), then both frame counts. Identical decodes score 99.
//     `frames` first lists each frame with its own PSNR.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of a picture header the damage keeps away from: a VOP start code and
// its fields (time stamps, quantiser, fcodes), or a short-header picture
// header.
constexpr size_t kHeaderGuard = 12;

struct Picture {
    size_t start;
    size_t end;
    std::vector<size_t> resyncPoints;  // byte offsets of video packets or GOBs after the first
};

bool IsVopStart(const Bytes& s, size_t i) {
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6;
}

// A short-header picture start code: 22 bits 0000 0000 0000 0000 1000 00.
bool IsShortHeaderStart(const Bytes& s, size_t i) {
    return i + 2 < s.size() && s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80;
}

bool IsStartCode(const Bytes& s, size_t i) {
    return i + 2 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
}

// Resync markers and GOB start codes stand on byte boundaries after stuffing:
// 16 zero bits and then a byte other than a start code's.
bool IsResyncPoint(const Bytes& s, size_t i, bool shortHeader) {
    if (i + 2 >= s.size() || s[i] != 0 || s[i + 1] != 0) return false;
    if (shortHeader) return (s[i + 2] & 0x80) != 0 && (s[i + 2] & 0xFC) != 0x80;
    return s[i + 2] > 1;
}

std::vector<Picture> FindPictures(const Bytes& s, bool& shortHeader) {
    shortHeader = false;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (IsVopStart(s, i)) break;
        if (IsShortHeaderStart(s, i)) {
            shortHeader = true;
            break;
        }
    }
    std::vector<Picture> pictures;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        const bool start = shortHeader ? IsShortHeaderStart(s, i) : IsVopStart(s, i);
        if (start) {
            if (!pictures.empty()) pictures.back().end = i;
            pictures.push_back(Picture{i, s.size(), {}});
            i += 3;
            continue;
        }
        if (pictures.empty()) continue;
        if (!shortHeader && IsStartCode(s, i)) {
            pictures.back().end = i;  // user data, GOV or VOL headers between VOPs
            continue;
        }
        if (i >= pictures.back().start + kHeaderGuard && i < pictures.back().end && IsResyncPoint(s, i, shortHeader)) {
            pictures.back().resyncPoints.push_back(i);
            i += 2;
        }
    }
    return pictures;
}

Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Damage(const std::string& inName, const std::string& outName, const std::string& mode, double fraction,
           unsigned seed) {
    if (mode != "flip" && mode != "burst" && mode != "drop" && mode != "zero") return 2;
    Bytes s = ReadFile(inName);
    bool shortHeader = false;
    const std::vector<Picture> pictures = FindPictures(s, shortHeader);
    // Candidates: every picture after the first with room past its header
    // (uncoded placeholder VOPs have none).
    std::vector<size_t> candidates;
    for (size_t k = 1; k < pictures.size(); ++k)
        if (pictures[k].end > pictures[k].start + kHeaderGuard + 16) candidates.push_back(k);
    std::mt19937 rng(seed);
    std::shuffle(candidates.begin(), candidates.end(), rng);
    const size_t hits = static_cast<size_t>(std::lround(fraction * static_cast<double>(pictures.size())));
    if (hits < candidates.size()) candidates.resize(hits);
    std::sort(candidates.begin(), candidates.end());

    // Ranges removed, applied at the end so the offsets found stay valid.
    std::vector<std::pair<size_t, size_t>> drops;
    for (size_t k : candidates) {
        const Picture& p = pictures[k];
        const size_t first = p.start + kHeaderGuard;
        const size_t span = p.end - first;
        if (mode == "flip") {
            s[first + rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
        } else if (mode == "burst") {
            const size_t length = std::min<size_t>(4 + rng() % 29, span);
            const size_t at = first + rng() % (span - length + 1);
            for (size_t i = 0; i < length; ++i) s[at + i] = static_cast<uint8_t>(rng());
        } else if (mode == "zero") {
            const size_t length = std::min<size_t>(16 + rng() % 497, span);
            const size_t at = first + rng() % (span - length + 1);
            std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at), length, uint8_t{0});
        } else if (!p.resyncPoints.empty()) {
            const size_t n = rng() % p.resyncPoints.size();
            const size_t from = p.resyncPoints[n];
            const size_t to = n + 1 < p.resyncPoints.size() ? p.resyncPoints[n + 1] : p.end;
            drops.emplace_back(from, to);
        } else {
            const size_t length = std::min<size_t>(64 + rng() % 449, span);
            const size_t at = first + rng() % (span - length + 1);
            drops.emplace_back(at, at + length);
        }
    }
    Bytes out;
    out.reserve(s.size());
    size_t at = 0;
    for (const auto& d : drops) {
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(d.first));
        at = d.second;
    }
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.end());
    std::ofstream(outName, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                   static_cast<std::streamsize>(out.size()));
    std::printf("%zu of %zu pictures hit\n", candidates.size(), pictures.size());
    return 0;
}

int Psnr(int width, int height, const std::string& cleanName, const std::string& damagedName, bool perFrame) {
    const Bytes a = ReadFile(cleanName);
    const Bytes b = ReadFile(damagedName);
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t frame = luma + 2 * (static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
    const size_t framesA = a.size() / frame;
    const size_t framesB = b.size() / frame;
    // A missing picture counts as a black one, so losing pictures costs.
    double squared = 0;
    for (size_t f = 0; f < framesA; ++f) {
        const uint8_t* pa = a.data() + f * frame;
        const uint8_t* pb = f < framesB ? b.data() + f * frame : nullptr;
        double frameSquared = 0;
        for (size_t i = 0; i < luma; ++i) {
            const double d = static_cast<double>(pa[i]) - (pb ? pb[i] : 0);
            frameSquared += d * d;
        }
        squared += frameSquared;
        if (perFrame)
            std::printf("frame %zu: %.2f dB\n", f,
                        frameSquared > 0 ? std::min(99.0, 10 * std::log10(255.0 * 255.0 * luma / frameSquared)) : 99);
    }
    const double mse = framesA ? squared / static_cast<double>(framesA * luma) : 0;
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    std::printf("%.2f %zu %zu\n", std::min(psnr, 99.0), framesA, framesB);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "damage" && argc == 7) return Damage(argv[2], argv[3], argv[4], std::atof(argv[5]), std::strtoul(argv[6], nullptr, 10));
    if (command == "psnr" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "frames")))
        return Psnr(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5], argc == 7);
    std::fprintf(stderr,
                 "usage: m4vdec_damage damage IN OUT flip|burst|drop|zero FRACTION SEED\n"
                 "       m4vdec_damage psnr WIDTH HEIGHT CLEAN.yuv DAMAGED.yuv [frames]\n");
    return 2;
}
