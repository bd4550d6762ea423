// Random macroblock data through every predicted-VOP layout: decoding ends
// with 0 or -5 and (under the sanitizers) touches nothing outside its
// buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"
#include "vop/VopDecoders.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

// Checks how the predicted, sprite and bidirectional VOP decoders end on data that breaks the
// syntax. Each Layout becomes one parameterised test: its configure callback edits the VOL fields,
// SetUp then prepares the state from them, and its sprite flag picks both the coding type and the
// decoder to call. One DecoderState serves all 300 trials of a layout, so whatever one trial
// leaves in it is still there for the next. A separate B-VOP test writes its own short stream and
// checks the damage map as well as the status.
struct Layout {
    const char* name;
    std::function<void(DecoderState&)> configure;
    bool sprite;
};

class DamagedStream : public ::testing::TestWithParam<Layout> {};

TEST_P(DamagedStream, EndsWithZeroOrStreamError) {
    const Layout& layout = GetParam();
    // Neither side is a multiple of 16, so the picture takes 3x3 macroblocks and the last column
    // and row reach past its edge.
    coretest::StatePtr s = coretest::NewVolState(40, 36);
    layout.configure(*s);
    ASSERT_EQ(m4v::SetUp(*s), 0);
    s->vop.vop_coding_type = layout.sprite ? kVopS : kVopP;
    s->vop.vop_quant = 6;
    s->shortHeader.shortHeaderQuant = 6;
    s->shortHeader.num_gobs_in_vop = s->mb.height;
    s->shortHeader.num_macroblocks_in_gob = s->mb.width;
    // Generator and decoder state both carry over between trials, so a failing trial is reproduced
    // by running from trial 0. The seed fixes the engine's output, but the algorithm of
    // bernoulli_distribution is left to the standard library, so the bytes can differ between
    // libraries.
    std::mt19937 rng(3);
    std::vector<uint8_t> data(600);
    for (int trial = 0; trial < 300; ++trial) {
        // Streams biased toward ones reach deeper into the syntax (skips,
        // short codes) than uniform noise.
        std::bernoulli_distribution one(0.3 + 0.6 * (trial % 7) / 6.0);
        for (uint8_t& b : data) {
            b = 0;
            for (int i = 0; i < 8; ++i) b = static_cast<uint8_t>((b << 1) | (one(rng) ? 1 : 0));
        }
        // Trial 10 gets fcode 4, rounding 0 and threshold 2, with ones at a share of 0.6. The
        // fcode and that share both follow trial % 7, so fcode 1 goes with 0.3 and fcode 7 with
        // 0.9, while fcode and threshold meet in all 56 pairs every 56 trials.
        s->vop.vop_fcode_forward = 1 + trial % 7;
        s->vop.vop_rounding_type = trial & 1;
        s->vop.intra_dc_vlc_thr = trial % 8;
        // Range -100..99. The cast comes before the subtraction because the generator's result is
        // unsigned: a remainder of 30 has to give -70, not a wrapped value.
        s->vop.du[0] = static_cast<int32_t>(rng() % 200) - 100;
        s->vop.dv[0] = static_cast<int32_t>(rng() % 200) - 100;
        ResetBitstream(s->bs, data.data(), static_cast<uint32_t>(data.size()));
        const int status = layout.sprite ? DecodeSpriteVop(*s) : DecodePredictedVop(*s);
        ASSERT_TRUE(status == 0 || status == -5) << layout.name << " trial " << trial << " status " << status;
    }
}

// The name generator at the end puts each layout's name into the test name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DamagedStream,
    ::testing::Values(Layout{"Progressive", [](DecoderState& s) { s.vol.obmc_disable = 1; }, false},
                      Layout{"Packets", [](DecoderState&) {}, false},
                      Layout{"ObmcQuarterSample",
                             [](DecoderState& s) {
                                 s.vol.obmc_disable = 0;
                                 s.vol.quarter_sample = 1;
                             },
                             false},
                      Layout{"Interlaced",
                             [](DecoderState& s) {
                                 s.vol.interlaced = 1;
                                 s.vol.obmc_disable = 1;
                             },
                             false},
                      Layout{"InterlacedObmcQuarterSample",
                             [](DecoderState& s) {
                                 // obmc_disable stays as NewVolState set it, so this layout's
                                 // coverage depends on that default.
                                 s.vol.interlaced = 1;
                                 s.vol.quarter_sample = 1;
                             },
                             false},
                      Layout{"Partitioned",
                             [](DecoderState& s) {
                                 s.vol.data_partitioned = 1;
                                 s.vol.reversible_vlc = 1;
                             },
                             false},
                      Layout{"PartitionedObmc", [](DecoderState& s) { s.vol.data_partitioned = 1; }, false},
                      Layout{"ShortHeader", [](DecoderState& s) { s.vol.short_video_header = 1; }, false},
                      Layout{"Gmc",
                             [](DecoderState& s) {
                                 s.vol.sprite_enable = kSpriteGmc;
                                 s.vol.no_of_sprite_warping_points = 2;
                                 s.vol.sprite_warping_accuracy = 2;
                                 s.vol.interlaced = 1;
                             },
                             true},
                      Layout{"GmcPartitioned",
                             [](DecoderState& s) {
                                 s.vol.sprite_enable = kSpriteGmc;
                                 s.vol.no_of_sprite_warping_points = 1;
                                 s.vol.data_partitioned = 1;
                                 s.vol.quarter_sample = 1;
                             },
                             true}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A B-VOP whose data goes on after its last macroblock: its last packet held
// more macroblocks than remained, a stream error at the VOP's end that loses
// the macroblocks decoded before it, back to the packet's start.
TEST(DamagedBidirectionalVop, DataAfterTheLastMacroblockIsAStreamError) {
    for (const bool extra : {false, true}) {
        coretest::StatePtr s = coretest::NewBidirectionalVopState(48, 16, true);
        ASSERT_TRUE(s);
        // A skipped co-located macroblock would take no bits from the stream, so the records are
        // reset to make the bits written below line up with macroblocks.
        for (int i = 0; i < s->mb.count; ++i) s->mb.info[i] = MacroblockInfo{};
        std::memset(s->mb.damage, kMacroblockMissing, static_cast<size_t>(s->mb.count));
        test::BitWriter w;
        w.PutBit(1);  // direct, no cbpb
        test::WriteVideoPacketHeader(w, 17, 1, s->mb.numberBits, 8);
        // Two modb bits '1', direct macroblocks 1 and 2, which complete the three of a 48x16
        // picture. The extra pair would be macroblocks 3 and 4.
        w.Put(3, 2);
        if (extra) w.Put(3, 2);
        test::FinishVop(w);
        w.Put(0x000001B6, 32);
        const std::vector<uint8_t> bytes = w.Bytes();
        ResetBitstream(s->bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(DecodeBidirectionalVop(*s), extra ? kStreamError : kOk);
        // The loss stops at the packet header: macroblock 0, in the first packet, stays decoded in
        // both runs.
        const uint8_t last = extra ? kMacroblockMissing : kMacroblockDecoded;
        const uint8_t expected[3] = {kMacroblockDecoded, last, last};
        for (int mb = 0; mb < 3; ++mb) EXPECT_EQ(s->mb.damage[mb], expected[mb]) << extra << " mb " << mb;
    }
}

}  // namespace
}  // namespace m4v
