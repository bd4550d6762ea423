// The register bit window of the coefficient decoders against a bit-by-bit
// reader: every value, and the reading position it reports, from every
// starting offset, through the data's end (past which bits read as zero).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/BitWindow.h"

namespace m4v {
namespace {

uint32_t BitsAt(const std::vector<uint8_t>& data, size_t position, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        const size_t bit = position + static_cast<size_t>(k);
        const uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
        v = (v << 1) | b;
    }
    return v;
}

TEST(BitCache, ReadsLikeABitByBitReader) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 3000; ++trial) {
        // Exactly sized, so that a read past the end shows under a sanitizer.
        std::vector<uint8_t> data(1 + rng() % 40);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        const size_t start = rng() % data.size();
        const int offset = static_cast<int>(rng() % 8);
        const uint8_t* base = data.data() + start;
        const Bitstream reader{data.data(), static_cast<uint32_t>(data.size()), base, offset};
        BitCache c(reader);
        size_t position = 8 * start + static_cast<size_t>(offset);
        for (int step = 0; step < 40; ++step) {
            c.Fill();
            const int n = 1 + static_cast<int>(rng() % 32);
            ASSERT_EQ(c.Peek(n), BitsAt(data, position, n)) << "trial " << trial << " step " << step;
            const int used = 1 + static_cast<int>(rng() % n);
            if (rng() % 2) {
                c.Skip(used);
            } else {
                ASSERT_EQ(c.Get(used), BitsAt(data, position, used));
            }
            position += static_cast<size_t>(used);
            Bitstream stored = reader;
            c.Store(stored);
            ASSERT_EQ(static_cast<size_t>(stored.cursor - data.data()), position / 8);
            ASSERT_EQ(stored.bitOffset, static_cast<int>(position % 8));
        }
    }
}

}  // namespace
}  // namespace m4v
