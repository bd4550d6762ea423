// Edge fill of references. Streams whose user data names an old encoder
// version: on pictures whose size is not a multiple of 16 the column at
// x = w and the row at y = h become zero before the borders are replicated,
// so vectors reading past the right or bottom edge see zeros. Every other
// stream replicates the edge of the macroblock-aligned decoded picture (the
// class's default), or the VOP's own edge when the host asks for it. Checked
// in the frame store after each anchor and in the predicted pictures, against
// a model of the three rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

struct UserDataCase {
    const char* name;
    const char* text;       // null: no user data
    const char* following;  // null, or a second user data right after the first
    int encoder;            // expected userDataEncoder
    int old;           // expected oldEncoderVersion
};

struct SizeCase {
    int width;
    int height;
};

struct PaddingCase {
    const char* name;
    int mode;  // -1: SetPaddingMode not called
    bool aligned;
};

void PrintTo(const UserDataCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

int StoreSample(const FrameBuffer& f, int plane, int x, int y) {
    const uint8_t* origin = plane == 0 ? f.yOrigin : (plane == 1 ? f.uOrigin : f.vOrigin);
    const int stride = plane == 0 ? f.yStride : (plane == 1 ? f.uStride : f.vStride);
    return origin[static_cast<ptrdiff_t>(y) * stride + x];
}

// The reference the decoder should predict from: the picture, with the old
// encoder's zero column and row when they apply (their shared corner keeps
// the decoded sample, read from the frame store), read with clamping as the
// border replication gives.
Frame ExpectedReference(const Picture& pic, bool old, const FrameBuffer& store) {
    Frame f;
    const bool growW = old && pic.width % 16 != 0;
    const bool growH = old && pic.height % 16 != 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? pic.width / 2 : pic.width;
        const int h = plane ? pic.height / 2 : pic.height;
        Plane p(w + growW, h + growH);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.Set(x, y, pic.At(plane, x, y));
        if (growW && growH) p.Set(w, h, StoreSample(store, plane, w, h));
        f.planes[plane] = p;
    }
    return f;
}

// The macroblock-aligned decoded picture held in the frame store.
Frame AlignedPicture(const FrameBuffer& store, int width, int height) {
    Frame f(width, height);
    for (int plane = 0; plane < 3; ++plane) {
        Plane& p = f.planes[plane];
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.Set(x, y, StoreSample(store, plane, x, y));
    }
    return f;
}

Frame Cropped(const Frame& f, int width, int height) {
    Frame out(width, height);
    for (int plane = 0; plane < 3; ++plane) {
        Plane& p = out.planes[plane];
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.Set(x, y, f.At(plane, x, y));
    }
    return out;
}

std::string Difference(const Frame& got, const Frame& want) {
    for (int plane = 0; plane < 3; ++plane) {
        const Plane& p = want.planes[plane];
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (got.At(plane, x, y) != p.At(x, y))
                    return "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                           "): decoded " + std::to_string(got.At(plane, x, y)) + ", model " + std::to_string(p.At(x, y));
    }
    return "";
}

// Every sample of the bordered reference that a vector can reach.
std::string FrameStoreDifference(const FrameBuffer& store, const Frame& want) {
    for (int plane = 0; plane < 3; ++plane) {
        const Plane& p = want.planes[plane];
        const int b = plane ? 8 : 16;
        for (int y = -b; y < p.height + b; ++y)
            for (int x = -b; x < p.width + b; ++x)
                if (StoreSample(store, plane, x, y) != p.At(x, y))
                    return "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                           "): stored " + std::to_string(StoreSample(store, plane, x, y)) + ", model " +
                           std::to_string(p.At(x, y));
    }
    return "";
}

// Vectors that reach past the right and bottom edges from the last column and
// row, half-sample and four-vector ones among them.
PLayout EdgeReadingLayout(int mbWidth, int mbHeight, int variant) {
    PLayout l;
    l.mbWidth = mbWidth;
    l.mbHeight = mbHeight;
    for (int i = 0; i < mbWidth * mbHeight; ++i) {
        switch ((i + variant) % 4) {
            case 0: l.mbs.push_back(One(13, 11)); break;
            case 1: l.mbs.push_back(One(31, -9)); break;
            case 2: l.mbs.push_back(Four({9, 27}, {-5, 3}, {17, 30}, {2, -7})); break;
            default: l.mbs.push_back(One(-3, 31)); break;
        }
    }
    return l;
}

class OldEncoder : public ::testing::TestWithParam<std::tuple<UserDataCase, SizeCase, PaddingCase>> {};

