// Video packet headers whose resync marker is longer than the VOP's fcodes
// call for, as some encoders write them in B-VOPs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bitstream/BitReader.h"
#include "bitstream/VopHeader.h"
#include "core/DecoderState.h"
#include "support/BitWriter.h"

namespace m4v {
namespace {

struct Case {
    int codingType;
    int zeros;  // zero bits of the marker before its final 1
    int found;
};

class LongResyncMarker : public ::testing::TestWithParam<Case> {};

TEST_P(LongResyncMarker, AcceptedOnlyInBVops) {
    const Case c = GetParam();
    test::BitWriter w;
    w.Put(5, 3);  // the last bits of a macroblock
    w.PutBit(0);  // stuffing 0111 1...
    w.Align(1);
    w.Put(0, c.zeros);
    w.PutBit(1);
    w.Put(9, 7);   // macroblock_number
    w.Put(12, 5);  // quant_scale
    w.PutBit(0);   // header_extension_code
    w.Align(0);
    const std::vector<uint8_t> bytes = w.Bytes();
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());

    std::unique_ptr<DecoderState> s(new DecoderState());
    ResetBitstream(s->bs, data.get(), static_cast<uint32_t>(bytes.size()));
    SkipBits(s->bs, 3);
    s->vop.vop_coding_type = c.codingType;
    s->vop.vop_fcode_forward = 1;
    s->vop.vop_fcode_backward = 1;
    s->vol.quant_precision = 5;
    s->mb.numberBits = 7;
    int quant = 0;
    int found = 0;
    ASSERT_EQ(ReadVideoPacketHeader(s->bs, s->vol, s->vop, s->mb.numberBits, &quant, &found), 0);
    EXPECT_EQ(found, c.found);
    if (c.found) {
        EXPECT_EQ(quant, 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongResyncMarker,
                         ::testing::Values(Case{kVopB, 16, 1}, Case{kVopB, 17, 1}, Case{kVopB, 22, 1},
                                           Case{kVopB, 15, 0}, Case{kVopP, 17, 0}, Case{kVopP, 16, 1}));

}  // namespace
}  // namespace m4v
