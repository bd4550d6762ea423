/*
 * Checks the parsing of MPEG-4 VOP headers, short-header picture headers and video packet headers
 * from hand-built bit strings. A test writes bits in stream order, points the reader at a buffer
 * made from those bytes, calls the parser and compares the status, the decoded fields and often
 * the bit position. The position matters because a parser can store the right values and still
 * leave the reader misplaced for the data that follows. The fixture's decoder state supplies the
 * VOL settings that decide which fields are present, so a test has to change them before it writes
 * or parses. Sentinel values already in the state show whether a field was left alone.
 */
#include "bitstream/VopHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "support/BitWriter.h"
#include "tests/bitstream/BitstreamTestSupport.h"

namespace m4v {
namespace {

using test::BitPosition;
using test::BitWriter;
using test::ExactBuffer;

// Writes a string of '0'/'1' characters; spaces are ignored.
void PutString(BitWriter& w, const std::string& bits) {
    // Anything other than '0' and '1' is dropped, so spaces can separate fields without affecting
    // the bit count.
    for (char c : bits) {
        if (c == '0' || c == '1') w.PutBit(c - '0');
    }
}

// A state as left by an accepted rectangular VOL with 25 ticks per second.
class VopHeaderTest : public ::testing::Test {
protected:
    // Builds a fresh state each time it runs. Some table tests call it again inside their loop, so
    // that one case's fields cannot carry over into the next.
    void SetUp() override {
        s_ = test::NewState();
        s_->vol.vop_time_increment_resolution = 25;
        // Must agree with the resolution above: 25 ticks number 0 to 24, which takes 5 bits.
        // Start() writes the increment with this same width.
        s_->vol.vopTimeIncrementBits = 5;
        s_->vol.quant_precision = 5;
        s_->vol.complexity_estimation_disable = 1;
        s_->mb.numberBits = 7;
        // Values a header must leave alone when it does not carry them.
        s_->vop.vop_rounding_type = 1;
        // These sentinels differ from the values that the tests write for the same fields, so a
        // stray write shows up in the comparisons.
        s_->vop.vop_quant = 31;
        s_->vop.vop_fcode_forward = 4;
        s_->vop.vop_fcode_backward = 6;
    }

    // Replaces the buffer and resets the reader, but keeps the decoder state. Successive calls in
    // one test therefore see the fields left by the earlier parse, as consecutive pictures in a
    // stream would.
    int Parse(const BitWriter& w) {
        buffer_.reset(new ExactBuffer(w.Bytes()));
        ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
        return ParseVopHeader(s_->bs, s_->vol, s_->vop, s_->shortHeader);
    }

    long Position() const { return BitPosition(s_->bs); }

    // vop_coding_type, modulo_time_base 0, time increment, vop_coded 1.
    void Start(BitWriter& w, int type, int increment = 3) {
        // With the default 5-bit increment this prefix is 2+1+1+5+1+1 = 11 bits. The increment
        // width is read from the state, so a test that changes it has to do so before calling
        // this.
        w.Put(type, 2);
        w.PutBit(0);
        w.PutBit(1);
        w.Put(increment, s_->vol.vopTimeIncrementBits);
        w.PutBit(1);
        w.PutBit(1);
    }

    std::unique_ptr<DecoderState> s_;
    // Held as a member so that the bytes outlive the parse call and the reader can still be asked
    // for its position afterwards.
    std::unique_ptr<ExactBuffer> buffer_;
};

TEST_F(VopHeaderTest, IVop) {
    BitWriter w;
    Start(w, kVopI, 17);
    w.Put(5, 3);   // intra_dc_vlc_thr
    w.Put(12, 5);  // vop_quant
    w.Put(0, 3);   // a zero that would be a refused fcode if it were read
    ASSERT_EQ(Parse(w), kOk);
    // 11 prefix bits, 3 for the threshold and 5 for the quantiser make 19 of the 22 written. An
    // I-VOP header ends there, without a rounding bit or fcodes.
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()) - 3);
    EXPECT_EQ(s_->vop.vop_coding_type, kVopI);
    EXPECT_EQ(s_->vop.moduloTimeBaseCount, 0);
    EXPECT_EQ(s_->vop.vop_time_increment, 17);
    EXPECT_EQ(s_->vop.vop_coded, 1);
    EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 5);
    EXPECT_EQ(s_->vop.vop_quant, 12);
    EXPECT_EQ(s_->vop.vop_rounding_type, 1);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 4);
    EXPECT_EQ(s_->vop.vop_fcode_backward, 6);
}

TEST_F(VopHeaderTest, PVop) {
    BitWriter w;
    Start(w, kVopP);
    // In a P-VOP the rounding bit comes before the threshold. Writing 0 against the preset 1
    // proves that it was read and stored.
    w.PutBit(0);   // vop_rounding_type
    w.Put(2, 3);
    w.Put(7, 5);
    w.Put(3, 3);   // vop_fcode_forward
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
    EXPECT_EQ(s_->vop.vop_rounding_type, 0);
    EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 2);
    EXPECT_EQ(s_->vop.vop_quant, 7);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 3);
    // A P-VOP carries no backward fcode, so the preset 6 has to survive.
    EXPECT_EQ(s_->vop.vop_fcode_backward, 6);
}

