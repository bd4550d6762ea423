// Damaged pictures: decoding resumes at the next video packet or GOB header,
// placed by its number, what was lost is concealed and counted, and the
// reversible VLC gives back the texture after the damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "end2end/EndToEnd.h"
#include "end2end/IntraVopWriter.h"
#include "end2end/VopWriter.h"
#include "fuzz/StreamFeeder.h"

namespace m4v {
namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadStream(const std::string& name) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/damaged/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> Units(const Bytes& stream) {
    std::vector<Bytes> units;
    for (const UnitSpan& u : SplitAtPictures(stream.data(), stream.size()))
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(u.offset),
                           stream.begin() + static_cast<std::ptrdiff_t>(u.offset + u.size));
    return units;
}

// Byte offsets of the resync markers (GOB start codes) of one picture: 16
// zero bits on a byte boundary and a byte no start code has there.
std::vector<size_t> ResyncPoints(const Bytes& unit, bool shortHeader) {
    const size_t from = PictureStarts(unit.data(), unit.size()).back() + 4;
    std::vector<size_t> points;
    for (size_t k = from; k + 2 < unit.size(); ++k) {
        if (unit[k] || unit[k + 1]) continue;
        const uint8_t next = unit[k + 2];
        if (shortHeader ? (next & 0x80) && (next & 0xFC) != 0x80 : next > 1) points.push_back(k);
    }
    return points;
}

struct Decoded {
    std::vector<Picture> pictures;
    std::vector<int> concealed;
};

Decoded DecodeUnits(const std::vector<Bytes>& units) {
    TestDecoder decoder;
    Decoded d;
    for (const Bytes& u : units) {
        EXPECT_EQ(decoder.Decode(u), 1);
        d.pictures.push_back(decoder.Last());
        d.concealed.push_back(decoder.Object().GetConcealedMacroblocks());
    }
    return d;
}

bool SameMacroblock(const Picture& a, const Picture& b, int mx, int my) {
    for (int y = 16 * my; y < 16 * my + 16; ++y)
        for (int x = 16 * mx; x < 16 * mx + 16; ++x)
            if (a.At(0, x, y) != b.At(0, x, y)) return false;
    return true;
}

// The first macroblock of the packet (group) whose header starts at byte
// `point`: the GOB number, or the macroblock_number after the resync
// marker's zeros and 1.
int PacketFirstMacroblock(const Bytes& unit, size_t point, bool shortHeader, int mbWidth, int count) {
    if (shortHeader) return (unit[point + 2] >> 2 & 0x1F) * mbWidth;
    auto bitAt = [&](size_t k) { return (unit[k / 8] >> (7 - k % 8)) & 1; };
    size_t bit = 8 * point + 16;
    while (!bitAt(bit)) ++bit;
    int numberBits = 1;
    while ((1 << numberBits) < count) ++numberBits;
    int first = 0;
    for (int k = 1; k <= numberBits; ++k) first = 2 * first + bitAt(bit + k);
    return first;
}

enum class Damage { kGarbage, kDroppedPacket };

struct ResyncCase {
    const char* stream;
    bool shortHeader;
    Damage damage;
};

class ResynchronisationTest : public testing::TestWithParam<ResyncCase> {};

