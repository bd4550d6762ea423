#include "bitstream/BitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/bitstream/BitstreamTestSupport.h"

namespace m4v {
namespace {

using test::BitPosition;
using test::ExactBuffer;

// Reference model: bit i of the buffer, zero past the end.
uint32_t RefBits(const std::vector<uint8_t>& bytes, long pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        long p = pos + i;
        uint32_t bit = p < static_cast<long>(bytes.size()) * 8 ? (bytes[p / 8] >> (7 - p % 8)) & 1u : 0u;
        v = (v << 1) | bit;
    }
    return v;
}

TEST(BitReader, RandomReadsMatchBitModelIncludingPastTheEnd) {
    std::mt19937 rng(1234);
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 16u, 61u}) {
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> bytes(size);
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
            ExactBuffer buf(bytes);
            Bitstream bs;
            ResetBitstream(bs, buf.data(), buf.size());
            ASSERT_EQ(BitstreamEnd(bs), buf.data() + size);
            long pos = 0;
            while (pos < static_cast<long>(size) * 8 + 64) {
                int off = bs.bitOffset;
                int n;
                switch (rng() % 8) {
                    case 0:
                        n = 1 + rng() % 25;
                        ASSERT_EQ(GetBits(bs, n), RefBits(bytes, pos, n)) << "GetBits " << n << " at " << pos;
                        pos += n;
                        break;
                    case 1:
                        n = 1 + rng() % 9;
                        ASSERT_EQ(GetBits16(bs, n), RefBits(bytes, pos, n)) << "GetBits16 " << n << " at " << pos;
                        pos += n;
                        break;
                    case 2:
                        ASSERT_EQ(GetBit(bs), RefBits(bytes, pos, 1)) << "GetBit at " << pos;
                        pos += 1;
                        break;
                    case 3:
                        n = 1 + rng() % (32 - off);
                        ASSERT_EQ(PeekBits(bs, n), RefBits(bytes, pos, n)) << "PeekBits " << n << " at " << pos;
                        break;
                    case 4:
                        n = 1 + rng() % (16 - off);
                        ASSERT_EQ(PeekBits16(bs, n), RefBits(bytes, pos, n)) << "PeekBits16 " << n << " at " << pos;
                        break;
                    case 5:
                        n = rng() % 21;
                        SkipBits(bs, n);
                        pos += n;
                        break;
                    case 6:
                        ByteAlign(bs);
                        pos = (pos + 7) / 8 * 8;
                        break;
                    default: {
                        n = 1 + rng() % 32;
                        long aligned = (pos + 7) / 8 * 8;
                        ASSERT_EQ(PeekAlignedBits(bs, n), RefBits(bytes, aligned, n)) << "PeekAlignedBits at " << pos;
                        break;
                    }
                }
                ASSERT_EQ(BitPosition(bs), pos);
            }
        }
    }
}

TEST(BitReader, WideReadsAreExactOnEveryOffset) {
    const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x69, 0x81};
    ExactBuffer buf(bytes);
    for (int off = 0; off < 8; ++off) {
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, 8 + off);
        EXPECT_EQ(GetBits(bs, 25), RefBits(bytes, 8 + off, 25)) << off;
    }
    for (long byte = 0; byte <= 3; ++byte) {
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, static_cast<int>(byte * 8));
        EXPECT_EQ(PeekBits(bs, 32), RefBits(bytes, byte * 8, 32)) << byte;
    }
}

TEST(BitReader, SkipResyncStuffing) {
    struct Case {
        std::vector<uint8_t> bytes;
        int startBits;
        long expectedBits;
    } cases[] = {
        {{0x7F, 0x00}, 0, 8},  // a whole stuffing byte is stepped over
        {{0x3F, 0x00}, 0, 0},  // any other byte on a boundary is left alone
        {{0xFF, 0x00}, 0, 0},
        {{0x01, 0x00}, 3, 8},  // mid-byte: to the next boundary
        {{0x7F}, 0, 8},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        ExactBuffer buf(c.bytes);
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, c.startBits);
        SkipResyncStuffing(bs);
        EXPECT_EQ(BitPosition(bs), c.expectedBits);
    }
}