TEST_F(VopHeaderTest, BVopInterlaced) {
    // The interlaced flag adds two bits between the threshold and the quantiser. If the parser
    // missed them, the quantiser and both fcodes would be read two bits early.
    s_->vol.interlaced = 1;
    BitWriter w;
    Start(w, kVopB);
    w.Put(0, 3);
    w.PutBit(1);  // top_field_first
    w.PutBit(0);  // alternate_vertical_scan_flag
    w.Put(9, 5);
    w.Put(2, 3);
    w.Put(5, 3);
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
    // A B-VOP has no rounding bit, so the preset value stays.
    EXPECT_EQ(s_->vop.vop_rounding_type, 1);
    EXPECT_EQ(s_->vop.top_field_first, 1);
    EXPECT_EQ(s_->vop.alternate_vertical_scan_flag, 0);
    EXPECT_EQ(s_->vop.vop_quant, 9);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 2);
    EXPECT_EQ(s_->vop.vop_fcode_backward, 5);
}

TEST_F(VopHeaderTest, UncodedVopStopsAfterVopCoded) {
    BitWriter w;
    PutString(w, "01 0 1 00011 1 0");
    // These bits would give a rounding type of 0, a quantiser other than 31 and another fcode if
    // they were read. They fill less than two bytes, too little data to make the parser doubt the
    // 0 in vop_coded.
    PutString(w, "0 1111 001 010");
    ASSERT_EQ(Parse(w), kOk);
    // 2+1+1+5+1+1 = 11 bits, which ends just after vop_coded.
    EXPECT_EQ(Position(), 11);
    EXPECT_EQ(s_->vop.vop_coded, 0);
    EXPECT_EQ(s_->vop.vop_time_increment, 3);
    EXPECT_EQ(s_->vop.vop_rounding_type, 1);
    EXPECT_EQ(s_->vop.vop_quant, 31);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 4);
}

// A marker bit of 0 is a damaged bit: the fields around it read as they
// stand.
TEST_F(VopHeaderTest, MarkerBitsOfZeroAreReadPast) {
    // The first string clears the marker before the time increment, the second the one after it.
    // The remaining fields are the same: increment 3, rounding 0, threshold 0, quantiser 8 and
    // forward fcode 1.
    for (const char* bits : {"01 0 0 00011 1 1 0 000 01000 001", "01 0 1 00011 0 1 0 000 01000 001"}) {
        BitWriter w;
        PutString(w, bits);
        ASSERT_EQ(Parse(w), kOk) << bits;
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount())) << bits;
        EXPECT_EQ(s_->vop.vop_coding_type, kVopP);
        EXPECT_EQ(s_->vop.vop_time_increment, 3) << bits;
        EXPECT_EQ(s_->vop.vop_quant, 8) << bits;
        EXPECT_EQ(s_->vop.vop_fcode_forward, 1) << bits;
    }
}

// An uncoded VOP ends with its stuffing: with more than 16 bytes of data
// after it, its vop_coded bit was damaged and the header reads on; trailing
// zero bytes are a muxer's padding.
TEST_F(VopHeaderTest, UncodedVopWithDataAfterItReadsOnAsCoded) {
    for (bool data : {true, false}) {
        BitWriter w;
        PutString(w, "01 0 1 00011 1 0");
        PutString(w, "1 101 10101 010");
        // Seventeen bytes is just over the limit of 16. In the zero-filled case the 12 non-zero
        // bits written above still follow vop_coded, so the trailing zeros have to be discounted
        // before the length is judged.
        for (int k = 0; k < 17; ++k) w.Put(data ? 0x5A : 0, 8);
        ASSERT_EQ(Parse(w), kOk) << data;
        // When the header reads on, vop_coded is reported as 1 although the bit in the stream is
        // 0. Code that looks at the field then sees a coded picture.
        EXPECT_EQ(s_->vop.vop_coded, data ? 1 : 0);
        if (!data) continue;
        EXPECT_EQ(s_->vop.vop_rounding_type, 1);
        EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 5);
        EXPECT_EQ(s_->vop.vop_quant, 21);
        EXPECT_EQ(s_->vop.vop_fcode_forward, 2);
    }
}

// A VOP start code with a short text behind it is the user data start code
// one flipped bit made a VOP's: no picture. The text runs to the next start
// code or the data's end, zero bytes may trail it.
TEST_F(VopHeaderTest, TextBehindTheStartCodeIsNoPicture) {
    // Eight text characters are accepted as text, seven are too few and 65 too many. Strings with
    // embedded zeros are given an explicit length, because construction from a plain literal would
    // stop at the first zero. The literal holding \x81 is split so that the following D is not
    // taken as another hex digit.
    struct Case {
        std::string bytes;
        bool picture;
    } cases[] = {
        {std::string("XviD0069"), false},
        {std::string("Lavc59.37.100\0\0\0\x01\xB3", 18), false},
        {std::string("XviD006"), true},                               // too short for a text
        {std::string(65, 'x'), true},                                 // too long
        {std::string("XviD0069\0\x12\0\0\x01\xB6", 14), true},  // data after the zero
        {std::string("Xvi\x81" "D0069"), true},                      // a byte no text holds
    };
    for (const Case& c : cases) {
        BitWriter w;
        // The cast keeps bytes such as 0x81 and 0xB6 from becoming negative where char is signed.
        for (char ch : c.bytes) w.Put(static_cast<uint8_t>(ch), 8);
        const int status = Parse(w);
        // Only the text decision is compared. Bytes that are not taken for text are then read as
        // an ordinary header, and whatever status that gives is acceptable here.
        EXPECT_EQ(status == kNotAPicture, !c.picture) << c.bytes;
    }
}

