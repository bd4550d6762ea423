// B-VOPs of a data-partitioned VOL with reversible VLC: B-VOPs are never
// partitioned (ISO/IEC 14496-2 6.2.6), so their coefficients use the
// ordinary inter VLC of Table B-17, not the reversible one.
#include <gtest/gtest.h>

#include <random>

#include "end2end/IntraVopWriter.h"
#include "end2end/PeerDecoder.h"

namespace m4v {
namespace test {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kMacroblocks = (kWidth / 16) * (kHeight / 16);
constexpr int kBQuant = 8;
constexpr int kDcLevel = 5;

VolParams PartitionedVol() {
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.dataPartitioned = 1;
    vol.reversibleVlc = 1;
    vol.lowDelay = 0;  // B-VOPs follow: the peer shows each picture once
    return vol;
}

// A data-partitioned P-VOP whose macroblocks are all coded inter macroblocks
// with a zero vector and no residual, so that no B macroblock is skipped.
std::vector<uint8_t> WriteZeroPVop(const VolParams& vol) {
    VopParams vop;
    vop.codingType = 1;
    vop.timeIncrement = 2;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    for (int i = 0; i < kMacroblocks; ++i) {
        w.PutBit(0);  // not_coded
        WriteInterMcbpc(w, 0, 0);
        WriteVectorDifference(w, 0, 0, vop.fcodeForward);
    }
    WriteMotionMarker(w);
    for (int i = 0; i < kMacroblocks; ++i) WriteCbpy(w, 15);  // inter cbpy 0
    FinishVop(w);
    return w.Bytes();
}

// A B-VOP of forward macroblocks with a zero vector whose block 0 carries one
// DC level, written with the ordinary VLC's fixed-length escape.
std::vector<uint8_t> WriteForwardBVop(const VolParams& vol) {
    VopParams vop;
    vop.codingType = 2;
    vop.timeIncrement = 1;
    vop.quant = kBQuant;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    for (int i = 0; i < kMacroblocks; ++i) {
        WriteModb(w, 2);
        WriteBMbType(w, 3);  // forward
        w.Put(0x20, 6);      // cbpb: block 0
        w.PutBit(0);         // dbquant: no change
        WriteVectorDifference(w, 0, 0, vop.fcodeForward);
        WriteTcoefEscape3(w, 1, 0, kDcLevel);
    }
    FinishVop(w);
    return w.Bytes();
}

std::vector<std::vector<uint8_t>> MakeUnits() {
    const VolParams vol = PartitionedVol();
    std::mt19937 rng(11);
    BitWriter head;
    WriteStreamHeaders(head);
    WriteVol(head, vol);
    std::vector<uint8_t> first = head.Bytes();
    VopParams iv;
    iv.quant = 6;
    const auto intra = WriteIntraVopOf(vol, iv, RandomIntraContent(kMacroblocks, 10, 3, rng), TcoefCode::kRvlc);
    first.insert(first.end(), intra.begin(), intra.end());
    return {first, WriteZeroPVop(vol), WriteForwardBVop(vol)};
}

// The intra picture with a flat residual over block 0 of every macroblock:
// level 5 at quantiser 8 is |F| = 8 x 11 - 1 = 87, a residual of
// (87 + 4) >> 3 = 11.
Picture ExpectedBPicture(const Picture& intra) {
    const int residual = (kBQuant * (2 * kDcLevel + 1) - 1 + 4) >> 3;
    Picture expected = intra;
    for (int mb = 0; mb < kMacroblocks; ++mb) {
        const int x0 = 16 * (mb % (kWidth / 16));
        const int y0 = 16 * (mb / (kWidth / 16));
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x) expected.Set(0, x, y, std::min(255, intra.At(0, x, y) + residual));
    }
    return expected;
}

TEST(RvlcBidirectional, ResidualsUseTheOrdinaryVlc) {
    const auto units = MakeUnits();
    TestDecoder dec;
    std::vector<Picture> ours;
    for (const auto& u : units) {
        ASSERT_EQ(dec.Decode(u), 1);
        ours.push_back(dec.Last());
    }
    EXPECT_EQ(FirstDifference(ours[2], ExpectedBPicture(ours[0])), "");

    std::vector<uint8_t> whole;
    for (const auto& u : units) whole.insert(whole.end(), u.begin(), u.end());
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(whole, kWidth, kHeight, peer, error)) << error;
    // The peer shows I, B, P, and reads the B-VOP's codes alike.
    ASSERT_EQ(peer.size(), 3u);
    EXPECT_EQ(FirstDifference(peer[1], ExpectedBPicture(peer[0])), "");
    EXPECT_GT(MinPlanePsnr(ours[0], peer[0]), 50.0);
    EXPECT_GT(MinPlanePsnr(ours[2], peer[1]), 50.0);
    EXPECT_GT(MinPlanePsnr(ours[1], peer[2]), 50.0);
}

}  // namespace
}  // namespace test
}  // namespace m4v
