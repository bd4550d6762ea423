// Contexts of the C interface on different threads at once: every thread
// must get the pictures (samples, types, times) that the same stream gives on
// one context alone. Built with ThreadSanitizer in CI, where it also shows
// that contexts share nothing writable.
//   m4vdec_threads_test STREAM...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "m4vdec/m4vdec.h"

namespace {

constexpr int kThreadsPerStream = 3;
constexpr int kRounds = 2;
constexpr int kPasses = 4;

// One checksum per picture over its samples, type and time.
uint64_t Checksum(const M4vdecPicture& p) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(static_cast<uint64_t>(p.type));
    mix(static_cast<uint64_t>(p.time));
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (p.width + 1) / 2 : p.width;
        const int rows = plane ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) mix(p.data[plane][y * p.stride[plane] + x]);
    }
    return h;
}

// Access units: from each VOP (or short-header picture) start code to the
// next; the first also holds the headers.
std::vector<std::vector<uint8_t>> Units(const std::vector<uint8_t>& d) {
    bool shortHeader = false;
    for (size_t p = 0; p + 2 < d.size(); ++p) {
        if (d[p] || d[p + 1]) continue;
        if (d[p + 2] == 1) break;
        if ((d[p + 2] & 0xFC) == 0x80) {
            shortHeader = true;
            break;
        }
    }
    std::vector<size_t> starts{0};
    int seen = 0;
    for (size_t p = 0; p + 3 < d.size(); ++p) {
        if (d[p] || d[p + 1]) continue;
        const bool unit = shortHeader ? (d[p + 2] & 0xFC) == 0x80 : d[p + 2] == 1 && d[p + 3] == 0xB6;
        if (unit && seen++ > 0) starts.push_back(p);
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < starts.size(); ++i)
        units.emplace_back(d.begin() + starts[i], i + 1 < starts.size() ? d.begin() + starts[i + 1] : d.end());
    return units;
}

std::vector<uint64_t> Decode(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint64_t> sums;
    M4vdecContext* ctx = nullptr;
    if (m4vdec_open(&ctx, nullptr) != 0) return sums;
    M4vdecPicture pic;
    for (const std::vector<uint8_t>& unit : units)
        if (m4vdec_decode(ctx, unit.data(), unit.size(), &pic) == 1) sums.push_back(Checksum(pic));
    while (m4vdec_flush(ctx, &pic) == 1) sums.push_back(Checksum(pic));
    m4vdec_close(&ctx);
    return sums;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<std::vector<uint8_t>>> streams;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        streams.push_back(Units(data));
    }
    // The threads run first, so that they also race for whatever the library
    // sets up on first use.
    std::vector<std::vector<std::vector<uint64_t>>> rounds(kRounds);
    for (auto& together : rounds) {
        together.resize(streams.size() * kThreadsPerStream);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < together.size(); ++t)
            threads.emplace_back([&, t] {
                // Several passes, so that the threads overlap for longer than
                // one short stream lasts; every pass must agree.
                together[t] = Decode(streams[t % streams.size()]);
                for (int pass = 1; pass < kPasses; ++pass)
                    if (Decode(streams[t % streams.size()]) != together[t]) together[t].clear();
            });
        for (std::thread& thread : threads) thread.join();
    }
    int failures = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::vector<uint64_t> alone = Decode(streams[i]);
        if (alone.empty()) {
            std::printf("FAIL %s: no picture\n", argv[1 + i]);
            ++failures;
        }
        for (int round = 0; round < kRounds; ++round) {
            for (size_t t = i; t < rounds[round].size(); t += streams.size()) {
                if (rounds[round][t] == alone) continue;
                std::printf("FAIL %s on thread %zu, round %d: %zu pictures (alone %zu) or other samples\n",
                            argv[1 + i], t, round, rounds[round][t].size(), alone.size());
                ++failures;
            }
        }
    }
    std::printf("%s: %zu streams on %zu threads at once, %d rounds\n", failures ? "FAIL" : "ok", streams.size(),
                streams.size() * kThreadsPerStream, kRounds);
    return failures ? 1 : 0;
}
