// Headers of small streams made by ffmpeg's encoders:
//   ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -c:v mpeg4 -f m4v mpeg4_qcif_ipp.m4v
//     (-bf 1: mpeg4_qcif_ibp.m4v; -c:v libxvid: xvid_qcif_ipp.m4v)
//   ffmpeg -f lavfi -i testsrc2=size=352x288:rate=25 -vf crop=176:144:x=n*3:y=n*2 -frames:v 3
//     -c:v libxvid -gmc 1 -bf 0 -f m4v xvid_qcif_gmc.m4v
//   ffmpeg -f lavfi -i testsrc2=size=352x288:rate=30000/1001 -frames:v 1 -c:v mpeg4 -mpeg_quant 1
//     -intra_matrix 8,9,..,71 -flags +qpel+ildct -f m4v mpeg4_cif_mpegquant_qpel_interlaced.m4v
//   ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -c:v h263 -f h263 h263_qcif_ipp.h263
//     (size=128x96, -frames:v 2: h263_sqcif_ip.h263)
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "bitstream/VolHeader.h"
#include "bitstream/VopHeader.h"
#include "tests/bitstream/BitstreamTestSupport.h"

namespace m4v {
namespace {

using test::ExactBuffer;
using test::NewState;

// Runs the header parsers over short encoded streams and compares the fields they leave in
// DecoderState with known values. ParseStreamHeaders has to come first: it fills the VOL state
// that the picture header parses read, and leaves the cursor where the search for pictures begins.
// The parameterised test takes each stream through a full parse and a size-only parse, while the
// StreamHeaderDetails tests look at fields that matter for one stream.
std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header walk of the entry points: visual object, then the VOL right
// after a video object start code, or a short-header picture.
int ParseStreamHeaders(DecoderState& s) {
    bool visualObjectSeen = false;
    // The cursor now stands on the value byte after a 00 00 01 prefix, or on the first byte of a
    // short-header marker.
    while (NextStartCode(s.bs)) {
        // The mask drops the marker's two free low bits, so 00 00 83 matches as well as 00 00 80.
        // Peeking leaves the marker unread for ParseVolHeader.
        if ((PeekBits(s.bs, 24) & 0xFFFFFC) == 0x000080) return ParseVolHeader(s.bs, s.vo, s.vol, s.shortHeader);
        uint32_t value = GetBits(s.bs, 8);
        // Only the first visual object is parsed; a later 0xB5 is passed over like any other
        // value.
        if (value == 0xB5 && !visualObjectSeen) {
            visualObjectSeen = true;
            int status = ParseVisualObject(s.bs, s.vo);
            if (status != kOk) return status;
        } else if (value <= 0x1F) {
            return ParseVolHeader(s.bs, s.vo, s.vol, s.shortHeader);
        }
    }
    // The scan ran out without meeting a video object start code or a short-header marker.
    return kNotVideo;
}

// Parses every picture header after the VOL; returns their coding types.
std::vector<int> ParsePictureHeaders(DecoderState& s) {
    std::vector<int> types;
    for (;;) {
        // The cursor ends up just past the 0xB6 byte, or, for a short header, on the marker's
        // third byte after its 16 zeros. ParseVopHeader starts from there in either case.
        int found = s.vol.short_video_header ? NextShortHeaderPicture(s.bs) : FindStartCode(s.bs, 0xB6);
        if (!found) break;
        // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. After
        // a failure the type is still recorded and the search goes on.
        EXPECT_EQ(ParseVopHeader(s.bs, s.vol, s.vop, s.shortHeader), kOk) << "picture " << types.size();
        types.push_back(s.vop.vop_coding_type);
    }
    return types;
}

struct StreamCase {
    const char* file;
    int width, height;
    int shortHeader;
    int resolution;
    std::vector<int> types;
};

class StreamHeaders : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamHeaders, VolAndPictureHeaders) {
    const StreamCase& c = GetParam();
    std::vector<uint8_t> bytes = ReadFile(c.file);
    // ReadFile gives an empty vector for a file it cannot open, so a missing file stops here.
    ASSERT_FALSE(bytes.empty()) << c.file;
    ExactBuffer buf(bytes);
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseStreamHeaders(*s), kOk);
    EXPECT_EQ(s->vol.video_object_layer_width, c.width);
    EXPECT_EQ(s->vol.video_object_layer_height, c.height);
    EXPECT_EQ(s->vol.short_video_header, c.shortHeader);
    EXPECT_EQ(s->vol.vop_time_increment_resolution, c.resolution);
    EXPECT_EQ(s->vol.encoder.userDataEncoder, 0);
    // Carries on from where the VOL parse stopped and reads to the end of the stream, so it has to
    // be the last use of s.
    EXPECT_EQ(ParsePictureHeaders(*s), c.types);

    // The size-only parse gives the same picture size.
    auto t = NewState();
    ResetBitstream(t->bs, buf.data(), buf.size());
    bool done = false;
    while (!done && NextStartCode(t->bs)) {
        // The && skips GetBits on a short-header marker, leaving it unread. Otherwise the value
        // byte is consumed, and values above 0x1F, the visual object's 0xB5 among them, are
        // skipped without parsing.
        if ((PeekBits(t->bs, 24) & 0xFFFFFC) != 0x000080 && GetBits(t->bs, 8) > 0x1F) continue;
        ASSERT_EQ(ParseVolSize(t->bs, t->vo, t->vol, t->shortHeader), kOk);
        done = true;
    }
    // Still false if the scan ran out before any header was found.
    ASSERT_TRUE(done);
    EXPECT_EQ(t->vol.video_object_layer_width, c.width);
    EXPECT_EQ(t->vol.video_object_layer_height, c.height);
}

