// DC-only intra blocks whose reconstructed DC is a multiple of 8 plus 4:
// the half rounds down, except in streams from XviD, whose inverse DCT rounds
// it up in all rows of a block but rows 3 and 4.
#include <gtest/gtest.h>

#include <string>

#include "end2end/EndToEnd.h"

namespace m4v {
namespace test {
namespace {

struct TieCase {
    const char* name;
    const char* userData;  // null: none
    int luma;
    int lumaRows34;              // rows 3 and 4 of each block
    const char* before = nullptr;  // user data written first (Xvid's DivX string in streams with B-VOPs)
};

class FlatTie : public ::testing::TestWithParam<TieCase> {};

TEST_P(FlatTie, HalfRoundsByEncoder) {
    const TieCase& c = GetParam();
    VolParams vol;
    vol.width = 32;
    vol.height = 16;
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, vol);
    if (c.before) WriteUserData(w, c.before);
    if (c.userData) WriteUserData(w, c.userData);
    VopParams vop;
    vop.quant = 6;  // luminance dc_scaler 12: the predicted level 85 gives DC 1020
    vop.intraDcVlcThr = 0;
    WriteVopHeader(w, vol, vop);
    for (int mb = 0; mb < 2; ++mb) {
        WriteIntraMcbpc(w, 3, 0);
        w.PutBit(0);      // ac_pred_flag
        WriteCbpy(w, 0);  // no block coded
        for (int b = 0; b < 6; ++b) WriteIntraDc(w, 0, b >= 4);
    }
    FinishVop(w);

    TestDecoder dec;
    ASSERT_EQ(dec.Decode(w.Bytes()), 1);
    const Picture& p = dec.Last();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(p.At(0, x, y), y % 8 == 3 || y % 8 == 4 ? c.lumaRows34 : c.luma) << x << "," << y;
    // Chrominance: dc_scaler 9, DC 1026, no tie.
    EXPECT_EQ(p.At(1, 0, 0), 128);
    EXPECT_EQ(p.At(2, 15, 7), 128);
}

INSTANTIATE_TEST_SUITE_P(Encoders, FlatTie,
                         ::testing::Values(TieCase{"NoUserData", nullptr, 127, 127},
                                           TieCase{"Lavc", "Lavc59.37.100", 127, 127},
                                           TieCase{"DivX", "DivX503b1393p", 127, 127},
                                           TieCase{"XviD", "XviD0069", 128, 127},
                                           TieCase{"XviDAfterDivX", "XviD0069", 128, 127, "DivX503b1393p"}),
                         [](const ::testing::TestParamInfo<TieCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test
}  // namespace m4v
