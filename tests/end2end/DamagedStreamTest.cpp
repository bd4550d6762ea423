// Damaged copies of small encoder-made streams, and hand-made streams with
// extreme header values, fed to the exported class the way a host feeds it,
// in every output layout. They pass when every call answers 0 or 1 with the
// size GetRes promised and no call after the first allocates; reads and
// writes outside any buffer show under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "end2end/EndToEnd.h"
#include "end2end/VopWriter.h"
#include "fuzz/StreamFeeder.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::FeedOptions;
using test::FeedResult;
using test::VolParams;
using test::VopParams;

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector rather than an error, so the tests assert that
// the result is not empty; otherwise a missing data file could pass as a stream with nothing to
// decode.
Bytes ReadStream(const std::string& name) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/damaged/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg-made streams, a few pictures each (see tests/data/damaged/README).
const char* const kStreams[] = {
    "mpeg4_ipb_mv4_qpel.m4v",  "mpeg4_packets.m4v",    "mpeg4_partitioned.m4v",
    "mpeg4_interlaced.m4v",    "h263_gob.h263",        "xvid_gmc_bf2.m4v",
    "mpeg4_72x40_mpegquant_bf2.m4v",
};

// Tests that draw one layout per run index this with a literal % 3, so a layout added here also
// needs those moduli changed.
const _COLOR_SPACE kLayouts[] = {COLOR_BGR24, COLOR_BGR32, COLOR_YUV420};

// Feeds `stream` once per output layout; the filters and the reference mode
// follow `variant`.
void ExpectCleanInEveryLayout(const Bytes& stream, unsigned variant, const std::string& what) {
    for (_COLOR_SPACE layout : kLayouts) {
        FeedOptions options;
        options.colorSpace = layout;
        // Bits 0 and 1 of variant are the filter flags and bit 2 the reference mode: variant 6
        // (binary 110) gives filters 2 and mode 1. Higher bits are ignored, so settings repeat
        // after 8 variants.
        options.filterFlags = static_cast<unsigned char>(variant & 3);
        options.referenceMode = (variant >> 2) & 1;
        const FeedResult result = test::FeedStream(stream.data(), stream.size(), options);
        EXPECT_EQ(result.fault, "") << what << ", layout " << layout;
    }
}

// kCount is the number of kinds, not a kind. The order has to match the table in DamageName, and
// two tests rely on there being six: one divides the copy number by 6, the other draws rng() % 6.
enum class Damage { kBitFlips, kByteOverwrites, kDroppedChunk, kDuplicatedChunk, kZeroedRun, kStartCode, kCount };

const char* DamageName(Damage d) {
    static const char* const names[] = {"bit flips",      "byte overwrites", "dropped chunk",
                                        "duplicated chunk", "zeroed run",      "start code"};
    return names[static_cast<int>(d)];
}