TEST(BitReader, CheckResyncMarker) {
    struct Case {
        std::vector<uint8_t> bytes;
        int startBits;
        int length;
        int expected;
    } cases[] = {
        {{0xAB, 0x00, 0x00, 0x80}, 5, 17, 1},        // xxxxx011, 16 zeros, 1
        {{0xAF, 0x00, 0x00, 0x80}, 5, 17, 0},        // xxxxx111: no leading 0 in the stuffing
        {{0xA9, 0x00, 0x00, 0x80}, 5, 17, 0},        // xxxxx001: stuffing not all 1s after the 0
        {{0x7F, 0x00, 0x00, 0x80}, 0, 17, 1},        // on a boundary the stuffing is the whole byte
        {{0x7F, 0x00, 0x00, 0xFF}, 0, 17, 1},        // only the marker's bits are looked at
        {{0x3F, 0x00, 0x00, 0x80}, 0, 17, 0},
        {{0x00, 0x00, 0x80, 0x00}, 0, 17, 0},        // a marker without stuffing before it
        {{0xFE, 0x00, 0x00, 0x80}, 7, 17, 1},        // one stuffing bit: the 0
        {{0xFF, 0x00, 0x00, 0x80}, 7, 17, 0},
        {{0x7F, 0x00, 0x00, 0x40}, 0, 18, 1},
        {{0x7F, 0x00, 0x00, 0x80}, 0, 18, 0},        // too few zeros for 18 bits
        {{0x7F, 0x00, 0x00, 0x20}, 0, 18, 0},        // too many zeros
        {{0x7F, 0x00, 0x00, 0x02}, 0, 23, 1},        // 23 bits ending in the fourth byte
        {{0x7F, 0x00, 0x00, 0x01}, 0, 23, 0},
        {{0x7F, 0x00, 0x00}, 0, 17, 0},              // the marker's 1 lies past the end
        {{0x7F}, 0, 17, 0},
        {{}, 0, 17, 0},
    };
    for (const Case& c : cases) {
        ExactBuffer buf(c.bytes);
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, c.startBits);
        EXPECT_EQ(CheckResyncMarker(bs, c.length), c.expected)
            << "size " << c.bytes.size() << " offset " << c.startBits << " length " << c.length;
        EXPECT_EQ(BitPosition(bs), c.startBits);
    }
}

TEST(BitReader, AtDataEnd) {
    struct Case {
        std::vector<uint8_t> bytes;
        int startBits;
        int expected;
    } cases[] = {
        {{0xAB, 0x00, 0x00, 0x01, 0xB6}, 5, 1},  // xxxxx011, then a start code
        {{0xAB}, 5, 1},                          // xxxxx011, then the end
        {{0x7F, 0x00, 0x00, 0x01}, 0, 1},        // on a boundary the stuffing is the whole byte
        {{0xFE}, 7, 1},                          // one stuffing bit: the 0
        {{0x12, 0x34}, 16, 1},                   // nothing left
        {{0xAB, 0x00, 0x00, 0x80}, 5, 0},        // a resync marker: a packet follows
        {{0xAF, 0x00, 0x00, 0x01}, 5, 0},        // xxxxx111: no leading 0 in the stuffing
        {{0x3F, 0x00, 0x00, 0x01}, 0, 0},
        {{0x7F, 0x12}, 0, 0},                    // data after the stuffing
        {{0x00, 0x00, 0x01, 0xB6}, 0, 0},        // a start code without stuffing before it
    };
    for (const Case& c : cases) {
        ExactBuffer buf(c.bytes);
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, c.startBits);
        EXPECT_EQ(AtDataEnd(bs), c.expected) << "size " << c.bytes.size() << " offset " << c.startBits;
        EXPECT_EQ(BitPosition(bs), c.startBits);
    }
}

