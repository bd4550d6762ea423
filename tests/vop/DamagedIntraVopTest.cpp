// Random intra pictures in every layout decode to the end of their data;
// the same pictures with damaged bits stop with a status and stay inside
// every buffer (run under the sanitizers to see the latter).
#include <gtest/gtest.h>

#include <random>

#include "support/StreamWriter.h"
#include "texture/IntraTexture.h"
#include "texture/TextureTestSupport.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::TextureState;

// The interlaced and partitioned layouts contain video packet headers; the other two are written
// as one run of macroblocks.
enum class Layout { kCombined, kInterlacedPackets, kPartitioned, kShortHeader };

// Escape-coded events at increasing scan positions from `first`; the last
// carries last = 1.
void WriteRandomCoefficients(BitWriter& w, std::mt19937& rng, int first, bool shortHeader) {
    // Position is that of the last coefficient written, so a run of r zeros puts the next one at
    // position + r + 1. From first = 1, three events with runs of 3 end at position 12.
    const int count = 1 + static_cast<int>(rng() % 3);
    int position = first - 1;
    for (int e = 0; e < count; ++e) {
        const int run = static_cast<int>(rng() % 4);
        if (position + run + 1 > 63) break;
        position += run + 1;
        // A run is at most 3, so the next event may need position + 4. At 59 that is 63 and still
        // fits; at 60 it might not, so this event has to be the last.
        const bool last = e + 1 == count || position + 4 > 63;
        // The magnitude is 1 to 60: zero is not a codable level, and the range also fits the 8-bit
        // level of the short-header escape.
        int level = 1 + static_cast<int>(rng() % 60);
        if (rng() & 1) level = -level;
        if (shortHeader) {
            test::WriteShortHeaderTcoefEscape(w, last, run, level);
        } else {
            test::WriteTcoefEscape3(w, last, run, level);
        }
        if (last) return;
    }
}

// A picture of random intra macroblocks. The DC VLC is always on
// (intra_dc_vlc_thr 0), so no quantiser bookkeeping is needed here. The DC
// differentials are 0, so that every block keeps the DC that unavailable
// neighbours predict (1024): random ones would soon add up to a block mean no
// samples give, which the decoder takes as damage.
void WriteRandomPicture(BitWriter& w, std::mt19937& rng, Layout layout, int mbCount, int macroblockNumberBits) {
    const bool partitioned = layout == Layout::kPartitioned;
    const bool shortHeader = layout == Layout::kShortHeader;
    int mb = 0;
    while (mb < mbCount) {
        // Partitioned packets hold 1 to 3 macroblocks, which is what mbs has room for. The other
        // layouts take the whole picture in one pass and reuse slot 0, as they finish each
        // macroblock before the next.
        const int packetSize = partitioned ? 1 + static_cast<int>(rng() % 3) : mbCount;
        const int end = mb + packetSize < mbCount ? mb + packetSize : mbCount;
        struct Macroblock {
            int mbType, cbpc, cbpy, acPred, dquant;
        } mbs[3];
        for (int m = mb; m < end; ++m) {
            Macroblock& x = mbs[partitioned ? m - mb : 0];
            // Braced initialisers are evaluated left to right, so these five draws come from the
            // generator in a fixed order.
            x = {3 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 4), static_cast<int>(rng() % 16),
                 static_cast<int>(rng() % 2), static_cast<int>(rng() % 4)};
            // Now and then a code with type 255 comes ahead of the real one. The decoder must read
            // past it without counting a macroblock.
            if (rng() % 8 == 0) test::WriteIntraMcbpc(w, 255, 0);
            test::WriteIntraMcbpc(w, x.mbType, x.cbpc);
            if (partitioned) {
                if (x.mbType == 4) w.Put(x.dquant, 2);
                for (int b = 0; b < 6; ++b) test::WriteIntraDc(w, 0, b >= 4);
                continue;
            }
            if (!shortHeader) w.PutBit(x.acPred);
            test::WriteCbpy(w, x.cbpy);
            if (x.mbType == 4) w.Put(x.dquant, 2);
            if (layout == Layout::kInterlacedPackets) w.PutBit(static_cast<int>(rng() % 2));
            // Bit 5 belongs to block 0 and bit 0 to block 5. With cbpy = 9 and cbpc = 2, cbp is
            // 38, binary 100110, so blocks 0, 3 and 4 have coefficients.
            const int cbp = x.cbpc + 4 * x.cbpy;
            for (int b = 0; b < 6; ++b) {
                const bool coded = (cbp >> (5 - b)) & 1;
                if (shortHeader) {
                    // Short-header DC is an 8-bit value without prediction, so random values do
                    // not add up from block to block. The codes 0 and 128 are not allowed there.
                    int dc = 1 + static_cast<int>(rng() % 254);
                    if (dc == 128) dc = 127;
                    w.Put(dc, 8);
                } else {
                    test::WriteIntraDc(w, 0, b >= 4);
                }
                if (coded) WriteRandomCoefficients(w, rng, 1, shortHeader);
            }
            // A packet header names the macroblock that follows it, m + 1, so none is written
            // after the last one.
            if (layout == Layout::kInterlacedPackets && m + 1 < mbCount && rng() % 3 == 0) {
                test::WriteVideoPacketHeader(w, 17, m + 1, macroblockNumberBits, 1 + static_cast<int>(rng() % 31));
            }
        }
        if (partitioned) {
            // The marker ends the first partition, which holds types, dquant and DC for the whole
            // packet. The AC prediction flags and cbpy come next, then all coefficients, which is
            // why mbs has to keep the values drawn earlier.
            test::WriteDcMarker(w);
            for (int m = mb; m < end; ++m) {
                w.PutBit(mbs[m - mb].acPred);
                test::WriteCbpy(w, mbs[m - mb].cbpy);
            }
            for (int m = mb; m < end; ++m) {
                const int cbp = mbs[m - mb].cbpc + 4 * mbs[m - mb].cbpy;
                for (int b = 0; b < 6; ++b) {
                    if ((cbp >> (5 - b)) & 1) WriteRandomCoefficients(w, rng, 1, false);
                }
            }
            // Unlike the interlaced layout, every packet but the last needs a header after it,
            // since the partitions start afresh in each.
            if (end < mbCount) {
                test::WriteVideoPacketHeader(w, 17, end, macroblockNumberBits, 1 + static_cast<int>(rng() % 31));
            }
        }
        mb = end;
    }
}

