// mcbpc (Tables B-6, B-7), cbpy (Table B-8), dquant and the intra DC VLC switch.
#include <gtest/gtest.h>

#include "texture/InterTexture.h"
#include "texture/IntraTexture.h"
#include "texture/TextureTestSupport.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::CodeLength;
using test::PutCode;
using test::TextureState;

// One row of an mcbpc table: the code as a string of 0 and 1 digits, and the two values the
// decoder must return for it. The row with mbType 255 is the stuffing code, which the decoder
// reports like any other code, with status 0, leaving it to the caller to skip it.
struct McbpcCase {
    const char* code;
    int mbType;
    int cbpc;
};

// Each code is followed by 1s, so a decoder that reads too far sees them.
void LoadCode(TextureState& t, const char* code, int leadingBits = 0) {
    BitWriter w;
    w.Put(0, leadingBits);
    PutCode(w, code);
    w.Put(0xFFFFFFFF, 32);
    t.Load(w);
    // The leading zeros are stepped over before the test decodes, so the code starts at a chosen
    // bit offset. They still count in BitsRead, which is why the tests add lead to the code
    // length.
    SkipBits(t->bs, leadingBits);
}

TEST(IntraMcbpc, DecodesEveryCodeOfTableB6) {
    const McbpcCase cases[] = {
        {"1", 3, 0},         {"001", 3, 1},    {"010", 3, 2},    {"011", 3, 3},
        {"0001", 4, 0},      {"000001", 4, 1}, {"000010", 4, 2}, {"000011", 4, 3},
        {"000000001", 255, 0},
    };
    // Offsets 0 and 7: at 7 only the first bit of the code lies in the first byte, so every longer
    // code crosses a byte boundary.
    for (int lead = 0; lead < 8; lead += 7) {
        for (const McbpcCase& c : cases) {
            TextureState t(16, 16);
            ASSERT_TRUE(t.Ready());
            LoadCode(t, c.code, lead);
            // Both outputs start at -1 because 0 is a valid cbpc; an output the decoder left unset
            // would otherwise pass.
            int mbType = -1;
            int cbpc = -1;
            ASSERT_EQ(DecodeIntraMcbpc(*t, &mbType, &cbpc), 0) << c.code;
            EXPECT_EQ(mbType, c.mbType) << c.code;
            EXPECT_EQ(cbpc, c.cbpc) << c.code;
            EXPECT_EQ(t.BitsRead(), static_cast<size_t>(lead + CodeLength(c.code))) << c.code;
        }
    }
}

TEST(IntraMcbpc, InvalidCodesConsumeNothing) {
    // Nine-bit values 0, 2, 3, 4 and 7 match no row of the table: 1 is stuffing, and the
    // shortest-valued other code, 000001, starts at 8.
    for (const char* code : {"000000000", "000000010", "000000011", "000000100", "000000111"}) {
        TextureState t(16, 16);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        PutCode(w, code);
        w.Put(0, 16);
        t.Load(w);
        int mbType = 0;
        int cbpc = 0;
        EXPECT_EQ(DecodeIntraMcbpc(*t, &mbType, &cbpc), -5) << code;
        // A failed intra mcbpc leaves the read position where it was, whereas the inter decoder
        // below has moved on nine bits when it fails.
        EXPECT_EQ(t.BitsRead(), 0u) << code;
    }
}

TEST(InterMcbpc, DecodesEveryCodeOfTableB7) {
    const McbpcCase cases[] = {
        {"1", 0, 0},          {"0011", 0, 1},       {"0010", 0, 2},       {"000101", 0, 3},
        {"011", 1, 0},        {"0000111", 1, 1},    {"0000110", 1, 2},    {"000000101", 1, 3},
        {"010", 2, 0},        {"0000101", 2, 1},    {"0000100", 2, 2},    {"00000101", 2, 3},
        {"00011", 3, 0},      {"00000100", 3, 1},   {"00000011", 3, 2},   {"0000011", 3, 3},
        {"000100", 4, 0},     {"000000100", 4, 1},  {"000000011", 4, 2},  {"000000010", 4, 3},
        {"000000001", 255, 0},
    };
    for (int lead = 0; lead < 8; lead += 7) {
        for (const McbpcCase& c : cases) {
            TextureState t(16, 16);
            ASSERT_TRUE(t.Ready());
            LoadCode(t, c.code, lead);
            int mbType = -1;
            int cbpc = -1;
            ASSERT_EQ(DecodeInterMcbpc(*t, &mbType, &cbpc), 0) << c.code;
            EXPECT_EQ(mbType, c.mbType) << c.code;
            EXPECT_EQ(cbpc, c.cbpc) << c.code;
            EXPECT_EQ(t.BitsRead(), static_cast<size_t>(lead + CodeLength(c.code))) << c.code;
        }
    }
}

