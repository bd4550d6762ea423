/*
 * Builds AVI files in memory and checks that the demuxer finds the video chunks in them, whole or
 * damaged. MakeAvi wraps the given frames in RIFF lists, with the index, stream order and header
 * placement that AviOptions asks for; StreamList and AudioList supply the stream headers. Most
 * tests pass the bytes to ReadAvi and compare the offsets and sizes in the VideoTrack with the
 * frames that went in. The last two open the file through AccessUnitSource, to see how chunks
 * become units and which headers are fed in front of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/AccessUnitSource.h"
#include "demux/AviReader.h"
#include "demux/Fixtures.h"

namespace m4v::test {
namespace {

using demux::VideoTrack;

// The defaults give one video stream with an idx1 index and the codec headers left to the frames.
// The flags can be combined, and both kinds of index may be present or absent.
struct AviOptions {
    std::string handler = "xvid";
    std::string compression = "XVID";
    bool extraHeaders = false;  // the VOL in strf, not in the first chunk
    Bytes extra;                // other headers in strf, where not empty
    bool idx1 = true;
    bool openDml = false;
    bool recLists = false;
    bool audioFirst = false;
    bool absoluteIdx1 = false;  // idx1 offsets from the file start, as some writers give them
};

Bytes StreamList(const AviOptions& o) {
    Bytes strh;
    AppendText(strh, "vids");
    AppendText(strh, o.handler);
    Le(strh, 0, 4 + 2 + 2 + 4);
    Le(strh, 1, 4);   // dwScale
    Le(strh, 15, 4);  // dwRate: 15 frames per second
    Le(strh, 0, 4 * 8);
    Bytes strf;
    // Bytes given in extra win over extraHeaders; with neither, strf ends after its fixed part.
    const Bytes extra = !o.extra.empty() ? o.extra : o.extraHeaders ? FixtureHeaders() : Bytes{};
    // The size field counts the extra bytes too, not just the 40 of the fixed structure.
    Le(strf, 40 + extra.size(), 4);
    Le(strf, 64, 4);
    Le(strf, 48, 4);
    Le(strf, 1, 2);
    Le(strf, 24, 2);
    AppendText(strf, o.compression);
    // Brings the fixed part to 40 bytes, so the extra data starts right where that structure ends.
    Le(strf, 0, 20);
    Append(strf, extra);
    return Chunk("strh", strh) + Chunk("strf", strf);
}

// Takes stream number 0, which makes the video stream number 1. No audio chunks are written to go
// with it.
Bytes AudioList() {
    Bytes strh;
    AppendText(strh, "auds");
    Le(strh, 0, 52);
    return List("LIST", "strl", Chunk("strh", strh) + Chunk("strf", Bytes(18, 0)));
}

// An AVI file whose video stream holds `frames` as 00dc chunks (01dc when
// audio comes first), with the index the options ask for.
Bytes MakeAvi(const std::vector<Bytes>& frames, const AviOptions& o = {}) {
    // The two digits are the stream number, so the id has to follow the order in which the stream
    // lists are written below.
    const std::string id = o.audioFirst ? "01dc" : "00dc";
    Bytes movi;
    std::vector<std::pair<size_t, size_t>> places;  // chunk offsets from 'movi', sizes
    for (const Bytes& f : frames) {
        Bytes chunk = Chunk(id, f);
        if (o.recLists) chunk = List("LIST", "rec ", chunk);
        // Measured from the 'movi' type to the chunk's header, before the chunk is appended. The
        // first chunk is at 4, just past the type; a 'rec ' list puts its own 12-byte header in
        // between, making it 16. The size is the frame's, without padding.
        places.push_back({4 + movi.size() + (o.recLists ? 12 : 0), f.size()});
        Append(movi, chunk);
    }
    Bytes streams = (o.audioFirst ? AudioList() : Bytes{});
    Bytes videoList = StreamList(o);
    // The OpenDML super index points at an ix00 chunk placed after movi.
    size_t superIndexAt = 0;
    if (o.openDml) {
        // Holds the place of the super index: 24 bytes of header and one 16-byte entry. The entry
        // needs the file offset of ix00, known only once movi is laid out, so the zeros are
        // overwritten at the end.
        Bytes indx(4 + 4 + 4 + 12 + 16, 0);
        // Has to be taken before the chunk is appended, as it is the offset of indx within the
        // list's content.
        superIndexAt = videoList.size();
        videoList = videoList + Chunk("indx", indx);
    }
    Append(streams, List("LIST", "strl", videoList));
    // Left all zero, so the frame rate and picture size the tests expect can come only from strh
    // and strf.
    Bytes avih(56, 0);
    Bytes hdrl = List("LIST", "hdrl", Chunk("avih", avih) + streams);
    Bytes body;
    AppendText(body, "AVI ");
    Append(body, hdrl);
    // The 8 stands for the RIFF id and size, which are put in front of body only at the end.
    const size_t moviListAt = 8 + body.size();  // file offset of the LIST header
    Append(body, List("LIST", "movi", movi));
    if (o.idx1) {
        Bytes idx;
        for (const auto& [offset, size] : places) {
            AppendText(idx, id);
            Le(idx, 0x10, 4);
            // moviListAt + 8 is where the 'movi' type stands in the file. Adding it turns the
            // first chunk's relative 4 into moviListAt + 12, the file offset of that chunk's
            // header.
            Le(idx, offset + (o.absoluteIdx1 ? moviListAt + 8 : 0), 4);
            Le(idx, size, 4);
        }
        Append(body, Chunk("idx1", idx));
    }
    size_t ixAt = 0;
    if (o.openDml) {
        ixAt = 8 + body.size();
        Bytes ix;
        // Two 32-bit values per entry, the offset and size written in the loop below.
        Le(ix, 2, 2);
        ix.push_back(0);
        ix.push_back(1);  // AVI_INDEX_OF_CHUNKS
        Le(ix, places.size(), 4);
        AppendText(ix, id);
        Le(ix, moviListAt + 8, 8);  // base: the 'movi' type
        Le(ix, 0, 4);
        for (const auto& [offset, size] : places) {
            // Unlike idx1, these offsets point at the chunk's data, past its 8-byte header: the
            // first frame is at 12 from the base, not 4.
            Le(ix, offset + 8, 4);
            Le(ix, size, 4);
        }
        Append(body, Chunk("ix00", ix));
    }
    Bytes file = Chunk("RIFF", body);
    if (o.openDml) {
        // hdrl starts at 12 + 12; the strl list of the video stream follows avih.
        const size_t strlAt = 12 + 12 + 8 + 56 + (o.audioFirst ? AudioList().size() : 0);
        // Skips the 12 bytes of the strl list header, the chunks before indx and the 8-byte header
        // of indx itself, to land on the zeros reserved above.
        size_t at = strlAt + 12 + superIndexAt + 8;
        Bytes head;
        // Four 32-bit values per entry: a 64-bit offset, a size and a duration, the last two left
        // zero.
        Le(head, 4, 2);
        head.push_back(0);
        head.push_back(0);  // AVI_INDEX_OF_INDEXES
        Le(head, 1, 4);
        AppendText(head, id);
        Le(head, 0, 12);
        Le(head, ixAt, 8);
        Le(head, 0, 8);
        // Replaces 40 bytes with 40 bytes, so no offset computed before moves.
        std::copy(head.begin(), head.end(), file.begin() + long(at));
    }
    return file;
}

// Four chunks with five VOPs: the second chunk holds the P-VOP of time 2 and the B-VOP of time 1,
// the third only an uncoded VOP, the fourth a P-VOP of time 3. The headers are in the first chunk
// alone.
std::vector<Bytes> PackedFrames() {
    // I0 | P2 + B1 (packed) | placeholder | P4 | B3 would be unpacked; here
    // the packed pair and its uncoded placeholder.
    return {FixtureHeaders() + FixtureVop(0, 0), FixtureVop(1, 2) + FixtureVop(2, 1), FixtureVop(1, 2, 0),
            FixtureVop(1, 3)};
}

TEST(AviReader, EveryIndexGivesTheSameChunks) {
    const std::vector<Bytes> frames = PackedFrames();
    struct Case {
        const char* name;
        AviOptions options;
    };
    AviOptions none;
    none.idx1 = false;
    AviOptions odml;
    odml.idx1 = false;
    odml.openDml = true;
    AviOptions rec;
    rec.recLists = true;
    // With no index, the chunks can be found only by going down into the 'rec ' lists.
    rec.idx1 = false;
    AviOptions audio;
    audio.audioFirst = true;
    AviOptions absolute;
    absolute.absoluteIdx1 = true;
    const Case cases[] = {{"idx1", {}},       {"idx1 from the file start", absolute}, {"no index", none},
                          {"OpenDML", odml},  {"rec lists", rec},                     {"audio first", audio}};
    for (const Case& c : cases) {
        const Bytes file = MakeAvi(frames, c.options);
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), track, error)) << c.name << ": " << error;
        ASSERT_EQ(track.frames.size(), frames.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(track.frames[i].size, frames[i].size()) << c.name << " " << i;
            // Comparing the bytes shows that the offset points at the frame itself and not at its
            // chunk header.
            EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), file.begin() + long(track.frames[i].offset)))
                << c.name << " " << i;
            // Times count frames, in units of 1/15 second here.
            EXPECT_EQ(track.frames[i].time, int64_t(i)) << c.name;
        }
        EXPECT_EQ(track.frameRate.num, 15) << c.name;
        EXPECT_EQ(track.frameRate.den, 1) << c.name;
        EXPECT_EQ(track.width, 64);
        // The message is evaluated only when the check fails, so warnings[0] is not touched while
        // the list is empty.
        EXPECT_TRUE(track.warnings.empty()) << c.name << ": " << track.warnings[0];
        EXPECT_FALSE(track.cutShort) << c.name;
    }
}

TEST(AviReader, AvixPartsPastTheFirstAreReadThoughIdx1CoversOnlyTheFirst) {
    const std::vector<Bytes> frames = PackedFrames();
    // Only these two frames are in the first RIFF part and its idx1. The other two go into an AVIX
    // part without an index, so stopping at the end of idx1 would lose them.
    const std::vector<Bytes> first(frames.begin(), frames.begin() + 2);
    Bytes file = MakeAvi(first);
    Bytes movi;
    for (size_t i = 2; i < frames.size(); ++i) Append(movi, Chunk("00dc", frames[i]));
    Bytes part;
    AppendText(part, "AVIX");
    Append(part, List("LIST", "movi", movi));
    Append(file, Chunk("RIFF", part));
    VideoTrack track;
    std::string error;
    ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), track, error)) << error;
    ASSERT_EQ(track.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), file.begin() + long(track.frames[i].offset))) << i;
}

TEST(AviReader, FourCcsMatchInAnyCaseAndOthersAreNamed) {
    struct Case {
        const char* handler;
        std::string compression;
        bool accepted;
        const char* named;
    };
    // The compression field decides where it says something: DIVX with DIV3 is refused, and WXYZ
    // is named rather than abcd. Where it holds four zero bytes, the handler XVID is enough.
    const Case cases[] = {{"xvid", "XVID", true, ""},  {"DIVX", "dx50", true, ""}, {"fmp4", "FMP4", true, ""},
                          {"    ", "mp4v", true, ""},  {"H264", "H264", false, "h264"},
                          {"div3", "DIV3", false, "msmpeg4v3"}, {"abcd", "WXYZ", false, "WXYZ"},
                          {"DIVX", "DIV3", false, "msmpeg4v3"}, {"XVID", std::string(4, '\0'), true, ""}};
    for (const Case& c : cases) {
        AviOptions o;
        o.handler = c.handler;
        o.compression = c.compression;
        const Bytes file = MakeAvi(PackedFrames(), o);
        VideoTrack track;
        std::string error;
        EXPECT_EQ(demux::ReadAvi(file.data(), file.size(), track, error), c.accepted) << c.compression;
        if (!c.accepted) {
            EXPECT_NE(error.find(std::string("found: ") + c.named), std::string::npos) << error;
        }
    }
}

TEST(AviReader, ADamagedIndexFallsBackToScanningWithAWarning) {
    const std::vector<Bytes> frames = PackedFrames();
    Bytes file = MakeAvi(frames);
    // The idx1 chunk is last: point its second entry's offset elsewhere.
    const size_t idx1 = file.size() - 4 * 16;
    // Skips one entry, then the 4-byte id and 4-byte flags, to reach the offset's low byte. The
    // entry then points 2 bytes away from a chunk header.
    file[idx1 + 16 + 8] += 2;
    VideoTrack track;
    std::string error;
    ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), track, error)) << error;
    ASSERT_EQ(track.frames.size(), frames.size());
    ASSERT_EQ(track.warnings.size(), 1u);
    EXPECT_NE(track.warnings[0].find("index"), std::string::npos);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(track.frames[i].size, frames[i].size());
}

// An index entry whose chunk id damage changed ("00dc" to "00dd", "02dc")
// still points at the chunk: the frame stays.
TEST(AviReader, AnIndexEntryWithADamagedIdKeepsItsFrame) {
    const std::vector<Bytes> frames = PackedFrames();
    // Position in the id and the bits to flip: at 3, 'c' (0x63) becomes 'b' (0x62); at 1, '0'
    // becomes '2'.
    for (const auto& [at, mask] : {std::pair<size_t, uint8_t>{3, 0x01}, std::pair<size_t, uint8_t>{1, 0x02}}) {
        Bytes file = MakeAvi(frames);
        const size_t idx1 = file.size() - 4 * 16;
        file[idx1 + 2 * 16 + at] ^= mask;  // the third entry's id
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), track, error)) << error;
        ASSERT_EQ(track.frames.size(), frames.size()) << at;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(track.frames[i].size, frames[i].size()) << at;
        // An entry whose offset and size still fit is used as it is, without the warning that a
        // wrong offset brings.
        EXPECT_TRUE(track.warnings.empty()) << at;
    }
}

TEST(AviReader, AFileCutShortKeepsItsCompleteChunks) {
    const std::vector<Bytes> frames = PackedFrames();
    const Bytes file = MakeAvi(frames);
    // Cut inside the third chunk: the index is gone, two chunks are whole.
    size_t cut = 0;
    {
        VideoTrack whole;
        std::string error;
        ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), whole, error));
        // The uncut file tells where the third frame's data begins. Three bytes further is still
        // inside it, as a VOP's start code alone takes four.
        cut = size_t(whole.frames[2].offset) + 3;
    }
    VideoTrack track;
    std::string error;
    ASSERT_TRUE(demux::ReadAvi(file.data(), cut, track, error)) << error;
    EXPECT_TRUE(track.cutShort);
    EXPECT_EQ(track.frames.size(), 2u);
    // Every length below that gives no read out of bounds (the sanitizer
    // builds check) and no chunk that does not fit.
    for (size_t n = 0; n < file.size(); ++n) {
        VideoTrack t;
        // Short lengths may be refused; where the reader accepts one, each frame it lists has to
        // end within the n bytes given.
        if (!demux::ReadAvi(file.data(), n, t, error)) continue;
        for (const demux::Frame& f : t.frames) EXPECT_LE(f.offset + f.size, n);
    }
}

TEST(AviReader, SizesAWriterNeverFilledInRunToTheEnd) {
    const std::vector<Bytes> frames = PackedFrames();
    AviOptions o;
    o.idx1 = false;
    for (const uint32_t unfinished : {0u, 0xFFFFFFFFu}) {
        Bytes file = MakeAvi(frames, o);
        // The RIFF size and the movi list's size, as a recorder killed mid-file leaves them.
        const std::string movi = "movi";
        const size_t at = size_t(std::search(file.begin(), file.end(), movi.begin(), movi.end()) - file.begin());
        // The RIFF size is at offset 4, and a list's size is the 4 bytes before its type.
        for (size_t sizeAt : {size_t(4), at - 4})
            for (int k = 0; k < 4; ++k) file[sizeAt + size_t(k)] = uint8_t(unfinished >> (8 * k));
        VideoTrack track;
        std::string error;
        ASSERT_TRUE(demux::ReadAvi(file.data(), file.size(), track, error)) << error;
        EXPECT_EQ(track.frames.size(), frames.size()) << unfinished;
        // Set although no frame is missing: the sizes alone show that the file was never finished.
        EXPECT_TRUE(track.cutShort);
    }
}

// Headers in strf that damage made unreadable give way to those the chunks
// repeat in front of their I-VOPs.
TEST(AviReader, RefusedExtraDataGivesWayToTheHeadersInTheChunks) {
    AviOptions o;
    o.extra = FixtureHeaders();
    o.extra[o.extra.size() - 3] ^= 0xFF;  // the VOL's last fields and stuffing
    const Bytes headers = FixtureHeaders();
    const std::vector<Bytes> frames = {headers + FixtureVop(0, 0), FixtureVop(1, 1), headers + FixtureVop(0, 2)};
    {
        // A lone VOP without headers leaves only the damaged copy in strf. The refusal proves that
        // this copy is unreadable, so the success below has to come from the chunks.
        const Bytes alone = MakeAvi({FixtureVop(0, 0)}, o);
        demux::AccessUnitSource source;
        std::string error;
        EXPECT_FALSE(source.Open(alone.data(), alone.size(), error));
    }
    const Bytes file = MakeAvi(frames, o);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
    ASSERT_EQ(source.Units().size(), 3u);
    std::vector<uint8_t> fed;
    source.Read(0, true, fed);
    // The unit has its own good headers, so nothing is added in front; the next one has none and
    // gets the good copy.
    EXPECT_EQ(fed, frames[0]);
    source.Read(1, true, fed);
    EXPECT_EQ(fed, headers + frames[1]);
}

TEST(AviReader, ExtraDataGoesInFrontOfTheFirstUnitAndPackedVopsAreSplit) {
    AviOptions o;
    o.extraHeaders = true;
    std::vector<Bytes> frames = PackedFrames();
    // Replaces the frame that carried the headers, so strf is left as their only source.
    frames[0] = FixtureVop(0, 0);  // the VOL only in strf
    const Bytes file = MakeAvi(frames, o);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(file.data(), file.size(), error)) << error;
    const std::vector<demux::AccessUnit>& units = source.Units();
    ASSERT_EQ(units.size(), 5u);
    const int types[] = {0, 1, 2, 1, 1};
    const bool coded[] = {true, true, true, false, true};
    // Five units from four chunks. The uncoded VOP only fills the place of the packed pair's
    // second picture, so it gets -1 and is left out of the four pictures counted below.
    const long display[] = {0, 2, 1, -1, 3};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].codingType, types[i]) << i;
        EXPECT_EQ(units[i].coded, coded[i]) << i;
        EXPECT_EQ(units[i].displayIndex, display[i]) << i;
    }
    // The pictures take the chunks' times in display order, the
    // placeholder's included.
    EXPECT_EQ(units[0].time, 0);
    EXPECT_EQ(units[2].time, 1);
    // Units 1 and 2 share the chunk of time 1. The B-VOP is shown first and takes 1, while the
    // P-VOP takes 2, the time of the placeholder's chunk.
    EXPECT_EQ(units[1].time, 2);
    EXPECT_EQ(units[4].time, 3);
    EXPECT_TRUE(source.PackedBVops());
    EXPECT_TRUE(source.EvenlySpaced());
    EXPECT_EQ(source.Pictures(), 4);
    EXPECT_EQ(source.FrameRate().num, 15);
    std::vector<uint8_t> fed;
    source.Read(0, true, fed);
    EXPECT_EQ(fed, FixtureHeaders() + FixtureVop(0, 0));
    source.Read(0, false, fed);
    EXPECT_EQ(fed, FixtureVop(0, 0));
    source.Read(2, true, fed);  // a unit split from a chunk
    // The P-VOP in front of it in the same chunk must not be fed along.
    EXPECT_EQ(fed, FixtureHeaders() + FixtureVop(2, 1));
}

}  // namespace
}  // namespace m4v::test