TEST_F(VopHeaderTest, ModuloTimeBaseAndIncrementWidth) {
    // The time base is a run of ones closed by a zero, and its value is the number of ones: "110"
    // gives 2. The cases combine it with increment widths from 1 to 16 bits, since an error in
    // either would shift the fields behind them.
    struct Case {
        std::string moduloTimeBase;
        int count;
        int bits;
    } cases[] = {{"0", 0, 5}, {"10", 1, 5}, {"110", 2, 5}, {"11110", 4, 1}, {"0", 0, 1}, {"110", 2, 16}};
    for (const Case& c : cases) {
        // Set before parsing because the stream does not state the width; the parser has to take
        // it from the VOL.
        s_->vol.vopTimeIncrementBits = c.bits;
        BitWriter w;
        PutString(w, "00" + c.moduloTimeBase + "1");
        w.Put(1, c.bits);
        PutString(w, "1 1 101 10101");
        ASSERT_EQ(Parse(w), kOk) << c.moduloTimeBase << " " << c.bits;
        EXPECT_EQ(s_->vop.moduloTimeBaseCount, c.count);
        EXPECT_EQ(s_->vop.vop_time_increment, 1);
        EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 5);
        EXPECT_EQ(s_->vop.vop_quant, 21);
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
    }
}

// The truncated cases run out of data inside the header. The quantiser case is exactly 16 bits
// long, so it ends after one of the quantiser's five bits. The S-VOP case is laid out without a
// rounding bit or trajectory, because no sprite is enabled.
TEST_F(VopHeaderTest, Refusals) {
    struct Case {
        const char* name;
        std::string bits;
    } cases[] = {
        {"P fcode 0", "01 0 1 00011 1 1 0 000 01000 000"},
        {"cut short after the coding type", "01"},
        {"cut short in the quantiser", "01 0 1 00011 1 1 0 000 0"},
        {"B forward fcode 0", "10 0 1 00011 1 1 000 01000 000 001"},
        {"B backward fcode 0", "10 0 1 00011 1 1 000 01000 001 000"},
        {"S (no sprite) fcode 0", "11 0 1 00011 1 1 000 01000 000"},
    };
    for (const Case& c : cases) {
        BitWriter w;
        PutString(w, c.bits);
        EXPECT_EQ(Parse(w), kHeaderRefused) << c.name;
    }
}

TEST_F(VopHeaderTest, GmcSVop) {
    s_->vol.sprite_enable = kSpriteGmc;
    s_->vol.no_of_sprite_warping_points = 2;
    // Unlike the quantiser or the fcodes, this field is not kept when the header lacks it. The
    // parse has to put it back to 0, and the 77 makes that visible.
    s_->vop.brightness_change_factor = 77;
    BitWriter w;
    Start(w, kVopS);
    w.PutBit(0);                   // vop_rounding_type
    w.Put(1, 3);                   // intra_dc_vlc_thr
    // A warping component is a length prefix, that many value bits and a marker. Here 010 means
    // one bit, and 1 gives +1. Values whose top bit is 0 are negative: in 100011 the prefix 100
    // means three bits, and 011 gives 3 - 7 = -4.
    PutString(w, "0101 1");        // du[0] = +1
    PutString(w, "0100 1");        // dv[0] = -1
    PutString(w, "00 1");          // du[1] = 0
    PutString(w, "100011 1");      // dv[1] = -4
    w.Put(6, 5);
    w.Put(2, 3);
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
    EXPECT_EQ(s_->vop.vop_rounding_type, 0);
    EXPECT_EQ(s_->vop.du[0], 1);
    EXPECT_EQ(s_->vop.dv[0], -1);
    EXPECT_EQ(s_->vop.du[1], 0);
    EXPECT_EQ(s_->vop.dv[1], -4);
    EXPECT_EQ(s_->vop.brightness_change_factor, 0);
    EXPECT_EQ(s_->vop.vop_quant, 6);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 2);
}

TEST_F(VopHeaderTest, StaticSpriteSVopEndsAfterBrightness) {
    s_->vol.sprite_enable = kSpriteStatic;
    s_->vol.no_of_sprite_warping_points = 1;
    s_->vol.sprite_brightness_change = 1;
    BitWriter w;
    Start(w, kVopS);
    w.Put(3, 3);
    PutString(w, "1110 100000 1");  // du[0] = +32
    PutString(w, "011 01 1");       // dv[0] = -2
    PutString(w, "0 10000");        // brightness_change_factor = +1
    // A static-sprite S-VOP has no quantiser or fcode, so these bits must stay unread. Taken as
    // those fields they would give a quantiser of 0 and a refused fcode.
    w.Put(0, 8);
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()) - 8);
    EXPECT_EQ(s_->vop.vop_rounding_type, 1);
    EXPECT_EQ(s_->vop.du[0], 32);
    EXPECT_EQ(s_->vop.dv[0], -2);
    EXPECT_EQ(s_->vop.brightness_change_factor, 1);
    EXPECT_EQ(s_->vop.vop_quant, 31);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 4);
}

