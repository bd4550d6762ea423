#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demux/AccessUnitSource.h"
#include "demux/Fixtures.h"

namespace m4v::test {
namespace {

const Bytes kVisualObject{0, 0, 1, 0xB5};

// I0 P3 B1 B2 I6 B4 B5 P9 B7 B8 as an elementary stream, times in 25ths.
Bytes GroupsOfVops() {
    Bytes s = FixtureHeaders();
    const int types[] = {0, 1, 2, 2, 0, 2, 2, 1, 2, 2};
    const int times[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (int i = 0; i < 10; ++i) Append(s, FixtureVop(types[i], times[i]));
    return s;
}

TEST(AccessUnitSource, ElementaryStreamPicturesInDisplayOrderWithTheirVopTimes) {
    const Bytes s = GroupsOfVops();
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
    const std::vector<demux::AccessUnit>& units = source.Units();
    ASSERT_EQ(units.size(), 10u);
    const long display[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].displayIndex, display[i]) << i;
        EXPECT_EQ(units[i].time, display[i]) << i;
    }
    EXPECT_EQ(source.Pictures(), 10);
    EXPECT_TRUE(source.EvenlySpaced());
    EXPECT_EQ(source.FrameRate().num, 25);
    EXPECT_EQ(source.FrameRate().den, 1);
    EXPECT_EQ(source.Duration(), 10);
    EXPECT_FALSE(source.PackedBVops());
    EXPECT_TRUE(units[0].ownHeaders);
    EXPECT_FALSE(units[1].ownHeaders);
}

TEST(AccessUnitSource, StartsFromTheLastIntraVopShownNoLaterThanThePicture) {
    const Bytes s = GroupsOfVops();
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
    struct Case {
        long picture;
        size_t unit;
    };
    // Picture 5 needs unit 0 although the I-VOP of unit 4 comes before its B-VOP in the stream:
    // that I-VOP is shown at 6, after the picture. Picture 50 lies past the end and gets the last
    // intra start.
    const Case cases[] = {{0, 0}, {3, 0}, {5, 0}, {6, 4}, {9, 4}, {50, 4}};
    for (const Case& c : cases) EXPECT_EQ(source.StartUnitFor(c.picture), c.unit) << c.picture;
    EXPECT_EQ(source.PictureAtTime(0.0), 0);
    EXPECT_EQ(source.PictureAtTime(0.2), 5);
    // 0.21 s is 5.25 ticks and goes up to 6, while 0.2 s is exactly 5. 60 s stops at 10, the
    // number of pictures.
    EXPECT_EQ(source.PictureAtTime(0.21), 6);
    EXPECT_EQ(source.PictureAtTime(60), 10);
    // The headers go in front of a later start.
    std::vector<uint8_t> fed;
    source.Read(4, true, fed);
    EXPECT_EQ(fed, FixtureHeaders() + FixtureVop(0, 6));
}

TEST(AccessUnitSource, BVopSecondsCountFromTheAnchorBeforeThemInDisplayOrder) {
    // I at 0.96 s, P at 1.08 s, B-VOPs at 1.00 and 1.04 s: the P-VOP counts
    // one second from the I-VOP's, the B-VOPs one second from it too.
    Bytes s = FixtureHeaders() + FixtureVop(0, 24) + FixtureVop(1, 2, 1, 1) + FixtureVop(2, 0, 1, 1) +
              FixtureVop(2, 1, 1, 1) + FixtureVop(1, 3, 1, 0);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
    // From the I-VOP's second 0, a modulo of 1 gives the P-VOP 25 + 2 = 27 and the B-VOPs 25 and
    // 26; counted from the P-VOP's second they would land at 50 and 51. The last P-VOP stays in
    // the second of the one before it: 25 + 3 = 28.
    const int64_t times[] = {24, 27, 25, 26, 28};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(source.Units()[i].time, times[i]) << i;
    EXPECT_TRUE(source.EvenlySpaced());
}

TEST(AccessUnitSource, UnevenTimesAreToldAndRefusalsNamed) {
    Bytes s = FixtureHeaders();
    const int times[] = {0, 1, 2, 4, 5};
    for (int t : times) Append(s, FixtureVop(t == 0 ? 0 : 1, t));
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
    // The step from 2 to 4 breaks the even spacing. The duration is the last time, 5, plus one
    // tick.
    EXPECT_FALSE(source.EvenlySpaced());
    EXPECT_EQ(source.Duration(), 6);

    const Bytes noise = {1, 2, 3, 4, 5, 6, 7, 8};
    demux::AccessUnitSource none;
    EXPECT_FALSE(none.Open(noise.data(), noise.size(), error));
    EXPECT_NE(error.find("no MPEG-4 start code"), std::string::npos) << error;
}

// A VOP whose header damage made unreadable (here cut short after its
// coding type) keeps its place among the pictures, which the decoder fills
// with the picture before it, at that picture's time; its coding type comes
// from the header's first bits, a B-VOP's as B, any other as P.
TEST(AccessUnitSource, AnUnreadableVopKeepsItsPlace) {
    for (int type : {0, 2}) {
        Bytes s = FixtureHeaders();
        Append(s, FixtureVop(0, 0));
        Append(s, FixtureVop(1, 2));
        Append(s, Bytes{0x00, 0x00, 0x01, 0xB6, static_cast<uint8_t>(type << 6)});
        Append(s, FixtureVop(1, 4));
        demux::AccessUnitSource source;
        std::string error;
        ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
        const std::vector<demux::AccessUnit>& units = source.Units();
        ASSERT_EQ(units.size(), 4u);
        EXPECT_TRUE(units[2].coded) << type;
        EXPECT_EQ(units[2].codingType, type == 2 ? 2 : 1);
        EXPECT_EQ(source.Pictures(), 4);
        EXPECT_EQ(units[2].displayIndex, type == 2 ? 1 : 2);
        EXPECT_EQ(units[1].time, 2) << type;
        EXPECT_EQ(units[2].time, 2) << type;
        EXPECT_EQ(units[3].time, 4) << type;
    }
}

// A short-header picture whose header damage made unreadable (source
// format 7) keeps its place, at the time of the picture before: it has no
// temporal reference, and those after it keep counting from that picture.
// One whose start code ends a zeroed stretch (three zero bytes before it)
// is no picture: damage likely made its start code.
TEST(AccessUnitSource, AnUnreadableShortHeaderPictureKeepsItsPlaceAndTheTimes) {
    for (bool zeroed : {false, true}) {
        BitWriter w;
        const int references[] = {10, 12, 0, 16, 18};
        for (int k = 0; k < 5; ++k) {
            if (k == 2 && zeroed) w.Put(0, 32);
            WriteShortHeaderPictureHeader(w, references[k], k == 2 ? 7 : 2, k == 0 ? 0 : 1, 8);
            w.Align(0);
            w.Put(0xABCD, 16);
        }
        const Bytes s = w.Bytes();
        demux::AccessUnitSource source;
        std::string error;
        ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
        const std::vector<demux::AccessUnit>& units = source.Units();
        ASSERT_EQ(units.size(), 5u);
        EXPECT_EQ(units[2].coded, !zeroed);
        EXPECT_EQ(source.Pictures(), zeroed ? 4 : 5);
        const int64_t times[] = {0, 2, 2, 6, 8};
        for (size_t i = 0; i < 5; ++i) {
            if (i != 2 || !zeroed) {
                EXPECT_EQ(units[i].time, times[i]) << i << " " << zeroed;
            }
        }
    }
}

// Encoders repeat the headers in front of each I-VOP. Where damage hit the
// first copy, the stream decodes with a later one, fed in front of the units
// whose own copy is the damaged one.
TEST(AccessUnitSource, AFirstHeaderCopyDamageHitGivesWayToTheOthers) {
    const Bytes good = FixtureHeaders();
    const size_t visualObject = size_t(std::search(good.begin(), good.end(), kVisualObject.begin(),
                                                   kVisualObject.end()) - good.begin());
    ASSERT_LT(visualObject, good.size());
    Bytes notVideo = good;
    notVideo[visualObject + 4] ^= 0x18;  // visual_object_type 1 (video) to 2
    Bytes otherLevel = good;
    otherLevel[4] ^= 0x01;  // profile_and_level_indication, read and passed over
    {
        const Bytes alone = notVideo + FixtureVop(0, 0);
        demux::AccessUnitSource source;
        std::string error;
        EXPECT_FALSE(source.Open(alone.data(), alone.size(), error));
    }
    for (const Bytes& first : {notVideo, otherLevel}) {
        const Bytes s = first + FixtureVop(0, 0) + FixtureVop(1, 1) + good + FixtureVop(0, 2) + good +
                        FixtureVop(0, 3) + good + FixtureVop(0, 4);
        demux::AccessUnitSource source;
        std::string error;
        ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
        ASSERT_EQ(source.Units().size(), 5u);
        EXPECT_EQ(source.Description().profile_and_level_indication, good[4]);
        EXPECT_FALSE(source.Units()[0].ownHeaders);
        EXPECT_TRUE(source.Units()[2].ownHeaders);
        std::vector<uint8_t> fed;
        source.Read(0, true, fed);
        EXPECT_EQ(fed, good + first + FixtureVop(0, 0));
        source.Read(2, true, fed);
        EXPECT_EQ(fed, good + FixtureVop(0, 2));
    }
}

// A user data start code that one flipped bit made a VOP's: its text is no
// picture, and the pictures after it keep their places.
TEST(AccessUnitSource, TextBehindAVopStartCodeIsNoPicture) {
    const Bytes text = Bytes{0, 0, 1, 0xB6} + Bytes{'X', 'v', 'i', 'D', '0', '0', '6', '9'};
    const Bytes s = FixtureHeaders() + FixtureVop(0, 0) + FixtureVop(1, 1) + FixtureHeaders() + text +
                    FixtureVop(0, 2) + FixtureVop(1, 3);
    demux::AccessUnitSource source;
    std::string error;
    ASSERT_TRUE(source.Open(s.data(), s.size(), error)) << error;
    EXPECT_EQ(source.Pictures(), 4);
    long shown = 0;
    for (const demux::AccessUnit& unit : source.Units()) {
        if (unit.displayIndex < 0) continue;
        EXPECT_EQ(unit.displayIndex, shown);
        EXPECT_EQ(unit.time, shown);
        ++shown;
    }
    EXPECT_EQ(shown, 4);
}

}  // namespace
}  // namespace m4v::test
