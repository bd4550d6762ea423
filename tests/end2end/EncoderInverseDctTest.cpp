// The encoders' inverse DCTs against ffmpeg's decoder told to use the same
// one: streams of chosen coefficients (every position alone at levels up to
// the limits, random blocks of every density and range, in intra and inter
// blocks) must decode to the peer's pictures sample for sample, with the
// transform forced and with it chosen from the user data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "end2end/EndToEnd.h"
#include "end2end/IdctProbeWriter.h"
#include "end2end/PeerDecoder.h"

namespace m4v {
namespace test {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;

struct FamilyCase {
    const char* name;
    const char* peerOptions;  // the peer's matching inverse DCT
    unsigned char mode;       // CMPEG4Ipp5Dec::SetInverseDct
    const char* userData;     // what the family's encoder writes
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

// Every raster position alone, at levels from 1 up to the coefficient limit.
std::vector<CoefficientBlock> SingleCoefficients() {
    static const int kLevels[] = {1,   2,   3,   4,   5,   7,   8,    11,   16,   23,  32,
                                  45,  64,  91,  128, 181, 256, 362,  512,  724,  1024, 1448, 2047};
    std::vector<CoefficientBlock> blocks;
    for (int position = 0; position < 64; ++position)
        for (int level : kLevels)
            for (int sign : {1, -1}) {
                CoefficientBlock b{};
                b[position] = static_cast<int16_t>(sign * level);
                blocks.push_back(b);
            }
    return blocks;
}

// Blocks of 1 to 64 coefficients, mostly at low frequencies, of small to
// extreme magnitude (the extreme ones overflow the transforms' 16-bit
// intermediate values), some with a large DC.
std::vector<CoefficientBlock> RandomBlocks(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    static const int kCounts[] = {1, 2, 3, 4, 6, 8, 12, 20, 40, 64};
    std::vector<CoefficientBlock> blocks(count);
    for (CoefficientBlock& b : blocks) {
        b.fill(0);
        const int events = kCounts[rng() % 10];
        const bool extreme = rng() % 10 == 0;
        for (int e = 0; e < events; ++e) {
            const int position = rng() % 5 < 3 ? static_cast<int>(rng() % 64)
                                               : std::min(63, static_cast<int>(std::exponential_distribution<>(0.2)(rng)));
            const unsigned r = rng() % 100;
            int range = r < 50 ? 3 : (r < 85 ? 60 : (r < 97 ? 400 : 2047));
            if (extreme) range = 2047;
            const int magnitude = 1 + static_cast<int>(rng() % static_cast<unsigned>(range));
            b[position] = static_cast<int16_t>(rng() % 2 ? magnitude : -magnitude);
        }
        if (rng() % 5 == 0) b[0] = static_cast<int16_t>(static_cast<int>(rng() % 4095) - 2047);
    }
    return blocks;
}

std::vector<Picture> DecodeOurs(const std::vector<std::vector<uint8_t>>& units, unsigned char mode) {
    TestDecoder dec;
    dec.Object().SetInverseDct(mode);
    std::vector<Picture> pictures;
    for (const auto& u : units) {
        EXPECT_EQ(dec.Decode(u), 1);
        pictures.push_back(dec.Last());
    }
    return pictures;
}

class EncoderInverseDct : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(EncoderInverseDct, EveryProbeBlockDecodesAsThePeersTransform) {
    const FamilyCase c = GetParam();
    const VolParams vol = ProbeVol(kWidth, kHeight);
    std::vector<CoefficientBlock> blocks = SingleCoefficients();
    const std::vector<CoefficientBlock> random = RandomBlocks(2 * ProbeBlocksPerVop(vol), 15);
    blocks.resize(ProbeBlocksPerVop(vol));
    blocks.insert(blocks.end(), random.begin(), random.end());
    for (ProbeKind kind : {ProbeKind::kIntra, ProbeKind::kInter}) {
        SCOPED_TRACE(kind == ProbeKind::kIntra ? "intra blocks" : "inter blocks");
        const auto units = WriteProbeUnits(vol, kind, blocks);
        std::vector<Picture> peer;
        std::string error;
        ASSERT_TRUE(PeerDecode(Concatenated(units), kWidth, kHeight, peer, error, c.peerOptions)) << error;
        const std::vector<Picture> ours = DecodeOurs(units, c.mode);
        ASSERT_EQ(peer.size(), ours.size());
        for (size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(FirstDifference(ours[k], peer[k]), "") << "picture " << k;
        // The probes tell the transforms apart: the exact one differs.
        const std::vector<Picture> exact = DecodeOurs(units, kIdctExact);
        bool differs = false;
        for (size_t k = 0; k < exact.size(); ++k) differs = differs || !FirstDifference(exact[k], peer[k]).empty();
        EXPECT_TRUE(differs);
    }
}

// The encoder's user data chooses its transform, as it does in the peer's
// default decode.
TEST_P(EncoderInverseDct, UserDataChoosesTheTransform) {
    const FamilyCase c = GetParam();
    const VolParams vol = ProbeVol(kWidth, kHeight);
    const auto units = WriteProbeUnits(vol, ProbeKind::kInter, RandomBlocks(ProbeBlocksPerVop(vol), 16), c.userData);
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(Concatenated(units), kWidth, kHeight, peer, error)) << error;
    const std::vector<Picture> ours = DecodeOurs(units, kIdctAuto);
    ASSERT_EQ(peer.size(), ours.size());
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(FirstDifference(ours[k], peer[k]), "") << "picture " << k;
}

const FamilyCase kFamilies[] = {
    {"Lavc", "-idct simple", kIdctLavc, "Lavc59.37.100"},
    {"Xvid", "-idct xvid", kIdctXvid, "XviD0069"},
};

INSTANTIATE_TEST_SUITE_P(Families, EncoderInverseDct, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace m4v