// What may follow a VOP's last macroblock: its stuffing or zeros to the
// byte boundary, then the end, a start code (after any zero bytes) or a
// resync marker. Any other bits mean the data describes more.
TEST(BitReader, AtVopDataEnd) {
    struct Case {
        std::vector<uint8_t> bytes;
        int startBits;
        int expected;
    } cases[] = {
        {{0xAB, 0x00, 0x00, 0x01, 0xB6}, 5, 1},  // xxxxx011, then a start code
        {{0xAB}, 5, 1},                          // xxxxx011, then the end
        {{0x7F, 0x00, 0x00, 0x01}, 0, 1},        // on a boundary the stuffing is the whole byte
        {{0x12, 0x34}, 16, 1},                   // nothing left
        {{0xA8, 0x00, 0x00, 0x01}, 5, 1},        // zeros to the boundary
        {{0x00, 0x00, 0x01, 0xB6}, 0, 1},        // a start code straight after
        {{0xAB, 0x00, 0x00, 0x00, 0x01}, 5, 1},  // zero bytes before the start code
        {{0xAB, 0x00, 0x00}, 5, 1},              // zero bytes to the end
        {{0xAB, 0x00}, 5, 1},
        {{0xAB, 0x00, 0x00, 0x80}, 5, 1},        // a resync marker (a packet of no bits may follow)
        {{0xAF, 0x00, 0x00, 0x01}, 5, 0},        // xxxxx111: neither stuffing nor zeros
        {{0x3F, 0x00, 0x00, 0x01}, 0, 0},
        {{0x7F, 0x12}, 0, 0},                    // data after the stuffing
        {{0xAB, 0x00, 0x01, 0xB6}, 5, 0},        // 15 zeros and a 1: no marker
        {{0xAB, 0x01}, 5, 0},
        {{0xA8, 0x00, 0x80}, 5, 0},              // zeros to the boundary count: 3 + 8 < 16
    };
    for (const Case& c : cases) {
        ExactBuffer buf(c.bytes);
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, c.startBits);
        EXPECT_EQ(AtVopDataEnd(bs), c.expected) << "size " << c.bytes.size() << " offset " << c.startBits;
        EXPECT_EQ(BitPosition(bs), c.startBits);
    }
}

TEST(BitReader, AtShortHeaderDataEnd) {
    struct Case {
        std::vector<uint8_t> bytes;
        int startBits;
        int expected;
    } cases[] = {
        {{0xA8, 0x00, 0x00, 0x80, 0x02}, 5, 1},  // xxxxx000, then a picture start code
        {{0x00, 0x00, 0x83, 0x00}, 0, 1},        // on a boundary: the start code at once
        {{0xA0, 0x00, 0x00, 0xFC}, 4, 1},        // the end of the sequence
        {{0xA8}, 5, 1},                          // then the end
        {{0xA8, 0x00, 0x00, 0x84}, 5, 0},        // a GOB header: the picture goes on
        {{0xA9, 0x00, 0x00, 0x80}, 5, 0},        // a 1 before the boundary
        {{0xA8, 0x12, 0x34, 0x56}, 5, 0},        // data
    };
    for (const Case& c : cases) {
        ExactBuffer buf(c.bytes);
        Bitstream bs;
        ResetBitstream(bs, buf.data(), buf.size());
        SkipBits(bs, c.startBits);
        EXPECT_EQ(AtShortHeaderDataEnd(bs), c.expected) << "size " << c.bytes.size() << " offset " << c.startBits;
        EXPECT_EQ(BitPosition(bs), c.startBits);
    }
}


enum class Scanner { kNext, kFindB6, kShortHeader };

struct ScanCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int startBits;
    Scanner scanner;
    int expected;
    long expectedCursor;  // byte offset from start
};

class StartCodeScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(StartCodeScan, FindsExpectedPosition) {
    const ScanCase& c = GetParam();
    ExactBuffer buf(c.bytes);
    Bitstream bs;
    ResetBitstream(bs, buf.data(), buf.size());
    SkipBits(bs, c.startBits);
    int result = c.scanner == Scanner::kNext     ? NextStartCode(bs)
                 : c.scanner == Scanner::kFindB6 ? FindStartCode(bs, 0xB6)
                                                 : NextShortHeaderPicture(bs);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(bs.cursor - bs.start, c.expectedCursor);
    EXPECT_EQ(bs.bitOffset, 0);
}