// Picture 2 is damaged inside its first packet (14 zero bits, which no code
// of any table holds, in the middle of it) or loses its second packet whole;
// the packets after that decode as in the clean stream.
TEST_P(ResynchronisationTest, LaterPacketsDecodeAsInTheCleanStream) {
    const ResyncCase& c = GetParam();
    const std::vector<Bytes> clean = Units(ReadStream(c.stream));
    ASSERT_GE(clean.size(), 4u);
    std::vector<Bytes> damaged = clean;
    Bytes& unit = damaged[2];
    const std::vector<size_t> points = ResyncPoints(unit, c.shortHeader);
    ASSERT_GE(points.size(), 3u);
    if (c.damage == Damage::kGarbage) {
        const size_t start = PictureStarts(unit.data(), unit.size()).back();
        const size_t middle = (start + 8 + points[0]) / 2;
        unit[middle] = 0x00;
        unit[middle + 1] = 0x03;
    } else {
        unit.erase(unit.begin() + static_cast<std::ptrdiff_t>(points[1]),
                   unit.begin() + static_cast<std::ptrdiff_t>(points[2]));
    }
    const Decoded a = DecodeUnits(clean);
    const Decoded b = DecodeUnits(damaged);
    ASSERT_EQ(a.pictures.size(), b.pictures.size());
    const Picture& p = b.pictures[2];
    const int mbWidth = p.width / 16;
    const int mbHeight = p.height / 16;
    EXPECT_EQ(a.concealed[2], 0);
    EXPECT_GT(b.concealed[2], 0);
    // One packet's worth, well short of the rest of the picture.
    EXPECT_LE(b.concealed[2], mbWidth * mbHeight / 2);
    // The last packet holds the bottom-right macroblock.
    EXPECT_TRUE(SameMacroblock(a.pictures[2], p, mbWidth - 1, mbHeight - 1));
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(b.concealed[k], 0) << "picture " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ResynchronisationTest,
    testing::Values(ResyncCase{"mpeg4_packets.m4v", false, Damage::kGarbage},
                    ResyncCase{"mpeg4_packets.m4v", false, Damage::kDroppedPacket},
                    ResyncCase{"mpeg4_partitioned.m4v", false, Damage::kGarbage},
                    ResyncCase{"mpeg4_partitioned.m4v", false, Damage::kDroppedPacket},
                    ResyncCase{"h263_gob.h263", true, Damage::kGarbage},
                    ResyncCase{"h263_gob.h263", true, Damage::kDroppedPacket}),
    [](const testing::TestParamInfo<ResyncCase>& i) {
        std::string name = i.param.stream;
        name = name.substr(0, name.find('.'));
        return name + (i.param.damage == Damage::kGarbage ? "_garbage" : "_dropped");
    });

// Single inverted bits anywhere in the data of a picture's first packet
// (group): the decoder may run on past the next header before the damage
// shows, yet it goes back to that header, so the packet (group) after the
// damaged one decodes as in the clean stream.
class OverrunTest : public testing::TestWithParam<ResyncCase> {};