// Damage lands after the stream headers most of the time, so that most
// damaged copies still start decoding.
Bytes Damaged(Bytes s, Damage kind, std::mt19937& rng) {
    const std::vector<size_t> starts = test::PictureStarts(s.data(), s.size());
    // One draw in four, or a stream without a picture start, allows damage from byte 0, headers
    // included; otherwise it starts at the first picture.
    const size_t first = rng() % 4 == 0 || starts.empty() ? 0 : starts[0];
    // Gives an index from first to the last byte, so an insertion never lands at the very end. The
    // stream must not be empty, or this would take a remainder by zero.
    auto position = [&] { return first + rng() % (s.size() - first); };
    auto length = [&](size_t most) { return 1 + rng() % most; };
    switch (kind) {
        case Damage::kBitFlips:
            for (size_t n = length(8); n > 0; --n) s[position()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case Damage::kByteOverwrites:
            for (size_t n = length(6); n > 0; --n) {
                // One draw picks both the case and the value: a third of the bytes become 0x00, a
                // third 0xFF, and the rest take bits 8 to 15 of r.
                const uint32_t r = rng();
                s[position()] = r % 3 == 0 ? 0x00 : (r % 3 == 1 ? 0xFF : static_cast<uint8_t>(r >> 8));
            }
            break;
        case Damage::kDroppedChunk: {
            const size_t at = position();
            // Cut to what is left of the stream: with 50 bytes after the position, a drawn length
            // of 300 drops just those 50.
            const size_t n = std::min(length(400), s.size() - at);
            s.erase(s.begin() + at, s.begin() + at + n);
            break;
        }
        case Damage::kDuplicatedChunk: {
            const size_t at = position();
            const size_t n = std::min(length(400), s.size() - at);
            // Copied out first, because inserting a vector's own range into itself is not allowed:
            // the insertion may move the elements it reads.
            const Bytes chunk(s.begin() + at, s.begin() + at + n);
            s.insert(s.begin() + position(), chunk.begin(), chunk.end());
            break;
        }
        case Damage::kZeroedRun: {
            const size_t at = position();
            const size_t n = std::min(length(64), s.size() - at);
            std::fill(s.begin() + at, s.begin() + at + n, 0);
            break;
        }
        case Damage::kStartCode: {
            // A start code or resync-like run of zeros where none belongs.
            static const uint8_t codes[] = {0xB6, 0xB3, 0xB2, 0x20, 0x00, 0xB5};
            const Bytes code = {0, 0, 1, codes[rng() % 6]};
            s.insert(s.begin() + position(), code.begin(), code.end());
            break;
        }
        case Damage::kCount:
            break;
    }
    return s;
}

// Baseline for the damage tests: undamaged, a stream takes one call per picture start and each
// call shows a picture, so a fault in the other tests can be put down to the damage.
TEST(DamagedStream, UndamagedStreamsDecodeEveryPicture) {
    for (const char* name : kStreams) {
        const Bytes stream = ReadStream(name);
        ASSERT_FALSE(stream.empty()) << name;
        const size_t pictures = test::PictureStarts(stream.data(), stream.size()).size();
        FeedOptions options;
        const FeedResult result = test::FeedStream(stream.data(), stream.size(), options);
        EXPECT_EQ(result.fault, "") << name;
        // Guards against a start-code search that finds nothing, with which the equalities below
        // could hold at zero.
        EXPECT_GE(pictures, 4u) << name;
        EXPECT_EQ(result.calls, static_cast<int>(pictures)) << name;
        EXPECT_EQ(result.pictures, result.calls) << name;
    }
}

// The damage is fixed by default; --gtest_random_seed=N draws other damage,
// for longer runs of this test alone.
TEST(DamagedStream, SeededDamageInEveryLayout) {
    // 0 unless the flag is given, so the default run draws the same damage each time.
    const uint32_t seed = static_cast<uint32_t>(GTEST_FLAG_GET(random_seed));
    for (const char* name : kStreams) {
        const Bytes stream = ReadStream(name);
        ASSERT_FALSE(stream.empty()) << name;
        // The stream size enters the seed so that streams of different length get different
        // damage. The copies of one stream share this generator, so copy 40 can be reproduced only
        // by drawing copies 0 to 39 first.
        std::mt19937 rng(0x5EED0000u + static_cast<uint32_t>(stream.size()) + 7919u * seed);
        for (unsigned copy = 0; copy < 90; ++copy) {
            const Damage kind = static_cast<Damage>(copy % static_cast<unsigned>(Damage::kCount));
            const Bytes damaged = Damaged(stream, kind, rng);
            // copy / 6 stays the same for six copies, one of each kind, and goes from 0 to 14, so
            // each of the eight filter and reference-mode settings meets all six kinds at least
            // once.
            ExpectCleanInEveryLayout(damaged, copy / 6,
                                     std::string(name) + ", seed " + std::to_string(seed) + ", copy " +
                                         std::to_string(copy) + ", " + DamageName(kind));
        }
    }
}

TEST(DamagedStream, TruncatedEverywhere) {
    for (const char* name : kStreams) {
        const Bytes stream = ReadStream(name);
        ASSERT_FALSE(stream.empty()) << name;
        // Keeps the test to at most 97 cuts per stream: 9700 bytes give a step of 101. The + 1
        // keeps the step above zero for streams under 97 bytes.
        const size_t step = stream.size() / 97 + 1;
        for (size_t cut = 0; cut < stream.size(); cut += step) {
            const Bytes truncated(stream.begin(), stream.begin() + cut);
            FeedOptions options;
            options.colorSpace = kLayouts[cut % 3];
            options.filterFlags = static_cast<unsigned char>(cut % 4);
            const FeedResult result = test::FeedStream(truncated.data(), truncated.size(), options);
            EXPECT_EQ(result.fault, "") << name << " cut at " << cut;
        }
    }
}

// A host that restarts the object on new stream headers: the units of one
// stream, then another's (its first unit through FirstDecoder), then the
// first one's again, with damage in some copies.
TEST(DamagedStream, HeadersChangeMidStream) {
    std::mt19937 rng(17);
    const size_t count = sizeof(kStreams) / sizeof(kStreams[0]);
    for (size_t i = 0; i < count; ++i) {
        // Step 1 joins neighbouring streams undamaged, step 3 joins others with damage. With seven
        // streams neither step leads back to stream i, so a and b are different entries.
        for (size_t step : {size_t(1), size_t(3)}) {
            const Bytes a = ReadStream(kStreams[i]);
            const Bytes b = ReadStream(kStreams[(i + step) % count]);
            ASSERT_FALSE(a.empty() || b.empty());
            Bytes all;
            std::vector<test::UnitSpan> spans;
            for (const Bytes* stream : {&a, &b, &a}) {
                const Bytes part = step == 3 ? Damaged(*stream, static_cast<Damage>(rng() % 6), rng) : *stream;
                for (const test::UnitSpan& u : test::SplitAtPictures(part.data(), part.size())) {
                    // Span offsets count from the start of part; adding all.size() moves them to
                    // the joined buffer. That is why part may be appended only after this loop.
                    spans.push_back({all.size() + u.offset, u.size});
                }
                all.insert(all.end(), part.begin(), part.end());
            }
            for (_COLOR_SPACE layout : kLayouts) {
                FeedOptions options;
                options.colorSpace = layout;
                options.filterFlags = static_cast<unsigned char>(rng() % 4);
                options.reopenOnHeaders = true;
                const FeedResult result = test::FeedUnits(all.data(), spans, options);
                EXPECT_EQ(result.fault, "") << kStreams[i] << " step " << step << " layout " << layout;
                EXPECT_EQ(result.calls, static_cast<int>(spans.size()));
                if (step == 1) {
                    // Every unit shows a picture but those that restart the object.
                    int restarts = 0;
                    // Starts at 1 because the first unit opens the object rather than restarting
                    // it.
                    for (size_t u = 1; u < spans.size(); ++u) {
                        restarts += test::HoldsVolStartCode(all.data() + spans[u].offset, spans[u].size);
                    }
                    EXPECT_EQ(result.pictures, static_cast<int>(spans.size()) - restarts) << kStreams[i];
                }
            }
        }
    }
}

// Stream headers and a VOL, then the given VOPs, each followed by `payload`
// random bytes standing in for its macroblock data.
struct SyntheticVop {
    VopParams vop;
    size_t payload;
};

std::vector<Bytes> SyntheticUnits(const VolParams& vol, const std::vector<SyntheticVop>& vops, std::mt19937& rng) {
    std::vector<Bytes> units;
    for (size_t i = 0; i < vops.size(); ++i) {
        BitWriter w;
        // Only the first unit carries the stream headers and the VOL. The VOP headers are written
        // in proper form, with random bytes after them, so that the nonsense is met in the
        // macroblock data and not before.
        if (i == 0) {
            test::WriteStreamHeaders(w);
            test::WriteVol(w, vol);
        }
        test::WriteVopHeader(w, vol, vops[i].vop);
        Bytes unit = w.Bytes();
        for (size_t n = 0; n < vops[i].payload; ++n) unit.push_back(static_cast<uint8_t>(rng()));
        units.push_back(unit);
    }
    return units;
}

// Joins the units into one buffer and hands over spans, so a unit is followed in memory by the
// next one. An empty unit keeps its span, of size 0.
FeedResult FeedUnitList(const std::vector<Bytes>& units, const FeedOptions& options) {
    Bytes all;
    std::vector<test::UnitSpan> spans;
    for (const Bytes& u : units) {
        spans.push_back({all.size(), u.size()});
        all.insert(all.end(), u.begin(), u.end());
    }
    return test::FeedUnits(all.data(), spans, options);
}

VopParams Vop(int codingType, int quant, int fcodeForward = 1, int fcodeBackward = 1) {
    VopParams p;
    p.codingType = codingType;
    p.quant = quant;
    p.fcodeForward = fcodeForward;
    p.fcodeBackward = fcodeBackward;
    return p;
}

TEST(DamagedStream, ExtremePictureSizes) {
    struct Size {
        int width, height;
    };
    // Sizes below a macroblock, sizes off the multiples of 16, and 8191, the most the VOL's 13-bit
    // width and height fields can hold.
    const Size sizes[] = {{1, 1}, {2, 2}, {1, 40}, {40, 1}, {17, 3}, {8191, 16}, {16, 8191}};
    std::mt19937 rng(11);
    for (const Size& size : sizes) {
        VolParams vol;
        vol.width = size.width;
        vol.height = size.height;
        const std::vector<Bytes> units =
            SyntheticUnits(vol, {{Vop(0, 8), 300}, {Vop(1, 8), 300}, {Vop(2, 8), 300}, {Vop(1, 8), 300}}, rng);
        for (_COLOR_SPACE layout : kLayouts) {
            for (unsigned char filters = 0; filters < 4; ++filters) {
                FeedOptions options;
                options.colorSpace = layout;
                options.filterFlags = filters;
                const FeedResult result = FeedUnitList(units, options);
                EXPECT_EQ(result.fault, "") << size.width << "x" << size.height << " layout " << layout;
                EXPECT_GE(result.pictures, 1) << size.width << "x" << size.height;
            }
        }
    }
}

TEST(DamagedStream, LargestPicture) {
    VolParams vol;
    vol.width = 8191;
    vol.height = 8191;
    std::mt19937 rng(12);
    // 512 x 512 macroblocks against 64 random bytes, or 512 bits, per VOP: the data can't cover
    // more than a sliver of the picture, and both pictures are still expected.
    const std::vector<Bytes> units = SyntheticUnits(vol, {{Vop(0, 8), 64}, {Vop(1, 8), 64}}, rng);
    // Deblocking is left to the smaller sizes: here it would take most of
    // the test's time.
    FeedOptions options;
    options.filterFlags = M4VDEC_FILTER_DEINTERLACE;
    options.maxPixels = size_t(8191) * 8191;
    const FeedResult result = FeedUnitList(units, options);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.pictures, 2);
}

