// The C interface: settings and errors, and written streams whose pictures in
// display order must be the class's pictures ordered by a host of its own —
// around uncoded VOPs, consecutive P-VOPs of the intra reference mode and
// B-VOPs, where an anchor held for display must survive the next anchor's
// decoding.
#include "m4vdec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "end2end/EndToEnd.h"
#include "end2end/IntraVopWriter.h"
#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

// Six macroblocks, 48x32 samples. Each hand-written macroblock list below, P or B, has exactly 3 *
// 2 = 6 entries, so a change to either count means rewriting those lists too.
constexpr int kMbWidth = 3;
constexpr int kMbHeight = 2;
constexpr int kWidth = 16 * kMbWidth;
constexpr int kHeight = 16 * kMbHeight;

// A picture as a host keeps it: its samples copied out of the decoder.
struct Shown {
    char type = 0;
    int64_t time = 0;
    int concealed = 0;
    std::vector<uint8_t> samples;  // Y, Cb, Cr rows

    // Equality takes in the type, time and damage count as well as every sample, so comparing two
    // vectors of Shown checks the order, the labels and the pixels at once.
    bool operator==(const Shown& o) const {
        return type == o.type && time == o.time && concealed == o.concealed && samples == o.samples;
    }
};

// GoogleTest finds this by argument-dependent lookup. It prints the number of samples rather than
// the samples, which keeps a failed comparison readable.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.type << "@" << s.time << " concealed " << s.concealed << " (" << s.samples.size() << " bytes)";
}

// Rows are copied one at a time because the stride may exceed the width. The result is tightly
// packed, Y then Cb then Cr, which is the layout the other overload builds from whole planes; the
// two can only compare equal that way.
Shown Copy(const M4vdecPicture& p) {
    Shown s;
    s.type = p.type;
    s.time = p.time;
    s.concealed = p.concealed_macroblocks;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up, so an odd width keeps its last half-covered column: 48 gives 24,
        // 101 would give 51.
        const int w = plane ? (p.width + 1) / 2 : p.width;
        const int h = plane ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = p.data[plane] + y * p.stride[plane];
            s.samples.insert(s.samples.end(), row, row + w);
        }
    }
    return s;
}

// Picture supplies only the planes here, so the caller passes the type, time and damage count it
// has read from the decoder.
Shown Copy(const Picture& p, char type, int64_t time, int concealed) {
    Shown s;
    s.type = type;
    s.time = time;
    s.concealed = concealed;
    s.samples = p.y;
    s.samples.insert(s.samples.end(), p.u.begin(), p.u.end());
    s.samples.insert(s.samples.end(), p.v.begin(), p.v.end());
    return s;
}

// Starting from the library's defaults gives the fields not set here, such as the padding, the
// IDCT choice and the reserved words, values that m4vdec_open accepts.
M4vdecSettings Settings(int order, int reference = M4VDEC_REFERENCE_STANDARD, unsigned filters = 0) {
    M4vdecSettings s;
    m4vdec_default_settings(&s);
    s.output_order = order;
    s.reference_mode = reference;
    s.filters = filters;
    return s;
}

// Every picture the C interface gives for the units, the flush included.
std::vector<Shown> DecodeWithC(const std::vector<std::vector<uint8_t>>& units, const M4vdecSettings& settings) {
    std::vector<Shown> shown;
    M4vdecContext* ctx = nullptr;
    EXPECT_EQ(m4vdec_open(&ctx, &settings), 0);
    // EXPECT_EQ does not stop the function, so a failed open returns here with no pictures instead
    // of going on with a null context.
    if (!ctx) return shown;
    M4vdecPicture pic;
    for (const std::vector<uint8_t>& unit : units) {
        // The status is 1 when a picture came out, 0 when none did (headers, or an anchor now
        // held) and negative on an error. Even a unit cut short by a test is expected to decode
        // without an error.
        const int status = m4vdec_decode(ctx, unit.data(), unit.size(), &pic);
        EXPECT_GE(status, 0) << m4vdec_strerror(status);
        if (status == 1) shown.push_back(Copy(pic));
    }
    while (m4vdec_flush(ctx, &pic) == 1) shown.push_back(Copy(pic));
    // Flushing a drained context must go on answering 0, not turn into an error.
    EXPECT_EQ(m4vdec_flush(ctx, &pic), 0);
    m4vdec_close(&ctx);
    EXPECT_EQ(ctx, nullptr);
    return shown;
}

