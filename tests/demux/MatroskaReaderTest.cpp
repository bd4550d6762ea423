/*
 * Builds small Matroska files in memory and checks what the demuxer makes of them. MakeMkv turns a
 * list of frames in decoding order and their times into a whole file, and MkvOptions picks the
 * container forms it uses. The tests read that file either through ReadMatroska, which reports
 * frames as offsets into the file buffer, or through AccessUnitSource, which hands out the bytes
 * to decode and the display order. As the source frames are at hand, results are compared byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/AccessUnitSource.h"
#include "demux/Fixtures.h"
#include "demux/MatroskaReader.h"

namespace m4v::test {
namespace {

using demux::VideoTrack;

enum class Lacing { kNone, kXiph, kEbml, kFixed };

// The last test fills this by position, codecId then lacing, so new fields belong after those two.
struct MkvOptions {
    std::string codecId = "V_MPEG4/ISO/ASP";
    Lacing lacing = Lacing::kNone;
    bool blockGroups = false;
    bool unknownSizeClusters = false;
    bool junkBetweenClusters = false;
    bool audioFirst = false;
    size_t perCluster = 2;       // frames a cluster (and a laced block) holds
    bool headerRemoval = false;  // frames stored without their first three bytes (00 00 01)
    // Only the track header announces it: the frame bytes go in as they are, which is enough for a
    // reader that must refuse the track.
    bool zlib = false;           // frames compressed with zlib
};

// Track 2 (video; track 1 is audio when asked) at 40 ms a frame, timestamp
// scale 1 ms; two frames a cluster.
Bytes MakeMkv(const std::vector<Bytes>& frames, const std::vector<int>& ms, const MkvOptions& o = {}) {
    Bytes ebml = Element(0x1A45DFA3, UintElement(0x4286, 1) + StringElement(0x4282, "matroska"));
    // A scale of 1,000,000 ns makes cluster and block times count in milliseconds, while
    // VideoTrack times are in nanoseconds.
    Bytes info = Element(0x1549A966, UintElement(0x2AD7B1, 1000000));
    Bytes privateData;
    if (o.codecId == "V_MS/VFW/FOURCC") {
        // This codec ID puts a 40-byte BITMAPINFOHEADER before the stream headers: 4+4+4+2+2+4
        // bytes of fields and 20 zeros. Its size field also counts the headers that follow.
        Le(privateData, 40 + FixtureHeaders().size(), 4);
        Le(privateData, 64, 4);
        Le(privateData, 48, 4);
        Le(privateData, 1, 2);
        Le(privateData, 24, 2);
        AppendText(privateData, "DX50");
        Append(privateData, Bytes(20, 0));
    }
    Append(privateData, FixtureHeaders());
    // 64x48 coded samples shown as 128x48 give a pixel aspect of 128/64 : 48/48, or 2:1.
    Bytes video = UintElement(0xB0, 64) + UintElement(0xBA, 48) + UintElement(0x54B0, 128) + UintElement(0x54BA, 48);
    Bytes entry = UintElement(0xD7, 2) + UintElement(0x83, 1) + StringElement(0x86, o.codecId) +
                  Element(0x63A2, privateData) + UintElement(0x23E383, 40000000) + Element(0xE0, video);
    const size_t strip = o.headerRemoval ? 3 : 0;
    if (o.headerRemoval || o.zlib) {
        // Algorithm 0 is zlib; 3 is header stripping, whose settings hold the bytes a reader must
        // put back before each frame.
        Bytes compression = UintElement(0x4254, o.zlib ? 0 : 3);
        if (o.headerRemoval) Append(compression, Element(0x4255, {0x00, 0x00, 0x01}));
        Append(entry, Element(0x6D80, Element(0x6240, UintElement(0x5032, 1) + Element(0x5034, compression))));
    }
    Bytes audio = Element(0xAE, UintElement(0xD7, 1) + UintElement(0x83, 2) + StringElement(0x86, "A_AAC"));
    Bytes tracks = Element(0x1654AE6B, (o.audioFirst ? audio : Bytes{}) + Element(0xAE, entry));

    auto block = [&](size_t first, size_t count, int64_t clusterMs) {
        Bytes b{0x82};  // track 2
        // Signed 16 bits, as a frame can be due before its cluster's time: with two frames a
        // cluster, the third cluster starts at 240 ms and its B-frame at 160 ms is stored as -80,
        // or 0xFFB0.
        Be(b, uint64_t(uint16_t(int16_t(ms[first] - clusterMs))), 2);
        const uint8_t laceBits = o.lacing == Lacing::kXiph ? 2 : o.lacing == Lacing::kFixed ? 4 : 6;
        // A group left with one frame goes out unlaced: seven frames by two end in such a block.
        if (count == 1) {
            b.push_back(0x80);
        } else {
            b.push_back(0x80 | laceBits);
            b.push_back(uint8_t(count - 1));
            if (o.lacing == Lacing::kXiph) {
                // The last size is left out, since the reader takes what remains of the block.
                for (size_t i = first; i + 1 < first + count; ++i) {
                    size_t n = frames[i].size();
                    // A size is a sum of bytes that ends with the first one below 255: 300 gives
                    // 255, 45, and 255 gives 255, 0.
                    for (; n >= 255; n -= 255) b.push_back(255);
                    b.push_back(uint8_t(n));
                }
            } else if (o.lacing == Lacing::kEbml) {
                // Two-byte EBML number: marker bit 0x40 and 14 bits of value, so 300 (0x012C)
                // becomes 41 2C.
                b.push_back(0x40 | uint8_t(frames[first].size() >> 8));
                b.push_back(uint8_t(frames[first].size()));
                for (size_t i = first + 1; i + 1 < first + count; ++i) {
                    // Later sizes are signed differences, biased by 8191 to stay non-negative: 5
                    // bytes less than the frame before gives 8186 (0x1FFA), stored as 5F FA.
                    const int64_t d = int64_t(frames[i].size()) - int64_t(frames[i - 1].size()) + 8191;
                    b.push_back(0x40 | uint8_t(d >> 8));
                    b.push_back(uint8_t(d));
                }
            }
        }
        for (size_t i = first; i < first + count; ++i)
            b.insert(b.end(), frames[i].begin() + long(strip), frames[i].end());
        return b;
    };
    Bytes clusters;
    for (size_t first = 0; first < frames.size(); first += o.perCluster) {
        const size_t n = std::min<size_t>(o.perCluster, frames.size() - first);
        Bytes body = UintElement(0xE7, uint64_t(ms[first]));
        if (o.lacing != Lacing::kNone) {
            Append(body, Element(0xA3, block(first, n, ms[first])));
        } else {
            for (size_t i = first; i < first + n; ++i) {
                const Bytes b = block(i, 1, ms[first]);
                Append(body,
                       o.blockGroups ? Element(0xA0, Element(0xA1, b) + UintElement(0x9B, 40)) : Element(0xA3, b));
            }
        }
        Bytes cluster = Element(0x1F43B675, body);
        if (o.unknownSizeClusters) {
            // A size field with its value bits all ones means unknown, so a reader has to find the
            // cluster's end from the elements that follow.
            cluster = {0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            Append(cluster, body);
        }
        // No element ID starts with a zero byte, so a reader can't step over this by its size and
        // has to search for the next element.
        if (o.junkBetweenClusters && first > 0) Append(clusters, Bytes{0x00, 0x13, 0x77, 0x00, 0x00});
        if (first > 0) Append(clusters, Element(0xEC, Bytes(5, 0)));  // Void, as muxers leave
        Append(clusters, cluster);
    }
    Bytes segment = Element(0x18538067, info + tracks + clusters);
    return ebml + segment;
}

// I0 P3 B1 B2 P6 B4 B5 with presentation times in ms.
std::vector<Bytes> Frames() {
    return {FixtureVop(0, 0), FixtureVop(1, 3), FixtureVop(2, 1), FixtureVop(2, 2),
            FixtureVop(1, 6), FixtureVop(2, 4), FixtureVop(2, 5)};
}
const std::vector<int> kMs = {0, 120, 40, 80, 240, 160, 200};

TEST(MatroskaReader, BlocksLacingsAndClusterFormsGiveTheSameFrames) {
    struct Case {
        const char* name;
        MkvOptions options;
    };
    std::vector<Case> cases(8);
    cases[0].name = "SimpleBlock";
    cases[1].name = "BlockGroup";
    cases[1].options.blockGroups = true;
    cases[2].name = "Xiph lacing";
    cases[2].options.lacing = Lacing::kXiph;
    cases[3].name = "EBML lacing";
    cases[3].options.lacing = Lacing::kEbml;
    cases[3].options.perCluster = 3;  // sizes after the first are differences
    cases[4].name = "clusters of unknown size";
    cases[4].options.unknownSizeClusters = true;
    cases[5].name = "audio first";
    cases[5].options.audioFirst = true;
    cases[6].name = "V_MS/VFW/FOURCC";
    cases[6].options.codecId = "V_MS/VFW/FOURCC";
    cases[7].name = "V_MPEG4/ISO/SP";
    cases[7].options.codecId = "V_MPEG4/ISO/SP";
    const std::vector<Bytes> frames = Frames();
    for (const Case& c : cases) {
        const Bytes file = MakeMkv(frames, kMs, c.options);
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::LooksLikeMatroska(file.data(), file.size()));
        ASSERT_TRUE(demux::ReadMatroska(file.data(), file.size(), track, error)) << c.name << ": " << error;
        ASSERT_EQ(track.frames.size(), frames.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(track.frames[i].size, frames[i].size()) << c.name << " " << i;
            EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), file.begin() + long(track.frames[i].offset)))
                << c.name << " " << i;
            // Laced frames take the block's time plus DefaultDuration steps.
            const size_t group = c.options.perCluster;
            // With two frames a block, frame 1 is expected at 0 + 40 = 40 ms, not at its own 120
            // ms, as a laced block stores one time only.
            const int64_t expected =
                c.options.lacing == Lacing::kNone ? kMs[i] : kMs[i - i % group] + 40 * int64_t(i % group);
            EXPECT_EQ(track.frames[i].time, expected * 1000000) << c.name << " " << i;
        }
        // For V_MS/VFW/FOURCC this also shows that the 40 bytes before the headers are dropped.
        EXPECT_EQ(track.codecHeaders, FixtureHeaders()) << c.name;
        EXPECT_EQ(track.frameRate.num, 25) << c.name;
        EXPECT_EQ(track.pixelAspect.num, 2) << c.name;
        EXPECT_EQ(track.pixelAspect.den, 1) << c.name;
        EXPECT_TRUE(track.warnings.empty()) << c.name;
    }
}

TEST(MatroskaReader, HeaderRemovalIsUndoneAndOtherCompressionRefused) {
    MkvOptions o;
    o.headerRemoval = true;
    const std::vector<Bytes> frames = Frames();
    const Bytes file = MakeMkv(frames, kMs, o);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
    ASSERT_EQ(source.Units().size(), frames.size());
    const int types[] = {0, 1, 2, 2, 1, 2, 2};
    std::vector<uint8_t> fed;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(source.Units()[i].codingType, types[i]) << i;
        // The buffer is reused, so Read has to replace what it held.
        source.Read(i, false, fed);
        EXPECT_EQ(fed, frames[i]) << i;
    }
    source.Read(0, true, fed);
    EXPECT_EQ(fed, FixtureHeaders() + frames[0]);

    MkvOptions zlib;
    zlib.zlib = true;
    const Bytes compressed = MakeMkv(frames, kMs, zlib);
    VideoTrack track;
    EXPECT_FALSE(demux::ReadMatroska(compressed.data(), compressed.size(), track, error));
    EXPECT_NE(error.find("ContentEncoding"), std::string::npos) << error;
}

TEST(MatroskaReader, FixedLacingSplitsABlockIntoEqualFrames) {
    const std::vector<Bytes> frames = {FixtureVop(1, 1), FixtureVop(1, 2), FixtureVop(1, 3), FixtureVop(1, 4)};
    // Fixed lacing stores no sizes: the reader divides the data by the frame count, which works
    // only for equal frames.
    ASSERT_EQ(frames[0].size(), frames[1].size());
    MkvOptions o;
    o.lacing = Lacing::kFixed;
    const Bytes file = MakeMkv(frames, {0, 40, 80, 120}, o);
    VideoTrack track;
    std::string error;
    ASSERT_TRUE(demux::ReadMatroska(file.data(), file.size(), track, error)) << error;
    ASSERT_EQ(track.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), file.begin() + long(track.frames[i].offset)));
        EXPECT_EQ(track.frames[i].time, int64_t(i) * 40000000);
    }
}

TEST(MatroskaReader, PicturesComeInDisplayOrderAtTheBlockTimes) {
    const Bytes file = MakeMkv(Frames(), kMs);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
    EXPECT_EQ(source.Pictures(), 7);
    EXPECT_TRUE(source.EvenlySpaced());
    EXPECT_EQ(source.Duration(), 280 * 1000000);
    // 100 ms is midway between picture 2 at 80 ms and picture 3 at 120 ms; the later one is
    // expected.
    EXPECT_EQ(source.PictureAtTime(0.1), 3);
    const long display[] = {0, 3, 1, 2, 6, 4, 5};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(source.Units()[i].displayIndex, display[i]);
        EXPECT_EQ(source.Units()[i].time, display[i] * 40 * 1000000);
    }
}

TEST(MatroskaReader, OtherCodecsAreNamedAndDamageIsSkipped) {
    MkvOptions avc;
    // Shares the V_MPEG4/ISO/ prefix with accepted IDs, so matching on the prefix alone would let
    // it through.
    avc.codecId = "V_MPEG4/ISO/AVC";
    avc.audioFirst = true;
    Bytes file = MakeMkv(Frames(), kMs, avc);
    VideoTrack track;
    std::string error;
    EXPECT_FALSE(demux::ReadMatroska(file.data(), file.size(), track, error));
    EXPECT_NE(error.find("found: audio (A_AAC), h264"), std::string::npos) << error;

    MkvOptions junk;
    junk.junkBetweenClusters = true;
    file = MakeMkv(Frames(), kMs, junk);
    ASSERT_TRUE(demux::ReadMatroska(file.data(), file.size(), track, error)) << error;
    EXPECT_EQ(track.frames.size(), 7u);
    // Four clusters leave three runs of junk, yet one warning is expected for the file.
    ASSERT_EQ(track.warnings.size(), 1u);
}

TEST(MatroskaReader, AFileCutShortKeepsItsWholeFramesAndEveryCutIsBounded) {
    const Bytes file = MakeMkv(Frames(), kMs);
    VideoTrack whole;
    std::string error;
    ASSERT_TRUE(demux::ReadMatroska(file.data(), file.size(), whole, error));
    VideoTrack track;
    // Ends two bytes into the sixth frame, which must be dropped while the five before it stay.
    ASSERT_TRUE(demux::ReadMatroska(file.data(), size_t(whole.frames[5].offset) + 2, track, error)) << error;
    EXPECT_TRUE(track.cutShort);
    EXPECT_EQ(track.frames.size(), 5u);
    for (const MkvOptions& o : {MkvOptions{}, MkvOptions{"V_MPEG4/ISO/ASP", Lacing::kEbml}}) {
        const Bytes f = MakeMkv(Frames(), kMs, o);
        // A refusal is fine at any length; a read that succeeds must not hand out a frame reaching
        // past n.
        for (size_t n = 0; n < f.size(); ++n) {
            VideoTrack t;
            if (!demux::ReadMatroska(f.data(), n, t, error)) continue;
            for (const demux::Frame& frame : t.frames) EXPECT_LE(frame.offset + frame.size, n);
        }
    }
}

}  // namespace
}  // namespace m4v::test