// VOLs with the tools that change how macroblock data is read.
std::vector<VolParams> ToolVols() {
    // vols[0] keeps the plain settings. 48x32 makes six macroblocks, so even short random payloads
    // can reach past the first row.
    std::vector<VolParams> vols(8);
    for (VolParams& v : vols) {
        v.width = 48;
        v.height = 32;
        v.resyncMarkerDisable = 0;
    }
    vols[1].quarterSample = 1;
    vols[2].interlaced = 1;
    vols[3].dataPartitioned = 1;
    // Reversible VLC goes with data partitioning: a VOL has this flag only when partitioning is
    // on.
    vols[3].reversibleVlc = 1;
    vols[4].spriteEnable = 2;
    vols[4].warpingPoints = 3;
    vols[5].obmcDisable = 0;
    vols[5].quantType = 1;
    // Every tool at once, combined and data-partitioned.
    for (int k : {6, 7}) {
        vols[k].quarterSample = 1;
        vols[k].interlaced = 1;
        vols[k].spriteEnable = 2;
        vols[k].warpingPoints = 2;
        vols[k].obmcDisable = 0;
        vols[k].quantType = 1;
    }
    vols[7].dataPartitioned = 1;
    vols[7].reversibleVlc = 1;
    return vols;
}

TEST(DamagedStream, ExtremeFcodes) {
    std::mt19937 rng(13);
    // 7 is the top of the 3-bit fcode field. The mixed pairs give the two directions of a B-VOP
    // different vector ranges.
    const int fcodes[][2] = {{7, 7}, {7, 1}, {1, 7}};
    for (const VolParams& vol : ToolVols()) {
        for (const auto& f : fcodes) {
            for (int seed = 0; seed < 6; ++seed) {
                VopParams sprite = Vop(3, 8, f[0]);
                for (int i = 0; i < 3; ++i) {
                    // Bit 0 of the seed sets the sign of du and bit 1 that of dv, so seeds 0 to 3
                    // cover the four sign pairs, at 16383, the largest 14-bit magnitude.
                    sprite.du[i] = (seed & 1) ? 16383 : -16383;
                    sprite.dv[i] = (seed & 2) ? -16383 : 16383;
                }
                // The forward and backward fcodes swap places in the second B-VOP. The fourth unit
                // is a sprite VOP only where the VOL enables sprites, on which that coding type
                // depends; elsewhere a P-VOP takes its place.
                const std::vector<Bytes> units = SyntheticUnits(
                    vol,
                    {{Vop(0, 8), 120}, {Vop(1, 8, f[0]), 160}, {Vop(2, 8, f[0], f[1]), 160},
                     {vol.spriteEnable ? SyntheticVop{sprite, 160} : SyntheticVop{Vop(1, 8, f[1]), 160}},
                     {Vop(2, 8, f[1], f[0]), 160}},
                    rng);
                FeedOptions options;
                // Seeds 0 to 5 give the six pairs of layout and reference mode once each.
                options.colorSpace = kLayouts[seed % 3];
                options.referenceMode = seed & 1;
                const FeedResult result = FeedUnitList(units, options);
                EXPECT_EQ(result.fault, "") << "fcodes " << f[0] << "," << f[1] << " seed " << seed;
                EXPECT_EQ(result.pictures, 5) << "fcodes " << f[0] << "," << f[1] << " seed " << seed;
            }
        }
    }
}

