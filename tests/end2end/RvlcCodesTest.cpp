// Every code of the reversible VLC (Table B-23), in intra and in inter
// blocks, decodes as the peer decoder reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "end2end/PeerDecoder.h"
#include "kit/CoefficientTables.h"

namespace m4v {
namespace test {
namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kMacroblocks = (kWidth / 16) * (kHeight / 16);
constexpr int kBlocks = 6 * kMacroblocks;

// One code with the sign bit to write after it.
struct Code {
    const RvlcCode* code;
    int sign;
};

// The codes of one block: at most one that is not the last, then a last one.
struct Block {
    std::vector<Code> codes;
};

const TcoefEvent& EventOf(const RvlcCode& c, bool intra) { return intra ? c.intra : c.inter; }

// Spreads every code over the blocks, two codes at most per block so that no
// sum of coefficients saturates the picture; blocks left over get the
// shortest last code.
std::vector<Block> SpreadCodes(bool intra) {
    std::vector<const RvlcCode*> notLast, last;
    const RvlcCode* filler = nullptr;
    for (const RvlcCode& c : kRvlcCodes) {
        const TcoefEvent& e = EventOf(c, intra);
        (e.last ? last : notLast).push_back(&c);
        if (e.last && e.run == 0 && (!filler || c.length < filler->length)) filler = &c;
    }
    // Scan positions available to the AC events: 1..63 in intra blocks (the
    // DC has its own code), 0..63 in inter blocks.
    const int room = intra ? 63 : 64;
    std::vector<Block> blocks;
    size_t next = 0;
    int sign = 0;
    for (size_t k = 0; k < last.size() || next < notLast.size(); ++k) {
        const RvlcCode* end = k < last.size() ? last[k] : filler;
        Block b;
        if (next < notLast.size() &&
            EventOf(*notLast[next], intra).run + 1 + EventOf(*end, intra).run + 1 <= room) {
            b.codes.push_back({notLast[next++], sign ^= 1});
        }
        b.codes.push_back({end, sign ^= 1});
        blocks.push_back(b);
    }
    while (blocks.size() < kBlocks) blocks.push_back(Block{{{filler, 0}}});
    return blocks;
}

void WriteBlock(BitWriter& w, const Block& b) {
    for (const Code& c : b.codes) {
        w.Put(c.code->code, c.code->length);
        w.PutBit(c.sign);
    }
}

VolParams Vol() {
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.dataPartitioned = 1;
    vol.reversibleVlc = 1;
    return vol;
}

// A data-partitioned I-VOP (one packet) whose blocks are all coded, with
// zero DC differentials.
std::vector<uint8_t> WriteIntraVop(const VolParams& vol, const std::vector<Block>& blocks) {
    VopParams vop;
    vop.quant = 8;
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, vol);
    WriteVopHeader(w, vol, vop);
    for (int i = 0; i < kMacroblocks; ++i) {
        WriteIntraMcbpc(w, 3, 3);
        for (int b = 0; b < 6; ++b) WriteIntraDc(w, 0, b >= 4);
    }
    WriteDcMarker(w);
    for (int i = 0; i < kMacroblocks; ++i) {
        w.PutBit(0);  // ac_pred_flag
        WriteCbpy(w, 15);
    }
    for (const Block& b : blocks) WriteBlock(w, b);
    FinishVop(w);
    return w.Bytes();
}

// A data-partitioned P-VOP of inter macroblocks with a zero vector whose
// blocks are all coded.
std::vector<uint8_t> WriteInterVop(const VolParams& vol, const std::vector<Block>& blocks) {
    VopParams vop;
    vop.codingType = 1;
    vop.timeIncrement = 1;
    vop.quant = 8;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    for (int i = 0; i < kMacroblocks; ++i) {
        w.PutBit(0);  // not_coded
        WriteInterMcbpc(w, 0, 3);
        WriteVectorDifference(w, 0, 0, vop.fcodeForward);
    }
    WriteMotionMarker(w);
    for (int i = 0; i < kMacroblocks; ++i) WriteCbpy(w, 0);  // inter cbpy 15
    for (const Block& b : blocks) WriteBlock(w, b);
    FinishVop(w);
    return w.Bytes();
}

// Largest difference of two pictures' samples.
int MaxDifference(const Picture& a, const Picture& b) {
    int largest = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? a.width / 2 : a.width;
        const int h = plane ? a.height / 2 : a.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) largest = std::max(largest, std::abs(a.At(plane, x, y) - b.At(plane, x, y)));
    }
    return largest;
}

TEST(RvlcCodes, EveryCodeDecodesAsThePeerReadsIt) {
    const VolParams vol = Vol();
    const std::vector<Block> intra = SpreadCodes(true);
    const std::vector<Block> inter = SpreadCodes(false);
    ASSERT_EQ(intra.size(), size_t(kBlocks));
    ASSERT_EQ(inter.size(), size_t(kBlocks));
    const std::vector<std::vector<uint8_t>> units = {WriteIntraVop(vol, intra), WriteInterVop(vol, inter)};

    TestDecoder dec;
    std::vector<Picture> ours;
    std::vector<uint8_t> whole;
    for (const auto& u : units) {
        ASSERT_EQ(dec.Decode(u), 1);
        ours.push_back(dec.Last());
        whole.insert(whole.end(), u.begin(), u.end());
    }
    // The P-VOP's data is read to its last byte, the stuffing before the end.
    EXPECT_EQ(dec.ConsumedBits() / 8, units[1].size() - 1);
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(whole, kWidth, kHeight, peer, error)) << error;
    ASSERT_EQ(peer.size(), ours.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        // Only the two inverse DCTs' rounding may differ.
        EXPECT_LE(MaxDifference(ours[k], peer[k]), 1) << "VOP " << k;
        EXPECT_GT(MinPlanePsnr(ours[k], peer[k]), 50.0) << "VOP " << k;
    }
}

}  // namespace
}  // namespace test
}  // namespace m4v
