// One decoder object that decodes a second stream after a new FirstDecoder
// gives the pictures a new object gives: nothing of the first stream's VOL
// or VOPs changes how the second one decodes.
#include <gtest/gtest.h>

#include <random>

#include "end2end/PeerDecoder.h"
#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

using Units = std::vector<std::vector<uint8_t>>;

// Headers with a textured I-VOP.
std::vector<uint8_t> HeadersWithIntraVop(const VolParams& vol, VopParams vop, unsigned seed) {
    std::mt19937 rng(seed);
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, vol);
    WriteTexturedIntraVop(w, vol, vop, rng);
    return w.Bytes();
}

PLayout OneVectorLayout(const VolParams& vol, Mv v) {
    PLayout l;
    l.mbWidth = vol.width / 16;
    l.mbHeight = vol.height / 16;
    l.mbs.assign(static_cast<size_t>(l.mbWidth * l.mbHeight), One(v.x, v.y));
    return l;
}

// A B-VOP of forward macroblocks with a zero vector; block 0 carries one
// coefficient at scan position 1, which the zigzag and alternate scans put
// at different places.
std::vector<uint8_t> WriteForwardBVopWithResidual(const VolParams& vol) {
    VopParams vop;
    vop.codingType = 2;
    vop.timeIncrement = 1;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    for (int i = 0; i < (vol.width / 16) * (vol.height / 16); ++i) {
        WriteModb(w, 2);
        WriteBMbType(w, 3);  // forward
        w.Put(0x20, 6);      // cbpb: block 0
        w.PutBit(0);         // dbquant
        WriteVectorDifference(w, 0, 0, vop.fcodeForward);
        WriteTcoefEscape3(w, 1, 1, 20);
    }
    FinishVop(w);
    return w.Bytes();
}

// Progressive I-, P- and B-VOPs; the P-VOP's one-vector macroblocks move by
// `v` (half samples in a VOL of verid 1, which has no quarter_sample).
Units ProgressiveStream(int verid, Mv v) {
    VolParams vol;
    vol.verid = verid;
    vol.lowDelay = 0;
    VopParams iv;
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 2;
    return {HeadersWithIntraVop(vol, iv, 3), WritePVop(vol, pv, OneVectorLayout(vol, v)),
            WriteForwardBVopWithResidual(vol)};
}

// An interlaced VOL whose I-VOP asks for the alternate vertical scan.
Units InterlacedAlternateScanStream() {
    VolParams vol;
    vol.interlaced = 1;
    VopParams iv;
    iv.alternateVerticalScan = 1;
    iv.topFieldFirst = 1;
    return {HeadersWithIntraVop(vol, iv, 5)};
}

Units QuarterSampleStream() {
    VolParams vol;
    vol.quarterSample = 1;
    VopParams iv;
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 1;
    return {HeadersWithIntraVop(vol, iv, 7), WritePVop(vol, pv, OneVectorLayout(vol, Mv{3, 1}))};
}

Units StaticSpriteStream() {
    VolParams vol;
    vol.spriteEnable = 1;
    vol.spriteWidth = 96;
    vol.spriteHeight = 64;
    return {HeadersWithIntraVop(vol, VopParams{}, 9)};
}

// A QCIF short-header intra picture of flat blocks, then a P picture whose
// macroblocks are all skipped.
Units ShortHeaderStream() {
    const int mbCount = 99;
    std::vector<std::array<int, 6>> dc(mbCount);
    // INTRADC values 1..120: never the forbidden 0 and 128.
    for (int i = 0; i < mbCount; ++i)
        for (int b = 0; b < 6; ++b) dc[i][b] = 1 + (37 * b + 11 * i) % 120;
    BitWriter p;
    WriteShortHeaderPictureHeader(p, 1, 2, 1, 8);
    for (int i = 0; i < mbCount; ++i) p.PutBit(1);
    p.Align(0);
    return {WriteShortHeaderIntraPicture(0, 2, mbCount, dc), p.Bytes()};
}

// The pictures of `units` from an object that is told the new stream by
// FirstDecoder, then gets every unit through QEL_Decoder.
std::vector<Picture> DecodeAsNewStream(TestDecoder& dec, const Units& units) {
    std::vector<uint8_t> first = units[0];
    EXPECT_EQ(dec.Object().FirstDecoder(first.data(), static_cast<unsigned long>(first.size())), 1);
    std::vector<Picture> pictures;
    for (const auto& u : units) {
        EXPECT_EQ(dec.Decode(u), 1);
        pictures.push_back(dec.Last());
    }
    return pictures;
}

struct Case {
    const char* name;
    Units (*before)();
    Units (*after)();
};

class SecondStream : public ::testing::TestWithParam<Case> {};

TEST_P(SecondStream, DecodesAsOnANewObject) {
    TestDecoder fresh;
    const std::vector<Picture> expected = DecodeAsNewStream(fresh, GetParam().after());

    TestDecoder used;
    for (const auto& u : GetParam().before()) ASSERT_EQ(used.Decode(u), 1);
    const std::vector<Picture> pictures = DecodeAsNewStream(used, GetParam().after());
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(FirstDifference(pictures[k], expected[k]), "") << k;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SecondStream,
    ::testing::Values(Case{"ProgressiveAfterAlternateScan", InterlacedAlternateScanStream,
                           [] { return ProgressiveStream(2, Mv{1, 0}); }},
                      Case{"HalfSampleAfterQuarterSample", QuarterSampleStream,
                           [] { return ProgressiveStream(1, Mv{3, 1}); }},
                      Case{"ShortHeaderAfterStaticSprite", StaticSpriteStream, ShortHeaderStream}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test
}  // namespace m4v