// The class's pictures, ordered as a host does it: a B-VOP at once, an
// anchor when the next anchor arrives, an uncoded VOP never.
std::vector<Shown> DecodeWithClass(const std::vector<std::vector<uint8_t>>& units, int reference, bool display,
                                   unsigned char filters = 0) {
    // The reference mode is fixed when the decoder is built, while the filters go in with every
    // Decode call. The C interface takes both once, in its settings.
    TestDecoder dec(static_cast<unsigned char>(reference));
    std::vector<Shown> shown;
    Shown held;
    bool holding = false;
    for (const std::vector<uint8_t>& unit : units) {
        // The unit of headers decodes to 0 and ends here. An uncoded VOP can still return 1, which
        // is why vop_coded is tested separately below.
        if (dec.Decode(unit, filters) != 1) continue;
        const DecoderState& s = dec.State();
        if (!s.vop.vop_coded) continue;
        // The coding type indexes the string: 0 is I, 1 is P, 2 is B and 3 is S. The mask keeps
        // the index inside those four letters.
        const Shown picture = Copy(dec.Last(), "IPBS"[s.vop.vop_coding_type & 3], s.frames.current.time,
                                   dec.Object().GetConcealedMacroblocks());
        // In decoding order nothing is held back. In display order a B-VOP leaves the held anchor
        // where it is: for I0 P3 B1 P6, P3 releases I0 and is held, B1 goes out at once, P6
        // releases P3, and the end of the stream releases P6.
        if (!display || s.vop.vop_coding_type == kVopB) {
            shown.push_back(picture);
            continue;
        }
        if (holding) shown.push_back(held);
        held = picture;
        holding = true;
    }
    // No later anchor arrives to release the last one, so it goes out here, as the flush does on
    // the C side.
    if (holding) shown.push_back(held);
    return shown;
}

PLayout Layout(std::vector<MbPlan> mbs) {
    PLayout l;
    l.mbWidth = kMbWidth;
    l.mbHeight = kMbHeight;
    l.mbs = std::move(mbs);
    return l;
}

// The three layouts differ in their vectors and in where the intra and skipped macroblocks lie, so
// that consecutive P-VOPs do not repeat the same prediction.
const PLayout kP1 = Layout({One(5, -3), Four({2, 7}, {-6, 1}, {4, -4}, {-1, 3}), Intra(), Skip(), One(-7, 4), One(2, 9)});
const PLayout kP2 = Layout({One(-4, 6), Skip(), One(8, 1), Intra(), Four({-3, -3}, {5, 2}, {0, -7}, {6, 6}), One(-2, -5)});
const PLayout kP3 = Layout({Intra(), One(3, 3), Skip(), One(-6, -6), One(7, -2), Four({1, -5}, {-4, 4}, {3, 8}, {-8, 0})});

// One VOP of a written stream: 'I', 'P', 'B', or 'N', 'n', 'u' (an uncoded
// P-, B- or I-VOP), at a time in ticks of a 30 Hz clock.
struct Step {
    char kind;
    int time;
};

