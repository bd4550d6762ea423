/*
 * Checks how an output name selects a format, which names can number bitmaps, and the exact bytes
 * written for one small Y4M and one small BMP picture. Both file tests take the same path:
 * CreatePictureWriter, Write, Finish, then ReadAll to compare the file with the expected bytes.
 * TempName gives each of them its own file, which is removed at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/PictureWriters.h"

namespace m4v {
namespace {

// A file that cannot be opened gives an empty vector, so the size checks in the tests fail before
// any byte is indexed.
std::vector<uint8_t> ReadAll(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string TempName(const char* suffix) {
    // current_test_info() is null outside a running test, so this may be called only from a test
    // body.
    return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

TEST(PictureWriters, OutputFormatComesFromTheName) {
    struct Case {
        const char* name;
        bool known;
        OutputFormat format;
    };
    // Letter case is ignored, but the dot is needed: "y4m" alone is unknown. For unknown names the
    // format column is only a filler and is not compared.
    const Case cases[] = {{"-", true, OutputFormat::kY4m},       {"a.y4m", true, OutputFormat::kY4m},
                          {"A.Y4M", true, OutputFormat::kY4m},   {"a.yuv", true, OutputFormat::kYuv},
                          {"f%03d.bmp", true, OutputFormat::kBmp}, {"a.avi", false, OutputFormat::kY4m},
                          {"y4m", false, OutputFormat::kY4m}};
    for (const Case& c : cases) {
        OutputFormat format = OutputFormat::kY4m;
        EXPECT_EQ(OutputFormatFromName(c.name, format), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.name;
        }
    }
}

TEST(PictureWriters, BitmapNamesNeedExactlyOnePictureNumber) {
    EXPECT_TRUE(IsPicturePattern("f%d.bmp"));
    EXPECT_TRUE(IsPicturePattern("f%04d.bmp"));
    // A doubled percent sign is a literal one, so only the %d counts here. A zero-padded width is
    // accepted, but other flags, other conversions and a lone % at the end are not.
    EXPECT_TRUE(IsPicturePattern("100%%-%d.bmp"));
    EXPECT_FALSE(IsPicturePattern("f.bmp"));
    EXPECT_FALSE(IsPicturePattern("%d-%d.bmp"));
    EXPECT_FALSE(IsPicturePattern("%s.bmp"));
    EXPECT_FALSE(IsPicturePattern("%-5d.bmp"));
    EXPECT_FALSE(IsPicturePattern("f%"));
}

// A 5x3 picture has 3x2 chroma planes (halves rounded up); Y4M stores the
// planes as given.
TEST(PictureWriters, Y4mTakesOddSizedChromaPlanesRoundedUp) {
    const std::string name = TempName(".y4m");
    OutputSettings settings{name, OutputFormat::kY4m, 5, 3, 30000, 1001, false};
    std::string error;
    auto writer = CreatePictureWriter(settings, error);
    ASSERT_TRUE(writer) << error;
    std::vector<uint8_t> picture(DecodedPictureSize(OutputFormat::kY4m, 5, 3));
    // 5 * 3 luma samples, then two chroma planes of 3 * 2, 27 bytes in all.
    ASSERT_EQ(picture.size(), 15u + 6 + 6);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i);
    ASSERT_TRUE(writer->Write(picture.data(), error)) << error;
    // The writer still exists when the file is read back, so Finish and not the destructor has to
    // get the last bytes out.
    ASSERT_TRUE(writer->Finish(error)) << error;

    const std::string header = "YUV4MPEG2 W5 H3 F30000:1001 Ip A1:1 C420jpeg\nFRAME\n";
    const std::vector<uint8_t> file = ReadAll(name);
    ASSERT_EQ(file.size(), header.size() + picture.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(header.size())), header);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), file.begin() + long(header.size())));
    std::remove(name.c_str());
}

// A 2x2 bottom-up BGR24 picture becomes a DIB with rows padded to 8 bytes.
TEST(PictureWriters, BitmapIsABottomUpDibWithPaddedRows) {
    const std::string pattern = TempName("%d.bmp");
    OutputSettings settings{pattern, OutputFormat::kBmp, 2, 2, 25, 1, false};
    std::string error;
    auto writer = CreatePictureWriter(settings, error);
    ASSERT_TRUE(writer) << error;
    std::vector<uint8_t> picture(DecodedPictureSize(OutputFormat::kBmp, 2, 2));
    ASSERT_EQ(picture.size(), 12u);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(100 + i);
    ASSERT_TRUE(writer->Write(picture.data(), error)) << error;
    ASSERT_TRUE(writer->Finish(error)) << error;

    // The first picture gets number 1, not 0.
    const std::string name = TempName("1.bmp");
    const std::vector<uint8_t> file = ReadAll(name);
    ASSERT_EQ(file.size(), 54u + 16);
    // The bytes are promoted to int before the shifts, so the result compares with plain int
    // constants.
    auto le32 = [&](size_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24; };
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(2), 70);
    EXPECT_EQ(le32(10), 54);
    EXPECT_EQ(le32(18), 2);
    EXPECT_EQ(le32(22), 2);  // positive height: bottom-up
    EXPECT_EQ(file[28], 24);
    // Each row is 2 * 3 = 6 bytes plus 2 of zero padding, which makes 54 + 2 * 8 = 70 bytes with
    // the headers. The rows keep their input order because the input is bottom-up already.
    const uint8_t rows[16] = {100, 101, 102, 103, 104, 105, 0, 0, 106, 107, 108, 109, 110, 111, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(file[54 + size_t(i)], rows[i]) << i;
    std::remove(name.c_str());
}

}  // namespace
}  // namespace m4v
