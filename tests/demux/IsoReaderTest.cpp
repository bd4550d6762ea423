/*
 * Writes small ISO media files, either with sample tables or as movie fragments, and checks that
 * ReadIsoMedia gives the same frames, times and headers for both. MakeIso appends the boxes in
 * file order and works out offsets from their byte sizes, so a field added to a fragment's boxes
 * changes those sums. The media lies in front of moov in the plain form and behind it in the
 * fragmented one. Further tests vary brands and codecs, shift chunk offsets or cut the file short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/AccessUnitSource.h"
#include "demux/Fixtures.h"
#include "demux/IsoReader.h"

namespace m4v::test {
namespace {

using demux::VideoTrack;

// objectType reaches the file only for mp4v and avc1 entries. A fragmented file lists no chunks in
// its tables and its trun boxes carry composition offsets in any case, so co64, threeInFirstChunk
// and compositionOffsets do not change where its samples lie or when they are shown.
struct IsoOptions {
    std::string brand = "isom";
    std::string entry = "mp4v";
    int objectType = 0x20;
    bool fragmented = false;
    bool co64 = false;
    bool compositionOffsets = true;
    std::string handler = "vide";
    bool threeInFirstChunk = false;  // stsc: three samples in chunk 1, two in each later one
};

// Splits the length into four groups of 7 bits, the highest first, with the top bit set while more
// follow. A body of 200 bytes gives 80 80 81 48 in hex, as 200 = 1 * 128 + 72.
Bytes Descriptor(uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    // Four-byte lengths, as many writers give them.
    out.push_back(uint8_t(0x80 | ((body.size() >> 21) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((body.size() >> 14) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((body.size() >> 7) & 0x7F)));
    out.push_back(uint8_t(body.size() & 0x7F));
    Append(out, body);
    return out;
}

Bytes SampleEntry(const IsoOptions& o) {
    Bytes entry(6, 0);
    Be(entry, 1, 2);  // data_reference_index
    Append(entry, Bytes(16, 0));
    Be(entry, 64, 2);
    Be(entry, 48, 2);
    Be(entry, 0x00480000, 4);
    Be(entry, 0x00480000, 4);
    Be(entry, 0, 4);
    Be(entry, 1, 2);
    Append(entry, Bytes(32, 0));
    Be(entry, 24, 2);
    Be(entry, 0xFFFF, 2);
    // The codec sits in nested descriptors: 3 holds 4, which holds the object type and, in 5, the
    // stream headers. Other entry types get no esds, so mp4a and hvc1 have to be told by entry
    // type and handler.
    if (o.entry == "mp4v" || o.entry == "avc1") {
        Bytes config{uint8_t(o.objectType), 0x11};
        Append(config, Bytes(11, 0));
        Append(config, Descriptor(0x05, FixtureHeaders()));
        Bytes es;
        Be(es, 1, 2);
        es.push_back(0);
        Append(es, Descriptor(0x04, config));
        Append(es, Descriptor(0x06, {0x02}));
        Append(entry, FullBox("esds", 0, 0, Descriptor(0x03, es)));
    }
    Bytes pasp;
    Be(pasp, 16, 4);
    Be(pasp, 11, 4);
    Append(entry, Box("pasp", pasp));
    return Box(o.entry, entry);
}

// An ISO file with one video track holding `samples` (each a frame of
// 1000 ticks at a timescale of 25000), the media data first.
Bytes MakeIso(const std::vector<Bytes>& samples, const std::vector<int>& compositionTicks, const IsoOptions& o = {}) {
    Bytes ftyp;
    AppendText(ftyp, o.brand);
    Be(ftyp, 0, 4);
    AppendText(ftyp, o.brand);
    const Bytes ftypBox = Box("ftyp", ftyp);
    Bytes media;
    for (const Bytes& s : samples) Append(media, s);
    // With the media right behind ftyp, chunk offsets do not depend on the size of moov: 20 bytes
    // of ftyp and 8 of mdat header put the first sample at 28.
    const size_t mediaAt = ftypBox.size() + 8;

    Bytes stsd;
    Be(stsd, 1, 4);
    Append(stsd, SampleEntry(o));
    Bytes stts;
    Be(stts, 1, 4);
    // The tables of a fragmented file count no samples; the fragments bring them.
    Be(stts, o.fragmented ? 0 : samples.size(), 4);
    Be(stts, 1000, 4);
    Bytes ctts;
    Be(ctts, samples.size(), 4);
    for (int t : compositionTicks) {
        Be(ctts, 1, 4);
        Be(ctts, uint32_t(t), 4);
    }
    // Two samples to a chunk (three in the first one when asked).
    const size_t firstChunk = o.threeInFirstChunk ? 3 : 2;
    Bytes stsc;
    // An entry holds from its first chunk up to the next entry's. Seven samples lie as 3 + 2 + 2
    // with two entries and as 2 + 2 + 2 + 1 with one, where the sample count in stsz ends the last
    // chunk early.
    Be(stsc, o.threeInFirstChunk ? 2 : 1, 4);
    Be(stsc, 1, 4);
    Be(stsc, firstChunk, 4);
    Be(stsc, 1, 4);
    if (o.threeInFirstChunk) {
        Be(stsc, 2, 4);
        Be(stsc, 2, 4);
        Be(stsc, 1, 4);
    }
    Bytes stsz;
    Be(stsz, 0, 4);
    Be(stsz, o.fragmented ? 0 : samples.size(), 4);
    if (!o.fragmented)
        for (const Bytes& s : samples) Be(stsz, s.size(), 4);
    std::vector<size_t> chunkStarts;
    // The step is taken after the push, so the size is 1 just once, behind the first chunk: the
    // starts are 0, 3, 5 or 0, 2, 4, 6.
    for (size_t i = 0; i < samples.size(); i += chunkStarts.size() == 1 ? firstChunk : 2) chunkStarts.push_back(i);
    Bytes stco;
    Be(stco, o.fragmented ? 0 : chunkStarts.size(), 4);
    size_t offset = mediaAt;
    // The offset moves on with each sample but is written only where a chunk starts; samples
    // inside a chunk are located by adding up the stsz sizes.
    for (size_t i = 0, chunk = 0; i < samples.size(); ++i) {
        if (!o.fragmented && chunk < chunkStarts.size() && chunkStarts[chunk] == i) {
            Be(stco, offset, o.co64 ? 8 : 4);
            ++chunk;
        }
        offset += samples[i].size();
    }
    Bytes stbl = FullBox("stsd", 0, 0, stsd) + FullBox("stts", 0, 0, stts) + FullBox("stsc", 0, 0, stsc) +
                 FullBox("stsz", 0, 0, stsz) + FullBox(o.co64 ? "co64" : "stco", 0, 0, stco);
    if (o.compositionOffsets && !o.fragmented) Append(stbl, FullBox("ctts", 0, 0, ctts));
    Bytes hdlr(4, 0);
    AppendText(hdlr, o.handler);
    Append(hdlr, Bytes(13, 0));
    Bytes mdhd(8, 0);
    Be(mdhd, 25000, 4);
    Be(mdhd, 0, 8);
    Bytes tkhd(8, 0);
    // trex and tfhd repeat this 7, which is how a fragment is matched to its track.
    Be(tkhd, 7, 4);  // track_ID
    Append(tkhd, Bytes(68, 0));
    const Bytes mdia = Box("mdia", FullBox("mdhd", 0, 0, mdhd) + FullBox("hdlr", 0, 0, hdlr) +
                                       Box("minf", Box("stbl", stbl)));
    Bytes moovBody = FullBox("mvhd", 0, 0, Bytes(96, 0)) + Box("trak", FullBox("tkhd", 0, 0, tkhd) + mdia);
    if (o.fragmented) {
        Bytes trex;
        Be(trex, 7, 4);
        Be(trex, 1, 4);
        Be(trex, 1000, 4);  // default duration
        Be(trex, 0, 4);
        Be(trex, 0, 4);
        Append(moovBody, Box("mvex", FullBox("trex", 0, 0, trex)));
    }
    Bytes file = ftypBox;
    if (!o.fragmented) {
        Append(file, Box("mdat", media));
        Append(file, Box("moov", moovBody));
        return file;
    }
    Append(file, Box("moov", moovBody));
    // One fragment per two samples: moof (tfhd, tfdt, trun with sizes and
    // composition offsets), then its mdat.
    for (size_t first = 0; first < samples.size(); first += 2) {
        const size_t n = std::min<size_t>(2, samples.size() - first);
        Bytes tfhd;
        Be(tfhd, 7, 4);
        Bytes tfdt;
        // Decoding time of the fragment's first sample: 0, 2000, 4000, then 6000 for the seventh
        // sample, alone in the last fragment.
        Be(tfdt, first * 1000, 4);
        Bytes trun;
        Be(trun, n, 4);
        const size_t trunSize = 12 + 4 + 4 + n * 8;
        // The data offset goes into trun before the moof exists, so the sizes are summed by hand.
        // For two samples trun is 36 and moof 64 + 36 = 100; 8 more for the mdat header make 108.
        // A field added to one of these boxes must be counted here too.
        const size_t moofSize = 8 + 16 + 8 + 16 + 16 + trunSize;  // moof, mfhd, traf, tfhd, tfdt, trun
        Be(trun, moofSize + 8, 4);  // data offset from the moof
        for (size_t i = first; i < first + n; ++i) {
            Be(trun, samples[i].size(), 4);
            Be(trun, uint32_t(compositionTicks[i]), 4);
        }
        // 0x20000 makes the moof the base of the data offset. The trun flags announce a data
        // offset, sizes and composition offsets but no durations, so the default of 1000 in trex
        // applies.
        const Bytes traf = Box("traf", FullBox("tfhd", 0, 0x20000, tfhd) + FullBox("tfdt", 0, 0, tfdt) +
                                           FullBox("trun", 0, 0x1 | 0x200 | 0x800, trun));
        Bytes mfhd;
        Be(mfhd, first / 2 + 1, 4);
        Append(file, Box("moof", FullBox("mfhd", 0, 0, mfhd) + traf));
        Bytes fragmentMedia;
        for (size_t i = first; i < first + n; ++i) Append(fragmentMedia, samples[i]);
        Append(file, Box("mdat", fragmentMedia));
    }
    return file;
}

// I0 P3 B1 B2 P6 B4 B5: decoding order, composition offsets in ticks.
std::vector<Bytes> Samples() {
    return {FixtureVop(0, 0), FixtureVop(1, 3), FixtureVop(2, 1), FixtureVop(2, 2),
            FixtureVop(1, 6), FixtureVop(2, 4), FixtureVop(2, 5)};
}
// The shown time is the decoding time, the index times 1000, plus the offset: P3 is 1000 + 3000 =
// 4000, B1 is 2000 + 0. The I-VOP's 1000 delays the whole track by a frame, so the B-VOPs need no
// negative offsets.
const std::vector<int> kComposition = {1000, 3000, 0, 0, 3000, 0, 0};

TEST(IsoReader, SampleTablesAndFragmentsGiveTheSameSamplesAndTimes) {
    IsoOptions plain;
    IsoOptions wide;
    wide.co64 = true;
    IsoOptions fragmented;
    fragmented.fragmented = true;
    IsoOptions runs;
    runs.threeInFirstChunk = true;
    const IsoOptions cases[] = {plain, wide, fragmented, runs};
    const std::vector<Bytes> samples = Samples();
    for (const IsoOptions& o : cases) {
        const Bytes file = MakeIso(samples, kComposition, o);
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::LooksLikeIsoMedia(file.data(), file.size()));
        ASSERT_TRUE(demux::ReadIsoMedia(file.data(), file.size(), track, error)) << error;
        ASSERT_EQ(track.frames.size(), samples.size()) << o.fragmented;
        const int64_t times[] = {1000, 4000, 2000, 3000, 7000, 5000, 6000};
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(track.frames[i].size, samples[i].size());
            EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), file.begin() + long(track.frames[i].offset)));
            EXPECT_EQ(track.frames[i].time, times[i]) << i << " fragmented " << o.fragmented;
        }
        EXPECT_EQ(track.codecHeaders, FixtureHeaders());
        EXPECT_EQ(track.tick.den, 25000);
        EXPECT_EQ(track.pixelAspect.num, 16);
        EXPECT_EQ(track.pixelAspect.den, 11);
        EXPECT_EQ(track.format, "MP4");
        EXPECT_TRUE(track.warnings.empty());

        demux::AccessUnitSource source;
        ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
        EXPECT_EQ(source.Pictures(), 7);
        EXPECT_TRUE(source.EvenlySpaced());
        EXPECT_EQ(source.FrameRate().num, 25);
        EXPECT_EQ(source.FrameRate().den, 1);
        EXPECT_EQ(source.PixelAspect().num, 16);
        std::vector<uint8_t> fed;
        // The samples hold no VOL, so the headers in front come from esds.
        source.Read(0, true, fed);
        EXPECT_EQ(fed, FixtureHeaders() + samples[0]);
    }
}

TEST(IsoReader, BrandsNameTheFormatAndOtherTracksAreNamed) {
    struct Case {
        const char* brand;
        const char* format;
    };
    const Case brands[] = {{"qt  ", "QuickTime"}, {"3gp4", "3GP"}, {"3g2a", "3G2"}, {"mp42", "MP4"}};
    for (const Case& c : brands) {
        IsoOptions o;
        o.brand = c.brand;
        const Bytes file = MakeIso(Samples(), kComposition, o);
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::ReadIsoMedia(file.data(), file.size(), track, error));
        EXPECT_EQ(track.format, c.format);
    }
    struct Other {
        const char* entry;
        int objectType;
        const char* handler;
        const char* named;
    };
    // mp4v with object type 0x6A is refused: the entry type alone does not make a track MPEG-4.
    const Other others[] = {{"avc1", 0x21, "vide", "h264"}, {"mp4v", 0x6A, "vide", "mpeg-1 video"},
                            {"mp4a", 0x40, "soun", "aac audio"}, {"hvc1", 0, "vide", "hevc"}};
    for (const Other& c : others) {
        IsoOptions o;
        o.entry = c.entry;
        o.objectType = c.objectType;
        o.handler = c.handler;
        const Bytes file = MakeIso(Samples(), kComposition, o);
        VideoTrack track;
        std::string error;
        EXPECT_FALSE(demux::ReadIsoMedia(file.data(), file.size(), track, error)) << c.entry;
        EXPECT_NE(error.find(std::string("found: ") + c.named), std::string::npos) << error;
    }
}

TEST(IsoReader, DamagedChunkOffsetsFallBackToScanningTheMediaData) {
    const std::vector<Bytes> samples = Samples();
    Bytes file = MakeIso(samples, kComposition);
    // stco's entries are the last bytes before ctts: move each by 3.
    const std::string needle = "stco";
    const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end()) - file.begin();
    // Skips the type, the version with flags, and the count, 4 bytes each; the final 3 picks the
    // lowest byte of a big-endian entry.
    for (size_t k = 0; k < 4; ++k) file[size_t(at) + 4 + 4 + 4 + 4 * k + 3] += 3;  // four chunks of two
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
    EXPECT_EQ(source.Pictures(), 7);
    ASSERT_EQ(source.Warnings().size(), 1u);
    EXPECT_NE(source.Warnings()[0].find("scanned"), std::string::npos);
    const int types[] = {0, 1, 2, 2, 1, 2, 2};
    // The scan has to give the units in decoding order, as they lie in the mdat.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(source.Units()[i].codingType, types[i]);
}

TEST(IsoReader, AFileCutShortKeepsItsWholeSamplesAndEveryCutIsBounded) {
    IsoOptions o;
    o.fragmented = true;
    const Bytes file = MakeIso(Samples(), kComposition, o);
    VideoTrack whole;
    std::string error;
    ASSERT_TRUE(demux::ReadIsoMedia(file.data(), file.size(), whole, error));
    // Sample 4 opens the third fragment. Its moof is whole and lists two samples, but neither fits
    // in the cut file, which leaves the four of the first two fragments.
    const size_t cut = size_t(whole.frames[4].offset) + 2;
    VideoTrack track;
    ASSERT_TRUE(demux::ReadIsoMedia(file.data(), cut, track, error)) << error;
    EXPECT_TRUE(track.cutShort);
    EXPECT_EQ(track.frames.size(), 4u);
    // In the plain form moov comes last, so each cut leaves it damaged or gone; in the fragmented
    // form later cuts fall among the moof and mdat boxes behind a whole moov.
    for (const IsoOptions& options : {IsoOptions{}, o}) {
        const Bytes f = MakeIso(Samples(), kComposition, options);
        for (size_t n = 0; n < f.size(); ++n) {
            VideoTrack t;
            if (!demux::ReadIsoMedia(f.data(), n, t, error)) continue;
            for (const demux::Frame& frame : t.frames) EXPECT_LE(frame.offset + frame.size, n);
        }
    }
}

}  // namespace
}  // namespace m4v::test