TEST_P(OverrunTest, ThePacketAfterTheDamagedOneDecodesAsInTheCleanStream) {
    const ResyncCase& c = GetParam();
    const std::vector<Bytes> clean = Units(ReadStream(c.stream));
    ASSERT_GE(clean.size(), 3u);
    const Decoded a = DecodeUnits(clean);
    const std::vector<size_t> points = ResyncPoints(clean[2], c.shortHeader);
    ASSERT_GE(points.size(), 1u);
    const size_t start = PictureStarts(clean[2].data(), clean[2].size()).back();
    const Picture& reference = a.pictures[2];
    const int mbWidth = reference.width / 16;
    int damagedPictures = 0;
    const int rows = reference.height / 16;
    const int second = PacketFirstMacroblock(clean[2], points[0], c.shortHeader, mbWidth, mbWidth * rows);
    ASSERT_GT(second, 0);
    for (size_t bit = 8 * (start + 8); bit < 8 * points[0]; bit += 3) {
        std::vector<Bytes> damaged(clean.begin(), clean.begin() + 3);
        damaged[2][bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        const Decoded b = DecodeUnits(damaged);
        if (b.concealed[2] == 0) continue;
        ++damagedPictures;
        for (int k = second; k < mbWidth * rows; ++k)
            ASSERT_TRUE(SameMacroblock(reference, b.pictures[2], k % mbWidth, k / mbWidth))
                << "bit " << bit << ": macroblock " << k;
    }
    EXPECT_GT(damagedPictures, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, OverrunTest,
                         testing::Values(ResyncCase{"h263_gob.h263", true, Damage::kGarbage},
                                         ResyncCase{"mpeg4_packets.m4v", false, Damage::kGarbage},
                                         ResyncCase{"mpeg4_partitioned.m4v", false, Damage::kGarbage},
                                         ResyncCase{"mpeg4_partitioned_mandelbrot.m4v", false, Damage::kGarbage}),
                         [](const testing::TestParamInfo<ResyncCase>& i) {
                             std::string name = i.param.stream;
                             return name.substr(0, name.find('.'));
                         });

// Damage that zeroes a stretch of a picture's first packet (group), as a bad
// sector reads back, up to two bytes before the next header: the zeros and
// the first of those bytes look like a resync marker (GOB start code) whose
// header may pass every check, yet the search goes on to the real header,
// so the packet (group) after the damaged one decodes as in the clean
// stream, whatever the byte.
class ZeroedStretchTest : public testing::TestWithParam<ResyncCase> {};

TEST_P(ZeroedStretchTest, HidesNoHeader) {
    const ResyncCase& c = GetParam();
    const std::vector<Bytes> clean = Units(ReadStream(c.stream));
    ASSERT_GE(clean.size(), 3u);
    const Decoded a = DecodeUnits(clean);
    const std::vector<size_t> points = ResyncPoints(clean[2], c.shortHeader);
    ASSERT_GE(points.size(), 1u);
    const size_t start = PictureStarts(clean[2].data(), clean[2].size()).back();
    const size_t from = (start + 8 + points[0]) / 2;
    ASSERT_GE(points[0], from + 8);
    const Picture& reference = a.pictures[2];
    const int mbWidth = reference.width / 16;
    const int count = mbWidth * (reference.height / 16);
    const int second = PacketFirstMacroblock(clean[2], points[0], c.shortHeader, mbWidth, count);
    ASSERT_GT(second, 0);
    for (int first = 0x80; first <= 0xFF; ++first) {
        std::vector<Bytes> damaged(clean.begin(), clean.begin() + 3);
        Bytes& unit = damaged[2];
        std::fill(unit.begin() + static_cast<std::ptrdiff_t>(from), unit.begin() + static_cast<std::ptrdiff_t>(points[0] - 2), 0);
        // A quantiser field that is not zero after the false header's number.
        unit[points[0] - 2] = static_cast<uint8_t>(first);
        unit[points[0] - 1] = 0xB5;
        const Decoded b = DecodeUnits(damaged);
        ASSERT_GT(b.concealed[2], 0) << "byte " << first;
        for (int k = second; k < count; ++k)
            ASSERT_TRUE(SameMacroblock(reference, b.pictures[2], k % mbWidth, k / mbWidth))
                << "byte " << first << ": macroblock " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ZeroedStretchTest,
                         testing::Values(ResyncCase{"h263_gob.h263", true, Damage::kGarbage},
                                         ResyncCase{"mpeg4_packets.m4v", false, Damage::kGarbage},
                                         ResyncCase{"mpeg4_partitioned.m4v", false, Damage::kGarbage}),
                         [](const testing::TestParamInfo<ResyncCase>& i) {
                             std::string name = i.param.stream;
                             return name.substr(0, name.find('.'));
                         });

// A 1 among the zeros that stuff a group of blocks to its GOB header: the
// group was read wrong (it ended short of the header) and is lost, though
// no code failed; the groups from that header on decode as in the clean
// stream.
TEST(Resynchronisation, BitsOtherThanZerosBeforeAGobHeaderLoseTheGroup) {
    const std::vector<Bytes> clean = Units(ReadStream("h263_gob.h263"));
    ASSERT_GE(clean.size(), 3u);
    const Decoded a = DecodeUnits(clean);
    const Picture& reference = a.pictures[2];
    const int mbWidth = reference.width / 16;
    const int count = mbWidth * (reference.height / 16);
    int noticed = 0;
    for (size_t point : ResyncPoints(clean[2], true)) {
        if (clean[2][point - 1] & 1) continue;  // no zero to set before this header
        std::vector<Bytes> damaged(clean.begin(), clean.begin() + 3);
        damaged[2][point - 1] |= 1;
        const Decoded b = DecodeUnits(damaged);
        if (b.concealed[2] == 0) continue;
        ++noticed;
        const int first = (clean[2][point + 2] >> 2 & 0x1F) * mbWidth;
        for (int k = first; k < count; ++k)
            EXPECT_TRUE(SameMacroblock(reference, b.pictures[2], k % mbWidth, k / mbWidth)) << "macroblock " << k;
    }
    EXPECT_GT(noticed, 0);
}

struct LastPacketCase {
    const char* stream;
    bool shortHeader;
    size_t unit;  // in decoding order
};

class LastPacketTest : public testing::TestWithParam<LastPacketCase> {};

// A picture whose last packet (group) was dropped: its data ends where a
// macroblock (or a packet) should begin, which is no sign of damage, so
// every macroblock before the dropped packet stays as decoded and only the
// packet's may be concealed.
TEST_P(LastPacketTest, ADroppedLastPacketLosesOnlyItsMacroblocks) {
    const LastPacketCase& c = GetParam();
    const std::vector<Bytes> clean = Units(ReadStream(c.stream));
    ASSERT_GT(clean.size(), c.unit);
    std::vector<Bytes> damaged(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(c.unit) + 1);
    Bytes& unit = damaged[c.unit];
    const std::vector<size_t> points = ResyncPoints(unit, c.shortHeader);
    ASSERT_GE(points.size(), 1u);
    const Decoded a = DecodeUnits(clean);
    const Picture& reference = a.pictures[c.unit];
    const int mbWidth = reference.width / 16;
    const int count = mbWidth * (reference.height / 16);
    const int first = PacketFirstMacroblock(unit, points.back(), c.shortHeader, mbWidth, count);
    unit.resize(points.back());
    const Decoded b = DecodeUnits(damaged);
    const Picture& p = b.pictures[c.unit];
    ASSERT_GT(first, 0);
    // At most the packet's: B-VOP macroblocks whose co-located one was
    // skipped have no bits to lose.
    EXPECT_GT(b.concealed[c.unit], 0);
    EXPECT_LE(b.concealed[c.unit], count - first);
    for (int k = 0; k < first; ++k)
        EXPECT_TRUE(SameMacroblock(reference, p, k % mbWidth, k / mbWidth)) << "macroblock " << k;
}

INSTANTIATE_TEST_SUITE_P(Streams, LastPacketTest,
                         testing::Values(LastPacketCase{"mpeg4_b_packets.m4v", false, 2},
                                         LastPacketCase{"mpeg4_packets.m4v", false, 2},
                                         LastPacketCase{"mpeg4_partitioned.m4v", false, 1},
                                         LastPacketCase{"mpeg4_partitioned_mandelbrot.m4v", false, 2},
                                         LastPacketCase{"h263_gob.h263", true, 2}),
                         [](const testing::TestParamInfo<LastPacketCase>& i) {
                             std::string name = i.param.stream;
                             return name.substr(0, name.find('.'));
                         });

// A header refused (the VOP start code's picture lost whole) reports every
// macroblock concealed.
TEST(Resynchronisation, ARefusedPictureCountsAsConcealed) {
    std::vector<Bytes> units = Units(ReadStream("mpeg4_packets.m4v"));
    ASSERT_GE(units.size(), 3u);
    Bytes& unit = units[2];
    const size_t start = PictureStarts(unit.data(), unit.size()).back();
    unit.resize(start + 5);  // the VOP header cut after its coding type
    const Decoded d = DecodeUnits(units);
    const Picture& p = d.pictures[2];
    EXPECT_EQ(d.concealed[2], (p.width / 16) * (p.height / 16));
}

// One data-partitioned I-VOP of 12 macroblocks in one packet, with a bit of
// macroblock 5's texture inverted: with the reversible VLC the macroblocks
// after the damage come back by reading the packet from its end; with the
// ordinary VLC only their DC stays.
TEST(Resynchronisation, ReversibleVlcKeepsTheTextureAfterTheDamage) {
    int ordinaryConcealed = 0;
    for (bool reversible : {false, true}) {
        VolParams vol;
        vol.width = 64;
        vol.height = 48;
        vol.dataPartitioned = 1;
        vol.reversibleVlc = reversible;
        vol.resyncMarkerDisable = 0;
        std::mt19937 rng(7);
        std::vector<IntraMbContentBlocks> content = RandomIntraContent(12, 10, 4, rng);
        // Every block coded, so that every macroblock has texture to lose.
        for (auto& m : content)
            for (auto& b : m)
                if (b.ac.empty()) b.ac.push_back({0, 1});
        BitWriter head;
        WriteStreamHeaders(head);
        WriteVol(head, vol);
        VopParams vop;
        vop.quant = 6;
        const TcoefCode code = reversible ? TcoefCode::kRvlc : TcoefCode::kVlcEscape;
        Bytes clean = head.Bytes();
        const Bytes intra = WriteIntraVopOf(vol, vop, content, code);
        clean.insert(clean.end(), intra.begin(), intra.end());

        // The bit: the texture of macroblocks 0..4 written before it.
        std::vector<IntraMbContentBlocks> before(content.begin(), content.begin() + 5);
        size_t textureBits = 0;
        for (const auto& m : before)
            for (const auto& b : m) {
                BitWriter w;
                WriteTcoefEvents(w, b.ac, true, code);
                textureBits += w.BitCount();
            }
        size_t allTexture = 0;
        for (const auto& m : content)
            for (const auto& b : m) {
                BitWriter w;
                WriteTcoefEvents(w, b.ac, true, code);
                allTexture += w.BitCount();
            }
        // The texture partition ends the VOP, before its stuffing byte or bits.
        const size_t vopEndBits = head.Bytes().size() * 8 + intra.size() * 8;
        size_t stuffing = 1;
        auto bitAt = [&](size_t k) { return (clean[k / 8] >> (7 - k % 8)) & 1; };
        while (stuffing < 9 && bitAt(vopEndBits - stuffing)) ++stuffing;
        const size_t textureStart = vopEndBits - stuffing - allTexture;
        const size_t bit = textureStart + textureBits + 3;
        Bytes damaged = clean;
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));

        TestDecoder a, b;
        ASSERT_EQ(a.Decode(clean), 1);
        ASSERT_EQ(b.Decode(damaged), 1);
        const int concealed = b.Object().GetConcealedMacroblocks();
        EXPECT_GT(concealed, 0) << reversible;
        EXPECT_LT(concealed, 12) << reversible;
        // Both keep the texture read forward well before the error.
        EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), 0, 0)) << reversible;
        EXPECT_EQ(SameMacroblock(a.Last(), b.Last(), 3, 2), reversible);
        if (reversible) {
            EXPECT_LT(concealed, ordinaryConcealed);
        } else {
            ordinaryConcealed = concealed;
        }
    }
}