// Types are listed in stream order, so the B-VOP comes after the P-VOP it refers to. The
// short-header rows expect a resolution of 30000 although their source ran at 25 frames per
// second.
const StreamCase kStreams[] = {
    {"mpeg4_qcif_ipp.m4v", 176, 144, 0, 25, {kVopI, kVopP, kVopP}},
    {"mpeg4_qcif_ibp.m4v", 176, 144, 0, 25, {kVopI, kVopP, kVopB}},
    {"xvid_qcif_ipp.m4v", 176, 144, 0, 25, {kVopI, kVopP, kVopP}},
    {"xvid_qcif_gmc.m4v", 176, 144, 0, 25, {kVopI, kVopP, kVopS}},
    {"mpeg4_cif_mpegquant_qpel_interlaced.m4v", 352, 288, 0, 30000, {kVopI}},
    {"h263_qcif_ipp.h263", 176, 144, 1, 30000, {kVopI, kVopP, kVopP}},
    {"h263_sqcif_ip.h263", 128, 96, 1, 30000, {kVopI, kVopP}},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, StreamHeaders, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 // Test names may not contain a dot: mpeg4_qcif_ipp.m4v becomes
                                 // mpeg4_qcif_ipp_m4v. The cast matters because isalnum is
                                 // undefined for negative values.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(StreamHeaderDetails, MpegQuantisationWithDownloadedIntraMatrix) {
    ExactBuffer buf(ReadFile("mpeg4_cif_mpegquant_qpel_interlaced.m4v"));
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseStreamHeaders(*s), kOk);
    EXPECT_EQ(s->vol.quant_type, 1);
    EXPECT_EQ(s->vol.load_intra_quant_mat, 1);
    // The stream carries the matrix in zigzag order, so this also checks the reordering: left in
    // stream order, index 2 would hold 16 instead of 10.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(s->vol.intraQuantMatrix[i], 8 + i) << i;
    // With no matrix of its own in the stream, the default has to be in place.
    if (!s->vol.load_nonintra_quant_mat) {
        EXPECT_EQ(0, std::memcmp(s->vol.nonintraQuantMatrix, kDefaultNonIntraQuantMatrix, 64));
    }
    // quarter_sample is present in a VOL only when the version is not 1, so the next check depends
    // on this one.
    EXPECT_NE(s->vol.video_object_layer_verid, 1);
    EXPECT_EQ(s->vol.quarter_sample, 1);
    EXPECT_EQ(s->vol.interlaced, 1);
    // Increments run from 0 to 29999: 14 bits reach only 16383, 15 bits reach 32767.
    EXPECT_EQ(s->vol.vopTimeIncrementBits, 15);
}

TEST(StreamHeaderDetails, GlobalMotionCompensationVol) {
    ExactBuffer buf(ReadFile("xvid_qcif_gmc.m4v"));
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseStreamHeaders(*s), kOk);
    EXPECT_EQ(s->vol.sprite_enable, kSpriteGmc);
    EXPECT_GE(s->vol.no_of_sprite_warping_points, 1);
    EXPECT_LE(s->vol.no_of_sprite_warping_points, 3);
    EXPECT_EQ(s->vol.sprite_brightness_change, 0);
    // The S-VOP's header, trajectory included, ends in plausible values.
    while (FindStartCode(s->bs, 0xB6)) {
        ASSERT_EQ(ParseVopHeader(s->bs, s->vol, s->vop, s->shortHeader), kOk);
        // The I- and P-VOP ahead of it are parsed and passed over.
        if (s->vop.vop_coding_type != kVopS) continue;
        // The quantiser and fcode follow the trajectory in the header, so a trajectory read at the
        // wrong length would shift them.
        EXPECT_GE(s->vop.vop_quant, 1);
        EXPECT_LE(s->vop.vop_fcode_forward, 7);
        return;
    }
    FAIL() << "no S-VOP";
}

TEST(StreamHeaderDetails, ShortHeaderGeometry) {
    ExactBuffer buf(ReadFile("h263_qcif_ipp.h263"));
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseStreamHeaders(*s), kOk);
    // Format 2 is 176x144: 144 / 16 gives 9 rows of macroblocks, one per GOB, and 176 / 16 gives
    // 11 macroblocks in each.
    EXPECT_EQ(s->shortHeader.source_format, 2);
    EXPECT_EQ(s->shortHeader.num_gobs_in_vop, 9);
    EXPECT_EQ(s->shortHeader.num_macroblocks_in_gob, 11);
    // Finds the stream's first picture, the same one whose marker ended ParseStreamHeaders, hence
    // the temporal reference of 0 below.
    ASSERT_EQ(NextShortHeaderPicture(s->bs), 1);
    ASSERT_EQ(ParseVopHeader(s->bs, s->vol, s->vop, s->shortHeader), kOk);
    EXPECT_EQ(s->shortHeader.temporal_reference, 0);
    EXPECT_GE(s->shortHeader.shortHeaderQuant, 1);
    ASSERT_EQ(NextShortHeaderPicture(s->bs), 1);
    ASSERT_EQ(ParseVopHeader(s->bs, s->vol, s->vop, s->shortHeader), kOk);
    // Pictures 1/25 s apart are about 1.2 ticks apart on a clock of 30000/1001 Hz, so only an
    // advance is required, not an exact step.
    EXPECT_GT(s->shortHeader.temporal_reference, 0);
}

}  // namespace
}  // namespace m4v
