// Overlapped block motion compensation decoded from written P-VOPs and
// checked against the standard's OBMC formula (7.6.6) computed here: intra,
// skipped and four-vector neighbours, the last column, video packets that
// start mid-row, quarter-sample vectors, data-partitioned VOPs and both
// rounding controls.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

struct ObmcCase {
    std::string name;
    int rounding;
    bool quarter;
    bool partitioned;
    int fcode;
    PLayout layout;
};

PLayout Grid(int w, int h, std::vector<MbPlan> mbs, std::vector<int> packetStarts = {}) {
    PLayout l;
    l.mbWidth = w;
    l.mbHeight = h;
    l.mbs = std::move(mbs);
    l.packetStarts = std::move(packetStarts);
    return l;
}

PLayout Mixed() {
    return Grid(4, 3,
                {One(3, -2), Four({1, 1}, {-4, 2}, {5, -3}, {0, 6}), Skip(), One(-5, 4),  //
                 Intra(), One(2, 2), One(0, -3), Four({-2, -7}, {3, 0}, {1, 5}, {-6, -1}),   //
                 Skip(), Four({7, 3}, {-1, -1}, {2, -5}, {4, 4}), Intra(), One(7, 1)});
}

// Intra macroblocks left, right and above of inter ones.
PLayout IntraNeighbours() {
    return Grid(4, 3,
                {One(5, -3), Intra(), One(-4, 6), One(2, 2),                                 //
                 Intra(), Four({3, -1}, {-2, 4}, {6, 1}, {-5, -5}), Intra(), One(-6, 3),    //
                 One(1, 7), Intra(), Four({-3, 2}, {4, -6}, {0, 3}, {7, -2}), Intra()});
}

// Skipped macroblocks overlapped with their neighbours' vectors, and inter
// macroblocks next to skipped ones (zero vectors).
PLayout SkippedNeighbours() {
    return Grid(4, 2,
                {Skip(), One(6, -5), Skip(), Four({-3, 5}, {2, -7}, {7, 7}, {-1, 0}),  //
                 One(-7, 4), Skip(), Four({5, 5}, {-6, 1}, {0, -4}, {3, 3}), Skip()});
}

// Packets starting at macroblock 2 (mid-row) and 7 (the last column of row
// 1): vector prediction stops at the packet edges, OBMC does not.
PLayout PacketsMidRow() {
    return Grid(4, 3,
                {One(3, 4), One(-5, 2), One(6, -3), One(-2, 5),                                 //
                 Four({1, -6}, {-4, 3}, {5, 5}, {-7, 0}), One(4, 4), One(-3, -6), One(5, 1),  //
                 One(2, -4), Four({6, 2}, {-1, 7}, {3, -3}, {-5, -2}), One(7, 7), One(-1, 3)},
                {2, 7});
}

// Four-vector macroblocks in the last column and next to each other.
PLayout LastColumnFourVector() {
    return Grid(3, 3,
                {Four({2, 3}, {-5, 1}, {4, -6}, {0, 7}), One(-3, 5), Four({6, -2}, {-1, -7}, {3, 3}, {-6, 4}),  //
                 One(7, -1), Four({-4, -4}, {5, 6}, {1, -3}, {-2, 2}), Four({0, 5}, {7, 0}, {-3, -5}, {4, 1}),  //
                 Four({-7, 6}, {3, -2}, {-1, 4}, {6, -6}), Skip(), Four({5, -5}, {-6, 7}, {2, 0}, {-4, -3})});
}

// A VOP one macroblock wide: no right neighbours, no above-right candidates.
PLayout SingleColumn() {
    return Grid(1, 3, {Four({3, -4}, {-6, 2}, {5, 7}, {-2, -5}), One(7, -6), Four({-4, 6}, {2, 3}, {-7, -1}, {6, 4})});
}

// Vectors in quarter samples: every fractional position occurs.
PLayout QuarterSample() {
    return Grid(4, 2,
                {One(5, -3), Four({1, 2}, {-3, 7}, {6, -5}, {2, 1}), Skip(), One(-6, 11),  //
                 Intra(), One(3, 3), Four({-1, -2}, {9, -7}, {-5, 6}, {7, 13}), One(-9, 2)});
}

PLayout QuarterSamplePackets() {
    return Grid(4, 2,
                {One(13, -7), One(-2, 5), Four({3, -1}, {-6, 2}, {1, 9}, {-11, -3}), One(6, 6),  //
                 One(-5, 1), One(9, -9), One(2, 14), Four({-7, 5}, {4, -2}, {10, 1}, {-3, -13})},
                {3, 5});
}

// Vectors far outside the picture (fcode 2): own vectors are clipped at the
// macroblock, neighbour vectors at each block's position.
PLayout FarVectors() {
    return Grid(3, 2,
                {One(-60, 10), One(50, -45), Four({-64, 3}, {63, -20}, {10, 62}, {-30, -64}),  //
                 Four({-50, 40}, {20, 55}, {-63, -33}, {45, 5}), One(61, 63), One(-40, -61)});
}

