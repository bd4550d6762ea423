// Macroblock stuffing (the stuffing mcbpc of Tables B-6 and B-7) in written
// I- and P-VOPs, combined and data-partitioned, before macroblocks, right
// after a video packet header and right before a resync or partition marker:
// the picture equals the one written without stuffing, and the decoder stops
// after the last macroblock.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

// A 48x32 picture of six macroblocks, numbered 0 to 5 in raster order. The indices in the cases
// below must stay under 6, since they index the layouts directly.
constexpr int kMbWidth = 3;
constexpr int kMbHeight = 2;
constexpr int kMbCount = kMbWidth * kMbHeight;

// predicted selects a P-VOP instead of an I-VOP. packetStarts lists the macroblocks that open a
// further video packet, so macroblock 0 is not in it. stuffingAtPacketEnd counts the codes written
// before a marker.
struct StuffingCase {
    const char* name;
    bool predicted;
    bool partitioned;
    bool obmc;
    std::vector<int> packetStarts;
    std::vector<std::pair<int, int>> stuffingBefore;  // (macroblock, number of codes)
    int stuffingAtPacketEnd;
};

void PrintTo(const StuffingCase& c, std::ostream* os) { *os << c.name; }

VolParams Vol(const StuffingCase& tc) {
    VolParams vol;
    vol.width = 16 * kMbWidth;
    vol.height = 16 * kMbHeight;
    vol.dataPartitioned = tc.partitioned;
    // The VOL field is a disable flag, so the sense is inverted. Resync markers are likewise
    // enabled only for cases that have further packets.
    vol.obmcDisable = tc.obmc ? 0 : 1;
    vol.resyncMarkerDisable = tc.packetStarts.empty() ? 1 : 0;
    return vol;
}

// The macroblocks are the same with and without stuffing; stuffed only adds code counts. They mix
// one-vector, four-vector, skipped and intra macroblocks, so stuffing comes before each kind.
PLayout PLayoutOf(const StuffingCase& tc, bool stuffed) {
    PLayout l;
    l.mbWidth = kMbWidth;
    l.mbHeight = kMbHeight;
    l.mbs = {One(3, -5), Four({2, 2}, {-6, 1}, {4, 7}, {-1, -3}), Skip(), Intra(), One(-7, 6), Skip()};
    l.packetStarts = tc.packetStarts;
    if (stuffed) {
        for (const auto& s : tc.stuffingBefore) l.mbs[s.first].stuffingBefore = s.second;
        l.stuffingAtPacketEnd = tc.stuffingAtPacketEnd;
    }
    return l;
}

// The fixed seed makes the plain and the stuffed plan carry the same random content, without which
// their pictures could not be compared.
IntraPlan IntraPlanOf(const StuffingCase& tc, bool stuffed) {
    std::mt19937 rng(77);
    IntraPlan plan = RandomIntraPlan(kMbCount, rng);
    plan.packetStarts = tc.packetStarts;
    if (stuffed) {
        for (const auto& s : tc.stuffingBefore) plan.stuffingBefore[s.first] = s.second;
        plan.stuffingAtPacketEnd = tc.stuffingAtPacketEnd;
    }
    return plan;
}

// Decodes the VOP of the case (stuffed or not) on a new decoder and returns
// its picture; the decoder must stop right after the last macroblock.
Picture DecodeCase(const StuffingCase& tc, bool stuffed, Frame* reference) {
    const VolParams vol = Vol(tc);
    TestDecoder dec(0);
    // The headers are sent alone and yield 0, as they hold no picture. The bit count checked
    // further down then concerns a unit with nothing but the VOP.
    EXPECT_EQ(dec.Decode(WriteHeaders(vol)), 0);
    VopParams iv;
    iv.quant = 4;
    size_t endBits = 0;
    std::vector<uint8_t> vop;
    if (tc.predicted) {
        // The reference I-VOP has neither stuffing nor extra packets, so a P case that fails
        // points to the P-VOP. Intra cases leave reference untouched.
        IntraPlan plain = IntraPlanOf(tc, false);
        plain.packetStarts.clear();
        EXPECT_EQ(dec.Decode(WriteIntraVop(vol, iv, plain)), 1);
        *reference = Frame::Of(dec.Last());
        VopParams pv;
        pv.codingType = 1;
        pv.timeIncrement = 1;
        pv.quant = 4;
        vop = WritePVop(vol, pv, PLayoutOf(tc, stuffed), &endBits);
    } else {
        vop = WriteIntraVop(vol, iv, IntraPlanOf(tc, stuffed), &endBits);
    }
    EXPECT_EQ(dec.Decode(vop), 1);
    // endBits is set by the writer. Equal pictures alone would not reveal stuffing left unread
    // after the last macroblock, or bits read beyond it; this comparison does.
    EXPECT_EQ(dec.ConsumedBits(), endBits) << (stuffed ? "stuffed" : "plain") << " VOP not decoded to its end";
    return dec.Last();
}

class Stuffing : public ::testing::TestWithParam<StuffingCase> {};

TEST_P(Stuffing, GivesThePictureWrittenWithoutIt) {
    const StuffingCase& tc = GetParam();
    Frame reference;
    const Picture plain = DecodeCase(tc, false, &reference);
    const Picture stuffed = DecodeCase(tc, true, &reference);
    // Stuffed against plain shows that stuffing has no effect, but an error common to both would
    // pass. For P-VOPs the plain picture is therefore also checked against the model.
    EXPECT_EQ(FirstDifference(stuffed, Frame::Of(plain)), "");
    if (tc.predicted) {
        ModelTools tools{16 * kMbWidth, 16 * kMbHeight, tc.obmc, false, 0};
        EXPECT_EQ(FirstDifference(plain, ModelPVop(reference, PLayoutOf(tc, false), tools, tc.partitioned)), "");
    }
}