// The first unit holds the headers alone, so step k is unit k + 1. Tests that index the units rely
// on this.
std::vector<std::vector<uint8_t>> WriteStream(const std::vector<Step>& steps) {
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.timeResolution = 30;
    std::vector<std::vector<uint8_t>> units{WriteHeaders(vol)};
    // A fixed seed makes the random intra content repeat from run to run.
    std::mt19937 rng(11);
    const PLayout* layouts[] = {&kP1, &kP2, &kP3};
    // Counts coded P-VOPs only, so an uncoded one does not advance the cycle through the three
    // layouts.
    int predicted = 0;
    BLayout b;
    b.mbWidth = kMbWidth;
    b.mbHeight = kMbHeight;
    b.mbs = {BPlan{kBDirect}, BPlan{kBForward, {9, 9}}, BPlan{kBDirect}, BPlan{kBForward, {3, -5}},
             BPlan{kBBackward, {}, {-4, 2}}, BPlan{kBInterpolated, {5, 1}, {-3, 7}}};
    // The P layout written last, whose skipped macroblocks the next B-VOP must know. An I-VOP does
    // not update it, so a B-VOP has to follow a P-VOP, as in all the streams here.
    const PLayout* lastAnchor = &kP1;
    for (const Step& step : steps) {
        VopParams vop;
        // With moduloTimeBase fixed at 0, every VOP lies in the first second. Step times must
        // therefore stay below 30, since 31 would be written as 1; the largest used is 9.
        vop.timeIncrement = step.time % 30;
        vop.moduloTimeBase = 0;
        vop.quant = 4;
        switch (step.kind) {
            case 'I':
                units.push_back(WriteIntraVop(vol, vop, RandomIntraPlan(kMbWidth * kMbHeight, rng)));
                break;
            case 'P':
                vop.codingType = 1;
                lastAnchor = layouts[predicted++ % 3];
                units.push_back(WritePVop(vol, vop, *lastAnchor));
                break;
            case 'B': {
                vop.codingType = 2;
                std::vector<bool> skipped;
                // MPEG-4 sends no data for a B-VOP macroblock whose co-located macroblock in the
                // following anchor was skipped. The writer needs these flags to leave out the same
                // macroblocks the decoder will not read.
                for (const MbPlan& p : lastAnchor->mbs) skipped.push_back(p.kind == kSkipped);
                units.push_back(WriteBVop(vol, vop, b, skipped));
                break;
            }
            default: {
                // An uncoded VOP is just a header with vop_coded at 0, closed without macroblock
                // data. Any letter other than N and n, such as u, becomes an uncoded I-VOP.
                vop.codingType = step.kind == 'N' ? 1 : (step.kind == 'n' ? 2 : 0);
                vop.coded = 0;
                BitWriter w;
                WriteVopHeader(w, vol, vop);
                FinishVop(w);
                units.push_back(w.Bytes());
                break;
            }
        }
    }
    return units;
}