TEST_F(VopHeaderTest, WarpingVectorCodes) {
    // The cases sit at the edges of the length classes. For n value bits v, a leading 1 gives v
    // itself and a leading 0 gives v - (2^n - 1). With n = 6, 100000 is 32 and 011111 is 31 - 63 =
    // -32. The longest prefix, eleven ones and a zero, has 14 value bits and reaches 16383 either
    // way.
    struct Case {
        std::string code;
        int value;
    } cases[] = {
        {"00", 0},
        {"0101", 1},
        {"0100", -1},
        {"01100", -3},
        {"01111", 3},
        {"100011", -4},
        {"100100", 4},
        {"1010000", -15},
        {"11011111", 31},
        {"1110100000", 32},
        {"1110011111", -32},
        {"11110" "0000000", -127},
        {"111111111110" "11111111111111", 16383},
        {"111111111110" "00000000000000", -16383},
    };
    s_->vol.no_of_sprite_warping_points = 1;
    for (const Case& c : cases) {
        BitWriter w;
        // The same code is written for both components, so the second also proves that the first
        // consumed exactly its own bits and marker.
        PutString(w, c.code + "1" + c.code + "1");
        buffer_.reset(new ExactBuffer(w.Bytes()));
        ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
        ASSERT_EQ(ReadSpriteTrajectory(s_->bs, s_->vol, s_->vop), kOk) << c.code;
        EXPECT_EQ(s_->vop.du[0], c.value) << c.code;
        EXPECT_EQ(s_->vop.dv[0], c.value) << c.code;
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount())) << c.code;
    }
}

TEST_F(VopHeaderTest, WarpingTrajectoryErrors) {
    s_->vol.no_of_sprite_warping_points = 1;
    // The first string starts with twelve ones, which is no valid length prefix. The other two
    // clear the marker after du and after dv. These markers are enforced, whereas those around the
    // time increment in the VOP header are read past.
    for (const char* bits : {"111111111111 0000000000000000 1 00 1", "00 0 00 1", "00 1 00 0"}) {
        BitWriter w;
        PutString(w, bits);
        // Extra bits ensure that the refusal comes from the bad code and not from running out of
        // data.
        w.Put(0, 16);
        buffer_.reset(new ExactBuffer(w.Bytes()));
        ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
        EXPECT_EQ(ReadSpriteTrajectory(s_->bs, s_->vol, s_->vop), kHeaderRefused) << bits;
    }
}

TEST_F(VopHeaderTest, FourWarpingPoints) {
    s_->vol.no_of_sprite_warping_points = 4;
    BitWriter w;
    const char* codes[8] = {"0101", "0100", "01111", "01100", "100100", "100011", "00", "1010000"};
    const int values[8] = {1, -1, 3, -3, 4, -4, 0, -15};
    // Codes go out as du, dv for each point in turn, which is why point i is compared with entries
    // 2 * i and 2 * i + 1 below.
    for (const char* code : codes) PutString(w, std::string(code) + "1");
    buffer_.reset(new ExactBuffer(w.Bytes()));
    ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
    ASSERT_EQ(ReadSpriteTrajectory(s_->bs, s_->vol, s_->vop), kOk);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s_->vop.du[i], values[2 * i]) << i;
        EXPECT_EQ(s_->vop.dv[i], values[2 * i + 1]) << i;
    }
}

TEST_F(VopHeaderTest, BrightnessChangeFactorCodes) {
    // Each prefix selects a range that begins where the previous one stops. After "0", five bits 0
    // to 15 mean -16 to -1 and 16 to 31 mean 1 to 16, so 0 cannot be coded. "10" covers 17 to 48
    // and "110" covers 49 to 112, both with either sign. "1110" adds 113 to its nine bits and
    // "1111" adds 625 to its ten, positive only.
    struct Case {
        std::string code;
        int value;
    } cases[] = {
        {"0 00000", -16},         {"0 01111", -1},           {"0 10000", 1},           {"0 11111", 16},
        {"10 000000", -48},       {"10 011111", -17},        {"10 100000", 17},        {"10 111111", 48},
        {"110 0000000", -112},    {"110 0111111", -49},      {"110 1000000", 49},      {"110 1111111", 112},
        {"1110 000000000", 113},  {"1110 111111111", 624},   {"1111 0000000000", 625}, {"1111 1111111111", 1648},
    };
    s_->vol.sprite_enable = kSpriteStatic;
    s_->vol.sprite_brightness_change = 1;
    for (const Case& c : cases) {
        BitWriter w;
        Start(w, kVopS);
        // No warping points are set up in this test, so the brightness code follows the threshold
        // directly.
        w.Put(0, 3);
        PutString(w, c.code);
        ASSERT_EQ(Parse(w), kOk) << c.code;
        EXPECT_EQ(s_->vop.brightness_change_factor, c.value) << c.code;
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount())) << c.code;
    }
}