// Well-formed P- and B-VOPs whose vectors reach the ends of the fcode's
// range, with every tool that changes how a prediction is fetched: the
// clipping into the bordered reference must hold for all of them.
TEST(DamagedStream, VectorsAtTheRangeEnds) {
    std::mt19937 rng(16);
    struct Tools {
        int quarter, obmc, partitioned, packets;
    };
    const Tools tools[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{16, 16}, {40, 24}, {8191, 16}};
    for (const Tools& t : tools) {
        for (const Size& size : sizes) {
            for (int fcode : {1, 3, 7}) {
                VolParams vol;
                vol.width = size.width;
                vol.height = size.height;
                vol.quarterSample = t.quarter;
                vol.obmcDisable = !t.obmc;
                vol.dataPartitioned = t.partitioned;
                vol.resyncMarkerDisable = !t.packets;
                const int mbWidth = (size.width + 15) / 16;
                const int mbHeight = (size.height + 15) / 16;
                // Vectors run from -range to range - 1 in the stream's own units: fcode 1 gives
                // -32 to 31, fcode 7 gives -2048 to 2047.
                const int range = 16 << fcode;
                // About half the draws are put on an end of the range, a quarter on each; the rest
                // are spread over the whole range.
                auto component = [&]() {
                    switch (rng() % 4) {
                        case 0: return -range;
                        case 1: return range - 1;
                        default: return static_cast<int>(rng() % (2 * range)) - range;
                    }
                };
                test::PLayout layout;
                layout.mbWidth = mbWidth;
                layout.mbHeight = mbHeight;
                for (int i = 0; i < mbWidth * mbHeight; ++i) {
                    const uint32_t kind = rng() % 8;
                    if (kind == 0) {
                        layout.mbs.push_back(test::Intra());
                    } else if (kind == 1) {
                        layout.mbs.push_back(test::Skip());
                    } else if (kind < 5) {
                        layout.mbs.push_back(test::One(component(), component()));
                    } else {
                        layout.mbs.push_back(test::Four({component(), component()}, {component(), component()},
                                                        {component(), component()}, {component(), component()}));
                    }
                    // Macroblock 0 can't start a packet, since the VOP header already starts
                    // there. The indices go in rising order.
                    if (t.packets && i > 0 && rng() % 3 == 0) layout.packetStarts.push_back(i);
                }
                test::BLayout bLayout;
                bLayout.mbWidth = mbWidth;
                bLayout.mbHeight = mbHeight;
                for (int i = 0; i < mbWidth * mbHeight; ++i) {
                    test::BPlan b;
                    b.kind = static_cast<test::BKind>(rng() % 4);
                    b.forward = {component(), component()};
                    b.backward = {component(), component()};
                    bLayout.mbs.push_back(b);
                }
                VopParams intra = Vop(0, 4);
                VopParams predicted = Vop(1, 4, fcode);
                // Time 2 leaves room for the B-VOP at time 1, which is written later but is
                // displayed before this P-VOP.
                predicted.timeIncrement = 2;
                VopParams bidirectional = Vop(2, 4, fcode, fcode);
                bidirectional.timeIncrement = 1;
                // A B-VOP sends nothing for a macroblock whose counterpart in the following
                // reference was skipped, so its writer has to know which ones those are.
                std::vector<bool> colocatedSkipped;
                for (const test::MbPlan& m : layout.mbs) colocatedSkipped.push_back(m.kind == test::kSkipped);
                // With partitioning or packets the P-VOP is written a second time in place of the
                // B-VOP; bLayout is then drawn but not used.
                const std::vector<Bytes> units = {
                    test::WriteHeaders(vol),
                    test::WriteIntraVop(vol, intra, test::RandomIntraPlan(mbWidth * mbHeight, rng)),
                    test::WritePVop(vol, predicted, layout),
                    t.partitioned || t.packets ? test::WritePVop(vol, predicted, layout)
                                               : test::WriteBVop(vol, bidirectional, bLayout, colocatedSkipped),
                };
                for (_COLOR_SPACE layoutKind : kLayouts) {
                    FeedOptions options;
                    options.colorSpace = layoutKind;
                    options.referenceMode = rng() & 1;
                    const FeedResult result = FeedUnitList(units, options);
                    const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                             " fcode " + std::to_string(fcode) + " tools " +
                                             std::to_string(t.quarter) + std::to_string(t.obmc) +
                                             std::to_string(t.partitioned) + std::to_string(t.packets);
                    EXPECT_EQ(result.fault, "") << what;
                    // Four units but three pictures: the first unit holds headers only.
                    EXPECT_EQ(result.pictures, 3) << what;
                }
            }
        }
    }
}

