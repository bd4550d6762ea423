// Video packets and B-VOPs: the vectors of the whole VOP use the fcodes of the
// VOP header, also after a header extension that carries other ones; and a
// P-VOP packet (combined or data-partitioned) that starts with a four-vector
// macroblock clears the bottom-right vector of the macroblock on its left for
// direct mode, as ffmpeg's encoder and decoder do.
#include <gtest/gtest.h>

#include <random>

#include "end2end/IntraVopWriter.h"
#include "end2end/PeerDecoder.h"
#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kMbWidth = kWidth / 16;
constexpr int kMacroblocks = kMbWidth * (kHeight / 16);
constexpr int kPacketStart = 6;  // mid-row
constexpr int kVectorX = 2;      // half samples
constexpr int kVectorY = 2;

VolParams Vol() {
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.resyncMarkerDisable = 0;
    vol.lowDelay = 0;
    return vol;
}

// Forward macroblocks that all move by (kVectorX, kVectorY); the video packet
// at kPacketStart has a header extension whose vop_fcode_forward is
// `packetFcode` while the VOP header says 1.
std::vector<uint8_t> WriteBVop(const VolParams& vol, int packetFcode) {
    VopParams vop;
    vop.codingType = 2;
    vop.timeIncrement = 1;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    int predictorX = 0, predictorY = 0;
    for (int i = 0; i < kMacroblocks; ++i) {
        if (i == kPacketStart) {
            w.PutBit(0);
            w.Align(1);
            w.Put(1, 17);  // resync_marker: 16 + max(fcodes) bits
            w.Put(static_cast<uint32_t>(i), BitsFor(kMacroblocks));
            w.Put(static_cast<uint32_t>(vop.quant), 5);
            w.PutBit(1);  // header_extension_code
            w.PutBit(0);  // modulo_time_base
            w.PutBit(1);
            w.Put(static_cast<uint32_t>(vop.timeIncrement), BitsFor(vol.timeResolution));
            w.PutBit(1);
            w.Put(2, 2);  // vop_coding_type B
            w.Put(0, 3);  // intra_dc_vlc_thr
            w.Put(static_cast<uint32_t>(packetFcode), 3);
            w.Put(1, 3);  // vop_fcode_backward
            predictorX = predictorY = 0;
        }
        if (i % kMbWidth == 0) predictorX = predictorY = 0;
        WriteModb(w, 1);
        WriteBMbType(w, 3);  // forward
        WriteVectorDifference(w, kVectorX - predictorX, kVectorY - predictorY, vop.fcodeForward);
        predictorX = kVectorX;
        predictorY = kVectorY;
    }
    FinishVop(w);
    return w.Bytes();
}

std::vector<std::vector<uint8_t>> Units(int packetFcode) {
    const VolParams vol = Vol();
    std::mt19937 rng(21);
    BitWriter head;
    WriteStreamHeaders(head);
    WriteVol(head, vol);
    WriteTexturedIntraVop(head, vol, VopParams{}, rng);
    PLayout still;
    still.mbWidth = kMbWidth;
    still.mbHeight = kHeight / 16;
    still.mbs.assign(kMacroblocks, One(0, 0));
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 2;
    return {head.Bytes(), WritePVop(vol, pv, still), WriteBVop(vol, packetFcode)};
}

Picture DecodeBVop(int packetFcode) {
    TestDecoder dec;
    for (const auto& u : Units(packetFcode)) EXPECT_EQ(dec.Decode(u), 1);
    return dec.Last();
}

TEST(BidirectionalPacket, HeaderExtensionKeepsTheVopFcodes) {
    TestDecoder dec;
    const auto units = Units(1);
    ASSERT_EQ(dec.Decode(units[0]), 1);
    const Picture intra = dec.Last();
    ASSERT_EQ(dec.Decode(units[1]), 1);
    ASSERT_EQ(dec.Decode(units[2]), 1);
    // Forward prediction from the I-VOP, rounding 0; the chrominance vector
    // of luminance 2 is 1.
    Picture expected = intra;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kWidth / 2 : kWidth;
        const int h = plane ? kHeight / 2 : kHeight;
        const int vx = plane ? ChromaComponent1(kVectorX) : kVectorX;
        const int vy = plane ? ChromaComponent1(kVectorY) : kVectorY;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expected.Set(plane, x, y, HalfSample(intra, plane, x, y, vx, vy, 0));
    }
    EXPECT_EQ(FirstDifference(dec.Last(), expected), "");
    EXPECT_EQ(FirstDifference(DecodeBVop(3), dec.Last()), "");
}

