// Compares our decode of a stream with ffmpeg's, picture by picture, and
// judges each picture by the source pictures where the two differ.
//   m4vdec_compare OURS REFERENCE WIDTH HEIGHT [--source SOURCE] [--min DB] [--map]
// All files are raw I420. A picture passes when
//  - every plane agrees with ffmpeg's at --min dB (50 by default), or ours is
//    no farther from the source than ffmpeg's (whole-picture PSNR against the
//    source, ours >= ffmpeg's - 0.02 dB); and
//  - no 16x16 luminance or 8x8 chrominance block is much farther from
//    ffmpeg's than the rest of its picture (below 40 dB and 6 dB under its
//    plane), unless that block of ours is no farther from the source than
//    ffmpeg's (within 2 dB of it when the whole picture is no farther).
// The picture counts must agree. --map prints, for every failing picture, a
// map of the largest sample difference per macroblock (and which decode is
// closer to the source there). Exit status 0 when
// every picture passes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kSourceMargin = 0.02;  // dB
constexpr double kBlockFloor = 40.0;    // dB
constexpr double kBlockBelowPlane = 6.0;
// Where a whole picture is no farther from the source than ffmpeg's (pictures
// that differ by design, as in field direct mode), a block of it may be this
// much farther from the source than ffmpeg's block: block figures are
// dominated by the quantisation noise both decodes share.
constexpr double kBlockSourceMargin = 2.0;  // dB

bool ReadAll(const char* name, std::vector<uint8_t>& data) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

double PsnrOf(uint64_t sse, size_t n) {
    if (sse == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / double(sse));
}

struct PlaneView {
    const uint8_t* data;
    int width;
    int height;
};

uint64_t Sse(PlaneView a, PlaneView b, int x0, int y0, int w, int h) {
    uint64_t sse = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const int d = int(a.data[y * a.width + x]) - int(b.data[y * b.width + x]);
            sse += uint64_t(d * d);
        }
    return sse;
}

int MaxDifference(PlaneView a, PlaneView b, int x0, int y0, int w, int h) {
    int m = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            m = std::max(m, std::abs(int(a.data[y * a.width + x]) - int(b.data[y * b.width + x])));
    return m;
}

struct Geometry {
    int width[3];
    int height[3];
    size_t offset[3];
    size_t pictureSize;
};

PlaneView View(const std::vector<uint8_t>& file, const Geometry& g, size_t picture, int p) {
    return {file.data() + picture * g.pictureSize + g.offset[p], g.width[p], g.height[p]};
}

const char* const kPlaneName[3] = {"Y", "U", "V"};

// Whole-picture PSNR of `a` against the source picture.
double PicturePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& source, const Geometry& g, size_t f) {
    uint64_t sse = 0;
    size_t n = 0;
    for (int p = 0; p < 3; ++p) {
        sse += Sse(View(a, g, f, p), View(source, g, f, p), 0, 0, g.width[p], g.height[p]);
        n += size_t(g.width[p]) * g.height[p];
    }
    return PsnrOf(sse, n);
}

struct BlockFault {
    int plane = -1;
    int x = 0;
    int y = 0;
    double psnr = 0;
    double oursToSource = NAN;
    double theirsToSource = NAN;
};

// The first block much farther from ffmpeg's than its plane, that the source
// does not favour us in. `closer`: the whole picture is no farther from the
// source than ffmpeg's.
BlockFault FindBlockFault(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
                          const std::vector<uint8_t>* source, const Geometry& g, size_t f, const double planePsnr[3],
                          bool closer) {
    const double margin = closer ? kBlockSourceMargin : kSourceMargin;
    for (int p = 0; p < 3; ++p) {
        const int size = p == 0 ? 16 : 8;
        const PlaneView o = View(ours, g, f, p), r = View(reference, g, f, p);
        for (int y = 0; y < g.height[p]; y += size) {
            for (int x = 0; x < g.width[p]; x += size) {
                const int w = std::min(size, g.width[p] - x), h = std::min(size, g.height[p] - y);
                const double psnr = PsnrOf(Sse(o, r, x, y, w, h), size_t(w) * h);
                if (psnr >= kBlockFloor || psnr >= planePsnr[p] - kBlockBelowPlane) continue;
                double oursToSource = NAN, theirsToSource = NAN;
                if (source) {
                    const PlaneView s = View(*source, g, f, p);
                    oursToSource = PsnrOf(Sse(o, s, x, y, w, h), size_t(w) * h);
                    theirsToSource = PsnrOf(Sse(r, s, x, y, w, h), size_t(w) * h);
                    if (oursToSource >= theirsToSource - margin) continue;
                }
                return {p, x, y, psnr, oursToSource, theirsToSource};
            }
        }
    }
    return {};
}