// The per-VOP complexity estimation values of ISO/IEC 14496-2, in the order
// the VOP header carries them for each VOP type.
struct ComplexityField {
    // Pointers to members tie the VOL flag that enables a value to the VOP field that receives it,
    // so one loop can set, clear or compare any group of fields.
    int32_t ComplexityEstimation::*flag;
    int32_t ComplexityValues::*value;
    int bits;
};

// Relies on the value's name being the flag's name with dcecs_ in front. A field that breaks this
// pattern will not compile here.
#define FIELD(name, bits) \
    { &ComplexityEstimation::name, &ComplexityValues::dcecs_##name, bits }
const std::vector<ComplexityField> kShape = {FIELD(opaque, 8),   FIELD(transparent, 8), FIELD(intra_cae, 8),
                                             FIELD(inter_cae, 8), FIELD(no_update, 8),  FIELD(upsampling, 8)};
// vlc_bits is the one value coded in 4 bits; the others take 8.
const std::vector<ComplexityField> kTexture = {FIELD(intra_blocks, 8), FIELD(not_coded_blocks, 8),
                                               FIELD(dct_coefs, 8),    FIELD(dct_lines, 8),
                                               FIELD(vlc_symbols, 8),  FIELD(vlc_bits, 4)};
const std::vector<ComplexityField> kMotion = {FIELD(inter_blocks, 8),   FIELD(inter4v_blocks, 8), FIELD(apm, 8),
                                              FIELD(npm, 8),            FIELD(forw_back_mc_q, 8), FIELD(halfpel2, 8),
                                              FIELD(halfpel4, 8)};
const ComplexityField kInterpolate = FIELD(interpolate_mc_q, 8);
const ComplexityField kSadct = FIELD(sadct, 8);
const ComplexityField kQuarterpel = FIELD(quarterpel, 8);
#undef FIELD

// Keeps the order of its arguments, which is the order in which the values are written to the
// stream.
std::vector<ComplexityField> Concat(std::initializer_list<std::vector<ComplexityField>> parts) {
    std::vector<ComplexityField> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Has to stay below the groups it copies. Namespace-scope objects in one source file are
// initialised from top to bottom, so placed higher it would copy vectors that are not yet
// constructed.
const std::vector<ComplexityField> kAllFields =
    Concat({kShape, kTexture, kMotion, {kInterpolate, kSadct, kQuarterpel}});

TEST_F(VopHeaderTest, ComplexityEstimationValues) {
    struct Case {
        const char* name;
        int type;
        int spriteEnable;
        std::vector<ComplexityField> order;
    } cases[] = {
        {"I", kVopI, 0, Concat({kShape, kTexture, {kSadct}})},
        {"P", kVopP, 0, Concat({kShape, kTexture, kMotion, {kSadct, kQuarterpel}})},
        {"B", kVopB, 0, Concat({kShape, kTexture, kMotion, {kInterpolate, kSadct, kQuarterpel}})},
        {"S static", kVopS, kSpriteStatic, Concat({kTexture, kMotion, {kInterpolate}})},
        {"S gmc", kVopS, kSpriteGmc, {}},
    };
    s_->vol.complexity_estimation_disable = 0;
    s_->vol.complexity.estimation_method = 0;
    // With all flags set, only the VOP type and sprite mode decide which values are present, which
    // is what the table describes.
    for (const ComplexityField& f : kAllFields) s_->vol.complexity.*f.flag = 1;
    for (const Case& c : cases) {
        s_->vol.sprite_enable = c.spriteEnable;
        // The numbers written start at 1, so a value left over from the previous case cannot pass
        // for one read in this case.
        for (const ComplexityField& f : kAllFields) s_->vop.complexity.*f.value = -1;
        BitWriter w;
        Start(w, c.type);
        // The rounding bit precedes the complexity values and is present only for P-VOPs and GMC
        // S-VOPs.
        if (c.type == kVopP || c.spriteEnable == kSpriteGmc) w.PutBit(0);
        int next = 1;
        // Consecutive numbers expose swapped fields as well as missing ones. vlc_bits comes
        // twelfth at the latest, so its number still fits in 4 bits; a longer list in front of it
        // could overflow that width.
        for (const ComplexityField& f : c.order) w.Put(next++, f.bits);
        w.Put(4, 3);   // intra_dc_vlc_thr
        // A static-sprite S-VOP ends at the threshold here, because neither warping points nor a
        // brightness change are set up.
        if (c.spriteEnable != kSpriteStatic) {
            w.Put(10, 5);
            if (c.type != kVopI) w.Put(1, 3);
            if (c.type == kVopB) w.Put(1, 3);
        }
        ASSERT_EQ(Parse(w), kOk) << c.name;
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount())) << c.name;
        EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 4) << c.name;
        // Restarts the numbering so that the fields are compared in the order in which they were
        // written.
        next = 1;
        for (const ComplexityField& f : c.order) EXPECT_EQ(s_->vop.complexity.*f.value, next++) << c.name;
    }
}

