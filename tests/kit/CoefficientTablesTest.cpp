/*
 * Checks the constant coefficient tables in two ways: a few entries are compared with separately
 * transcribed anchors, and whole tables are tested for the structure that decoding and escape
 * coding rely on. Bits turns a code word into a string of 0s and 1s, so uniqueness becomes a set
 * size and the prefix rule a string comparison. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "kit/CoefficientTables.h"
#include "kit/Coefficients.h"

namespace m4v {
namespace {

// Goes from the most significant bit down and keeps leading zeros, since length is part of a code:
// value 7 in 4 bits gives "0111", not "111".
std::string Bits(uint32_t code, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i) s += ((code >> i) & 1u) ? '1' : '0';
    return s;
}

// Duplicates collapse in the set, so a size below kTcoefCodeCount means that two entries share a
// code word.
std::set<std::string> TcoefCodeSet(const TcoefCode* table) {
    std::set<std::string> codes;
    for (int i = 0; i < kTcoefCodeCount; ++i) codes.insert(Bits(table[i].code, table[i].length));
    return codes;
}

// Codes as the standard prints them, without the sign bit, transcribed here
// on their own as an anchor for the tables.
struct Anchor {
    const char* bits;
    int last, run, level;
};

TEST(CoefficientTables, AnchorCodes) {
    const Anchor intra[] = {{"10", 0, 0, 1},           {"110", 0, 0, 2},           {"1110", 0, 1, 1},
                            {"0111", 1, 0, 1},         {"000001010010", 0, 0, 27}, {"00000100011", 0, 9, 2},
                            {"000001011000", 0, 14, 1}, {"000001011111", 1, 20, 1}};
    const Anchor inter[] = {{"10", 0, 0, 1},            {"110", 0, 1, 1},           {"1111", 0, 0, 2},
                            {"0111", 1, 0, 1},          {"00000100000", 0, 0, 12},  {"000001010111", 0, 26, 1},
                            {"000001011111", 1, 40, 1}, {"00000000100", 1, 1, 2}};
    // The pairs hold pointers to whole arrays, so both anchor lists need the same number of
    // entries; otherwise the pair types differ and the braced list does not compile.
    for (const auto& table : {std::make_pair(kIntraTcoefCodes, &intra), std::make_pair(kInterTcoefCodes, &inter)}) {
        for (const Anchor& a : *table.second) {
            bool found = false;
            // There is no early exit, so a second entry with the same bits but another event would
            // fail the checks too.
            for (int i = 0; i < kTcoefCodeCount; ++i) {
                const TcoefCode& c = table.first[i];
                if (Bits(c.code, c.length) == a.bits) {
                    found = true;
                    EXPECT_EQ(c.last, a.last) << a.bits;
                    EXPECT_EQ(c.run, a.run) << a.bits;
                    EXPECT_EQ(c.level, a.level) << a.bits;
                }
            }
            EXPECT_TRUE(found) << a.bits;
        }
    }
    struct RvlcAnchor {
        const char* bits;
        TcoefEvent intra, inter;
    };
    const RvlcAnchor rvlc[] = {{"110", {0, 0, 1}, {0, 0, 1}},
                               {"111", {0, 0, 2}, {0, 1, 1}},
                               {"0001", {0, 1, 1}, {0, 0, 2}},
                               {"1011", {1, 0, 1}, {1, 0, 1}},
                               {"01110111111101", {0, 3, 7}, {0, 6, 4}}};
    for (const RvlcAnchor& a : rvlc) {
        bool found = false;
        for (const RvlcCode& c : kRvlcCodes) {
            if (Bits(c.code, c.length) != a.bits) continue;
            found = true;
            // Packs the event into one number so that a single comparison covers it: {0, 3, 7}
            // becomes 307 and {1, 0, 1} becomes 10001. This stays unambiguous while run and level
            // are below 100.
            EXPECT_EQ(c.intra.last * 10000 + c.intra.run * 100 + c.intra.level,
                      a.intra.last * 10000 + a.intra.run * 100 + a.intra.level)
                << a.bits;
            EXPECT_EQ(c.inter.last * 10000 + c.inter.run * 100 + c.inter.level,
                      a.inter.last * 10000 + a.inter.run * 100 + a.inter.level)
                << a.bits;
        }
        EXPECT_TRUE(found) << a.bits;
    }
}

// Tables B-16 and B-17 use one set of code words; with the escape they form a
// prefix code that leaves only 0000 0000 0 unused.
TEST(CoefficientTables, TcoefTablesFormOnePrefixCode) {
    EXPECT_EQ(TcoefCodeSet(kIntraTcoefCodes), TcoefCodeSet(kInterTcoefCodes));
    std::set<std::string> codes = TcoefCodeSet(kInterTcoefCodes);
    ASSERT_EQ(codes.size(), size_t(kTcoefCodeCount));
    codes.insert(Bits(kTcoefEscapeCode, kTcoefEscapeLength));
    // Kraft sum: a code of n bits takes up 1/2^n of the code space, and a prefix code with no gaps
    // adds up to 1. One unused 9-bit word leaves 1/512 free. The terms are powers of two, so the
    // sum is exact in a double.
    double kraft = 0;
    for (const std::string& a : codes) {
        kraft += 1.0 / double(1u << a.size());
        for (const std::string& b : codes) {
            if (a != b) {
                // Both orders of each pair are visited. When b is shorter than a, compare sees
                // only the whole of b and cannot return 0.
                EXPECT_NE(b.compare(0, a.size(), a), 0) << a << " is a prefix of " << b;
            }
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 512);
}

// Each (LAST, RUN, LEVEL) appears once, and LMAX / RMAX are the largest
// LEVEL per RUN and RUN per LEVEL that the table codes.
TEST(CoefficientTables, EscapeLimitsMatchTheCodeTables) {
    const struct {
        const TcoefCode* codes;
        const uint8_t (*lmax)[41];
        const uint8_t (*rmax)[28];
    } tables[] = {{kIntraTcoefCodes, kIntraLmax, kIntraRmax}, {kInterTcoefCodes, kInterLmax, kInterRmax}};
    for (const auto& t : tables) {
        // Maxima are rebuilt from the code entries alone. A run or level that no entry uses stays
        // 0, and the published limit must then be 0 as well.
        int lmax[2][64] = {};
        int rmax[2][64] = {};
        bool present[2][64][64] = {};
        for (int i = 0; i < kTcoefCodeCount; ++i) {
            const TcoefCode& c = t.codes[i];
            ASSERT_FALSE(present[c.last][c.run][c.level]);
            present[c.last][c.run][c.level] = true;
            lmax[c.last][c.run] = std::max(lmax[c.last][c.run], int(c.level));
            rmax[c.last][c.level] = std::max(rmax[c.last][c.level], int(c.run));
        }
        for (int last = 0; last < 2; ++last) {
            for (int run = 0; run < 41; ++run) {
                EXPECT_EQ(t.lmax[last][run], lmax[last][run]) << last << " " << run;
                // Levels must run from 1 to the maximum without gaps. The level escape codes
                // magnitude minus LMAX, so with LMAX 3 a magnitude of 5 needs an entry for level
                // 2.
                for (int level = 1; level <= lmax[last][run]; ++level) EXPECT_TRUE(present[last][run][level]);
            }
            for (int level = 1; level < 28; ++level) EXPECT_EQ(t.rmax[last][level], rmax[last][level]);
        }
    }
}

// The reversible codes, ESCAPE included, are 1 0^k 1 x or 0 1^a 0 1^b 0 x
// (x the free last bit), so that the bodies form a prefix code read either
// way. All such codes up to 14 bits exist, and each table column codes every
// event once.
TEST(CoefficientTables, ReversibleCodesAreReversibleAndDistinct) {
    std::set<std::string> codes, bodies;
    std::set<int> intraEvents, interEvents;
    for (const RvlcCode& c : kRvlcCodes) {
        const std::string s = Bits(c.code, c.length);
        codes.insert(s);
        // Drops the free last bit, so two codes that differ only there share one body.
        bodies.insert(s.substr(0, s.size() - 1));
        intraEvents.insert(c.intra.last * 10000 + c.intra.run * 100 + c.intra.level);
        interEvents.insert(c.inter.last * 10000 + c.inter.run * 100 + c.inter.level);
        EXPECT_GE(c.intra.level, 1);
        EXPECT_GE(c.inter.level, 1);
    }
    EXPECT_EQ(codes.size(), size_t(kRvlcCodeCount));
    EXPECT_EQ(intraEvents.size(), size_t(kRvlcCodeCount));
    EXPECT_EQ(interEvents.size(), size_t(kRvlcCodeCount));
    const std::string escape = Bits(kRvlcEscapeCode, kRvlcEscapeLength);
    EXPECT_EQ(codes.count(escape), 0u);
    // Added after the bodies are collected, so the escape counts only towards the code lengths
    // checked at the end.
    codes.insert(escape);
    for (const std::string& body : bodies) {
        const char first = body[0];
        int firstCount = 0;
        for (char ch : body) firstCount += ch == first;
        EXPECT_EQ(body.back(), first) << body;
        // The count includes both end bits. Code 1011 has body 101 with two 1s; a body starting
        // with 0 has a zero at each end and one between them.
        EXPECT_EQ(firstCount, first == '1' ? 2 : 3) << body;
        const std::string reversed(body.rbegin(), body.rend());
        for (const std::string& other : bodies) {
            if (other == body) continue;
            EXPECT_NE(other.compare(0, body.size(), body), 0) << body << " starts " << other;
            // A prefix test on the reversed strings shows that no body ends another, which is what
            // makes reading from the far end unambiguous.
            EXPECT_NE(std::string(other.rbegin(), other.rend()).compare(0, reversed.size(), reversed), 0)
                << body << " ends " << other;
        }
    }
    int perLength[16] = {};
    for (const std::string& s : codes) ++perLength[s.size()];
    // For length n there is one body starting with 1 and n - 3 starting with 0, one for each place
    // of the middle zero, and the last bit doubles them. Length 5 has bodies 1001, 0100 and 0010,
    // so 6 codes.
    for (int length = 3; length <= 14; ++length) EXPECT_EQ(perLength[length], 2 * (length - 2)) << length;
}

TEST(CoefficientTables, ScansArePermutationsWithTheStandardShape) {
    for (int s = 0; s < 3; ++s) {
        std::set<int> seen(kScanTables[s], kScanTables[s] + 64);
        EXPECT_EQ(seen.size(), 64u);
        EXPECT_EQ(kScanTables[s][0], 0);
        EXPECT_EQ(kScanTables[s][63], 63);
    }
    // Zigzag: walk the anti-diagonals, rows rising on odd ones, falling on even ones.
    int zigzag[64];
    int n = 0;
    for (int d = 0; d < 15; ++d) {
        // On diagonal d, row plus column equals d, and these limits keep both within 0 to 7.
        // Diagonal 2 takes rows 2, 1, 0 and gives positions 16, 9, 2; diagonal 8 starts at row 1
        // because column 8 does not exist.
        const int low = std::max(0, d - 7);
        const int high = std::min(d, 7);
        for (int i = 0; i <= high - low; ++i) {
            const int row = (d % 2) ? low + i : high - i;
            zigzag[n++] = 8 * row + (d - row);
        }
    }
    ASSERT_EQ(n, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(kScanTables[0][i], zigzag[i]) << i;
    // Alternate-horizontal is the transpose of alternate-vertical.
    for (int i = 0; i < 64; ++i) {
        const int r = kScanTables[1][i];
        // Swaps row and column of a position: 8, which is row 1 column 0, becomes 1.
        EXPECT_EQ(kScanTables[2][i], 8 * (r % 8) + r / 8) << i;
    }
    // Pins the opening of the alternate-vertical scan, and through the transpose check above also
    // that of alternate-horizontal.
    const uint8_t verticalStart[10] = {0, 8, 16, 24, 1, 9, 2, 10, 17, 25};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(kScanTables[1][i], verticalStart[i]);
}

}  // namespace
}  // namespace m4v
