// Static-sprite VOLs written bit by bit: the sprite I-VOP is decoded into the
// sprite frame at the sprite's size, and each S-VOP shows the sprite warped by
// its trajectory (0 to 4 points, every accuracy) and brightness change, as
// the warping model of ISO/IEC 14496-2 7.8 computes it.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "end2end/IntraVopWriter.h"
#include "end2end/PeerDecoder.h"
#include "end2end/WarpModel.h"

namespace m4v {
namespace test {
namespace {

// VOP size, sprite size and the sprite's position.
struct Geometry {
    int width, height;
    int spriteWidth, spriteHeight;
    int left, top;
};

// The sprite covers x -16 to 79 and y 8 to 71 in VOP coordinates. An unmoved 48x32 VOP is thus
// inside it horizontally, while its top 8 rows lie above the sprite and need edge samples.
constexpr Geometry kStandard{48, 32, 96, 64, -16, 8};
constexpr int kWidth = kStandard.width;
constexpr int kHeight = kStandard.height;
constexpr int kSpriteWidth = kStandard.spriteWidth;
constexpr int kSpriteHeight = kStandard.spriteHeight;

// One trajectory to test. du and dv hold four pairs whatever points is, and the same four go to
// both the VOP writer and the warp model.
struct SpriteCase {
    std::string name;
    int points;
    int accuracy;
    std::array<int, 4> du;
    std::array<int, 4> dv;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SpriteCase& c, std::ostream* os) { *os << c.name; }

// brightness is the VOL's on/off flag, not a factor; the factor itself is an argument of
// SpriteVop. Position and sizes come from g, so a matching SpriteModel must be given the same
// geometry.
VolParams SpriteVol(int points, int accuracy, int brightness, const Geometry& g = kStandard) {
    VolParams vol;
    vol.width = g.width;
    vol.height = g.height;
    vol.spriteEnable = 1;
    vol.spriteWidth = g.spriteWidth;
    vol.spriteHeight = g.spriteHeight;
    vol.spriteLeft = g.left;
    vol.spriteTop = g.top;
    vol.warpingPoints = points;
    vol.warpingAccuracy = accuracy;
    vol.brightnessChange = brightness;
    return vol;
}

// The seed is fixed, so equal sizes give equal content on each call; SpriteAsOrdinaryPicture
// depends on that. Sizes round up to whole macroblocks: 88x56 gives 6 x 4 = 24 of them.
std::vector<IntraMbContentBlocks> SpriteContent(int width, int height) {
    std::mt19937 rng(2024);
    return RandomIntraContent(((width + 15) / 16) * ((height + 15) / 16), 12, 3, rng);
}

// Headers and the sprite I-VOP.
std::vector<uint8_t> FirstUnit(const VolParams& vol) {
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, vol);
    std::vector<uint8_t> unit = w.Bytes();
    VopParams iv;
    iv.quant = 5;
    // The I-VOP of a sprite VOL codes the sprite, not the visible picture, so its macroblock count
    // follows the sprite's size. Any other VOL uses the VOP size.
    const bool sprite = vol.spriteEnable == 1;
    const auto content = SpriteContent(sprite ? vol.spriteWidth : vol.width, sprite ? vol.spriteHeight : vol.height);
    const auto intra = WriteIntraVopOf(vol, iv, content, TcoefCode::kVlcEscape);
    unit.insert(unit.end(), intra.begin(), intra.end());
    return unit;
}

// An S-VOP that consists of its header alone: trajectory and brightness are all it carries, and no
// macroblock data follows. Callers raise timeIncrement from one VOP of a stream to the next.
std::vector<uint8_t> SpriteVop(const VolParams& vol, const std::array<int, 4>& du, const std::array<int, 4>& dv,
                               int brightness, int timeIncrement) {
    VopParams sv;
    sv.codingType = 3;
    sv.timeIncrement = timeIncrement;
    for (int k = 0; k < 4; ++k) {
        sv.du[k] = du[k];
        sv.dv[k] = dv[k];
    }
    sv.brightnessFactor = brightness;
    BitWriter w;
    WriteVopHeader(w, vol, sv);
    FinishVop(w);
    return w.Bytes();
}

// The w x h picture at a frame's origin.
Picture ReadFrame(const FrameBuffer& f, int w, int h) {
    // Rows are copied one at a time because the stride may be larger than w. The result is a copy,
    // so it can serve as a snapshot while the decoder goes on to change its frames.
    Picture p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y) p.y.insert(p.y.end(), f.yOrigin + y * f.yStride, f.yOrigin + y * f.yStride + w);
    for (int y = 0; y < h / 2; ++y) {
        p.u.insert(p.u.end(), f.uOrigin + y * f.uStride, f.uOrigin + y * f.uStride + w / 2);
        p.v.insert(p.v.end(), f.vOrigin + y * f.vStride, f.vOrigin + y * f.vStride + w / 2);
    }
    return p;
}

// The sprite content decoded by an ordinary VOL of the sprite's size.
Picture SpriteAsOrdinaryPicture(const Geometry& g = kStandard) {
    // spriteEnable is not set here, so FirstUnit codes the same random content with the same
    // quantiser as a normal picture of the sprite's size. The result is what the sprite frame has
    // to contain.
    VolParams vol;
    vol.width = g.spriteWidth;
    vol.height = g.spriteHeight;
    TestDecoder dec;
    EXPECT_EQ(dec.Decode(FirstUnit(vol)), 1);
    return dec.Last();
}

// Builds the expected warp from the same numbers that SpriteVol and SpriteVop write. Init comes
// last, once every input field has its value.
WarpModel SpriteModel(int points, int accuracy, const std::array<int, 4>& du, const std::array<int, 4>& dv,
                      const Geometry& g = kStandard) {
    WarpModel m;
    m.points = points;
    m.accuracy = accuracy;
    m.width = g.width;
    m.height = g.height;
    m.refX = g.left;
    m.refY = g.top;
    m.refW = g.spriteWidth;
    m.refH = g.spriteHeight;
    for (int k = 0; k < 4; ++k) {
        m.du[k] = du[k];
        m.dv[k] = dv[k];
    }
    m.Init();
    return m;
}

// Luminance scaling of a brightness change factor, then clipping.
int ScaleBrightness(int y, int factor) {
    // The gain is 1024 plus the factor as a percentage of 1024. Division truncates toward zero, so
    // adding or subtracting 50 by sign rounds to nearest: factor 1 gives 1074 / 100 = 10 and a
    // gain of 1034, factor -1 gives 1014.
    const int g = 1024 + (factor >= 0 ? (1024 * factor + 50) / 100 : (1024 * factor - 50) / 100);
    // With factor 17 the gain is 1198, so luminance 100 becomes (119800 + 520) >> 10 = 117. Factor
    // -112 makes the gain -123, which drives positive luminance below zero, hence the lower clip.
    const int v = (y * g + 520) >> 10;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Computes the expected picture sample by sample, reading the sprite only through the model.
// Brightness scales luminance after the warp; chrominance is never scaled. Factor 0 skips the
// scaling, which would return y unchanged anyway.
Picture ModelSpriteVop(const Picture& sprite, const WarpModel& m, int brightness) {
    Picture out;
    out.width = m.width;
    out.height = m.height;
    out.y.resize(m.width * m.height);
    out.u.resize((m.width / 2) * (m.height / 2));
    out.v.resize((m.width / 2) * (m.height / 2));
    for (int j = 0; j < m.height; ++j)
        for (int i = 0; i < m.width; ++i) {
            const int y = m.LumaSample(sprite, i, j);
            out.Set(0, i, j, brightness ? ScaleBrightness(y, brightness) : y);
        }
    for (int plane = 1; plane <= 2; ++plane)
        for (int j = 0; j < m.height / 2; ++j)
            for (int i = 0; i < m.width / 2; ++i) out.Set(plane, i, j, m.ChromaSample(sprite, plane, i, j));
    return out;
}

// Sizes that are not whole macroblocks: the sprite's edge is its own size.
constexpr Geometry kPartial{40, 24, 88, 56, -10, 6};

class StaticSpriteFrame : public ::testing::TestWithParam<Geometry> {};

TEST_P(StaticSpriteFrame, SpriteIVopFillsTheSpriteFrameAtTheSpriteSize) {
    const Geometry& g = GetParam();
    // No warping points are needed, since only the sprite I-VOP is decoded and no S-VOP follows.
    const VolParams vol = SpriteVol(0, 3, 0, g);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    // The picture handed out has the VOP's size even though the VOP just decoded was coded at the
    // sprite's size.
    EXPECT_EQ(dec.Last().width, g.width);
    EXPECT_EQ(dec.Last().height, g.height);
    const FrameBuffer& f = dec.State().frames.sprite;
    const Picture sprite = ReadFrame(f, g.spriteWidth, g.spriteHeight);
    EXPECT_EQ(FirstDifference(sprite, SpriteAsOrdinaryPicture(g)), "");
    // Its borders replicate the sprite's edge samples.
    const uint8_t* planes[3] = {f.yOrigin, f.uOrigin, f.vOrigin};
    const int strides[3] = {f.yStride, f.uStride, f.vStride};
    for (int plane = 0; plane < 3; ++plane) {
        // The check covers 16 luminance and 8 chrominance samples on each side. For the 88-wide
        // sprite it runs over x -16 to 103, so columns 88 to 95 must hold replicas of column 87
        // and not the rest of the decoded macroblock.
        const int b = plane ? 8 : 16;
        const int w = plane ? g.spriteWidth / 2 : g.spriteWidth;
        const int h = plane ? g.spriteHeight / 2 : g.spriteHeight;
        for (int y = -b; y < h + b; ++y)
            for (int x = -b; x < w + b; ++x)
                ASSERT_EQ(planes[plane][y * strides[plane] + x], sprite.At(plane, x, y))
                    << "plane " << plane << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, StaticSpriteFrame, ::testing::Values(kStandard, kPartial),
                         [](const ::testing::TestParamInfo<Geometry>& i) {
                             // Width 40 leaves a remainder of 8 and 48 leaves none, which gives
                             // the two instances distinct names.
                             return std::string(i.param.width % 16 ? "PartialMacroblocks" : "WholeMacroblocks");
                         });

// Warps reaching past the right and bottom edges of a sprite of partial
// macroblocks take its last visible column and row.
TEST(StaticSprite, PartialMacroblocksClampAtTheSpriteEdge) {
    struct Trajectory {
        int points;
        std::array<int, 4> du, dv;
    };
    // Trajectories are in half samples. The first moves VOP columns 0 to 39 by 55, to 55 to 94,
    // while this sprite ends at column -10 + 88 - 1 = 77, so the rightmost columns must repeat
    // column 77.
    const Trajectory cases[] = {{1, {110, 0, 0, 0}, {70, 0, 0, 0}},
                                {3, {90, 30, -8, 0}, {60, -10, 14, 0}},
                                {4, {80, 25, -6, 9}, {55, -7, 12, 11}}};
    for (const Trajectory& t : cases) {
        // The step of 3 runs just the two extremes, accuracy 0 and 3. Accuracy belongs to the VOL,
        // so each run starts a new decoder.
        for (int accuracy = 0; accuracy <= 3; accuracy += 3) {
            const VolParams vol = SpriteVol(t.points, accuracy, 0, kPartial);
            TestDecoder dec;
            ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
            // The model warps the sprite as this decoder holds it, so a mismatch below points to
            // the warp and not to the I-VOP's decoding.
            const Picture sprite = ReadFrame(dec.State().frames.sprite, kPartial.spriteWidth, kPartial.spriteHeight);
            ASSERT_EQ(dec.Decode(SpriteVop(vol, t.du, t.dv, 0, 1)), 1);
            EXPECT_EQ(FirstDifference(dec.Last(),
                                      ModelSpriteVop(sprite, SpriteModel(t.points, accuracy, t.du, t.dv, kPartial), 0)),
                      "")
                << t.points << " points, accuracy " << accuracy;
        }
    }
}

// A second sprite I-VOP replaces the sprite; S-VOPs then warp the new one.
TEST(StaticSprite, NewSpriteIVopReplacesTheSprite) {
    const VolParams vol = SpriteVol(1, 3, 0);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    std::mt19937 rng(99);
    VopParams iv;
    iv.quant = 7;
    iv.timeIncrement = 1;
    // Seed and quantiser both differ from those of FirstUnit, so a sprite left over from the first
    // I-VOP would not pass the comparison below.
    const auto content = RandomIntraContent((kSpriteWidth / 16) * (kSpriteHeight / 16), 12, 3, rng);
    // This unit carries no headers; the VOL decoded with the first unit still applies.
    ASSERT_EQ(dec.Decode(WriteIntraVopOf(vol, iv, content, TcoefCode::kVlcEscape)), 1);
    const Picture sprite = ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight);
    // An ordinary VOL of the sprite's size decodes the same content independently, which gives the
    // reference for the replaced sprite.
    VolParams plain;
    plain.width = kSpriteWidth;
    plain.height = kSpriteHeight;
    BitWriter head;
    WriteStreamHeaders(head);
    WriteVol(head, plain);
    std::vector<uint8_t> unit = head.Bytes();
    const auto intra = WriteIntraVopOf(plain, iv, content, TcoefCode::kVlcEscape);
    unit.insert(unit.end(), intra.begin(), intra.end());
    TestDecoder other;
    ASSERT_EQ(other.Decode(unit), 1);
    EXPECT_EQ(FirstDifference(sprite, other.Last()), "");
    const std::array<int, 4> du{-9, 0, 0, 0}, dv{5, 0, 0, 0};
    // The time increment goes on from the 1 of the second I-VOP. Its model uses the new sprite, so
    // an S-VOP that still warped the old one would differ.
    ASSERT_EQ(dec.Decode(SpriteVop(vol, du, dv, 0, 2)), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), ModelSpriteVop(sprite, SpriteModel(1, 3, du, dv), 0)), "");
}