TEST_F(VopHeaderTest, ComplexityEstimationSkipsClearedFlagsAndOtherMethods) {
    s_->vol.complexity_estimation_disable = 0;
    // Only these two flags are set, so their values must be adjacent in the stream: 8 bits and
    // then 4, with nothing in between for the cleared flags.
    s_->vol.complexity.dct_coefs = 1;
    s_->vol.complexity.vlc_bits = 1;
    BitWriter w;
    Start(w, kVopI);
    w.Put(200, 8);  // dct_coefs
    w.Put(9, 4);    // vlc_bits
    w.Put(6, 3);
    w.Put(11, 5);
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(s_->vop.complexity.dcecs_dct_coefs, 200);
    EXPECT_EQ(s_->vop.complexity.dcecs_vlc_bits, 9);
    EXPECT_EQ(s_->vop.intra_dc_vlc_thr, 6);
    EXPECT_EQ(s_->vop.vop_quant, 11);

    // Method 1 carries no per-VOP values here.
    s_->vol.complexity.estimation_method = 1;
    BitWriter v;
    Start(v, kVopI);
    v.Put(6, 3);
    v.Put(11, 5);
    ASSERT_EQ(Parse(v), kOk);
    EXPECT_EQ(Position(), static_cast<long>(v.BitCount()));
    EXPECT_EQ(s_->vop.vop_quant, 11);
}

// Short-header picture header from the third byte of the picture marker.
void ShortHeaderPicture(BitWriter& w, int sourceFormat, int type, const std::string& pei, int marker = 1,
                        int zeroBit = 0) {
    // The start marker is 22 bits long and the parser is entered after its first two bytes. That
    // leaves 6 bits, 100000.
    w.Put(0x20, 6);   // end of short_video_start_marker
    w.Put(0xA7, 8);   // temporal_reference
    w.PutBit(marker);
    w.PutBit(zeroBit);
    // Split screen 1, document camera 0 and freeze release 1; the mixed pattern would reveal
    // swapped indicators.
    PutString(w, "101");
    w.Put(sourceFormat, 3);
    w.PutBit(type);
    w.Put(0, 4);
    w.Put(13, 5);
    w.PutBit(0);
    // Each 1 in this string announces 8 more bits, and a 0 ends the list.
    PutString(w, pei);
}

TEST_F(VopHeaderTest, ShortHeaderPicture) {
    // This flag makes ParseVopHeader read the short-header layout instead of the MPEG-4 one.
    s_->vol.short_video_header = 1;
    s_->shortHeader.source_format = 2;
    // What an earlier MPEG-4 VOP left.
    s_->vop.vop_coded = 0;
    s_->vop.vop_rounding_type = 1;
    s_->vop.vop_fcode_forward = 5;
    BitWriter w;
    // Two announced bytes and the closing 0, all of which must be skipped. The 0xFF written next
    // is picture data and has to remain unread.
    ShortHeaderPicture(w, 3, 1, "1 10101010 1 01010101 0");
    w.Put(0xFF, 8);
    ASSERT_EQ(Parse(w), kOk);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()) - 8);
    EXPECT_EQ(s_->shortHeader.temporal_reference, 0xA7);
    EXPECT_EQ(s_->shortHeader.split_screen_indicator, 1);
    EXPECT_EQ(s_->shortHeader.document_camera_indicator, 0);
    EXPECT_EQ(s_->shortHeader.full_picture_freeze_release, 1);
    EXPECT_EQ(s_->shortHeader.source_format, 3);  // not compared with the set-up's format
    EXPECT_EQ(s_->shortHeader.picture_coding_type, 1);
    EXPECT_EQ(s_->vop.vop_coding_type, kVopP);
    EXPECT_EQ(s_->shortHeader.shortHeaderQuant, 13);
    // The short-header quantiser has a field of its own, so vop_quant keeps its preset 31.
    EXPECT_EQ(s_->vop.vop_quant, 31);
    // What a short-header picture does not code.
    EXPECT_EQ(s_->vop.vop_coded, 1);
    EXPECT_EQ(s_->vop.vop_rounding_type, 0);
    EXPECT_EQ(s_->vop.vop_fcode_forward, 1);

    BitWriter i;
    ShortHeaderPicture(i, 2, 0, "0");
    ASSERT_EQ(Parse(i), kOk);
    EXPECT_EQ(Position(), static_cast<long>(i.BitCount()));
    EXPECT_EQ(s_->vop.vop_coding_type, kVopI);
}

TEST_F(VopHeaderTest, ShortHeaderPictureRefusals) {
    s_->vol.short_video_header = 1;
    // Source formats 0, 6 and 7 are refused, while the test above has 2 and 3 accepted.
    for (int format : {0, 6, 7}) {
        BitWriter w;
        ShortHeaderPicture(w, format, 0, "0");
        EXPECT_EQ(Parse(w), kHeaderRefused) << format;
    }
    BitWriter w;
    // A cleared marker bit is refused in this layout, unlike the markers of the MPEG-4 VOP header.
    ShortHeaderPicture(w, 2, 0, "0", 0);
    EXPECT_EQ(Parse(w), kHeaderRefused);
    // A 1 for the zero bit: a start code damage made.
    BitWriter z;
    ShortHeaderPicture(z, 2, 0, "0", 1, 1);
    EXPECT_EQ(Parse(z), kHeaderRefused);
}

