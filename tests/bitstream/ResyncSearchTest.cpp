// The searches a damaged VOP resumes from: the next resync marker of a video
// packet, the next GOB start code of a short-header picture.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/BitReader.h"
#include "tests/bitstream/BitstreamTestSupport.h"

namespace m4v {
namespace {

using test::BitPosition;
using test::ExactBuffer;

struct SearchCase {
    const char* what;
    std::vector<uint8_t> bytes;
    long startBit;   // where the search begins
    int found;       // SeekResyncMarker's marker length / SeekGobStartCode's 1, or 0
    long foundBit;   // where the cursor stands then
};

class SeekResyncMarkerTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SeekResyncMarkerTest, StopsAtTheFirstMarkerOnAByteBoundary) {
    const SearchCase& c = GetParam();
    ExactBuffer buffer(c.bytes);
    Bitstream bs;
    ResetBitstream(bs, buffer.data(), buffer.size());
    SkipBits(bs, static_cast<int>(c.startBit));
    EXPECT_EQ(SeekResyncMarker(bs), c.found) << c.what;
    EXPECT_EQ(BitPosition(bs), c.foundBit) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Markers, SeekResyncMarkerTest,
    testing::Values(
        SearchCase{"17-bit marker", {0x5A, 0x3C, 0x00, 0x00, 0x80, 0x12}, 0, 17, 16},
        SearchCase{"19-bit marker after a partial byte", {0xFF, 0x00, 0x00, 0x20, 0x00}, 3, 19, 8},
        SearchCase{"zeros on no boundary are no marker", {0x01, 0x80, 0x00, 0x7F, 0x00, 0x00, 0xC0}, 0, 17, 32},
        SearchCase{"a start code ends the search", {0x44, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x80}, 0, 0, 8},
        SearchCase{"23 zeros are no marker, nor is their end", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01}, 0, 0,
                   64},
        SearchCase{"a marker after a zeroed stretch", {0x00, 0x00, 0x00, 0x00, 0x80, 0x12, 0x00, 0x00, 0x80, 0x34},
                   0, 17, 48},
        SearchCase{"none before the end", {0x12, 0x00, 0x34, 0x00}, 0, 0, 32}));

class SeekGobStartCodeTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SeekGobStartCodeTest, StopsAtTheFirstGroupStartCode) {
    const SearchCase& c = GetParam();
    ExactBuffer buffer(c.bytes);
    Bitstream bs;
    ResetBitstream(bs, buffer.data(), buffer.size());
    SkipBits(bs, static_cast<int>(c.startBit));
    EXPECT_EQ(SeekGobStartCode(bs), c.found) << c.what;
    if (c.found) {
        EXPECT_EQ(BitPosition(bs), c.foundBit) << c.what;
    }
}

// 16 zeros, a 1 and the group number: group 3 on a byte boundary is
// 00 00 8C; at bit 3 of a byte whose first bits are 111 it is E0 00 11 80.
INSTANTIATE_TEST_SUITE_P(
    Groups, SeekGobStartCodeTest,
    testing::Values(SearchCase{"byte-aligned group 3", {0x77, 0x00, 0x00, 0x8C, 0x00, 0x00}, 0, 1, 8},
                    SearchCase{"group 3 at bit 3", {0xAA, 0xE0, 0x00, 0x11, 0x80, 0x00, 0x00}, 0, 1, 11},
                    SearchCase{"a picture start code ends the search", {0x55, 0x00, 0x00, 0x80, 0x00, 0x00, 0x81, 0x80},
                               0, 0, 0},
                    SearchCase{"group 31 is no group", {0x55, 0x00, 0x00, 0xFC, 0x00, 0x00, 0x84, 0x00}, 0, 1, 32},
                    SearchCase{"a group after two zero bytes", {0x55, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x00, 0x00}, 0, 1, 24},
                    SearchCase{"the end of a zeroed stretch is no group",
                               {0x00, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x55, 0x00, 0x00, 0x8C, 0x00, 0x00}, 0, 1, 56},
                    SearchCase{"none before the end", {0x12, 0x00, 0x34, 0x00, 0x01}, 0, 0, 0}));

}  // namespace
}  // namespace m4v