class StaticSprite : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(StaticSprite, MatchesWarpModel) {
    const SpriteCase& tc = GetParam();
    const VolParams vol = SpriteVol(tc.points, tc.accuracy, 0);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    // The snapshot has to be taken before the S-VOP: it is the model's input and also the
    // reference for the check that warping does not write to the sprite.
    const Picture sprite = ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight);
    ASSERT_EQ(dec.Decode(SpriteVop(vol, tc.du, tc.dv, 0, 1)), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), ModelSpriteVop(sprite, SpriteModel(tc.points, tc.accuracy, tc.du, tc.dv), 0)),
              "");
    // The S-VOP reads the sprite and leaves it as it was.
    EXPECT_EQ(FirstDifference(ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight), sprite), "");
}

// Combines 0 to 4 points with accuracies 0 to 3, 20 cases on one shared trajectory, then adds
// trajectories that reach rounding, clamping and perspective edge cases.
std::vector<SpriteCase> SpriteCases() {
    std::vector<SpriteCase> cases;
    const std::array<int, 4> du{6, -10, 7, 5}, dv{20, 8, -12, 9};
    for (int points = 0; points <= 4; ++points)
        for (int accuracy = 0; accuracy <= 3; ++accuracy)
            cases.push_back({"Points" + std::to_string(points) + "Accuracy" + std::to_string(accuracy), points,
                             accuracy, du, dv});
    // Positions far outside the sprite take its nearest edge samples.
    // Warped positions left of the sprite's origin (still inside the sprite,
    // whose left coordinate is negative) that lie half-way between two
    // 1/s positions: "///" rounds the negative halves toward zero.
    cases.push_back({"NegativeHalfway2Points", 2, 2, {-30, 9, 0, 0}, {12, -5, 0, 0}});
    cases.push_back({"NegativeHalfway3Points", 3, 3, {-30, 9, 4, 0}, {12, -5, 6, 0}});
    // Zero third and fourth pairs keep the four corners a parallelogram, so this four-point warp
    // has no perspective part and must still round negative halves correctly.
    cases.push_back({"NegativeHalfwayParallelogram", 4, 3, {-30, 9, 0, 0}, {12, -5, 0, 0}});
    // 300 and -200 half samples move the VOP 150 right and 100 up, beyond the sprite's last column
    // 79 and first row 8. All of its luminance therefore comes from the sprite's top right corner.
    cases.push_back({"FarOutside", 1, 2, {300, 0, 0, 0}, {-200, 0, 0, 0}});
    // The fourth pair is not zero, so the corners no longer form a parallelogram and the scale
    // changes across the picture.
    cases.push_back({"ZoomOutPerspective", 4, 3, {-8, 60, 30, -40}, {-6, 12, 50, 30}});
    // The left corner goes to x = 20 / 2 = 10 and the right one to 48 + (20 - 190) / 2 = -37. The
    // right end lands left of the left end, which mirrors the picture.
    cases.push_back({"MirroredAffine", 3, 1, {20, -190, 0, 0}, {10, 0, 0, 0}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Trajectories, StaticSprite, ::testing::ValuesIn(SpriteCases()),
                         [](const ::testing::TestParamInfo<SpriteCase>& i) { return i.param.name; });

TEST(StaticSprite, EverySVopWarpsTheSameSprite) {
    const VolParams vol = SpriteVol(2, 2, 0);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    // Read once, before the loop. Were an S-VOP to warp the previous output or alter the sprite,
    // the later iterations would no longer match the model.
    const Picture sprite = ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight);
    const std::array<std::array<int, 4>, 3> du{{{4, 2, 0, 0}, {24, 9, 0, 0}, {0, 0, 0, 0}}};
    const std::array<std::array<int, 4>, 3> dv{{{-2, 6, 0, 0}, {12, -5, 0, 0}, {0, 0, 0, 0}}};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(dec.Decode(SpriteVop(vol, du[k], dv[k], 0, k + 1)), 1);
        EXPECT_EQ(FirstDifference(dec.Last(), ModelSpriteVop(sprite, SpriteModel(2, 2, du[k], dv[k]), 0)), "")
            << "S-VOP " << k;
    }
}