// A video packet header starting 3 bits into a byte.
struct Packet {
    int markerLength;
    std::string extension;  // empty: header_extension_code 0
};

void WritePacket(BitWriter& w, const Packet& p) {
    PutString(w, "101");
    PutString(w, "01111");  // stuffing to the boundary
    // The length counts the closing 1: for 17 this writes 16 zeros and a one.
    w.Put(1, p.markerLength);
    // Seven bits wide to match the numberBits of 7 set in the fixture. If one changes without the
    // other, the quantiser is read from the wrong place.
    w.Put(0x55, 7);  // macroblock_number
    w.Put(9, 5);  // quant_scale
    if (p.extension.empty()) {
        w.PutBit(0);
    } else {
        w.PutBit(1);
        PutString(w, p.extension);
    }
}

class VideoPacketHeaderTest : public VopHeaderTest {
protected:
    int Read(const BitWriter& w, int* quant, int* found) {
        buffer_.reset(new ExactBuffer(w.Bytes()));
        ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
        // Moves past the "101" that WritePacket puts first, which stands for the end of the
        // preceding data. The reader then sits on the first stuffing bit.
        SkipBits(s_->bs, 3);
        return ReadVideoPacketHeader(s_->bs, s_->vol, s_->vop, s_->mb.numberBits, quant, found);
    }
};

TEST_F(VideoPacketHeaderTest, ResyncMarkerLength) {
    // An I-VOP uses 17 bits whatever its fcodes are. P and S use 16 plus the forward fcode, so
    // forward 3 gives 19. A B-VOP uses 16 plus the larger of its two fcodes, so both 2, 5 and 5, 2
    // give 21.
    struct Case {
        int type, forward, backward, length;
    } cases[] = {
        {kVopI, 4, 6, 17}, {kVopP, 1, 7, 17}, {kVopP, 3, 7, 19}, {kVopS, 2, 7, 18}, {kVopB, 2, 5, 21}, {kVopB, 5, 2, 21},
        {kVopB, 7, 7, 23},
    };
    for (const Case& c : cases) {
        s_->vop.vop_coding_type = c.type;
        s_->vop.vop_fcode_forward = c.forward;
        s_->vop.vop_fcode_backward = c.backward;
        // Tries one bit too few, the exact length and one bit too many. For the B-VOP with fcodes
        // of 7, the long variant has 24 bits and exceeds the accepted limit of 23.
        for (int length : {c.length - 1, c.length, c.length + 1}) {
            BitWriter w;
            WritePacket(w, {length, ""});
            int quant = -1, found = -1;
            ASSERT_EQ(Read(w, &quant, &found), kOk);
            // B-VOPs also take markers longer than their fcodes call for.
            const bool accepted = length == c.length || (c.type == kVopB && length > c.length && length <= 23);
            EXPECT_EQ(found, accepted ? 1 : 0) << c.type << " " << c.length << " " << length;
            if (accepted) {
                EXPECT_EQ(quant, 9);
                EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
            } else {
                // Finding no marker is not an error: the status is still kOk, the quantiser is
                // untouched and the reader is back at bit 3, so the caller can go on reading from
                // the same place.
                EXPECT_EQ(quant, -1);
                EXPECT_EQ(Position(), 3);
            }
        }
    }
}

TEST_F(VideoPacketHeaderTest, WholeStuffingByteOnABoundary) {
    s_->vop.vop_coding_type = kVopI;
    BitWriter w;
    // When the data already ends on a byte boundary, the stuffing is a full byte, a 0 and seven
    // ones. The shared Read() helper is not used here because it would skip three of those bits.
    w.Put(0x7F, 8);
    w.Put(1, 17);
    w.Put(0, 7);
    w.Put(20, 5);
    w.PutBit(0);
    buffer_.reset(new ExactBuffer(w.Bytes()));
    ResetBitstream(s_->bs, buffer_->data(), buffer_->size());
    int quant = 0, found = 0;
    ASSERT_EQ(ReadVideoPacketHeader(s_->bs, s_->vol, s_->vop, s_->mb.numberBits, &quant, &found), kOk);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(quant, 20);
    EXPECT_EQ(Position(), static_cast<long>(w.BitCount()));
}