void Configure(DecoderState& s, Layout layout) {
    s.vol.short_video_header = layout == Layout::kShortHeader;
    s.vol.interlaced = layout == Layout::kInterlacedPackets;
    s.vol.resync_marker_disable = layout != Layout::kInterlacedPackets && layout != Layout::kPartitioned;
    s.vol.data_partitioned = layout == Layout::kPartitioned;
}

// Called before each decode, so every run begins with the same quantiser whatever the one before
// left behind. It needs a state that is already set up, because the GOB fields come from the
// macroblock dimensions: 2 GOBs of 3 macroblocks for 48x32.
void PrepareVop(TextureState& t, int quant) {
    t->vop.vop_quant = quant;
    t->shortHeader.shortHeaderQuant = quant;
    t->vop.intra_dc_vlc_thr = 0;
    t->shortHeader.num_gobs_in_vop = t->mb.height;
    t->shortHeader.num_macroblocks_in_gob = t->mb.width;
}

TEST(DamagedIntraVop, RandomPicturesDecodeAndDamagedOnesStopCleanly) {
    std::mt19937 rng(20240611);
    for (Layout layout : {Layout::kCombined, Layout::kInterlacedPackets, Layout::kPartitioned, Layout::kShortHeader}) {
        for (int picture = 0; picture < 40; ++picture) {
            TextureState t(48, 32, [layout](DecoderState& s) { Configure(s, layout); });
            ASSERT_TRUE(t.Ready());
            const int quant = 1 + static_cast<int>(rng() % 31);
            BitWriter w;
            WriteRandomPicture(w, rng, layout, t->mb.count, t->mb.numberBits);
            const size_t bits = w.BitCount();
            t.Load(w);
            PrepareVop(t, quant);
            ASSERT_EQ(DecodeIntraVop(*t), 0) << "layout " << static_cast<int>(layout) << " picture " << picture;
            // A short-header decode is expected to end on a byte boundary, so 1001 bits written
            // count as 1008 read. The other layouts must stop right after the last bit written.
            const size_t expectedBits = layout == Layout::kShortHeader ? (bits + 7) / 8 * 8 : bits;
            EXPECT_EQ(t.BitsRead(), expectedBits) << "layout " << static_cast<int>(layout) << " picture " << picture;

            // The damaged copies are decoded on the same state one after another, so each also
            // starts from what a broken decode left.
            for (int damage = 0; damage < 20; ++damage) {
                std::vector<uint8_t> bytes = w.Bytes();
                const int flips = 1 + static_cast<int>(rng() % 6);
                for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                // Cuts off at most half of the bytes: of 101, up to 50 go and at least 51 stay, so
                // the data is never empty.
                bytes.resize(bytes.size() - rng() % (bytes.size() / 2 + 1));
                BitWriter damaged;
                for (uint8_t b : bytes) damaged.Put(b, 8);
                t.Load(damaged);
                PrepareVop(t, quant);
                const int status = DecodeIntraVop(*t);
                // Damage can still give a decodable picture, so 0 is accepted beside -5.
                EXPECT_TRUE(status == 0 || status == -5) << status;
                // The cursor may end up to four bytes beyond the data, but no further.
                EXPECT_LE(t->bs.cursor, t->bs.start + t->bs.length + 4);
            }
        }
    }
}

}  // namespace
}  // namespace m4v