// A stuffed macroblock that is also in packetStarts puts the codes right after a packet header:
// {2, 4} with {2, 1} does so for macroblock 2. Several cases also stuff before macroblock 5, the
// last one.
INSTANTIATE_TEST_SUITE_P(
    Vops, Stuffing,
    ::testing::Values(
        StuffingCase{"IntraCombined", false, false, false, {}, {{0, 1}, {2, 3}, {5, 1}}, 0},
        StuffingCase{"IntraCombinedBeforeResyncMarker", false, false, false, {2, 4}, {{2, 1}, {3, 2}}, 2},
        StuffingCase{"IntraPartitioned", false, true, false, {}, {{0, 2}, {4, 1}}, 1},
        StuffingCase{"IntraPartitionedPackets", false, true, false, {2, 4}, {{2, 1}, {4, 3}, {5, 1}}, 1},
        StuffingCase{"PredictedCombined", true, false, false, {}, {{0, 1}, {2, 2}, {3, 1}, {5, 1}}, 0},
        StuffingCase{"PredictedCombinedBeforeResyncMarker", true, false, false, {1, 4}, {{1, 1}, {4, 2}}, 3},
        StuffingCase{"PredictedCombinedObmc", true, false, true, {}, {{1, 1}, {2, 2}, {3, 1}, {5, 1}}, 0},
        StuffingCase{"PredictedCombinedObmcBeforeResyncMarker", true, false, true, {2, 5}, {{2, 1}, {5, 2}}, 1},
        StuffingCase{"PredictedPartitioned", true, true, false, {}, {{0, 1}, {2, 1}, {3, 2}}, 1},
        StuffingCase{"PredictedPartitionedPackets", true, true, false, {2, 3}, {{2, 2}, {3, 1}, {5, 1}}, 2},
        StuffingCase{"PredictedPartitionedObmcPackets", true, true, true, {2, 4}, {{1, 1}, {2, 1}, {4, 2}}, 1}),
    [](const ::testing::TestParamInfo<StuffingCase>& i) { return std::string(i.param.name); });

// Short-header pictures: stuffing mcbpc codes before intra macroblocks and,
// after a COD of 0, before P macroblocks (also at the start of a GOB).
TEST(ShortHeaderStuffing, GivesThePictureWrittenWithoutIt) {
    const int w = 128, h = 96, mbWidth = 8, mbCount = 48;
    std::vector<std::array<int, 6>> intraDc(mbCount);
    for (int i = 0; i < mbCount; ++i)
        for (int b = 0; b < 6; ++b) {
            // Values run from 20 to 219, so 128 can occur: macroblock 8, block 4 gives 20 + 508 %
            // 200 = 128, and so does macroblock 39, block 5. Both become 255.
            intraDc[i][b] = 20 + (37 * i + 53 * b) % 200;
            if (intraDc[i][b] == 128) intraDc[i][b] = 255;  // 1000 0000 is not an INTRADC code
        }
    std::vector<int> intraStuffing(mbCount, 0);
    // Stuffing is tried before the first macroblock, with two codes, in mid-picture, and before
    // the last macroblock.
    intraStuffing[0] = 2;
    intraStuffing[9] = 1;
    intraStuffing[47] = 1;
    PLayout l;
    l.mbWidth = mbWidth;
    l.mbHeight = 6;
    l.mbs.assign(mbCount, Skip());
    // Each fourth macroblock stays skipped; the others get vector components from -4 to 4 and -3
    // to 3. Macroblock 10 is then made intra.
    for (int i = 0; i < mbCount; ++i)
        if (i % 4 != 3) l.mbs[i] = One(i % 9 - 4, 3 - i % 7);
    l.mbs[10] = Intra();
    PLayout stuffed = l;
    // Even indices get one code and odd ones two. With 8 macroblocks per row, 16 opens row 2, the
    // row passed as {2} to the P picture writer; 10 is intra and 47 is both skipped and last.
    for (int i : {0, 1, 10, 16, 17, 47}) stuffed.mbs[i].stuffingBefore = 1 + i % 2;

    // The expected frames are computed once, without stuffing, and both runs are held to them. The
    // P model starts from the modelled intra picture, not from decoder output.
    const Frame i0 = ModelShortHeaderIntraPicture(w, h, intraDc);
    const Frame p1 = ModelPVop(i0, l, ModelTools{w, h, false, false, 0});
    for (const bool withStuffing : {false, true}) {
        TestDecoder dec(0);
        ASSERT_EQ(dec.Decode(WriteShortHeaderIntraPicture(0, 1, mbCount, intraDc,
                                                          withStuffing ? intraStuffing : std::vector<int>{})),
                  1);
        EXPECT_EQ(FirstDifference(dec.Last(), i0), "") << (withStuffing ? "stuffed" : "plain");
        ASSERT_EQ(dec.Decode(WriteShortHeaderPPicture(1, 1, withStuffing ? stuffed : l, {2})), 1);
        EXPECT_EQ(FirstDifference(dec.Last(), p1), "") << (withStuffing ? "stuffed" : "plain");
    }
}

}  // namespace
}  // namespace test
}  // namespace m4v