// A static-sprite VOL has no reference frames: a P-VOP decodes nothing, and
// neither it nor an uncoded I-VOP changes the picture shown or the sprite.
TEST(StaticSprite, PVopAndUncodedIVopChangeNothing) {
    const VolParams vol = SpriteVol(1, 3, 0);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    ASSERT_EQ(dec.Decode(SpriteVop(vol, {7, 0, 0, 0}, {-3, 0, 0, 0}, 0, 1)), 1);
    const Picture shown = dec.Last();
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 2;
    BitWriter w;
    WriteVopHeader(w, vol, pv);
    // Six intra macroblocks with DC only and no coefficients. They are coded rather than skipped,
    // so decoding them would replace the textured picture by flat blocks and fail the comparison
    // with shown.
    for (int i = 0; i < (kWidth / 16) * (kHeight / 16); ++i) {
        w.PutBit(0);
        WriteInterMcbpc(w, 3, 0);
        w.PutBit(0);
        WriteCbpy(w, 0);
        for (int b = 0; b < 6; ++b) WriteIntraDc(w, 40, b >= 4);
    }
    FinishVop(w);
    // Decode still returns 1 for the P-VOP, though the picture stays the same.
    ASSERT_EQ(dec.Decode(w.Bytes()), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), shown), "");
    const Picture sprite = ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight);
    VopParams uncoded;
    uncoded.timeIncrement = 3;
    // With coded at 0 the VOP ends after its header, so FinishVop follows directly without
    // macroblocks.
    uncoded.coded = 0;
    BitWriter u;
    WriteVopHeader(u, vol, uncoded);
    FinishVop(u);
    ASSERT_EQ(dec.Decode(u.Bytes()), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), shown), "");
    EXPECT_EQ(FirstDifference(ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight), sprite), "");
}

