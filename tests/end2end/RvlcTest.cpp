// Data-partitioned I- and P-VOPs whose coefficients are written with the
// reversible VLC decode to the same pictures as the same VOPs written with
// the ordinary VLC, and to the peer decoder's pictures.
#include <gtest/gtest.h>

#include <random>

#include "end2end/IntraVopWriter.h"
#include "end2end/PeerDecoder.h"

namespace m4v {
namespace test {
namespace {

enum PKind { kPSkip, kPInter, kPIntra };

struct PMb {
    PKind kind;
    int dx, dy;                          // vector difference of an inter macroblock
    std::array<BlockContent, 6> blocks;  // inter: events from scan position 0; intra: DC and AC
};

int Cbpc(const PMb& m) { return IntraCbpc(m.blocks); }
int Cbpy(const PMb& m) { return IntraCbpy(m.blocks); }

// A data-partitioned P-VOP (intra_dc_vlc_thr 0) with a video packet
// (quant_scale = vop_quant) starting at each macroblock of packetStarts.
std::vector<uint8_t> WritePartitionedPVop(const VolParams& vol, const VopParams& vop, const std::vector<PMb>& mbs,
                                          TcoefCode code, const std::vector<int>& packetStarts) {
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    std::vector<int> bounds{0};
    bounds.insert(bounds.end(), packetStarts.begin(), packetStarts.end());
    bounds.push_back(static_cast<int>(mbs.size()));
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (k > 0)
            WriteVideoPacketHeader(w, 16 + vop.fcodeForward, bounds[k], BitsFor(static_cast<int>(mbs.size())),
                                   vop.quant);
        for (int i = bounds[k]; i < bounds[k + 1]; ++i) {
            const PMb& m = mbs[i];
            w.PutBit(m.kind == kPSkip);
            if (m.kind == kPSkip) continue;
            WriteInterMcbpc(w, m.kind == kPIntra ? 3 : 0, Cbpc(m));
            if (m.kind == kPInter) WriteVectorDifference(w, m.dx, m.dy, vop.fcodeForward);
        }
        WriteMotionMarker(w);
        for (int i = bounds[k]; i < bounds[k + 1]; ++i) {
            const PMb& m = mbs[i];
            if (m.kind == kPSkip) continue;
            if (m.kind == kPIntra) {
                w.PutBit(0);  // ac_pred_flag
                WriteCbpy(w, Cbpy(m));
                for (int b = 0; b < 6; ++b) WriteIntraDc(w, m.blocks[b].dc, b >= 4);
            } else {
                WriteCbpy(w, 15 - Cbpy(m));
            }
        }
        for (int i = bounds[k]; i < bounds[k + 1]; ++i) {
            const PMb& m = mbs[i];
            if (m.kind == kPSkip) continue;
            for (int b = 0; b < 6; ++b) WriteTcoefEvents(w, m.blocks[b].ac, m.kind == kPIntra, code);
        }
    }
    FinishVop(w);
    return w.Bytes();
}

std::vector<PMb> RandomPContent(int count, std::mt19937& rng) {
    std::vector<PMb> mbs(static_cast<size_t>(count));
    const auto intra = RandomIntraContent(count, 6, 3, rng);
    const auto inter = RandomIntraContent(count, 0, 4, rng);
    std::uniform_int_distribution<int> d(-3, 3);
    for (int i = 0; i < count; ++i) {
        PMb& m = mbs[static_cast<size_t>(i)];
        const int kind = i % 5;
        m.kind = kind == 2 ? kPSkip : (kind == 4 ? kPIntra : kPInter);
        m.dx = d(rng);
        m.dy = d(rng);
        m.blocks = m.kind == kPIntra ? intra[static_cast<size_t>(i)] : inter[static_cast<size_t>(i)];
    }
    return mbs;
}

struct Streams {
    std::vector<std::vector<uint8_t>> units;  // headers with the I-VOP, then the P-VOP
    std::vector<uint8_t> Whole() const {
        std::vector<uint8_t> all;
        for (const auto& u : units) all.insert(all.end(), u.begin(), u.end());
        return all;
    }
};

// The same two VOPs with the ordinary or the reversible VLC, in one video
// packet each or in several (starting mid-row).
Streams MakeStreams(bool reversible, unsigned seed, bool packets = false) {
    VolParams vol;
    vol.width = 64;
    vol.height = 48;
    vol.dataPartitioned = 1;
    vol.reversibleVlc = reversible;
    vol.resyncMarkerDisable = 0;
    const TcoefCode code = reversible ? TcoefCode::kRvlc : TcoefCode::kVlcEscape;
    const int count = (vol.width / 16) * (vol.height / 16);

    std::mt19937 rng(seed);
    Streams s;
    BitWriter head;
    WriteStreamHeaders(head);
    WriteVol(head, vol);
    std::vector<uint8_t> first = head.Bytes();
    VopParams iv;
    iv.quant = 6;
    const std::vector<int> starts = packets ? std::vector<int>{5, 7} : std::vector<int>{};
    const auto intra = WriteIntraVopOf(vol, iv, RandomIntraContent(count, 10, 4, rng), code, starts);
    first.insert(first.end(), intra.begin(), intra.end());
    s.units.push_back(first);

    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 1;
    pv.roundingType = 1;
    pv.quant = 7;
    s.units.push_back(WritePartitionedPVop(vol, pv, RandomPContent(count, rng), code, starts));
    return s;
}

std::vector<Picture> DecodeAll(const Streams& s) {
    TestDecoder dec;
    std::vector<Picture> out;
    for (const auto& u : s.units) {
        EXPECT_EQ(dec.Decode(u), 1);
        out.push_back(dec.Last());
    }
    return out;
}

TEST(Rvlc, MatchesOrdinaryVlc) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const bool packets = seed % 2 == 0;
        const auto ordinary = DecodeAll(MakeStreams(false, seed, packets));
        const auto reversible = DecodeAll(MakeStreams(true, seed, packets));
        ASSERT_EQ(ordinary.size(), reversible.size());
        for (size_t k = 0; k < ordinary.size(); ++k)
            EXPECT_EQ(FirstDifference(reversible[k], ordinary[k]), "") << "seed " << seed << " VOP " << k;
    }
}

class RvlcPeer : public ::testing::TestWithParam<bool> {};

TEST_P(RvlcPeer, MatchesPeerDecoder) {
    const Streams ordinaryStreams = MakeStreams(false, 5, GetParam());
    const Streams reversibleStreams = MakeStreams(true, 5, GetParam());
    const auto ours = DecodeAll(reversibleStreams);
    std::vector<Picture> peerOrdinary, peerReversible;
    std::string error;
    ASSERT_TRUE(PeerDecode(ordinaryStreams.Whole(), 64, 48, peerOrdinary, error)) << error;
    ASSERT_TRUE(PeerDecode(reversibleStreams.Whole(), 64, 48, peerReversible, error)) << error;
    ASSERT_EQ(peerReversible.size(), ours.size());
    ASSERT_EQ(peerOrdinary.size(), ours.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        // The peer reads both codes alike, so the reversible codes written here are its codes too.
        EXPECT_EQ(FirstDifference(peerReversible[k], peerOrdinary[k]), "") << "VOP " << k;
        // Our pictures differ from the peer's only where two inverse DCTs round differently.
        EXPECT_GT(MinPlanePsnr(ours[k], peerReversible[k]), 50.0) << "VOP " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, RvlcPeer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "ThreePackets" : "OnePacket");
                         });

}  // namespace
}  // namespace test
}  // namespace m4v