// Packets of three macroblocks: each packet's last macroblock has an inter
// right neighbour that the decoder must treat as intra.
PLayout Partitioned() {
    return Grid(4, 3,
                {One(4, -3), Four({-2, 5}, {6, 1}, {-5, -4}, {3, 7}), One(-6, 2), One(5, 6),  //
                 Intra(), One(-3, -5), One(7, -2), Four({1, 4}, {-4, -6}, {2, 2}, {-7, 3}),   //
                 One(3, 3), Skip(), Four({-6, -1}, {5, -5}, {0, 6}, {4, -2}), One(-2, -7)},
                {3, 6});
}

PLayout PartitionedQuarterSample() {
    return Grid(4, 2,
                {One(9, -5), Four({-3, 6}, {11, 1}, {-7, -9}, {2, 5}), One(-10, 3), One(6, 13),  //
                 One(-1, -11), Skip(), One(5, -6), Four({3, 2}, {-9, 7}, {13, -3}, {-5, -1})},
                {2, 5});
}

void PrintTo(const ObmcCase& c, std::ostream* os) { *os << c.name; }

class Obmc : public ::testing::TestWithParam<ObmcCase> {};

TEST_P(Obmc, MatchesOverlappedPredictionFormula) {
    const ObmcCase& tc = GetParam();
    const PLayout& l = tc.layout;
    std::mt19937 rng(1234);
    VolParams vol;
    vol.width = 16 * l.mbWidth;
    vol.height = 16 * l.mbHeight;
    vol.obmcDisable = 0;
    vol.quarterSample = tc.quarter;
    vol.dataPartitioned = tc.partitioned;
    vol.resyncMarkerDisable = l.packetStarts.empty() ? 1 : 0;

    TestDecoder dec(0);
    ASSERT_EQ(dec.Decode(WriteHeaders(vol)), 0);
    VopParams iv;
    iv.quant = 4;
    ASSERT_EQ(dec.Decode(WriteIntraVop(vol, iv, RandomIntraPlan(l.mbWidth * l.mbHeight, rng))), 1);
    const Frame ref = Frame::Of(dec.Last());

    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 1;
    pv.roundingType = tc.rounding;
    pv.quant = 4;
    pv.fcodeForward = tc.fcode;
    size_t endBits = 0;
    ASSERT_EQ(dec.Decode(WritePVop(vol, pv, l, &endBits)), 1);
    EXPECT_EQ(dec.ConsumedBits(), endBits) << "the decoder did not stop after the last macroblock";

    ModelTools tools{vol.width, vol.height, true, tc.quarter, tc.rounding};
    EXPECT_EQ(FirstDifference(dec.Last(), ModelPVop(ref, l, tools, tc.partitioned)), "");

    // The motion records keep the decoded vectors and types for B-VOPs.
    for (size_t i = 0; i < l.mbs.size(); ++i) {
        const MacroblockInfo& info = dec.State().mb.info[i];
        const MbPlan& p = l.mbs[i];
        EXPECT_EQ(info.notCoded, p.kind == kSkipped ? 1 : 0) << "macroblock " << i;
        EXPECT_EQ(info.mbType, p.kind == kIntra ? 3 : (p.kind == kInter4 ? 2 : 0)) << "macroblock " << i;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(info.mv[k].x, p.Stored()[k].x) << "macroblock " << i << " block " << k;
            EXPECT_EQ(info.mv[k].y, p.Stored()[k].y) << "macroblock " << i << " block " << k;
        }
    }
}

std::vector<ObmcCase> Cases() {
    struct Base {
        const char* name;
        bool quarter;
        bool partitioned;
        int fcode;
        PLayout layout;
    };
    const Base bases[] = {
        {"Mixed", false, false, 1, Mixed()},
        {"IntraNeighbours", false, false, 1, IntraNeighbours()},
        {"SkippedNeighbours", false, false, 1, SkippedNeighbours()},
        {"PacketsMidRow", false, false, 1, PacketsMidRow()},
        {"LastColumnFourVector", false, false, 1, LastColumnFourVector()},
        {"SingleColumn", false, false, 1, SingleColumn()},
        {"QuarterSample", true, false, 1, QuarterSample()},
        {"QuarterSamplePackets", true, false, 1, QuarterSamplePackets()},
        {"FarVectors", false, false, 2, FarVectors()},
        {"FarVectorsQuarterSample", true, false, 2, FarVectors()},
        {"DataPartitioned", false, true, 1, Partitioned()},
        {"DataPartitionedQuarterSample", true, true, 1, PartitionedQuarterSample()},
    };
    std::vector<ObmcCase> cases;
    for (const Base& b : bases)
        for (int rounding = 0; rounding < 2; ++rounding)
            cases.push_back(ObmcCase{std::string(b.name) + "Rounding" + std::to_string(rounding), rounding, b.quarter,
                                     b.partitioned, b.fcode, b.layout});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, Obmc, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ObmcCase>& i) { return i.param.name; });

}  // namespace
}  // namespace test
}  // namespace m4v