// Per macroblock: the largest sample difference from ffmpeg's picture and,
// with a source, which decode is closer to it there.
void PrintMap(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
              const std::vector<uint8_t>* source, const Geometry& g, size_t f) {
    std::printf("  largest difference per macroblock (. none, x above 9)%s:\n",
                source ? "; then o where ours is closer to the source, f where ffmpeg's is" : "");
    for (int row = 0; row * 16 < g.height[0]; ++row) {
        std::string line = "  ", closer = "  ";
        for (int column = 0; column * 16 < g.width[0]; ++column) {
            int m = 0;
            uint64_t oursSse = 0, theirsSse = 0;
            for (int p = 0; p < 3; ++p) {
                const int size = p == 0 ? 16 : 8;
                const int x = column * size, y = row * size;
                if (x >= g.width[p] || y >= g.height[p]) continue;
                const int w = std::min(size, g.width[p] - x), h = std::min(size, g.height[p] - y);
                const PlaneView o = View(ours, g, f, p), r = View(reference, g, f, p);
                m = std::max(m, MaxDifference(o, r, x, y, w, h));
                if (source) {
                    oursSse += Sse(o, View(*source, g, f, p), x, y, w, h);
                    theirsSse += Sse(r, View(*source, g, f, p), x, y, w, h);
                }
            }
            line += m == 0 ? '.' : (m > 9 ? 'x' : char('0' + m));
            closer += oursSse < theirsSse ? 'o' : (oursSse > theirsSse ? 'f' : '.');
        }
        std::printf("%s%s\n", line.c_str(), source ? closer.c_str() : "");
    }
}

