/*
 * Checks the two steps that recover stream headers from repeated copies: FindHeaderCopies cuts the
 * header groups out of a byte stream, and ChooseHeaderCopy picks or rebuilds one of them. The
 * first test builds a stream from start codes; the second runs a table of short byte strings that
 * share no data with it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "demux/Fixtures.h"
#include "demux/HeaderCopies.h"

namespace m4v::test {
namespace {

using demux::HeaderCopy;

// Prefixes the payload with a start code: Code(0xB3, {5}) gives 00 00 01 B3 05. A payload must not
// itself contain 00 00 01.
Bytes Code(uint8_t value, Bytes payload) { return Bytes{0, 0, 1, value} + payload; }

TEST(FindHeaderCopies, EachGroupWithAVolUpToTheGovOrVop) {
    const Bytes first = Code(0xB0, {1}) + Code(0xB5, {9}) + Code(0x00, {}) + Code(0x20, {7, 7}) + Code(0xB2, {'u'});
    const Bytes second = Code(0xB0, {1}) + Code(0x20, {7, 8});
    // The second group appears twice, since equal copies are expected to be reported separately.
    const Bytes s = first + Code(0xB3, {5}) + Code(0xB6, {4, 4}) + Code(0xB2, {'x'}) + Code(0xB6, {4}) + second +
                    Code(0xB6, {4}) + second + Code(0xB6, {});
    std::vector<HeaderCopy> copies;
    demux::FindHeaderCopies(s.data(), s.size(), 5, copies);
    // User data alone, between VOPs, is no copy.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0], first);
    EXPECT_EQ(copies[1], second);
    EXPECT_EQ(copies[2], second);
    // With a limit of 2, the third group is left out.
    std::vector<HeaderCopy> two;
    demux::FindHeaderCopies(s.data(), s.size(), 2, two);
    EXPECT_EQ(two.size(), 2u);
}

// Copies stand in as short byte strings; a first byte of 0xFF is unreadable.
struct ChoiceCase {
    const char* what;
    // Order matters: several cases expect the first copy back when the others cannot overrule it.
    std::vector<HeaderCopy> copies;
    HeaderCopy expected;
};

class ChooseHeaderCopyTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseHeaderCopyTest, TakesTheCopyDamageLeftAlone) {
    const ChoiceCase& c = GetParam();
    // The empty check must precede copy[0].
    auto readable = [](const HeaderCopy& copy) { return !copy.empty() && copy[0] != 0xFF; };
    EXPECT_EQ(demux::ChooseHeaderCopy(c.copies, readable), c.expected) << c.what;
}

// No byte is 0 or 0xFF, so writing either one always changes the copy.
const HeaderCopy kGood{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

HeaderCopy With(HeaderCopy copy, size_t at, uint8_t value) {
    copy[at] = value;
    return copy;
}

// Changes at 4 and 7 span four bytes and are outvoted; changes at 1 and 8 span eight and stand as
// new settings. In "each copy elsewhere" every position still has three of four copies agreeing.
INSTANTIATE_TEST_SUITE_P(
    Copies, ChooseHeaderCopyTest,
    testing::Values(
        ChoiceCase{"all alike", {kGood, kGood, kGood}, kGood},
        ChoiceCase{"the first unreadable", {With(kGood, 0, 0xFF), With(kGood, 0, 0xFF), kGood}, kGood},
        ChoiceCase{"none readable", {With(kGood, 0, 0xFF), With(With(kGood, 0, 0xFF), 1, 0)}, With(kGood, 0, 0xFF)},
        ChoiceCase{"one byte of the first", {With(kGood, 4, 0), kGood, kGood}, kGood},
        ChoiceCase{"a short run of the first", {With(With(kGood, 4, 0), 7, 0), kGood, kGood, kGood}, kGood},
        ChoiceCase{"each copy elsewhere",
                   {With(kGood, 2, 0), With(kGood, 5, 0), With(kGood, 8, 0), kGood},
                   kGood},
        ChoiceCase{"settings changed over more",
                   {With(With(kGood, 1, 0), 8, 0), kGood, kGood},
                   With(With(kGood, 1, 0), 8, 0)},
        ChoiceCase{"too few alike", {With(kGood, 4, 0), kGood, HeaderCopy{1, 2}}, With(kGood, 4, 0)},
        ChoiceCase{"the agreed copy unreadable", {With(kGood, 0, 7), With(kGood, 0, 0xFF), With(kGood, 0, 0xFF)},
                   With(kGood, 0, 7)},
        ChoiceCase{"no copies", {}, HeaderCopy{}}));

}  // namespace
}  // namespace m4v::test