// Packet headers carrying quant_scale 0 (and a VOP quantiser of 0) between
// random macroblock data.
TEST(DamagedStream, QuantiserZeroInPacketHeaders) {
    std::mt19937 rng(14);
    for (const VolParams& vol : ToolVols()) {
        const int mbCount = ((vol.width + 15) / 16) * ((vol.height + 15) / 16);
        const int numberBits = test::BitsFor(mbCount);
        for (int seed = 0; seed < 8; ++seed) {
            std::vector<Bytes> units;
            for (int codingType : {0, 1, 2, 1}) {
                BitWriter w;
                if (units.empty()) {
                    test::WriteStreamHeaders(w);
                    test::WriteVol(w, vol);
                }
                // Odd seeds put 0 in the VOP quantiser as well; even ones keep 4, so that only the
                // packet headers carry 0. The fcodes go through 1 to 7, with seed 7 back at 1.
                test::WriteVopHeader(w, vol, Vop(codingType, seed % 2 ? 0 : 4, 1 + seed % 7, 1 + seed % 7));
                for (int packet = 0; packet < 3; ++packet) {
                    for (int n = 0; n < 12; ++n) w.Put(rng(), 8);
                    // The resync marker's length follows the fcode, and a reader looks for that
                    // length: 17 bits in I-VOPs, 16 + fcode here otherwise, so seed 3 with fcode 4
                    // gives 20.
                    const int markerLength = codingType == 0 ? 17 : 16 + 1 + seed % 7;
                    // Macroblock numbers 1, 2 and 3 are below the six the picture has, so the
                    // number itself is no reason to reject the packet. The final 0 is the
                    // quantiser.
                    test::WriteVideoPacketHeader(w, markerLength, (packet + 1) % mbCount, numberBits, 0);
                }
                for (int n = 0; n < 12; ++n) w.Put(rng(), 8);
                units.push_back(w.Bytes());
            }
            FeedOptions options;
            options.colorSpace = kLayouts[seed % 3];
            const FeedResult result = FeedUnitList(units, options);
            EXPECT_EQ(result.fault, "") << "seed " << seed;
            EXPECT_EQ(result.pictures, 4) << "seed " << seed;
        }
    }
}