const ScanCase kScanCases[] = {
    {"NextTooShort3", {0x00, 0x00, 0x01}, 0, Scanner::kNext, 0, 0},
    {"FindTooShort3", {0x00, 0x00, 0x01}, 0, Scanner::kFindB6, 0, 0},
    {"ShortHeaderTooShort3", {0x00, 0x00, 0x80}, 0, Scanner::kShortHeader, 0, 0},
    {"NextTooShort2", {0x00, 0x00}, 0, Scanner::kNext, 0, 0},
    {"FindTooShort1", {0x00}, 0, Scanner::kFindB6, 0, 0},
    {"ShortHeaderEmpty", {}, 0, Scanner::kShortHeader, 0, 0},
    {"NextEmpty", {}, 0, Scanner::kNext, 0, 0},
    {"PrefixInLastThreeBytesIsNotFound", {0x11, 0x22, 0x00, 0x00, 0x01}, 0, Scanner::kNext, 0, 2},
    {"FindPrefixInLastThreeBytes", {0x11, 0x22, 0x00, 0x00, 0x01}, 0, Scanner::kFindB6, 0, 2},
    {"PrefixAtEndMinus4IsFound", {0x11, 0x00, 0x00, 0x01, 0xB6}, 0, Scanner::kNext, 1, 4},
    {"FindAtEndMinus4", {0x11, 0x00, 0x00, 0x01, 0xB6}, 0, Scanner::kFindB6, 1, 5},
    {"MarkerInLastThreeBytesIsNotFound", {0x11, 0x22, 0x00, 0x00, 0x80}, 0, Scanner::kShortHeader, 0, 2},
    {"MarkerAtEndMinus4", {0x11, 0x00, 0x00, 0x83, 0x00}, 0, Scanner::kShortHeader, 1, 3},
    {"MidByteStartSkipsRestOfByte", {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB6}, 1, Scanner::kNext, 1, 7},
    {"MidByteStartFind", {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01, 0xB6, 0x00}, 3, Scanner::kFindB6, 1, 8},
    {"MarkerBeforePrefix", {0x00, 0x00, 0x80, 0x11, 0x00, 0x00, 0x01, 0xB6}, 0, Scanner::kNext, 1, 0},
    {"PrefixBeforeMarker", {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x80}, 0, Scanner::kNext, 1, 3},
    {"MarkerLowBitsAreFree", {0x00, 0x00, 0x83, 0x11}, 0, Scanner::kNext, 1, 0},
    {"NotAMarker", {0x00, 0x00, 0x84, 0x11, 0x22}, 0, Scanner::kNext, 0, 2},
    {"ShortHeaderAtStart", {0x00, 0x00, 0x80, 0x02, 0x08}, 0, Scanner::kShortHeader, 1, 2},
    {"ShortHeaderIgnoresPrefix", {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x82, 0x00}, 0, Scanner::kShortHeader, 1, 6},
    {"FindIgnoresMarker", {0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x01, 0xB6, 0x00}, 0, Scanner::kFindB6, 1, 8},
    {"FindPassesOverOtherValues", {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB6, 0x55}, 0, Scanner::kFindB6, 1, 8},
    {"FindPrefixAsValueByte", {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xB6, 0x55}, 0, Scanner::kFindB6, 1, 7},
    {"FindNoMatch", {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB2, 0x55}, 0, Scanner::kFindB6, 0, 6},
    {"NextFromPastTheEnd", {0x00, 0x00, 0x01, 0xB6, 0x00}, 40, Scanner::kNext, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(BitReader, StartCodeScan, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(BitReader, ScannersAfterMarkerCursorPeek) {
    // NextStartCode leaves the cursor on a short-header marker; a 24-bit peek
    // tells it apart from a start code value byte.
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x02, 0x08};
    ExactBuffer buf(bytes);
    Bitstream bs;
    ResetBitstream(bs, buf.data(), buf.size());
    ASSERT_EQ(NextStartCode(bs), 1);
    EXPECT_EQ(PeekBits(bs, 24) & 0xFFFFFCu, 0x000080u);
}

}  // namespace
}  // namespace m4v