TEST_P(OldEncoder, FillsTheEdgeOfPredictedPictures) {
    const UserDataCase& ud = std::get<0>(GetParam());
    const SizeCase& size = std::get<1>(GetParam());
    const PaddingCase& padding = std::get<2>(GetParam());
    VolParams vol;
    vol.width = size.width;
    vol.height = size.height;
    const int mbWidth = (size.width + 15) / 16, mbHeight = (size.height + 15) / 16;

    TestDecoder dec(0);
    if (padding.mode >= 0) dec.Object().SetPaddingMode(static_cast<unsigned char>(padding.mode));
    std::vector<uint8_t> headers = WriteHeaders(vol, ud.text);
    if (ud.following) {
        BitWriter w;
        WriteUserData(w, ud.following);
        const std::vector<uint8_t> more = w.Bytes();
        headers.insert(headers.end(), more.begin(), more.end());
    }
    ASSERT_EQ(dec.Decode(headers), 0);
    EXPECT_EQ(dec.State().vol.encoder.userDataEncoder, ud.encoder);
    EXPECT_EQ(dec.State().vol.encoder.oldEncoderVersion, ud.old);
    const bool old = ud.encoder == 2 && ud.old == 1;
    // The old encoders' edge fill takes precedence over the padding mode.
    const bool aligned = padding.aligned && !(old && (size.width % 16 || size.height % 16));
    const int refWidth = aligned ? 16 * mbWidth : size.width;
    const int refHeight = aligned ? 16 * mbHeight : size.height;
    auto reference = [&]() {
        return aligned ? AlignedPicture(dec.State().frames.current, refWidth, refHeight)
                       : ExpectedReference(dec.Last(), old, dec.State().frames.current);
    };

    std::mt19937 rng(99);
    VopParams iv;
    iv.quant = 4;
    ASSERT_EQ(dec.Decode(WriteIntraVop(vol, iv, RandomIntraPlan(mbWidth * mbHeight, rng))), 1);
    ASSERT_EQ(dec.Last().width, size.width);
    ASSERT_EQ(dec.Last().height, size.height);
    Frame ref = reference();
    EXPECT_EQ(FirstDifference(dec.Last(), Cropped(ref, size.width, size.height)), "") << "I-VOP";
    EXPECT_EQ(FrameStoreDifference(dec.State().frames.current, ref), "") << "I-VOP";

    for (int k = 1; k <= 2; ++k) {
        VopParams pv;
        pv.codingType = 1;
        pv.timeIncrement = k;
        pv.roundingType = k - 1;
        pv.quant = 4;
        const PLayout l = EdgeReadingLayout(mbWidth, mbHeight, k);
        size_t endBits = 0;
        ASSERT_EQ(dec.Decode(WritePVop(vol, pv, l, &endBits)), 1);
        EXPECT_EQ(dec.ConsumedBits(), endBits) << "P-VOP " << k;
        ModelTools tools{refWidth, refHeight, false, false, pv.roundingType};
        const Frame model = ModelPVop(ref, l, tools);
        EXPECT_EQ(FirstDifference(dec.Last(), Cropped(model, size.width, size.height)), "") << "P-VOP " << k;
        ref = reference();
        // Past the VOP's edge too: the next P-VOP predicts from those samples.
        EXPECT_EQ(Difference(ref, model), "") << "P-VOP " << k;
        EXPECT_EQ(FrameStoreDifference(dec.State().frames.current, ref), "") << "P-VOP " << k;
    }
}

// The build number of version 503 is made of the digits from the ninth byte
// of the text up to the first zero byte (the next start code).
const UserDataCase kUserData[] = {
    {"DivX501b481", "DivX501b481", nullptr, 2, 1},
    {"DivX503b999", "DivX503b999", nullptr, 2, 1},
    {"DivX503b1000", "DivX503b1000", nullptr, 2, 0},
    {"DivX503BuildDigitsAmongLetters", "DivX503b1x000", nullptr, 2, 0},
    {"DivX503EighthByteNotRead", "DivX5039999", nullptr, 2, 1},
    {"DivX503BuildEndsAtStartCode", "DivX503b999", "2024", 2, 1},
    {"DivX600", "DivX600", nullptr, 2, 0},
    {"DivX412", "DivX412", nullptr, 2, 1},
    {"OtherEncoder", "XviD0046", nullptr, 0, 0},
    {"NoUserData", nullptr, nullptr, 0, 0},
};

const SizeCase kSizes[] = {{100, 50}, {72, 40}, {72, 48}, {64, 40}};

const PaddingCase kPadding[] = {
    {"DefaultPadding", -1, true},
    {"AlignedPadding", M4VDEC_PADDING_ALIGNED, true},
    {"VopPadding", M4VDEC_PADDING_VOP, false},
};

INSTANTIATE_TEST_SUITE_P(
    Streams, OldEncoder,
    ::testing::Combine(::testing::ValuesIn(kUserData), ::testing::ValuesIn(kSizes), ::testing::ValuesIn(kPadding)),
    [](const ::testing::TestParamInfo<std::tuple<UserDataCase, SizeCase, PaddingCase>>& i) {
        const SizeCase& s = std::get<1>(i.param);
        return std::string(std::get<0>(i.param).name) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height) +
               "_" + std::get<2>(i.param).name;
    });

}  // namespace
}  // namespace test
}  // namespace m4v