// The codes of the table above cover every nine-bit pattern except zero, so this is the one input
// that can fail.
TEST(InterMcbpc, AllZeroCodeIsAnErrorAfterNineBits) {
    TextureState t(16, 16);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    w.Put(0, 9);
    w.Put(0x7F, 7);
    t.Load(w);
    int mbType = 0;
    int cbpc = 0;
    EXPECT_EQ(DecodeInterMcbpc(*t, &mbType, &cbpc), -5);
    EXPECT_EQ(t.BitsRead(), 9u);
}

TEST(Cbpy, DecodesEveryCodeOfTableB8) {
    const struct {
        const char* code;
        int value;
    } cases[] = {
        {"0011", 0},  {"00101", 1}, {"00100", 2},  {"1001", 3},  {"00011", 4},  {"0111", 5},
        {"000010", 6}, {"1011", 7},  {"00010", 8},  {"000011", 9}, {"0101", 10}, {"1010", 11},
        {"0100", 12}, {"1000", 13}, {"0110", 14}, {"11", 15},
    };
    // At offset 5 the codes of four or more bits run into the second byte, while the two-bit code
    // still ends within the first.
    for (int lead = 0; lead < 8; lead += 5) {
        for (const auto& c : cases) {
            TextureState t(16, 16);
            ASSERT_TRUE(t.Ready());
            LoadCode(t, c.code, lead);
            int cbpy = -1;
            ASSERT_EQ(DecodeCbpy(*t, &cbpy), 0) << c.code;
            EXPECT_EQ(cbpy, c.value) << c.code;
            EXPECT_EQ(t.BitsRead(), static_cast<size_t>(lead + CodeLength(c.code))) << c.code;
        }
    }
}

// Values 2 to 63 of a six-bit window all begin with a code from the table above, which leaves only
// 0 and 1 invalid. Just the status is checked here, not how many bits were read.
TEST(Cbpy, SixBitPatternsBelowTwoAreErrors) {
    for (const char* code : {"000000", "000001"}) {
        TextureState t(16, 16);
        ASSERT_TRUE(t.Ready());
        LoadCode(t, code);
        int cbpy = 0;
        EXPECT_EQ(DecodeCbpy(*t, &cbpy), -5) << code;
    }
}

// Codes 0, 1, 2 and 3 change the quantiser by -1, -2, +1 and +2, and the result is held in 1 to
// 31, the largest five-bit value. So 29 + 2 = 31 fits, 30 + 2 = 32 is cut to 31, and 1 - 2 = -1 is
// raised to 1.
TEST(UpdateQuantiser, StepsAndClamps) {
    const struct {
        int quant;
        int code;
        int expected;
    } cases[] = {
        {10, 0, 9}, {10, 1, 8}, {10, 2, 11}, {10, 3, 12}, {1, 0, 1}, {2, 1, 1},
        {1, 1, 1},  {31, 2, 31}, {30, 3, 31}, {31, 3, 31}, {29, 3, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateQuantiser(c.quant, c.code, 5), c.expected) << c.quant << " " << c.code;
    }
}

// Values 1 to 6 give 11 + 2 x thr, for example 13 for 1 and 23 for 6. The ends are special: 512
// lies above any quantiser and 0 below, so a "quantiser less than threshold" test holds for all of
// them or for none.
TEST(IntraDcThreshold, FollowsIntraDcVlcThr) {
    const int expected[8] = {512, 13, 15, 17, 19, 21, 23, 0};
    for (int thr = 0; thr < 8; ++thr) EXPECT_EQ(IntraDcThreshold(thr), expected[thr]) << thr;
}

}  // namespace
}  // namespace m4v