int Usage(const char* name) {
    std::fprintf(stderr, "usage: %s OURS REFERENCE WIDTH HEIGHT [--source SOURCE] [--min DB] [--map]\n", name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage(argv[0]);
    const char* sourceName = nullptr;
    double minimum = 50.0;
    bool map = false;
    for (int i = 5; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--source") && i + 1 < argc) {
            sourceName = argv[++i];
        } else if (!std::strcmp(argv[i], "--min") && i + 1 < argc) {
            minimum = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--map")) {
            map = true;
        } else {
            return Usage(argv[0]);
        }
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad picture size %sx%s\n", argv[3], argv[4]);
        return 2;
    }
    std::vector<uint8_t> ours, reference, source;
    if (!ReadAll(argv[1], ours) || !ReadAll(argv[2], reference) || (sourceName && !ReadAll(sourceName, source))) {
        std::fprintf(stderr, "cannot read %s, %s or the source\n", argv[1], argv[2]);
        return 2;
    }
    Geometry g{};
    g.width[0] = width;
    g.height[0] = height;
    g.width[1] = g.width[2] = (width + 1) / 2;
    g.height[1] = g.height[2] = (height + 1) / 2;
    for (int p = 0; p < 3; ++p) {
        g.offset[p] = g.pictureSize;
        g.pictureSize += size_t(g.width[p]) * g.height[p];
    }

    bool ok = true;
    const std::vector<uint8_t>* files[3] = {&ours, &reference, sourceName ? &source : nullptr};
    const char* names[3] = {argv[1], argv[2], sourceName};
    for (int k = 0; k < 3; ++k) {
        if (files[k] && files[k]->size() % g.pictureSize != 0) {
            std::printf("%s: %zu bytes is not a whole number of %dx%d pictures\n", names[k], files[k]->size(), width,
                        height);
            ok = false;
        }
    }
    const size_t oursCount = ours.size() / g.pictureSize;
    const size_t referenceCount = reference.size() / g.pictureSize;
    size_t common = std::min(oursCount, referenceCount);
    const std::vector<uint8_t>* src = sourceName ? &source : nullptr;
    if (src && source.size() / g.pictureSize < common) {
        std::printf("the source holds %zu pictures, fewer than the decodes\n", source.size() / g.pictureSize);
        ok = false;
        src = nullptr;
    }

    long failures = 0;
    double worstPlane = INFINITY;
    double worstMargin = INFINITY;  // ours minus ffmpeg's PSNR against the source
    double oursSourceSum = 0, theirsSourceSum = 0;
    size_t sourced = 0;
    for (size_t f = 0; f < common; ++f) {
        double planePsnr[3];
        bool agrees = true;
        std::printf("frame %zu:", f);
        for (int p = 0; p < 3; ++p) {
            const PlaneView o = View(ours, g, f, p), r = View(reference, g, f, p);
            planePsnr[p] = PsnrOf(Sse(o, r, 0, 0, g.width[p], g.height[p]), size_t(g.width[p]) * g.height[p]);
            std::printf(std::isinf(planePsnr[p]) ? " %s inf" : " %s %.2f", kPlaneName[p], planePsnr[p]);
            worstPlane = std::min(worstPlane, planePsnr[p]);
            agrees = agrees && planePsnr[p] >= minimum;
        }
        bool closer = false;
        if (src) {
            const double oursToSource = PicturePsnr(ours, source, g, f);
            const double theirsToSource = PicturePsnr(reference, source, g, f);
            std::printf(" | source: ours %.3f ffmpeg %.3f", oursToSource, theirsToSource);
            closer = oursToSource >= theirsToSource - kSourceMargin;
            if (std::isfinite(oursToSource) && std::isfinite(theirsToSource)) {
                worstMargin = std::min(worstMargin, oursToSource - theirsToSource);
                oursSourceSum += oursToSource;
                theirsSourceSum += theirsToSource;
                ++sourced;
            }
        }
        const BlockFault block = FindBlockFault(ours, reference, src, g, f, planePsnr, closer);
        const bool pass = (agrees || closer) && block.plane < 0;
        if (!pass) {
            std::printf(" FAIL");
            if (!agrees && !closer) std::printf(" (below %.1f dB and farther from the source)", minimum);
            if (block.plane >= 0)
                std::printf(" (%s block at %d,%d: %.2f dB; against the source ours %.2f, ffmpeg %.2f)",
                            kPlaneName[block.plane], block.x, block.y, block.psnr, block.oursToSource,
                            block.theirsToSource);
            if (map) {
                std::printf("\n");
                PrintMap(ours, reference, src, g, f);
            }
            ++failures;
        } else if (!agrees) {
            std::printf(" (closer to the source)");
        }
        std::printf("\n");
    }
    std::printf("pictures: ours %zu, reference %zu\n", oursCount, referenceCount);
    if (oursCount != referenceCount) {
        std::printf("FAIL: picture counts differ\n");
        ok = false;
    }
    if (common == 0) {
        std::printf("FAIL: no pictures to compare\n");
        ok = false;
    }
    char text[200];
    if (std::isinf(worstPlane)) {
        std::snprintf(text, sizeof text, "identical to ffmpeg");
    } else {
        std::snprintf(text, sizeof text, "lowest plane PSNR %.2f dB", worstPlane);
    }
    std::string figures = text;
    if (sourced > 0) {
        std::snprintf(text, sizeof text,
                      "; against the source: ours %.2f dB, ffmpeg %.2f dB (mean), ours - ffmpeg >= %+.3f dB",
                      oursSourceSum / double(sourced), theirsSourceSum / double(sourced), worstMargin);
        figures += text;
    }
    if (failures > 0) {
        std::printf("FAIL: %ld pictures fail; %s\n", failures, figures.c_str());
        ok = false;
    }
    if (ok) std::printf("PASS: %s\n", figures.c_str());
    return ok ? 0 : 1;
}