struct BrightnessCase {
    std::string name;
    int factor;
    int points;
};

void PrintTo(const BrightnessCase& c, std::ostream* os) { *os << c.name; }

class Brightness : public ::testing::TestWithParam<BrightnessCase> {};

TEST_P(Brightness, ScalesTheWarpedLuminance) {
    const BrightnessCase& tc = GetParam();
    const std::array<int, 4> du{6, -10, 7, 5}, dv{20, 8, -12, 9};
    // The last argument turns brightness change on for the VOL; the factor under test goes into
    // the S-VOP header below. Geometry and trajectory match the grid of SpriteCases, so only the
    // scaling is new.
    const VolParams vol = SpriteVol(tc.points, 1, 1);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(FirstUnit(vol)), 1);
    const Picture sprite = ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight);
    ASSERT_EQ(dec.Decode(SpriteVop(vol, du, dv, tc.factor, 1)), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), ModelSpriteVop(sprite, SpriteModel(tc.points, 1, du, dv), tc.factor)), "");
    EXPECT_EQ(FirstDifference(ReadFrame(dec.State().frames.sprite, kSpriteWidth, kSpriteHeight), sprite), "");
}

// The factors span both clips and the small roundings: -112 turns all luminance to 0, 1648 gives a
// gain of 17900 that saturates every value from 15 up, and 1 and -1 move the gain by just 10.
// Points vary as well, so scaling is tried on several kinds of warp.
INSTANTIATE_TEST_SUITE_P(Factors, Brightness,
                         ::testing::Values(BrightnessCase{"Minus112", -112, 2}, BrightnessCase{"Minus49", -49, 0},
                                           BrightnessCase{"Minus1", -1, 3}, BrightnessCase{"Plus1", 1, 1},
                                           BrightnessCase{"Plus17", 17, 4}, BrightnessCase{"Plus100", 100, 2},
                                           BrightnessCase{"Plus624", 624, 0}, BrightnessCase{"Plus1648", 1648, 4}),
                         [](const ::testing::TestParamInfo<BrightnessCase>& i) { return i.param.name; });

}  // namespace
}  // namespace test
}  // namespace m4v