// A data-partitioned I-VOP of three rows of eight nearly flat macroblocks,
// a packet to a row, whose second packet's DC part holds seven macroblocks
// with wrong DCs that parse cleanly: the packet after it was dropped and
// the stuffing before the next header is damaged, so the texture ends off
// a header placed one macroblock after where the DC part ended. None of the
// packet is kept: its macroblocks are concealed from the rows around them,
// near the picture, not left with the wrong DCs.
TEST(Resynchronisation, APacketShortOfTheNextHeaderIsLostWhole) {
    for (bool reversible : {false, true}) {
        SCOPED_TRACE(testing::Message() << "reversible " << reversible);
        VolParams vol;
        vol.width = 128;
        vol.height = 48;
        vol.dataPartitioned = 1;
        vol.reversibleVlc = reversible;
        vol.resyncMarkerDisable = 0;
        std::mt19937 rng(5);
        const std::vector<IntraMbContentBlocks> content = RandomIntraContent(24, 1, 0, rng);
        std::vector<IntraMbContentBlocks> wrong = content;
        wrong[8][0].dc += 12;  // the packet's luminance DCs predict from it
        VopParams vop;
        vop.quant = 6;
        const TcoefCode code = reversible ? TcoefCode::kRvlc : TcoefCode::kVlcEscape;
        const Bytes clean = WriteIntraVopOf(vol, vop, content, code, {8, 16});
        Bytes damaged = WriteIntraVopOf(vol, vop, wrong, code, {8, 15, 16});
        const std::vector<size_t> points = ResyncPoints(damaged, false);
        ASSERT_EQ(points.size(), 3u);
        damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(points[1]),
                      damaged.begin() + static_cast<std::ptrdiff_t>(points[2]));
        damaged[points[1] - 1] ^= 1;  // the last stuffing bit before the header

        TestDecoder a, b;
        ASSERT_EQ(a.Decode(WriteHeaders(vol)), 0);
        ASSERT_EQ(b.Decode(WriteHeaders(vol)), 0);
        ASSERT_EQ(a.Decode(clean), 1);
        ASSERT_EQ(b.Decode(damaged), 1);
        EXPECT_EQ(b.Object().GetConcealedMacroblocks(), 8);
        for (int mx = 0; mx < 8; ++mx) {
            EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), mx, 0)) << mx;
            EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), mx, 2)) << mx;
            int error = 0;
            for (int y = 16; y < 32; ++y)
                for (int x = 16 * mx; x < 16 * mx + 16; ++x) error += std::abs(a.Last().At(0, x, y) - b.Last().At(0, x, y));
            EXPECT_LT(error, 8 * 256) << mx;
        }
    }
}