TEST_F(VideoPacketHeaderTest, HeaderExtension) {
    struct Case {
        const char* name;
        int type;
        int spriteEnable;
        std::string extension;
        int forward, backward;
    } cases[] = {
        // modulo_time_base, marker, increment (5), marker, type, thr, [trajectory], fcodes
        {"I keeps fcodes", kVopI, 0, "10 1 00111 1 00 000", 4, 6},
        {"P replaces forward", kVopP, 0, "0 1 00111 1 01 000 010", 2, 6},
        {"B replaces both", kVopB, 0, "110 1 00111 1 10 000 011 101", 3, 5},
        {"GMC S reads trajectory", kVopS, kSpriteGmc, "0 1 00111 1 11 000 0101 1 0100 1 111", 7, 6},
        {"static S has no trajectory", kVopS, kSpriteStatic, "0 1 00111 1 11 000 001", 1, 6},
    };
    for (const Case& c : cases) {
        // Has to come before the assignments below, since it replaces the whole state. It also
        // restores the forward fcode 4 and backward fcode 6 that an earlier case may have
        // overwritten.
        SetUp();
        s_->vop.vop_coding_type = c.type;
        s_->vol.sprite_enable = c.spriteEnable;
        s_->vol.no_of_sprite_warping_points = 1;
        s_->vop.du[0] = s_->vop.dv[0] = 99;
        // Lengths follow from the preset fcodes: 17 for I, 16 + 4 = 20 for P and S, and 16 + 6 =
        // 22 for B. The marker is measured with the old fcodes, before the extension replaces
        // them.
        Packet p{c.type == kVopI ? 17 : c.type == kVopB ? 22 : 20, c.extension};
        BitWriter w;
        WritePacket(w, p);
        int quant = 0, found = 0;
        ASSERT_EQ(Read(w, &quant, &found), kOk) << c.name;
        EXPECT_EQ(found, 1) << c.name;
        EXPECT_EQ(Position(), static_cast<long>(w.BitCount())) << c.name;
        EXPECT_EQ(s_->vop.vop_fcode_forward, c.forward) << c.name;
        EXPECT_EQ(s_->vop.vop_fcode_backward, c.backward) << c.name;
        EXPECT_EQ(s_->vop.vop_coding_type, c.type) << c.name;  // the packet's copy is not used
        // The extension carries an increment of 7, but the state keeps its 0: like the coding
        // type, the packet's copy is read and dropped.
        EXPECT_EQ(s_->vop.vop_time_increment, 0) << c.name;
        // The preset 99 survives unless a trajectory is read, which happens only for the GMC case.
        EXPECT_EQ(s_->vop.du[0], c.spriteEnable == kSpriteGmc ? 1 : 99) << c.name;
        EXPECT_EQ(s_->vop.dv[0], c.spriteEnable == kSpriteGmc ? -1 : 99) << c.name;
    }
}

TEST_F(VideoPacketHeaderTest, HeaderExtensionErrors) {
    // The markers inside the extension are enforced, although a VOP header with the same damage is
    // accepted. A zero fcode is refused in both places.
    struct Case {
        const char* name;
        int type;
        std::string extension;
    } cases[] = {
        {"first marker", kVopP, "0 0 00111 1 01 000 010"},
        {"second marker", kVopP, "0 1 00111 0 01 000 010"},
        {"zero forward fcode", kVopP, "0 1 00111 1 01 000 000"},
        {"zero backward fcode", kVopB, "0 1 00111 1 10 000 011 000"},
    };
    for (const Case& c : cases) {
        SetUp();
        s_->vop.vop_coding_type = c.type;
        Packet p{c.type == kVopB ? 22 : 20, c.extension};
        BitWriter w;
        WritePacket(w, p);
        // Sixteen ones behind the header rule out a refusal that is merely caused by the data
        // ending.
        w.Put(0xFFFF, 16);
        int quant = 0, found = 0;
        EXPECT_EQ(Read(w, &quant, &found), kHeaderRefused) << c.name;
    }
}

TEST_F(VopHeaderTest, TruncatedHeadersNeverReadPastTheEnd) {
    s_->vol.complexity_estimation_disable = 0;
    for (const ComplexityField& f : kAllFields) s_->vol.complexity.*f.flag = 1;
    s_->vol.interlaced = 1;
    s_->vol.sprite_enable = kSpriteGmc;
    s_->vol.no_of_sprite_warping_points = 3;
    BitWriter w;
    Start(w, kVopS);
    w.PutBit(1);
    w.Put(0xFFFFFF, 24);  // complexity values (none for a GMC S-VOP) then thr, fields
    PutString(w, "111111111110 10101010101010 1 1111110 1010101 1");
    w.Put(0x3FF, 10);
    std::vector<uint8_t> full = w.Bytes();
    // Runs the same prefixes through both header layouts. They need not make sense as a short
    // header; the requirement is a defined result at each length.
    for (int shortHeader : {0, 1}) {
        for (size_t n = 0; n <= full.size(); ++n) {
            s_->vol.short_video_header = shortHeader;
            // The buffer is rebuilt for each prefix length from 0 to the full size, so the empty
            // input and the complete header are both covered.
            ExactBuffer buf(std::vector<uint8_t>(full.begin(), full.begin() + n));
            ResetBitstream(s_->bs, buf.data(), buf.size());
            int status = ParseVopHeader(s_->bs, s_->vol, s_->vop, s_->shortHeader);
            EXPECT_TRUE(status == kOk || status == kHeaderRefused) << n;
            // The first parse moved the reader, so it is reset to let the packet header reader
            // start from the same bytes.
            ResetBitstream(s_->bs, buf.data(), buf.size());
            int quant = 0, found = 0;
            // Even with no data at all this call must return kOk, because the lack of a resync
            // marker is reported through found and not through the status.
            EXPECT_EQ(ReadVideoPacketHeader(s_->bs, s_->vol, s_->vop, s_->mb.numberBits, &quant, &found), kOk);
        }
    }
}

}  // namespace
}  // namespace m4v
