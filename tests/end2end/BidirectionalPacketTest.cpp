// Video packets of B-VOPs: the vectors of the whole VOP use the fcodes of the
// VOP header, also after a header extension that carries other ones.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace test
}  // namespace m4v
