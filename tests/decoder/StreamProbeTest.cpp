/*
 * Builds small MPEG-4 and short-header streams bit by bit and checks how they are recognised, cut
 * into units and read. The Put helpers append headers and filler to a BitWriter, and the tests
 * note Offset just before writing a start code, so they know where a unit has to begin. Split runs
 * NextUnitEnd over the finished bytes to get the units. A StreamProbe first takes the stream's
 * headers through ReadHeaders; ReadPicture then relies on them, even for units that carry no
 * headers of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StreamProbe.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::VolParams;
using test::VopParams;

// A VOP header followed by a stand-in for its macroblocks.
void PutVop(BitWriter& w, const VolParams& vol, int codingType, int seconds, int increment, int coded) {
    VopParams p;
    p.codingType = codingType;
    p.moduloTimeBase = seconds;
    p.timeIncrement = increment;
    p.coded = coded;
    test::WriteVopHeader(w, vol, p);
    // The bits 0101 1010 hold no long run of zeros, so wherever the header ended within a byte,
    // this filler cannot be taken for a start code.
    w.Put(0x5A5A, 16);
}

// Pass the same vol here and to PutVop: the layout of a VOP header depends on VOL fields, so a
// mismatch would make the probe read it at wrong bit positions.
void PutHeaderGroup(BitWriter& w, const VolParams& vol) {
    test::WriteStreamHeaders(w);
    test::WriteVol(w, vol);
}

// A GOV header at hours:minutes:seconds, closed.
void PutGov(BitWriter& w, int hours, int minutes, int seconds) {
    w.StartCode(0xB3);
    w.Put(uint32_t(hours), 5);
    w.Put(uint32_t(minutes), 6);
    // A marker bit sits between minutes and seconds; without it the seconds would be read one bit
    // off.
    w.PutBit(1);
    w.Put(uint32_t(seconds), 6);
    w.PutBit(1);  // closed_gov
    w.PutBit(0);  // broken_link
    // The fields above take 20 bits, so 4 stuffing bits are needed to bring the next start code to
    // a byte boundary.
    test::NextStartCodeStuffing(w);
}

// Where the next start code will begin: writers align before one.
size_t Offset(const BitWriter& w) { return (w.BitCount() + 7) / 8; }

// One unit as a range of the stream, with what NextUnitEnd said about a picture in it.
struct Span {
    size_t offset, size;
    bool hasPicture;
};

// Each end is the next start, so the spans join without gaps and cover the stream. The loop needs
// NextUnitEnd to return more than start; an empty stream gives no spans.
std::vector<Span> Split(const std::vector<uint8_t>& s, StreamKind kind) {
    std::vector<Span> units;
    for (size_t start = 0; start < s.size();) {
        // Reset for each unit, so a picture found in one cannot be reported for the next.
        bool picture = false;
        const size_t end = NextUnitEnd(s.data(), s.size(), start, kind, &picture);
        units.push_back({start, end - start, picture});
        start = end;
    }
    return units;
}

TEST(StreamProbe, DetectsTheKindByTheFirstMarker) {
    // The leading 0xFF shows that the marker need not be at offset 0.
    const std::vector<uint8_t> mpeg4 = {0xFF, 0x00, 0x00, 0x01, 0xB0, 0x00, 0x00, 0x80, 0x00};
    // 0x82 begins with the bits 100000, which complete a short-header picture start code. The
    // MPEG-4 start code at offset 4 comes later and must not win.
    const std::vector<uint8_t> shortHeader = {0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x01, 0xB0};
    // Two near misses: 00 00 02 is no start code prefix, and 0x84 begins with 100001, a GOB
    // header's bits and not a picture's.
    const std::vector<uint8_t> neither = {0x00, 0x00, 0x02, 0x00, 0x00, 0x84, 0x12, 0x34};
    EXPECT_EQ(DetectStreamKind(mpeg4.data(), mpeg4.size()), StreamKind::kMpeg4);
    EXPECT_EQ(DetectStreamKind(shortHeader.data(), shortHeader.size()), StreamKind::kShortHeader);
    EXPECT_EQ(DetectStreamKind(neither.data(), neither.size()), StreamKind::kUnknown);
    // Three bytes end inside the start code, so there is no whole marker to go by.
    EXPECT_EQ(DetectStreamKind(mpeg4.data(), 3), StreamKind::kUnknown);
}

TEST(StreamProbe, FirstUnitHoldsHeadersAndFirstVopAndLaterOnesCarryWhatPrecedesTheirVop) {
    VolParams vol;
    BitWriter w;
    PutHeaderGroup(w, vol);
    w.StartCode(0xB2);  // encoder user data stays with the headers
    w.Put(0x4C617663, 32);
    PutGov(w, 0, 0, 0);
    PutVop(w, vol, 0, 0, 0, 1);
    // Taken before the VOP is written, so it names the byte where that VOP's start code lands.
    const size_t second = Offset(w);
    PutVop(w, vol, 1, 0, 3, 1);
    const size_t third = Offset(w);
    w.StartCode(0xB2);  // user data before a VOP travels with it
    w.Put(0x1234, 16);
    PutVop(w, vol, 2, 0, 1, 1);
    const size_t fourth = Offset(w);
    PutHeaderGroup(w, vol);  // a repeated header group and GOV start the next unit
    PutGov(w, 1, 2, 3);
    PutVop(w, vol, 0, 1, 2, 1);
    w.StartCode(0xB1);  // the sequence end code stays with the last VOP
    const std::vector<uint8_t> s = w.Bytes();

    const std::vector<Span> units = Split(s, StreamKind::kMpeg4);
    ASSERT_EQ(units.size(), 4u);
    // The stream's size closes the list, so each expected unit size is the difference of two
    // neighbours, the last one included.
    const size_t starts[] = {0, second, third, fourth, s.size()};
    // The headers are read once from the whole stream. The second and third units have no VOL, so
    // reading them works only if the probe keeps what it learned.
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kMpeg4)) << probe.Reason();
    const int types[] = {0, 1, 2, 0};
    // A GOV time becomes seconds: 1:02:03 is 3600 + 120 + 3 = 3723. Units without a GOV give -1,
    // which keeps them apart from a GOV at 0.
    const int govs[] = {0, -1, -1, 3723};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].offset, starts[i]) << i;
        EXPECT_EQ(units[i].size, starts[i + 1] - starts[i]) << i;
        EXPECT_TRUE(units[i].hasPicture) << i;
        PictureHeader header;
        ASSERT_TRUE(probe.ReadPicture(s.data() + units[i].offset, units[i].size, header)) << i;
        EXPECT_EQ(header.codingType, types[i]) << i;
        EXPECT_EQ(header.govSeconds, govs[i]) << i;
    }
    EXPECT_STREQ(probe.Description().encoder, "Lavc");
}

TEST(StreamProbe, ReadsVopCodedAndTimesAfterModuloTimeBase) {
    struct Case {
        int codingType, seconds, increment, coded;
    };
    // modulo_time_base is written as one 1 bit per second and a closing 0, so 3 seconds is 1110.
    // Varying it moves the increment and the coded bit behind it, which a wrong count would
    // misread.
    const Case cases[] = {{1, 0, 0, 0}, {1, 2, 29, 1}, {3, 1, 17, 0}, {2, 0, 16, 1}, {0, 3, 1, 1}};
    VolParams vol;
    for (const Case& c : cases) {
        BitWriter w;
        PutHeaderGroup(w, vol);
        PutVop(w, vol, c.codingType, c.seconds, c.increment, c.coded);
        const std::vector<uint8_t> s = w.Bytes();
        StreamProbe probe;
        ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kMpeg4));
        PictureHeader header;
        // Gets the stream from its start, so the probe has to pass over the header group to reach
        // the VOP.
        ASSERT_TRUE(probe.ReadPicture(s.data(), s.size(), header));
        EXPECT_EQ(header.codingType, c.codingType);
        EXPECT_EQ(header.coded, c.coded) << c.seconds << " " << c.increment;
        EXPECT_EQ(header.moduloTimeBase, c.seconds);
        EXPECT_EQ(header.timeIncrement, c.increment);
    }
}

TEST(StreamProbe, DescribesTheVolAndTheFieldOrder) {
    VolParams vol;
    vol.width = 720;
    vol.height = 576;
    // Needed for the field order check below: a VOP header carries top_field_first only when its
    // VOL is interlaced.
    vol.interlaced = 1;
    vol.quarterSample = 1;
    // Increments up to 24999 need 15 bits, so the fields behind the increment are found only with
    // the resolution taken from the VOL.
    vol.timeResolution = 25000;
    BitWriter w;
    PutHeaderGroup(w, vol);
    test::WriteUserData(w, "XviD0064");
    VopParams p;
    p.topFieldFirst = 1;
    test::WriteVopHeader(w, vol, p);
    w.Put(0, 32);
    const std::vector<uint8_t> s = w.Bytes();
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kMpeg4));
    const StreamDescription& d = probe.Description();
    EXPECT_EQ(d.width, 720);
    EXPECT_EQ(d.height, 576);
    EXPECT_EQ(d.interlaced, 1);
    EXPECT_EQ(d.quarter_sample, 1);
    EXPECT_EQ(d.vop_time_increment_resolution, 25000);
    EXPECT_EQ(d.pixelAspectWidth, 1);  // aspect_ratio_info 1
    EXPECT_EQ(d.profile_and_level_indication, 0xF5);
    EXPECT_STREQ(d.encoder, "XviD0064");
    PictureHeader header;
    ASSERT_TRUE(probe.ReadPicture(s.data(), s.size(), header));
    EXPECT_EQ(header.topFieldFirst, 1);
}

TEST(StreamProbe, HeadersWithoutVopMakeAUnitWithoutPicture) {
    BitWriter w;
    PutHeaderGroup(w, VolParams{});
    const std::vector<uint8_t> s = w.Bytes();
    const std::vector<Span> units = Split(s, StreamKind::kMpeg4);
    ASSERT_EQ(units.size(), 1u);
    // The headers alone are enough for ReadHeaders, while ReadPicture has to fail, as there is no
    // VOP to read.
    EXPECT_FALSE(units[0].hasPicture);
    EXPECT_EQ(units[0].size, s.size());
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kMpeg4));
    PictureHeader header;
    EXPECT_FALSE(probe.ReadPicture(s.data(), s.size(), header));
}

TEST(StreamProbe, ACutVopHeaderIsNotRead) {
    VolParams vol;
    BitWriter w;
    PutHeaderGroup(w, vol);
    w.StartCode(0xB6);
    w.Put(2, 2);  // B-VOP, but the stream ends inside modulo_time_base
    // Six 1 bits never give the 0 that ends modulo_time_base. With the two type bits they fill a
    // byte, so no padding can supply that 0.
    w.Put(0x3F, 6);
    const std::vector<uint8_t> s = w.Bytes();
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kMpeg4));
    PictureHeader header;
    EXPECT_FALSE(probe.ReadPicture(s.data(), s.size(), header));
}

TEST(StreamProbe, RefusalsNameTheReason) {
    StreamProbe probe;
    // User data and a bare VOP start code with no VOL in front, so there is nothing to describe
    // the stream by.
    const std::vector<uint8_t> userDataOnly = {0, 0, 1, 0xB2, 'x', 0, 0, 1, 0xB6};
    EXPECT_FALSE(probe.ReadHeaders(userDataOnly.data(), userDataOnly.size(), StreamKind::kMpeg4));
    EXPECT_NE(std::strstr(probe.Reason(), "no video object layer"), nullptr);
    EXPECT_FALSE(probe.ReadHeaders(userDataOnly.data(), userDataOnly.size(), StreamKind::kUnknown));
    PictureHeader header;
    // No ReadHeaders call has succeeded on this probe, so ReadPicture has to refuse.
    EXPECT_FALSE(probe.ReadPicture(userDataOnly.data(), userDataOnly.size(), header));
}

// A short-header picture header up to picture_coding_type, then a GOB header
// (GOB number 1), which must not start a unit.
void PutPicture(BitWriter& w, int temporalReference, int pictureCodingType) {
    test::WriteShortHeaderPictureHeader(w, temporalReference, 2, pictureCodingType, 8);
    w.Align(0);
    // With the GOB number this gives 16 zeros, a 1 and 00001. A picture start code has 00000 in
    // the last five bits, so those bits alone tell the two apart.
    w.Put(0x1, 17);  // GOB start code
    w.Put(1, 5);
    w.Put(0xABCD, 16);
}

TEST(StreamProbe, ShortHeaderPicturesAreUnitsAndGobHeadersStayInside) {
    BitWriter w;
    PutPicture(w, 0, 0);
    const size_t second = Offset(w);
    PutPicture(w, 2, 1);
    const size_t third = Offset(w);
    PutPicture(w, 4, 1);
    const std::vector<uint8_t> s = w.Bytes();
    const std::vector<Span> units = Split(s, StreamKind::kShortHeader);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].offset, second);
    EXPECT_EQ(units[2].offset, third);
    EXPECT_EQ(units[2].size, s.size() - third);
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kShortHeader));
    // Source format 2 is QCIF, 176x144 with 12:11 pixels; the stream has no VOL to say so.
    EXPECT_EQ(probe.Description().width, 176);
    EXPECT_EQ(probe.Description().pixelAspectWidth, 12);
    const int types[] = {0, 1, 1};
    for (size_t i = 0; i < 3; ++i) {
        PictureHeader header;
        ASSERT_TRUE(probe.ReadPicture(s.data() + units[i].offset, units[i].size, header));
        EXPECT_EQ(header.codingType, types[i]);
        // For short headers timeIncrement holds the temporal reference, written above as 0, 2 and
        // 4.
        EXPECT_EQ(header.timeIncrement, int(2 * i));
    }
}

// Each short-header picture carries the stream's headers: past a first one
// whose header damage made unreadable (source format 7), the next tells them;
// with none readable the refusal says why.
TEST(StreamProbe, ShortHeaderHeadersFromTheFirstReadablePicture) {
    BitWriter w;
    test::WriteShortHeaderPictureHeader(w, 0, 7, 0, 8);
    w.Align(0);
    w.Put(0xABCD, 16);
    PutPicture(w, 2, 1);
    const std::vector<uint8_t> s = w.Bytes();
    StreamProbe probe;
    ASSERT_TRUE(probe.ReadHeaders(s.data(), s.size(), StreamKind::kShortHeader)) << probe.Reason();
    EXPECT_EQ(probe.Description().width, 176);
    EXPECT_EQ(probe.Description().height, 144);

    BitWriter bad;
    test::WriteShortHeaderPictureHeader(bad, 0, 7, 0, 8);
    const std::vector<uint8_t> none = bad.Bytes();
    // The probe has just read a good stream, and the refusal must hold all the same.
    EXPECT_FALSE(probe.ReadHeaders(none.data(), none.size(), StreamKind::kShortHeader));
    EXPECT_NE(std::strstr(probe.Reason(), "malformed"), nullptr) << probe.Reason();
}

}  // namespace
}  // namespace m4v