// Packets start mid-row at a four-vector macroblock (6) and at a one-vector
// one (10); the macroblocks on their left (5, 9) are four-vector ones, and the
// B-VOP predicts every macroblock in direct mode from them. Only macroblock
// 5's bottom-right vector is cleared, in either layout. The pictures are textured without residuals, so the
// peer's must be ours sample for sample.
class PacketStartVectors : public ::testing::TestWithParam<bool> {};

TEST_P(PacketStartVectors, FourVectorPacketStartClearsTheLeftBottomRightVector) {
    const bool partitioned = GetParam();
    VolParams vol = Vol();
    vol.dataPartitioned = partitioned ? 1 : 0;
    std::mt19937 rng(5);
    BitWriter head;
    WriteStreamHeaders(head);
    WriteVol(head, vol);
    std::vector<uint8_t> headers = head.Bytes();
    VopParams iv;
    iv.quant = 4;  // flat DC-only blocks, exact in any decoder
    std::uniform_int_distribution<int> dc(-20, 20);
    std::vector<IntraMbContentBlocks> blocks(kMacroblocks);
    for (auto& mb : blocks)
        for (auto& block : mb) block.dc = dc(rng);
    const std::vector<uint8_t> intra = WriteIntraVopOf(vol, iv, blocks, TcoefCode::kVlcEscape);
    headers.insert(headers.end(), intra.begin(), intra.end());

    PLayout p;
    p.mbWidth = kMbWidth;
    p.mbHeight = kHeight / 16;
    p.mbs = {One(2, 2),  Four({3, 1}, {-2, 4}, {1, 0}, {0, 2}), One(-1, 3), One(0, 1),
             One(1, -2), Four({3, 1}, {-2, 4}, {5, -3}, {7, 5}), Four({1, 1}, {2, -1}, {-1, 3}, {4, 2}), One(3, -1),
             One(-2, 0), Four({-4, 2}, {3, 3}, {2, -5}, {6, -2}), One(2, 1), Four({1, -1}, {0, 3}, {-3, 2}, {2, 2})};
    p.packetStarts = {6, 10};
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 2;
    VopParams pv2 = pv;
    pv2.timeIncrement = 4;
    VopParams bv;
    bv.codingType = 2;
    bv.timeIncrement = 3;
    BLayout b;
    b.mbWidth = p.mbWidth;
    b.mbHeight = p.mbHeight;
    b.mbs.assign(p.mbs.size(), BPlan{});
    const std::vector<std::vector<uint8_t>> units = {
        headers, WritePVop(vol, pv, TexturingLayout(p.mbWidth, p.mbHeight, rng)), WritePVop(vol, pv2, p),
        WriteBVop(vol, bv, b, std::vector<bool>(p.mbs.size(), false))};

    TestDecoder dec;
    std::vector<Picture> ours;
    for (const auto& u : units) {
        ASSERT_EQ(dec.Decode(u), 1);
        ours.push_back(dec.Last());
    }
    // Vectors as the B-VOP's direct mode reads them.
    const MotionVector& cleared = dec.State().mb.info[5].mv[3];
    EXPECT_EQ(cleared.x, 0);
    EXPECT_EQ(cleared.y, 0);
    EXPECT_EQ(dec.State().mb.info[9].mv[3].x, 6);
    EXPECT_EQ(dec.State().mb.info[9].mv[3].y, -2);
    std::vector<uint8_t> stream;
    for (const auto& u : units) stream.insert(stream.end(), u.begin(), u.end());
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(stream, kWidth, kHeight, peer, error)) << error;
    ASSERT_EQ(peer.size(), 4u);
    // Display order: I, P, B, P.
    EXPECT_EQ(FirstDifference(ours[0], peer[0]), "") << "I-VOP";
    EXPECT_EQ(FirstDifference(ours[1], peer[1]), "") << "first P-VOP";
    EXPECT_EQ(FirstDifference(ours[2], peer[3]), "") << "P-VOP with packets";
    EXPECT_EQ(FirstDifference(ours[3], peer[2]), "") << "B-VOP";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PacketStartVectors, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Partitioned" : "Combined"; });

}  // namespace
}  // namespace test
}  // namespace m4v
