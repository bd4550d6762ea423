/*
 * Builds small MPEG-4 and short-header streams bit by bit and checks how they are cut into access
 * units. A stream goes from a BitWriter to SplitAccessUnits, and the units it returns then go to
 * ReadPictureTypes, which works on that same list. Offset is called between writes to note the
 * byte where the next unit should begin. Many payloads are filler, so the tests rest on start
 * codes and the few header fields written in full.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/BitWriter.h"
#include "tools/AccessUnits.h"

namespace m4v {
namespace {

using test::BitWriter;

// A VOP header start with a 5-bit vop_time_increment (resolution 25).
void PutVop(BitWriter& w, int codingType, int seconds, int increment, int coded) {
    // With seconds = 2 and increment = 31 the bits after the type are 110, 1, 11111, 1: the
    // seconds in unary closed by a 0, a marker, the increment, a marker. The coded bit so lies 10
    // + seconds bits after the start code, and a reader must count the ones to find it.
    w.StartCode(0xB6);
    w.Put(uint32_t(codingType), 2);
    for (int i = 0; i < seconds; ++i) w.PutBit(1);
    w.PutBit(0);
    w.PutBit(1);
    w.Put(uint32_t(increment), 5);
    w.PutBit(1);
    w.PutBit(coded);
    w.Put(0x5A5A, 16);  // stands for the rest of the VOP
}

// Writes sequence, visual object, video object and layer start codes, but no VOP. The layer
// payload is a fixed pattern, not real VOL fields.
void PutHeaderGroup(BitWriter& w) {
    w.StartCode(0xB0);
    w.Put(0xF5, 8);
    w.StartCode(0xB5);
    w.Put(0x89, 8);
    w.StartCode(0x00);
    w.StartCode(0x20);
    w.Put(0x12345678, 32);
}

// Where the next start code will begin: writers align before one.
size_t Offset(const BitWriter& w) { return (w.BitCount() + 7) / 8; }

TEST(AccessUnits, DetectsTheKindByTheFirstMarker) {
    // The first two arrays each hold the other format's marker further on, so the earliest one has
    // to win. In the third, 00 00 84 is a GOB header with number 1, which must not pass for a
    // picture start.
    const std::vector<uint8_t> mpeg4 = {0xFF, 0x00, 0x00, 0x01, 0xB0, 0x00, 0x00, 0x80, 0x00};
    const std::vector<uint8_t> shortHeader = {0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x01, 0xB0};
    const std::vector<uint8_t> neither = {0x00, 0x00, 0x02, 0x00, 0x00, 0x84, 0x12, 0x34};
    EXPECT_EQ(DetectStreamKind(mpeg4.data(), mpeg4.size()), StreamKind::kMpeg4);
    EXPECT_EQ(DetectStreamKind(shortHeader.data(), shortHeader.size()), StreamKind::kShortHeader);
    EXPECT_EQ(DetectStreamKind(neither.data(), neither.size()), StreamKind::kUnknown);
    EXPECT_EQ(DetectStreamKind(mpeg4.data(), 3), StreamKind::kUnknown);
}

TEST(AccessUnits, FirstUnitHoldsHeadersAndFirstVopAndLaterOnesCarryWhatPrecedesTheirVop) {
    BitWriter w;
    PutHeaderGroup(w);
    w.StartCode(0xB2);  // encoder user data stays with the headers
    w.Put(0x4C617663, 32);
    w.StartCode(0xB3);
    w.Put(0x0010, 16);
    PutVop(w, 0, 0, 0, 1);
    const size_t second = Offset(w);
    PutVop(w, 1, 0, 3, 1);
    const size_t third = Offset(w);
    w.StartCode(0xB2);  // user data before a VOP travels with it
    w.Put(0x1234, 16);
    PutVop(w, 2, 0, 1, 1);
    const size_t fourth = Offset(w);
    PutHeaderGroup(w);  // a repeated header group and GOV start the next unit
    w.StartCode(0xB3);
    w.Put(0x0010, 16);
    PutVop(w, 0, 1, 2, 1);
    w.StartCode(0xB1);  // the sequence end code stays with the last VOP
    const std::vector<uint8_t> s = w.Bytes();

    std::vector<AccessUnit> units = SplitAccessUnits(s.data(), s.size(), StreamKind::kMpeg4);
    ASSERT_EQ(units.size(), 4u);
    // The stream size closes the list, so each unit must run exactly to the start of the next and
    // no byte is lost or shared.
    const size_t starts[] = {0, second, third, fourth, s.size()};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].offset, starts[i]) << i;
        EXPECT_EQ(units[i].size, starts[i + 1] - starts[i]) << i;
        EXPECT_TRUE(units[i].hasPicture) << i;
    }
    // The 5 is the width of vop_time_increment in bits and must match what PutVop writes.
    ReadPictureTypes(s.data(), units, StreamKind::kMpeg4, 5);
    const int types[] = {0, 1, 2, 0};
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].codingType, types[i]) << i;
}

TEST(AccessUnits, ReadsVopCodedAfterModuloTimeBaseAndTimeIncrement) {
    struct Case {
        int codingType, seconds, increment, coded;
    };
    // The coded bit follows a marker of 1 and precedes filler that begins with 0. Reading one bit
    // early therefore fails the cases with coded = 0, and one bit late those with coded = 1.
    const Case cases[] = {{1, 0, 0, 0}, {1, 2, 31, 1}, {3, 1, 17, 0}, {2, 0, 16, 1}, {0, 3, 1, 1}};
    for (const Case& c : cases) {
        BitWriter w;
        PutVop(w, 0, 0, 0, 1);
        PutVop(w, c.codingType, c.seconds, c.increment, c.coded);
        const std::vector<uint8_t> s = w.Bytes();
        std::vector<AccessUnit> units = SplitAccessUnits(s.data(), s.size(), StreamKind::kMpeg4);
        ASSERT_EQ(units.size(), 2u);
        ReadPictureTypes(s.data(), units, StreamKind::kMpeg4, 5);
        EXPECT_EQ(units[1].codingType, c.codingType);
        EXPECT_EQ(units[1].coded, c.coded == 1) << c.seconds << " " << c.increment;
    }
}

TEST(AccessUnits, HeadersWithoutVopMakeAUnitWithoutPicture) {
    BitWriter w;
    PutHeaderGroup(w);
    const std::vector<uint8_t> s = w.Bytes();
    const std::vector<AccessUnit> units = SplitAccessUnits(s.data(), s.size(), StreamKind::kMpeg4);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_FALSE(units[0].hasPicture);
    EXPECT_EQ(units[0].size, s.size());
}

TEST(AccessUnits, ACutVopHeaderKeepsTheDefaults) {
    BitWriter w;
    PutVop(w, 0, 0, 0, 1);
    w.StartCode(0xB6);
    w.Put(2, 2);  // B-VOP, but the stream ends inside modulo_time_base
    w.Put(0x3F, 6);
    const std::vector<uint8_t> s = w.Bytes();
    std::vector<AccessUnit> units = SplitAccessUnits(s.data(), s.size(), StreamKind::kMpeg4);
    ASSERT_EQ(units.size(), 2u);
    ReadPictureTypes(s.data(), units, StreamKind::kMpeg4, 5);
    // The two type bits are present and say 2, yet 0 is expected: nothing from a header that
    // breaks off before vop_coded is taken over.
    EXPECT_EQ(units[1].codingType, 0);
    EXPECT_TRUE(units[1].coded);
}

// A short-header picture header up to picture_coding_type, then a GOB header
// (GOB number 1), which must not start a unit.
void PutPicture(BitWriter& w, int temporalReference, int pictureCodingType) {
    w.Align(0);
    w.Put(0x20, 22);
    w.Put(uint32_t(temporalReference), 8);
    w.Put(0x2, 2);   // marker, zero_bit
    w.Put(0, 3);     // split screen, document camera, freeze release
    w.Put(2, 3);     // QCIF
    w.PutBit(pictureCodingType);
    w.Put(0x0F0, 12);
    w.Align(0);
    // These 17 bits also begin a picture start code. With GOB number 1 the third byte is 86,
    // whereas a picture gives 80 to 83, so the five bits after them decide.
    w.Put(0x1, 17);  // GOB start code
    w.Put(1, 5);
    w.Put(0xABCD, 16);
}

TEST(AccessUnits, ShortHeaderPicturesAreUnitsAndGobHeadersStayInside) {
    BitWriter w;
    PutPicture(w, 0, 0);
    const size_t second = Offset(w);
    PutPicture(w, 1, 1);
    const size_t third = Offset(w);
    PutPicture(w, 2, 1);
    const std::vector<uint8_t> s = w.Bytes();
    std::vector<AccessUnit> units = SplitAccessUnits(s.data(), s.size(), StreamKind::kShortHeader);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].offset, second);
    EXPECT_EQ(units[2].offset, third);
    EXPECT_EQ(units[2].size, s.size() - third);
    // Short headers have no vop_time_increment, hence the width of 0.
    ReadPictureTypes(s.data(), units, StreamKind::kShortHeader, 0);
    EXPECT_EQ(units[0].codingType, 0);
    EXPECT_EQ(units[1].codingType, 1);
    EXPECT_EQ(units[2].codingType, 1);
}

}  // namespace
}  // namespace m4v