// I-VOPs of 12 macroblocks in three packets of four: one has the last
// packet's header refused (a macroblock_number past the VOP) with nothing
// after it, the next loses its second packet whole. Each counts exactly the
// packet it lost (the first not held over into the second), and the packets
// around it decode as in the clean stream.
TEST(Resynchronisation, TheCountIsThePacketLost) {
    for (const int partitioned : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "partitioned " << partitioned);
        VolParams vol;
        vol.width = 64;
        vol.height = 48;
        vol.resyncMarkerDisable = 0;
        vol.dataPartitioned = partitioned;
        std::mt19937 rng(11);
        IntraPlan plan = RandomIntraPlan(12, rng);
        plan.packetStarts = {4, 8};
        VopParams vop;
        vop.quant = 6;
        const Bytes clean = WriteIntraVop(vol, vop, plan);
        const std::vector<size_t> points = ResyncPoints(clean, false);
        ASSERT_EQ(points.size(), 2u);
        Bytes refused = clean;
        refused[points[1] + 2] |= 0x78;  // macroblock_number 15
        Bytes dropped = clean;
        dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(points[0]),
                      dropped.begin() + static_cast<std::ptrdiff_t>(points[1]));
        TestDecoder a, b;
        ASSERT_EQ(a.Decode(WriteHeaders(vol)), 0);
        ASSERT_EQ(b.Decode(WriteHeaders(vol)), 0);
        ASSERT_EQ(a.Decode(clean), 1);
        EXPECT_EQ(a.Object().GetConcealedMacroblocks(), 0);
        ASSERT_EQ(b.Decode(refused), 1);
        EXPECT_EQ(b.Object().GetConcealedMacroblocks(), 4);
        EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), 3, 1));
        EXPECT_FALSE(SameMacroblock(a.Last(), b.Last(), 3, 2));
        ASSERT_EQ(b.Decode(dropped), 1);
        EXPECT_EQ(b.Object().GetConcealedMacroblocks(), 4);
        EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), 3, 0));
        EXPECT_TRUE(SameMacroblock(a.Last(), b.Last(), 3, 2));
    }
}

}  // namespace
}  // namespace test
}  // namespace m4v