TEST(DamagedStream, LongModuloTimeBase) {
    std::mt19937 rng(15);
    VolParams vol;
    // modulo_time_base is a run of one-bits, a second for each: 100000 of them take 12,500 bytes
    // of header and move the VOP's time far ahead.
    for (int ones : {1000, 100000}) {
        std::vector<SyntheticVop> vops = {{Vop(0, 8), 100}};
        for (int codingType : {1, 2, 2, 1, 0, 2}) {
            SyntheticVop v{Vop(codingType, 8), 100};
            v.vop.moduloTimeBase = ones;
            vops.push_back(v);
        }
        const FeedResult result = FeedUnitList(SyntheticUnits(vol, vops, rng), FeedOptions());
        EXPECT_EQ(result.fault, "") << ones << " ones";
        EXPECT_EQ(result.pictures, 7);
    }
}

// Buffers of every short length, constant fill, and cut inside a start
// code, both as the first unit and after a good first unit.
TEST(DamagedStream, ShortAndFlatBuffers) {
    const Bytes stream = ReadStream("mpeg4_ipb_mv4_qpel.m4v");
    ASSERT_FALSE(stream.empty());
    const std::vector<test::UnitSpan> units = test::SplitAtPictures(stream.data(), stream.size());
    ASSERT_GE(units.size(), 2u);
    const Bytes good(stream.begin(), stream.begin() + units[0].size);

    std::vector<Bytes> odd;
    for (size_t n = 0; n <= 8; ++n) {
        odd.push_back(Bytes(stream.begin(), stream.begin() + n));
        odd.push_back(Bytes(n, 0x00));
        odd.push_back(Bytes(n, 0xFF));
    }
    odd.push_back(Bytes(5000, 0x00));
    odd.push_back(Bytes(5000, 0xFF));
    // Units that end one, two, three and four bytes into a start code.
    for (const Bytes& tail : {Bytes{0}, Bytes{0, 0}, Bytes{0, 0, 1}, Bytes{0, 0, 1, 0xB6}, Bytes{0, 0, 0x80}}) {
        for (size_t from : {size_t(0), units[1].offset}) {
            // A longer piece from the stream's start or a short one from the second unit, then the
            // tail as the very last bytes, so that a start-code search has to stop at the end of
            // the buffer.
            const size_t keep = from == 0 ? 40 : 8;
            Bytes b(keep + tail.size());
            std::copy(stream.begin() + from, stream.begin() + from + keep, b.begin());
            std::copy(tail.begin(), tail.end(), b.begin() + keep);
            odd.push_back(b);
        }
    }

    for (size_t i = 0; i < odd.size(); ++i) {
        for (_COLOR_SPACE layout : kLayouts) {
            FeedOptions options;
            options.colorSpace = layout;
            options.filterFlags = 3;
            // Fed twice, so that the object is also called again after whatever the first buffer
            // did to it.
            const FeedResult alone = FeedUnitList({odd[i], odd[i]}, options);
            EXPECT_EQ(alone.fault, "") << "buffer " << i << " first";
            const FeedResult after = FeedUnitList({good, odd[i], odd[i]}, options);
            EXPECT_EQ(after.fault, "") << "buffer " << i << " after a picture";
            // Holds for buffers without a picture too, the empty ones included: one picture from
            // the good unit and one for each odd buffer.
            EXPECT_EQ(after.pictures, 3) << "buffer " << i << ": the last picture is shown again";
        }
    }
}

}  // namespace
}  // namespace m4v