struct OrderCase {
    std::string name;
    std::vector<Step> steps;
    // Given both to the C settings and to the class's constructor, so the two decoders run in the
    // same mode.
    int reference;
    std::string displayTypes;  // the types of the pictures shown, in display order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DisplayOrder : public ::testing::TestWithParam<OrderCase> {};

// The literal type string keeps the test from passing when both orderings go wrong in the same
// way. For BVops, the decoding order I0 P3 B1 B2 P6 B4 B5 P9 must come out as times 0 1 2 3 4 5 6
// 9, that is IBBPBBPP.
TEST_P(DisplayOrder, PicturesAreTheClassPicturesReordered) {
    const OrderCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> units = WriteStream(c.steps);
    const std::vector<Shown> display = DecodeWithC(units, Settings(M4VDEC_ORDER_DISPLAY, c.reference));
    const std::vector<Shown> expected = DecodeWithClass(units, c.reference, true);
    std::string types;
    for (const Shown& s : display) types += s.type;
    EXPECT_EQ(types, c.displayTypes);
    ASSERT_EQ(display.size(), expected.size());
    for (size_t i = 0; i < display.size(); ++i) EXPECT_EQ(display[i], expected[i]) << "picture " << i;
    // Strictly rising times catch a picture shown twice as well as one shown out of order.
    for (size_t i = 1; i < display.size(); ++i) EXPECT_LT(display[i - 1].time, display[i].time) << "picture " << i;

    // Decoding order gives the class's pictures one for one.
    EXPECT_EQ(DecodeWithC(units, Settings(M4VDEC_ORDER_DECODE, c.reference)),
              DecodeWithClass(units, c.reference, false));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DisplayOrder,
    ::testing::Values(
        // After the uncoded VOP the held P-VOP's frame comes round as the
        // frame the next P-VOP decodes into.
        OrderCase{"UncodedPVopBetweenAnchors", {{'I', 0}, {'P', 1}, {'N', 2}, {'P', 3}, {'P', 4}}, 0, "IPPP"},
        // Consecutive P-VOPs of the intra mode all decode into one frame.
        OrderCase{"IntraReferenceMode", {{'I', 0}, {'P', 1}, {'P', 2}, {'P', 3}}, 1, "IPPP"},
        OrderCase{"BVops", {{'I', 0}, {'P', 3}, {'B', 1}, {'B', 2}, {'P', 6}, {'B', 4}, {'B', 5}, {'P', 9}}, 0,
                  "IBBPBBPP"},
        OrderCase{"UncodedBVopAndPVop",
                  {{'I', 0}, {'P', 3}, {'B', 1}, {'n', 2}, {'P', 6}, {'N', 7}, {'P', 8}, {'B', 7}}, 0, "IBPPBP"},
        // An uncoded VOP at the held anchor's time changes nothing, not even
        // the type and time the anchor comes out with.
        OrderCase{"RepeatedUncodedVop", {{'I', 0}, {'P', 1}, {'u', 1}, {'P', 2}}, 0, "IPP"},
        OrderCase{"BVopsInTheIntraMode", {{'I', 0}, {'P', 3}, {'B', 1}, {'B', 2}, {'P', 4}, {'P', 5}}, 1, "IBBPPP"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A P-VOP cut short, then an intact one: the damage count of each picture
// comes out with that picture (in display order one call after it decoded),
// as the class reports it right after decoding it.
TEST(CInterfaceDamage, ConcealedMacroblocksTravelWithTheirPicture) {
    std::vector<std::vector<uint8_t>> units = WriteStream({{'I', 0}, {'P', 1}, {'P', 2}, {'P', 3}});
    // Unit 2 is the first P-VOP, after the headers and the I-VOP. Only a third of its bytes
    // remain, while the two P-VOPs after it stay whole.
    units[2].resize(units[2].size() / 3);
    const std::vector<Shown> display = DecodeWithC(units, Settings(M4VDEC_ORDER_DISPLAY));
    // The damaged picture must still be shown, so all four come out.
    ASSERT_EQ(display.size(), 4u);
    EXPECT_EQ(display, DecodeWithClass(units, 0, true));
}

// A static-sprite VOL: the I-VOP is the sprite and gives no picture; every
// S-VOP warps the sprite into the one current frame, so the held S-VOP must
// move aside for the next; an uncoded S-VOP gives nothing.
TEST(CInterfaceSprites, StaticSpriteVopsInDisplayOrder) {
    VolParams vol;
    vol.width = 48;
    vol.height = 32;
    vol.spriteEnable = 1;
    // The sprite is larger than the 48x32 picture: 96x64 is 6 * 4 macroblocks, the count given to
    // RandomIntraContent below.
    vol.spriteWidth = 96;
    vol.spriteHeight = 64;
    vol.spriteLeft = -16;
    vol.spriteTop = 8;
    vol.warpingPoints = 2;
    vol.warpingAccuracy = 2;
    BitWriter headers;
    WriteStreamHeaders(headers);
    WriteVol(headers, vol);
    std::vector<std::vector<uint8_t>> units{headers.Bytes()};
    std::mt19937 rng(3);
    VopParams iv;
    iv.quant = 5;
    units.push_back(WriteIntraVopOf(vol, iv, RandomIntraContent(6 * 4, 12, 3, rng), TcoefCode::kVlcEscape));
    // One row for each coded S-VOP and one column for each of the two warping points.
    const int du[3][2] = {{4, 2}, {24, 9}, {-8, 3}};
    const int dv[3][2] = {{-2, 6}, {12, -5}, {5, 5}};
    for (int k = 0; k < 4; ++k) {
        VopParams sv;
        sv.codingType = 3;
        sv.timeIncrement = k + 1;
        // The fourth S-VOP is uncoded. The k < 3 in the loop below also keeps it from reading past
        // the three rows of du and dv.
        sv.coded = k < 3;
        for (int p = 0; p < 2 && k < 3; ++p) {
            sv.du[p] = du[k][p];
            sv.dv[p] = dv[k][p];
        }
        BitWriter w;
        WriteVopHeader(w, vol, sv);
        FinishVop(w);
        units.push_back(w.Bytes());
    }

    std::vector<Shown> expected;
    TestDecoder dec(0);
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(dec.Decode(units[i]), i > 0 ? 1 : 0) << i;
        // Decode answers 1 for the sprite I-VOP and the uncoded S-VOP too, so both are filtered
        // out here. Unit 2 is the first S-VOP, written with time increment 1, hence time i - 1.
        if (i >= 2 && dec.State().vop.vop_coded) expected.push_back(Copy(dec.Last(), 'S', static_cast<int64_t>(i - 1), 0));
    }
    ASSERT_EQ(expected.size(), 3u);
    // If the first two warps gave equal samples, a held picture overwritten by the next one would
    // go unnoticed.
    EXPECT_FALSE(expected[0].samples == expected[1].samples);
    // Without B-VOPs the display order is the decoding order, so one list serves both.
    EXPECT_EQ(DecodeWithC(units, Settings(M4VDEC_ORDER_DISPLAY)), expected);
    EXPECT_EQ(DecodeWithC(units, Settings(M4VDEC_ORDER_DECODE)), expected);
}

TEST(CInterfaceFilters, DeblockingAndBlendingGiveTheClassPictures) {
    const std::vector<std::vector<uint8_t>> units =
        WriteStream({{'I', 0}, {'P', 3}, {'B', 1}, {'P', 6}, {'N', 7}, {'P', 8}});
    // The same bits go to the C settings and, narrowed to a byte, to the class, so this also
    // checks that the two agree on what each bit means.
    const unsigned filters = M4VDEC_FILTER_DEBLOCK | M4VDEC_FILTER_DEINTERLACE;
    EXPECT_EQ(DecodeWithC(units, Settings(M4VDEC_ORDER_DISPLAY, 0, filters)),
              DecodeWithClass(units, 0, true, static_cast<unsigned char>(filters)));
}

// A file that cannot be opened gives an empty vector, not a failure at this point.
std::vector<uint8_t> ReadData(const char* name) {
    std::ifstream in(std::string(M4VDEC_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CInterface, DefaultSettings) {
    M4vdecSettings s;
    // Filling the struct with a non-zero pattern first makes any field the defaults forget to
    // write show up below.
    std::memset(&s, 0x5A, sizeof s);
    m4vdec_default_settings(&s);
    EXPECT_EQ(s.reference_mode, M4VDEC_REFERENCE_STANDARD);
    EXPECT_EQ(s.filters, 0u);
    EXPECT_EQ(s.output_order, M4VDEC_ORDER_DISPLAY);
    EXPECT_EQ(s.padding, M4VDEC_PADDING_ALIGNED);
    EXPECT_EQ(s.idct, M4VDEC_IDCT_AUTO);
    EXPECT_EQ(s.max_pixels, 0u);
    for (uint32_t r : s.reserved) EXPECT_EQ(r, 0u);
    // A null pointer must be accepted without a crash; there is no result to check.
    m4vdec_default_settings(nullptr);
}

TEST(CInterface, VersionIsTheProjectVersion) {
    const unsigned v = m4vdec_version();
    // The version is packed as major, minor and patch, with 8 bits each for the last two: 0x010203
    // reads as 1.2.3.
    EXPECT_EQ(std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF),
              M4VDEC_PROJECT_VERSION);
}

TEST(CInterface, RefusedSettingsLeaveNoContext) {
    struct Case {
        const char* name;
        void (*change)(M4vdecSettings&);
        int status;
    };
    // Each case spoils one field of otherwise default settings, so the refusal can only come from
    // that field.
    const Case cases[] = {
        {"reference mode", [](M4vdecSettings& s) { s.reference_mode = 2; }, M4VDEC_ERR_SETTING},
        {"filter bit", [](M4vdecSettings& s) { s.filters = 4; }, M4VDEC_ERR_SETTING},
        {"output order", [](M4vdecSettings& s) { s.output_order = -1; }, M4VDEC_ERR_SETTING},
        {"padding", [](M4vdecSettings& s) { s.padding = 2; }, M4VDEC_ERR_SETTING},
        {"idct", [](M4vdecSettings& s) { s.idct = 4; }, M4VDEC_ERR_SETTING},
        {"reserved", [](M4vdecSettings& s) { s.reserved[7] = 1; }, M4VDEC_ERR_SETTING},
    };
    for (const Case& c : cases) {
        M4vdecSettings s;
        m4vdec_default_settings(&s);
        c.change(s);
        // The context starts as a non-null dummy, so finding it null afterwards proves that a
        // refused open wrote to it.
        M4vdecContext* ctx = reinterpret_cast<M4vdecContext*>(&s);
        EXPECT_EQ(m4vdec_open(&ctx, &s), c.status) << c.name;
        EXPECT_EQ(ctx, nullptr) << c.name;
    }
    EXPECT_EQ(m4vdec_open(nullptr, nullptr), M4VDEC_ERR_ARGUMENT);
}

TEST(CInterface, NullArgumentsAndClose) {
    M4vdecContext* ctx = nullptr;
    ASSERT_EQ(m4vdec_open(&ctx, nullptr), 0);
    ASSERT_NE(ctx, nullptr);
    M4vdecPicture pic;
    // A valid byte and picture let each call below pass a single bad argument.
    const uint8_t byte = 0;
    EXPECT_EQ(m4vdec_decode(nullptr, &byte, 1, &pic), M4VDEC_ERR_ARGUMENT);
    EXPECT_EQ(m4vdec_decode(ctx, nullptr, 1, &pic), M4VDEC_ERR_ARGUMENT);
    EXPECT_EQ(m4vdec_decode(ctx, &byte, 1, nullptr), M4VDEC_ERR_ARGUMENT);
    EXPECT_EQ(m4vdec_flush(nullptr, &pic), M4VDEC_ERR_ARGUMENT);
    EXPECT_EQ(m4vdec_flush(ctx, nullptr), M4VDEC_ERR_ARGUMENT);
    // The refused calls must leave the context usable, with nothing held.
    EXPECT_EQ(m4vdec_flush(ctx, &pic), 0);
    EXPECT_EQ(m4vdec_probe(nullptr, 4, nullptr, nullptr), M4VDEC_ERR_ARGUMENT);
    m4vdec_close(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // The first close set the pointer to null, so closing again, or passing no pointer at all,
    // must do nothing.
    m4vdec_close(&ctx);
    m4vdec_close(nullptr);
}

TEST(CInterface, EveryStatusHasItsOwnMessage) {
    std::set<std::string> messages;
    // The loop relies on the codes being consecutive, from M4VDEC_ERR_INTERNAL as the lowest to
    // M4VDEC_ERR_ARGUMENT as the highest. A code added outside that range would not be visited.
    for (int status = M4VDEC_ERR_INTERNAL; status <= M4VDEC_ERR_ARGUMENT; ++status) {
        const char* m = m4vdec_strerror(status);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(messages.insert(m).second) << status << ": " << m;
    }
    EXPECT_STREQ(m4vdec_strerror(-1000), "unknown error");
    EXPECT_NE(m4vdec_strerror(0), nullptr);
}

TEST(CInterface, RefusedHeadersAreAnErrorAndTheNextUnitMayStartTheStream) {
    const std::vector<uint8_t> stream = ReadData("mpeg4_qcif_ipp.m4v");
    ASSERT_FALSE(stream.empty());
    M4vdecContext* ctx = nullptr;
    ASSERT_EQ(m4vdec_open(&ctx, nullptr), 0);
    M4vdecPicture pic;
    const uint8_t garbage[] = {0x00, 0x00, 0x01, 0xB6, 0x12, 0x34, 0x56, 0x78};
    // The bytes open with a VOP start code, but no VOL header has come before it, so the error
    // concerns the headers and not the picture.
    EXPECT_EQ(m4vdec_decode(ctx, garbage, sizeof garbage, &pic), M4VDEC_ERR_HEADERS);
    // The whole stream in one unit: the headers and the first VOP, held.
    EXPECT_EQ(m4vdec_decode(ctx, stream.data(), stream.size(), &pic), 0);
    ASSERT_EQ(m4vdec_flush(ctx, &pic), 1);
    EXPECT_EQ(pic.type, 'I');
    EXPECT_EQ(pic.width, 176);
    EXPECT_EQ(pic.height, 144);
    EXPECT_EQ(pic.concealed_macroblocks, 0);
    EXPECT_EQ(m4vdec_flush(ctx, &pic), 0);
    m4vdec_close(&ctx);
}

TEST(CInterface, RefusedVopHeaderKeepsTheHeldPicture) {
    const std::vector<std::vector<uint8_t>> units = WriteStream({{'I', 0}, {'P', 1}});
    M4vdecContext* ctx = nullptr;
    ASSERT_EQ(m4vdec_open(&ctx, nullptr), 0);
    M4vdecPicture pic;
    EXPECT_EQ(m4vdec_decode(ctx, units[0].data(), units[0].size(), &pic), 0);  // headers
    EXPECT_EQ(m4vdec_decode(ctx, units[1].data(), units[1].size(), &pic), 0);  // I, held
    ASSERT_EQ(m4vdec_decode(ctx, units[2].data(), units[2].size(), &pic), 1);  // P held, I shown
    EXPECT_EQ(pic.type, 'I');
    // A VOP header cut short after its coding type.
    const uint8_t refused[] = {0x00, 0x00, 0x01, 0xB6, 0x40};
    // The top two bits of 0x40 are 01, a P-VOP, and the data ends before the rest of the header.
    // As the VOL is already known, this is a picture error, unlike a VOP sent before any headers.
    EXPECT_EQ(m4vdec_decode(ctx, refused, sizeof refused, &pic), M4VDEC_ERR_PICTURE);
    ASSERT_EQ(m4vdec_flush(ctx, &pic), 1);
    EXPECT_EQ(pic.type, 'P');
    EXPECT_EQ(pic.time, 1);
    EXPECT_EQ(pic.time_resolution, 30);
    m4vdec_close(&ctx);
}

TEST(CInterface, MaxPixelsRefusesLargerPicturesAtTheHeaders) {
    const std::vector<uint8_t> stream = ReadData("mpeg4_qcif_ipp.m4v");
    // The limit is inclusive: 176 * 144 is 25344, so 25343 refuses the stream and 25344 accepts
    // it, while 0 sets no limit.
    for (uint32_t limit : {176u * 144u - 1u, 176u * 144u, 0u}) {
        M4vdecSettings s;
        m4vdec_default_settings(&s);
        s.max_pixels = limit;
        M4vdecContext* ctx = nullptr;
        ASSERT_EQ(m4vdec_open(&ctx, &s), 0);
        M4vdecPicture pic;
        // Success is 0 rather than 1 because the default display order holds the first I-VOP.
        EXPECT_EQ(m4vdec_decode(ctx, stream.data(), stream.size(), &pic),
                  limit == 176u * 144u - 1u ? M4VDEC_ERR_PICTURE_SIZE : 0)
            << limit;
        m4vdec_close(&ctx);
    }
}

TEST(CInterface, ProbeReportsTheSize) {
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case& c : {Case{"mpeg4_qcif_ipp.m4v", 176, 144}, Case{"h263_sqcif_ip.h263", 128, 96},
                          Case{"mpeg4_cif_mpegquant_qpel_interlaced.m4v", 352, 288}}) {
        const std::vector<uint8_t> data = ReadData(c.file);
        int w = 0, h = 0;
        EXPECT_EQ(m4vdec_probe(data.data(), data.size(), &w, &h), 1) << c.file;
        EXPECT_EQ(w, c.width) << c.file;
        EXPECT_EQ(h, c.height) << c.file;
        // Either size pointer may be null when the caller only wants to know whether the data is
        // recognised.
        EXPECT_EQ(m4vdec_probe(data.data(), data.size(), nullptr, nullptr), 1) << c.file;
    }
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Unrecognised or empty data is an ordinary 0. Only a null data pointer is an argument error,
    // as NullArgumentsAndClose checks.
    EXPECT_EQ(m4vdec_probe(garbage, sizeof garbage, nullptr, nullptr), 0);
    EXPECT_EQ(m4vdec_probe(garbage, 0, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace test
}  // namespace m4v
