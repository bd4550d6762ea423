/*
 * Builds VOL, short-header and visual object headers bit by bit, parses them, and compares the
 * parser's status, decoded fields and final read position with what was written. A test sets
 * choices in a Vol, VolWriter turns them into bits and notes where the size part and the whole
 * header end, and Parse runs ParseVolHeader or ParseVolSize on an exact-size copy. The writer's
 * conditions have to follow the same syntax as the parser's, since one element too many or too few
 * shifts everything behind it. Tests about leftover values or a patched start code do these steps
 * by hand, because they need their own DecoderState or bytes.
 */
#include "bitstream/VolHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
using test::NewState;

// Every choice of a VOL header that the tests vary; defaults make a plain
// accepted QCIF VOL.
struct Vol {
    // When 1, the writer adds four bits of verid and three more bits, and verid takes effect.
    // Elements that exist only for a verid other than 1, such as quarterSample and newpred, need
    // this set or they are not written.
    int layerIdentifier = 0;
    int verid = 2;  // written only when layerIdentifier is 1
    // The value 15 makes the writer add parWidth and parHeight; with another value those two
    // fields have no effect.
    int aspectRatio = 1;
    int parWidth = 12;
    int parHeight = 11;
    // Gates chromaFormat, lowDelay and vbvParameters: with 0 here, changing those leaves the
    // written bits as they were.
    int controlParameters = 0;
    int chromaFormat = 1;
    int lowDelay = 1;
    int vbvParameters = 0;
    int shape = 0;
    // Also decides how many bits fixedIncrement takes, through IncrementBits: 25 gives 5 bits.
    int resolution = 25;
    int fixedRate = 0;
    int fixedIncrement = 1;
    int width = 176;
    int height = 144;
    int interlaced = 0;
    int obmcDisable = 1;
    // Written in one bit when the verid in effect is 1 and in two bits otherwise, so the value 2
    // needs layerIdentifier set.
    int spriteEnable = 0;
    int spriteWidth = 320;
    int spriteHeight = 240;
    // May be negative: the writer keeps the low 13 bits, so the usable range is -4096 to 4095.
    int spriteLeft = 0;
    int spriteTop = 0;
    int warpingPoints = 0;
    int warpingAccuracy = 3;
    int brightnessChange = 0;
    int lowLatency = 0;
    int not8Bit = 0;
    int quantType = 0;
    std::vector<int> intraMatrix;  // scan-order values written after load flag 1
    std::vector<int> nonIntraMatrix;
    // The writer emits intraMatrix whatever this flag says, so a non-empty list needs the flag at
    // 1. A terminating 0 has to be part of the list, as the writer adds none. The same goes for
    // loadNonIntra and its list.
    int loadIntra = 0;
    int loadNonIntra = 0;
    int quarterSample = 0;
    int complexityDisable = 1;
    int estimationMethod = 0;
    int complexityFlag = 1;  // value of every complexity flag
    int disabledComplexitySets = 0;  // bits 0..4: shape, texture 1, texture 2, motion, version 2
    int resyncMarkerDisable = 1;
    int dataPartitioned = 0;
    // Reaches the bits only with dataPartitioned set.
    int reversibleVlc = 0;
    int newpred = 0;
    int reducedResolution = 0;
    int scalability = 0;
    // Counted from 0 in writing order over the markers this particular header contains, so the
    // same index means another marker once optional parts are switched on. No marker has index -1.
    int brokenMarker = -1;  // index of the marker bit written as 0

    // The default verid of 2 is ignored while layerIdentifier is 0, and the header then follows
    // the verid 1 syntax.
    int VeridInEffect() const { return layerIdentifier ? verid : 1; }
};

// Smallest width that holds the values 0 to resolution - 1: for 25, 16 is too small and 32 is
// enough, so 5 bits. An exact power of two needs no extra bit: 32768 gives 15, 32769 gives 16.
int IncrementBits(int resolution) {
    int bits = 0;
    while ((1 << bits) < resolution) ++bits;
    // Resolution 1 leaves the loop at 0 bits, but the field still takes one bit.
    return bits < 1 ? 1 : bits;
}

// Writes a Vol in bitstream order and remembers the positions a parser should stop at. Those
// positions are the BitWriter's total bit counts, so they match a parser's position only if the
// BitWriter was empty before Write. The BitWriter is borrowed and has to outlive this object.
class VolWriter {
public:
    explicit VolWriter(BitWriter& w) : w_(w) {}

    // The sequence of calls is the header syntax itself, so reordering them changes the format
    // under test. The marker count restarts here, which makes brokenMarker relative to this
    // header.
    void Write(const Vol& v) {
        markers_ = 0;
        // The low four bits of the start code's value byte carry the VOL id, so 0x20 stands for id
        // 0.
        w_.StartCode(0x20);
        w_.Put(0, 1);  // random_accessible_vol
        w_.Put(1, 8);  // video_object_type_indication
        w_.Put(v.layerIdentifier, 1);
        if (v.layerIdentifier) {
            w_.Put(v.verid, 4);
            w_.Put(1, 3);
        }
        w_.Put(v.aspectRatio, 4);
        if (v.aspectRatio == 15) {
            w_.Put(v.parWidth, 8);
            w_.Put(v.parHeight, 8);
        }
        w_.Put(v.controlParameters, 1);
        if (v.controlParameters) {
            w_.Put(v.chromaFormat, 2);
            w_.Put(v.lowDelay, 1);
            w_.Put(v.vbvParameters, 1);
            if (v.vbvParameters) {
                // The three vbv quantities are split into a high and a low part with markers
                // between. The parts all differ, so a parser that swaps or misplaces them yields a
                // wrong sum: the bit rate has to come out as (0x1234 << 15) + 0x0567.
                w_.Put(0x1234, 15), Marker(v);
                w_.Put(0x0567, 15), Marker(v);
                w_.Put(0x0ABC, 15), Marker(v);
                // No marker follows this three-bit low part; the next one comes after the 11 bits
                // behind it. That makes five markers in the vbv block.
                w_.Put(5, 3);
                w_.Put(0x123, 11), Marker(v);
                w_.Put(0x4321, 15), Marker(v);
            }
        }
        w_.Put(v.shape, 2);
        Marker(v);
        w_.Put(v.resolution, 16);
        Marker(v);
        w_.Put(v.fixedRate, 1);
        // The field has no fixed width. A parser that derives another width from the resolution
        // misreads the marker or the picture size after it.
        if (v.fixedRate) w_.Put(v.fixedIncrement, IncrementBits(v.resolution));
        Marker(v);
        w_.Put(v.width, 13);
        Marker(v);
        w_.Put(v.height, 13);
        Marker(v);
        w_.Put(v.interlaced, 1);
        // ParseVolSize is expected to stop here, directly after the interlaced bit.
        sizeEndBits_ = w_.BitCount();
        w_.Put(v.obmcDisable, 1);
        w_.Put(v.spriteEnable, v.VeridInEffect() == 1 ? 1 : 2);
        if (v.spriteEnable == 1) {
            w_.Put(v.spriteWidth, 13), Marker(v);
            w_.Put(v.spriteHeight, 13), Marker(v);
            // Masking gives the 13-bit two's complement form: -2 becomes 0x1FFE and -4096 becomes
            // 0x1000. The parser has to extend the sign to get the value back.
            w_.Put(v.spriteLeft & 0x1FFF, 13), Marker(v);
            w_.Put(v.spriteTop & 0x1FFF, 13), Marker(v);
        }
        if (v.spriteEnable == 1 || v.spriteEnable == 2) {
            w_.Put(v.warpingPoints, 6);
            w_.Put(v.warpingAccuracy, 2);
            w_.Put(v.brightnessChange, 1);
            // Only a static sprite (1) carries this bit; with global motion compensation (2) the
            // next bit is already not8Bit.
            if (v.spriteEnable == 1) w_.Put(v.lowLatency, 1);
        }
        w_.Put(v.not8Bit, 1);
        w_.Put(v.quantType, 1);
        if (v.quantType) {
            w_.Put(v.loadIntra, 1);
            // Values go out in list order, which is scan order and not raster order. An empty list
            // writes nothing after the load flag.
            for (int x : v.intraMatrix) w_.Put(x, 8);
            w_.Put(v.loadNonIntra, 1);
            for (int x : v.nonIntraMatrix) w_.Put(x, 8);
        }
        // For verid 1 the bit is absent, so the parser has to supply 0 itself.
        if (v.VeridInEffect() != 1) w_.Put(v.quarterSample, 1);
        w_.Put(v.complexityDisable, 1);
        if (!v.complexityDisable) WriteComplexity(v);
        w_.Put(v.resyncMarkerDisable, 1);
        w_.Put(v.dataPartitioned, 1);
        if (v.dataPartitioned) w_.Put(v.reversibleVlc, 1);
        if (v.VeridInEffect() != 1) {
            w_.Put(v.newpred, 1);
            w_.Put(v.reducedResolution, 1);
        }
        w_.Put(v.scalability, 1);
        // Taken before padding to a whole byte, so comparisons with it are exact to the bit.
        endBits_ = w_.BitCount();
    }

    size_t SizeEndBits() const { return sizeEndBits_; }
    size_t EndBits() const { return endBits_; }
    // Number of markers in the last Write, a broken one included, so a loop from 0 up to this
    // count reaches each of them.
    int Markers() const { return markers_; }

private:
    // The count goes up whether the bit is written as 1 or 0. With brokenMarker 2, the third
    // marker of the header becomes 0 and the rest stay 1.
    void Marker(const Vol& v) { w_.PutBit(markers_++ == v.brokenMarker ? 0 : 1); }

    // Gives all n flags the same value: for n = 6 and a set complexityFlag, (1 << 6) - 1 = 63
    // writes six ones.
    void Flags(const Vol& v, int n) { w_.Put(v.complexityFlag ? (1u << n) - 1 : 0, n); }

    // A set's disable bit, then its flags unless it is disabled.
    void Set(const Vol& v, int set, int n) {
        // With 0x5, sets 0 and 2 write a single 1 bit, while set 1 writes a 0 followed by its
        // flags.
        const bool disabled = (v.disabledComplexitySets >> set) & 1;
        w_.PutBit(disabled);
        if (!disabled) Flags(v, n);
    }

    // Methods 0 and 1 write four sets and two markers; methods 2 and 3 write only the last marker.
    // Method 1 alone adds the version 2 set behind it.
    void WriteComplexity(const Vol& v) {
        w_.Put(v.estimationMethod, 2);
        if (v.estimationMethod < 2) {
            Set(v, 0, 6);  // shape
            Set(v, 1, 4);  // texture set 1
            Marker(v);
            Set(v, 2, 4);  // texture set 2
            Set(v, 3, 6);  // motion compensation
        }
        Marker(v);
        if (v.estimationMethod == 1) Set(v, 4, 2);
    }

    // Held by reference, so callers that pass a temporary VolWriter still find the bits in their
    // own BitWriter.
    BitWriter& w_;
    int markers_ = 0;
    size_t sizeEndBits_ = 0;
    size_t endBits_ = 0;
};

// Result of Parse. The state's Bitstream points into a buffer that is gone once Parse returns, so
// read the position from endBits and use only the decoded fields of the state.
struct Parsed {
    std::unique_ptr<DecoderState> state = NewState();
    int status = 0;
    long endBits = 0;
    size_t expectedEndBits = 0;
};

// Parses v with ParseVolHeader (or ParseVolSize) from an exact-size buffer.
Parsed Parse(const Vol& v, bool sizeOnly = false, const std::vector<uint8_t>& tail = {}) {
    BitWriter w;
    VolWriter vw(w);
    vw.Write(v);
    std::vector<uint8_t> bytes = w.Bytes();
    // The tail starts on a byte boundary after the header's last byte, which is where a following
    // start code would stand.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    ExactBuffer buf(bytes);
    Parsed p;
    ResetBitstream(p.state->bs, buf.data(), buf.size());
    p.status = sizeOnly ? ParseVolSize(p.state->bs, p.state->vo, p.state->vol, p.state->shortHeader)
                        : ParseVolHeader(p.state->bs, p.state->vo, p.state->vol, p.state->shortHeader);
    // Has to be taken while buf still exists.
    p.endBits = BitPosition(p.state->bs);
    // The end to expect depends on the parser chosen, as the size parse leaves the header early.
    p.expectedEndBits = sizeOnly ? vw.SizeEndBits() : vw.EndBits();
    return p;
}

// Switches on many optional parts at once, with values other than the defaults, so that a field
// stored in the wrong place shows up.
TEST(VolHeader, PlainVolIsAcceptedWithItsFields) {
    Vol v;
    v.aspectRatio = 15;
    v.controlParameters = 1;
    v.vbvParameters = 1;
    // 30000 lies between 16384 and 32768, so the increment 1001 is written in 15 bits.
    v.resolution = 30000;
    v.fixedRate = 1;
    v.fixedIncrement = 1001;
    v.width = 352;
    v.height = 288;
    v.interlaced = 1;
    v.obmcDisable = 0;
    v.resyncMarkerDisable = 0;
    v.dataPartitioned = 1;
    v.reversibleVlc = 1;
    Parsed p = Parse(v);
    ASSERT_EQ(p.status, kOk);
    const DecoderState& s = *p.state;
    // Catches an element of the wrong width even where the decoded values happen to agree.
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));
    EXPECT_EQ(s.vol.short_video_header, 0);
    EXPECT_EQ(s.vol.volId, 0);
    EXPECT_EQ(s.vol.video_object_type_indication, 1);
    // The Vol holds verid 2, but without the layer identifier it is not written and 1 applies.
    EXPECT_EQ(s.vol.video_object_layer_verid, 1);
    EXPECT_EQ(s.vol.par_width, 12);
    EXPECT_EQ(s.vol.par_height, 11);
    EXPECT_EQ(s.vol.chroma_format, 1);
    EXPECT_EQ(s.vol.low_delay, 1);
    EXPECT_EQ(s.vol.bitRate, (0x1234 << 15) + 0x0567);
    EXPECT_EQ(s.vol.vbvBufferSize, (0x0ABC << 3) + 5);
    EXPECT_EQ(s.vol.vbvOccupancy, (0x123 << 15) + 0x4321);
    // VolWriter writes no such element, and the state starts zeroed, so the parser itself has to
    // set this value.
    EXPECT_EQ(s.vol.video_object_layer_shape_extension, 13);
    EXPECT_EQ(s.vol.vop_time_increment_resolution, 30000);
    EXPECT_EQ(s.vol.vopTimeIncrementBits, 15);
    EXPECT_EQ(s.vol.fixed_vop_rate, 1);
    EXPECT_EQ(s.vol.fixed_vop_time_increment, 1001);
    EXPECT_EQ(s.vol.video_object_layer_width, 352);
    EXPECT_EQ(s.vol.video_object_layer_height, 288);
    EXPECT_EQ(s.vol.interlaced, 1);
    EXPECT_EQ(s.vol.obmc_disable, 0);
    EXPECT_EQ(s.vol.sprite_enable, 0);
    // Like bits_per_pixel below, this is not in the bits written with not8Bit at 0; the parser
    // fills in both.
    EXPECT_EQ(s.vol.quant_precision, 5);
    EXPECT_EQ(s.vol.bits_per_pixel, 8);
    EXPECT_EQ(s.vol.complexity_estimation_disable, 1);
    EXPECT_EQ(s.vol.resync_marker_disable, 0);
    EXPECT_EQ(s.vol.data_partitioned, 1);
    EXPECT_EQ(s.vol.reversible_vlc, 1);
}

TEST(VolHeader, VolIdComesFromTheStartCode) {
    BitWriter w;
    VolWriter(w).Write(Vol());
    std::vector<uint8_t> bytes = w.Bytes();
    // Byte 3 is the value byte behind the 00 00 01 prefix. 0x2B is still a VOL start code, and its
    // low four bits give the id 0xB.
    bytes[3] = 0x2B;
    ExactBuffer buf(bytes);
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader), kOk);
    EXPECT_EQ(s->vol.volId, 0xB);

    // 0x1F and 0x30 are the neighbours just outside the VOL range 0x20 to 0x2F; 0xB6 starts a VOP.
    // The rest of the header stays valid, so the value byte alone causes the refusal.
    for (uint8_t code : {0x1F, 0x30, 0xB6}) {
        bytes[3] = code;
        ExactBuffer other(bytes);
        auto t = NewState();
        ResetBitstream(t->bs, other.data(), other.size());
        EXPECT_EQ(ParseVolHeader(t->bs, t->vo, t->vol, t->shortHeader), kHeaderRefused) << int(code);
    }
}

// Runs each configuration through both parsers. An element behind the interlaced bit must make
// ParseVolHeader refuse and must leave ParseVolSize unaffected, because the size parse ends before
// it.
TEST(VolHeader, RefusedConfigurations) {
    struct Case {
        const char* name;
        // Changes a default Vol, which is accepted as it stands. Some edits also set
        // layerIdentifier or controlParameters, since without those the element under test would
        // not be written or would be too narrow. The lambdas capture nothing, which lets them
        // convert to this function pointer.
        void (*edit)(Vol&);
        bool refusedBySize;  // the element lies before `interlaced`
    } cases[] = {
        {"shape binary", [](Vol& v) { v.shape = 1; }, true},
        {"shape binary only", [](Vol& v) { v.shape = 2; }, true},
        {"shape grayscale", [](Vol& v) { v.shape = 3; }, true},
        {"chroma format 2", [](Vol& v) { v.controlParameters = 1, v.chromaFormat = 2; }, true},
        {"chroma format 0", [](Vol& v) { v.controlParameters = 1, v.chromaFormat = 0; }, true},
        {"resolution 0", [](Vol& v) { v.resolution = 0; }, true},
        {"not 8 bit", [](Vol& v) { v.not8Bit = 1; }, false},
        {"newpred", [](Vol& v) { v.layerIdentifier = 1, v.newpred = 1; }, false},
        {"reduced resolution", [](Vol& v) { v.layerIdentifier = 1, v.reducedResolution = 1; }, false},
        {"scalability", [](Vol& v) { v.scalability = 1; }, false},
        {"5 warping points static", [](Vol& v) { v.spriteEnable = 1, v.warpingPoints = 5; }, false},
        {"5 warping points gmc", [](Vol& v) { v.layerIdentifier = 1, v.spriteEnable = 2, v.warpingPoints = 5; }, false},
        {"4 warping points gmc", [](Vol& v) { v.layerIdentifier = 1, v.spriteEnable = 2, v.warpingPoints = 4; }, false},
        {"brightness change gmc", [](Vol& v) { v.layerIdentifier = 1, v.spriteEnable = 2, v.brightnessChange = 1; }, false},
        {"low latency sprite", [](Vol& v) { v.spriteEnable = 1, v.lowLatency = 1; }, false},
        {"odd sprite left", [](Vol& v) { v.spriteEnable = 1, v.spriteLeft = -3; }, false},
        {"odd sprite top", [](Vol& v) { v.spriteEnable = 1, v.spriteTop = 7; }, false},
    };
    for (const Case& c : cases) {
        // A fresh Vol per case keeps one edit from causing the refusal expected of the next.
        Vol v;
        c.edit(v);
        EXPECT_EQ(Parse(v).status, kHeaderRefused) << c.name;
        EXPECT_EQ(Parse(v, true).status, c.refusedBySize ? kHeaderRefused : kOk) << c.name;
    }
}

// The accepted side of the limits in RefusedConfigurations: a static sprite may have four warping
// points, a brightness change and even offsets, while global motion compensation gets up to three
// points.
TEST(VolHeader, AcceptedSpriteConfigurations) {
    Vol v;
    v.spriteEnable = 1;
    v.warpingPoints = 4;
    v.spriteLeft = -2;
    // The lowest value 13 bits can hold: only the sign bit is set, so a parser that does not
    // extend it would report 4096.
    v.spriteTop = -4096;
    v.brightnessChange = 1;
    Parsed p = Parse(v);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));
    EXPECT_EQ(p.state->vol.sprite_enable, 1);
    EXPECT_EQ(p.state->vol.sprite_width, 320);
    EXPECT_EQ(p.state->vol.sprite_height, 240);
    EXPECT_EQ(p.state->vol.sprite_left_coordinate, -2);
    EXPECT_EQ(p.state->vol.sprite_top_coordinate, -4096);
    EXPECT_EQ(p.state->vol.no_of_sprite_warping_points, 4);
    EXPECT_EQ(p.state->vol.sprite_warping_accuracy, 3);
    EXPECT_EQ(p.state->vol.sprite_brightness_change, 1);

    Vol g;
    // Makes sprite_enable two bits wide, without which the value 2 could not be written.
    g.layerIdentifier = 1;
    g.spriteEnable = 2;
    g.warpingPoints = 3;
    g.warpingAccuracy = 1;
    Parsed q = Parse(g);
    ASSERT_EQ(q.status, kOk);
    EXPECT_EQ(q.endBits, static_cast<long>(q.expectedEndBits));
    EXPECT_EQ(q.state->vol.sprite_enable, 2);
    EXPECT_EQ(q.state->vol.no_of_sprite_warping_points, 3);
    EXPECT_EQ(q.state->vol.sprite_warping_accuracy, 1);
}

// Turns one marker after another into 0 and expects a refusal for each, in a header with nearly
// all optional blocks that contain markers.
TEST(VolHeader, EveryMarkerBitIsTested) {
    Vol v;
    v.controlParameters = 1;
    v.vbvParameters = 1;
    v.spriteEnable = 1;
    v.complexityDisable = 0;
    BitWriter w;
    VolWriter vw(w);
    vw.Write(v);
    // Five from shape to height, five in the vbv block, four after the sprite's size and position,
    // and two in the complexity header with method 0. A changed sum means VolWriter's layout
    // changed.
    ASSERT_EQ(vw.Markers(), 5 + 5 + 4 + 2);
    // The bound stays at 16 during the loop, because Parse uses a VolWriter of its own.
    for (int m = 0; m < vw.Markers(); ++m) {
        v.brokenMarker = m;
        EXPECT_EQ(Parse(v).status, kHeaderRefused) << "marker " << m;
    }
    // The same header with intact markers is accepted, which ties the refusals above to the marker
    // bit.
    v.brokenMarker = -1;
    EXPECT_EQ(Parse(v).status, kOk);
}

// The resolutions sit on both sides of powers of two, where a width that is off by one would show.
TEST(VolHeader, TimeIncrementBits) {
    struct Case {
        int resolution;
        int bits;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {25, 5}, {30000, 15}, {32768, 15}, {32769, 16}, {65535, 16}};
    for (const Case& c : cases) {
        Vol v;
        v.resolution = c.resolution;
        v.fixedRate = 1;
        // The largest increment that fits: for resolution 5 it is 4, which needs all three bits.
        // For resolution 1 it is 0, still written in one bit.
        v.fixedIncrement = c.resolution - 1;
        Parsed p = Parse(v);
        ASSERT_EQ(p.status, kOk) << c.resolution;
        EXPECT_EQ(p.state->vol.vopTimeIncrementBits, c.bits) << c.resolution;
        EXPECT_EQ(p.state->vol.fixed_vop_time_increment, c.resolution - 1) << c.resolution;
        // The width comes after the increment, so a wrong field length would garble it.
        EXPECT_EQ(p.state->vol.video_object_layer_width, 176) << c.resolution;
        EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits)) << c.resolution;
    }
}

TEST(VolHeader, LayerVeridDecidesOptionalElements) {
    // Visual object verid 2 does not matter: without the layer identifier the
    // layer's verid is 1, so sprite_enable is one bit and quarter_sample absent.
    auto s = NewState();
    s->vo.visual_object_verid = 2;
    // An arbitrary non-zero value, to tell a parser that stores 0 from one that leaves the field
    // untouched.
    s->vol.quarter_sample = 7;
    BitWriter w;
    VolWriter vw(w);
    Vol v;
    vw.Write(v);
    ExactBuffer buf(w.Bytes());
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader), kOk);
    EXPECT_EQ(s->vol.video_object_layer_verid, 1);
    EXPECT_EQ(s->vol.quarter_sample, 0);
    EXPECT_EQ(BitPosition(s->bs), static_cast<long>(vw.EndBits()));

    Vol v2;
    // With the identifier the default verid 2 is written, so sprite_enable takes two bits and
    // quarter_sample is present.
    v2.layerIdentifier = 1;
    v2.quarterSample = 1;
    v2.spriteEnable = 2;
    Parsed p = Parse(v2);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.state->vol.video_object_layer_verid, 2);
    EXPECT_EQ(p.state->vol.sprite_enable, 2);
    EXPECT_EQ(p.state->vol.quarter_sample, 1);
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));
}

// Compares the end with the position noted after the interlaced bit, so reading even one bit more
// would fail.
TEST(VolHeader, SizeParseStopsAfterInterlaced) {
    Vol v;
    v.interlaced = 1;
    v.width = 720;
    v.height = 576;
    Parsed p = Parse(v, true);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));
    EXPECT_EQ(p.state->vol.video_object_layer_width, 720);
    EXPECT_EQ(p.state->vol.video_object_layer_height, 576);
    EXPECT_EQ(p.state->vol.interlaced, 1);
    EXPECT_EQ(p.state->vol.quant_precision, 0);  // not reached
}

// quantType 1 with both load flags at 0 has to fill both matrices from the default tables.
TEST(VolHeader, DefaultMatricesWhenNotLoaded) {
    Vol v;
    v.quantType = 1;
    Parsed p = Parse(v);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(0, std::memcmp(p.state->vol.intraQuantMatrix, kDefaultIntraQuantMatrix, 64));
    EXPECT_EQ(0, std::memcmp(p.state->vol.nonintraQuantMatrix, kDefaultNonIntraQuantMatrix, 64));
    // Spot values of the standard's tables, in natural order.
    EXPECT_EQ(kDefaultIntraQuantMatrix[0], 8);
    EXPECT_EQ(kDefaultIntraQuantMatrix[1], 17);
    EXPECT_EQ(kDefaultIntraQuantMatrix[8], 17);
    EXPECT_EQ(kDefaultIntraQuantMatrix[16], 20);
    EXPECT_EQ(kDefaultIntraQuantMatrix[63], 45);
    EXPECT_EQ(kDefaultNonIntraQuantMatrix[0], 16);
    EXPECT_EQ(kDefaultNonIntraQuantMatrix[36], 25);
    EXPECT_EQ(kDefaultNonIntraQuantMatrix[63], 33);
}

TEST(VolHeader, QuantTypeZeroLeavesMatricesAlone) {
    auto s = NewState();
    // The value 3 differs from the default table, whose first entry is 8, so storing defaults here
    // would be noticed.
    std::memset(s->vol.intraQuantMatrix, 3, 64);
    BitWriter w;
    VolWriter(w).Write(Vol());
    ExactBuffer buf(w.Bytes());
    ResetBitstream(s->bs, buf.data(), buf.size());
    ASSERT_EQ(ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader), kOk);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(s->vol.intraQuantMatrix[i], 3);
}

// The standard's zigzag scan, written out row by row: kZigzagRank[raster] is
// the scan position of that coefficient.
const int kZigzagRank[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

// Covers both ways a list can end: the intra list stops at a 0 and its last value, 16, fills the
// remaining entries; the other list holds all 64 values and has no terminator.
TEST(VolHeader, DownloadedMatrices) {
    Vol v;
    v.quantType = 1;
    v.loadIntra = 1;
    v.intraMatrix = {8, 16, 0};
    v.loadNonIntra = 1;
    for (int i = 0; i < 64; ++i) v.nonIntraMatrix.push_back(100 + i);  // no terminating 0
    // Makes the writer emit quarter_sample behind the matrices, for the check at the end.
    v.layerIdentifier = 1;
    v.quarterSample = 1;
    Parsed p = Parse(v);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));
    EXPECT_EQ(p.state->vol.load_intra_quant_mat, 1);
    EXPECT_EQ(p.state->vol.load_nonintra_quant_mat, 1);
    EXPECT_EQ(p.state->vol.intraQuantMatrix[0], 8);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(p.state->vol.intraQuantMatrix[i], 16) << i;
    // The list is in scan order and the matrix in raster order. Raster index 8 has scan position
    // 2, so it has to hold 102.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p.state->vol.nonintraQuantMatrix[i], 100 + kZigzagRank[i]) << i;
    EXPECT_EQ(p.state->vol.quarter_sample, 1);  // read right after the 64th value
}

// Calls the matrix reader directly. Five values precede the 0, and 99 stands behind it to show
// whether reading goes on too far.
TEST(VolHeader, ReadQuantMatrixListEndedByZero) {
    BitWriter w;
    for (int x : {20, 21, 22, 23, 24, 0, 99}) w.Put(x, 8);
    ExactBuffer buf(w.Bytes());
    Bitstream bs;
    ResetBitstream(bs, buf.data(), buf.size());
    uint8_t m[64];
    ReadQuantMatrix(bs, m);
    // Five values and the terminating 0 are consumed; 99 is left unread.
    EXPECT_EQ(BitPosition(bs), 6 * 8);
    // Scan positions 0 to 4 hold 20 to 24 and later ones repeat 24: raster index 8, at position 2,
    // holds 22, and raster index 2, at position 5, holds 24.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m[i], kZigzagRank[i] < 5 ? 20 + kZigzagRank[i] : 24) << i;
}

// With a 0 first there is no last value to repeat, so the matrix has to keep what it held. Only
// the 0 is consumed, not the 55 behind it.
TEST(VolHeader, ReadQuantMatrixStartingWithZeroKeepsMatrix) {
    BitWriter w;
    w.Put(0, 8);
    w.Put(55, 8);
    ExactBuffer buf(w.Bytes());
    Bitstream bs;
    ResetBitstream(bs, buf.data(), buf.size());
    uint8_t m[64];
    std::memcpy(m, kDefaultIntraQuantMatrix, 64);
    ReadQuantMatrix(bs, m);
    EXPECT_EQ(BitPosition(bs), 8);
    EXPECT_EQ(0, std::memcmp(m, kDefaultIntraQuantMatrix, 64));
}

// Tries the four two-bit methods with all flags 0 and all flags 1. In the runs with 0 the fields
// alone prove little, as the state starts zeroed; the end position then shows that the right sets
// were read.
TEST(VolHeader, ComplexityEstimationHeader) {
    for (int method = 0; method < 4; ++method) {
        for (int flag : {0, 1}) {
            Vol v;
            v.complexityDisable = 0;
            v.estimationMethod = method;
            v.complexityFlag = flag;
            Parsed p = Parse(v);
            ASSERT_EQ(p.status, kOk) << method;
            EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits)) << method << " " << flag;
            const DecoderState& s = *p.state;
            EXPECT_EQ(s.vol.complexity.estimation_method, method);
            // Methods 2 and 3 write no sets, so the fields have to stay 0 even when complexityFlag
            // is 1.
            int expected = method < 2 ? flag : 0;
            for (int32_t f : {s.vol.complexity.opaque,
                              s.vol.complexity.transparent,
                              s.vol.complexity.intra_cae,
                              s.vol.complexity.inter_cae,
                              s.vol.complexity.no_update,
                              s.vol.complexity.upsampling,
                              s.vol.complexity.intra_blocks,
                              s.vol.complexity.inter_blocks,
                              s.vol.complexity.inter4v_blocks,
                              s.vol.complexity.not_coded_blocks,
                              s.vol.complexity.dct_coefs,
                              s.vol.complexity.dct_lines,
                              s.vol.complexity.vlc_symbols,
                              s.vol.complexity.vlc_bits,
                              s.vol.complexity.apm,
                              s.vol.complexity.npm,
                              s.vol.complexity.interpolate_mc_q,
                              s.vol.complexity.forw_back_mc_q,
                              s.vol.complexity.halfpel2,
                              s.vol.complexity.halfpel4}) {
                EXPECT_EQ(f, expected) << method << " " << flag;
            }
            // These two flags form the version 2 set, which method 0 does not carry although it
            // has the four other sets.
            EXPECT_EQ(s.vol.complexity.sadct, method == 1 ? flag : 0);
            EXPECT_EQ(s.vol.complexity.quarterpel, method == 1 ? flag : 0);
        }
    }
}

// A VOL parsed into a state that holds another VOL: the optional elements it
// does not carry take their meaning of 0, not the earlier VOL's values.
TEST(VolHeader, SecondVolKeepsNothingOfTheFirstOne) {
    auto s = NewState();
    // Parses into the shared state, unlike Parse, which makes a new one. The buffer lives only
    // during the call, so the position is checked inside. That check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto parse = [&s](const Vol& v) {
        BitWriter w;
        VolWriter vw(w);
        vw.Write(v);
        ExactBuffer buf(w.Bytes());
        ResetBitstream(s->bs, buf.data(), buf.size());
        const int status = ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader);
        EXPECT_EQ(BitPosition(s->bs), static_cast<long>(vw.EndBits()));
        return status;
    };
    Vol first;
    first.layerIdentifier = 1;
    first.quarterSample = 1;
    first.dataPartitioned = 1;
    first.reversibleVlc = 1;
    first.complexityDisable = 0;
    // The three assertions after this parse confirm that there are old values to lose; without
    // them the zeros expected later would prove nothing.
    ASSERT_EQ(parse(first), kOk);
    ASSERT_EQ(s->vol.quarter_sample, 1);
    ASSERT_EQ(s->vol.reversible_vlc, 1);
    ASSERT_EQ(s->vol.complexity.opaque, 1);

    Vol second;
    second.complexityDisable = 0;
    // The second VOL also leaves out the layer identifier and data partitioning, so quarter_sample
    // and reversible_vlc are absent from it.
    second.disabledComplexitySets = 0x5;  // shape and texture set 2
    ASSERT_EQ(parse(second), kOk);
    EXPECT_EQ(s->vol.quarter_sample, 0);
    EXPECT_EQ(s->vol.reversible_vlc, 0);
    for (int32_t f : {s->vol.complexity.opaque, s->vol.complexity.transparent, s->vol.complexity.intra_cae,
                      s->vol.complexity.inter_cae, s->vol.complexity.no_update, s->vol.complexity.upsampling,
                      s->vol.complexity.dct_coefs, s->vol.complexity.dct_lines, s->vol.complexity.vlc_symbols,
                      s->vol.complexity.vlc_bits})
        EXPECT_EQ(f, 0);
    // The enabled sets, texture set 1 and motion, still read as 1, which shows that the disabled
    // sets were skipped by exactly one bit each.
    for (int32_t f : {s->vol.complexity.intra_blocks, s->vol.complexity.inter_blocks, s->vol.complexity.inter4v_blocks,
                      s->vol.complexity.not_coded_blocks, s->vol.complexity.apm, s->vol.complexity.npm,
                      s->vol.complexity.interpolate_mc_q, s->vol.complexity.forw_back_mc_q, s->vol.complexity.halfpel2,
                      s->vol.complexity.halfpel4})
        EXPECT_EQ(f, 1);
}

// Short-header picture marker with the given source_format.
std::vector<uint8_t> ShortHeaderPicture(int sourceFormat) {
    // The marker, the temporal reference and the next two bits fill 32 bits, and three more bits
    // follow. source_format thus occupies bits 35 to 37, inside the fifth byte.
    BitWriter w;
    w.Put(0x20, 22);  // short_video_start_marker
    w.Put(5, 8);      // temporal_reference
    w.Put(2, 2);      // marker, zero_bit
    w.Put(0, 3);
    w.Put(sourceFormat, 3);
    w.Put(0, 5);
    w.Put(0x7, 5);
    w.Put(0, 2);
    w.Align();
    return w.Bytes();
}

// Tries the five accepted formats with both parsers. The GOB layout has to cover the picture in
// macroblocks of 16 by 16: format 4 has 18 * 88 = 1584, which is 704 * 576 / 256.
TEST(VolHeader, ShortHeaderSourceFormats) {
    struct Case {
        int format;
        int width, height, gobs, mbsPerGob;
    } cases[] = {
        {1, 128, 96, 6, 8}, {2, 176, 144, 9, 11}, {3, 352, 288, 18, 22}, {4, 704, 576, 18, 88}, {5, 1408, 1152, 18, 352},
    };
    for (bool sizeOnly : {false, true}) {
        for (const Case& c : cases) {
            ExactBuffer buf(ShortHeaderPicture(c.format));
            auto s = NewState();
            // Set beforehand so that the checks at the end of the loop can tell a reset field from
            // one that was zero from the start.
            s->vol.sprite_enable = 1;
            s->vol.quarter_sample = 1;
            ResetBitstream(s->bs, buf.data(), buf.size());
            ASSERT_EQ(sizeOnly ? ParseVolSize(s->bs, s->vo, s->vol, s->shortHeader)
                               : ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader),
                      kOk)
                << c.format;
            // The marker is only looked at, not consumed, so the read position still stands on the
            // picture's start code afterwards.
            EXPECT_EQ(BitPosition(s->bs), 0);
            EXPECT_EQ(s->vol.short_video_header, 1);
            EXPECT_EQ(s->shortHeader.source_format, c.format);
            EXPECT_EQ(s->vol.video_object_layer_width, c.width);
            EXPECT_EQ(s->vol.video_object_layer_height, c.height);
            EXPECT_EQ(s->shortHeader.num_gobs_in_vop, c.gobs);
            EXPECT_EQ(s->shortHeader.num_macroblocks_in_gob, c.mbsPerGob);
            EXPECT_EQ(s->vol.vop_time_increment_resolution, 30000);
            EXPECT_EQ(s->vol.obmc_disable, 1);
            EXPECT_EQ(s->vol.resync_marker_disable, 1);
            EXPECT_EQ(s->vol.complexity_estimation_disable, 1);
            EXPECT_EQ(s->vol.quant_precision, 5);
            EXPECT_EQ(s->vo.matrix_coefficients, 6);
            // Not the values an earlier VOL left.
            EXPECT_EQ(s->vol.sprite_enable, 0);
            EXPECT_EQ(s->vol.quarter_sample, 0);
        }
    }
}

// Together with the accepted formats 1 to 5, these three cover all values of the three-bit field.
TEST(VolHeader, ShortHeaderInvalidSourceFormatsAreRefused) {
    for (int format : {0, 6, 7}) {
        ExactBuffer buf(ShortHeaderPicture(format));
        auto s = NewState();
        ResetBitstream(s->bs, buf.data(), buf.size());
        EXPECT_EQ(ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader), kHeaderRefused) << format;
        // The second parser has to begin at the marker too, wherever the first one stopped.
        ResetBitstream(s->bs, buf.data(), buf.size());
        EXPECT_EQ(ParseVolSize(s->bs, s->vo, s->vol, s->shortHeader), kHeaderRefused) << format;
    }
    // The marker without the byte holding source_format.
    std::vector<uint8_t> bytes = ShortHeaderPicture(2);
    // Four bytes still contain the whole marker, so the header is recognised, but source_format
    // would lie in the fifth byte.
    bytes.resize(4);
    ExactBuffer buf(bytes);
    auto s = NewState();
    ResetBitstream(s->bs, buf.data(), buf.size());
    EXPECT_EQ(ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader), kHeaderRefused);
}

// A user data start code, 00 00 01 B2, followed by the text with no terminator added. The first
// two bytes are the zeros the vector starts with.
std::vector<uint8_t> UserData(const std::string& text) {
    std::vector<uint8_t> bytes(4 + text.size());
    bytes[2] = 0x01;
    bytes[3] = 0xB2;
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    return bytes;
}

// The user data stands behind a plain VOL, and the parser has to find it and classify the text.
// For version 503 the limit lies between builds 999 and 1000. The strings are built with explicit
// lengths so that zero bytes inside them are kept.
TEST(VolHeader, EncoderUserData) {
    struct Case {
        std::string text;
        int encoder;
        int oldVersion;
        // Defaults to 0, so rows that give only two numbers expect neither of the fields compared
        // with it to be set.
        int fieldDirectAsFrame = 0;
    } cases[] = {
        {std::string("DivX501b481p", 12), 2, 1},
        {std::string("DivX503b999\0", 12), 2, 1},
        {std::string("DivX503b1000\0", 13), 2, 0},
        {std::string("DivX503b1393p\0", 14), 2, 0},
        {std::string("DivX503b0999", 12), 2, 1},
        {std::string("DivX503b99\0" "55", 13), 2, 1},  // digits after the zero byte do not count
        {std::string("DivX503b1x2y3z4", 15), 2, 0},    // non-digits are skipped
        {std::string("DivX503", 7), 2, 1},             // no build: build 0
        {std::string("DivX600", 7), 2, 0},
        {std::string("DivX999b000p", 12), 2, 0},
        {std::string("DivX50", 6), 2, 0},              // version cut off by the end of the buffer
        {std::string("DivX", 4), 2, 0},
        {std::string("Div", 3), 0, 0},
        {std::string("XviD0069", 8), 0, 0},
        {std::string("divx501", 7), 0, 0},
        {std::string("Lavc59.37.100", 13), 0, 0, 1},
        {std::string("Lav", 3), 0, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(Vol(), false, UserData(c.text));
        ASSERT_EQ(p.status, kOk) << c.text;
        EXPECT_EQ(p.state->vol.encoder.userDataEncoder, c.encoder) << c.text;
        EXPECT_EQ(p.state->vol.encoder.oldEncoderVersion, c.oldVersion) << c.text;
        EXPECT_EQ(p.state->vol.encoder.fieldDirectAsFrame, c.fieldDirectAsFrame) << c.text;
        EXPECT_EQ(p.state->vol.encoder.lavcHalfPelAverages, c.fieldDirectAsFrame) << c.text;  // both follow "Lavc"
        // The search for the text must not move the read position, which stays at the end of the
        // VOL.
        EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits)) << c.text;
    }
}

// One flipped bit makes a VOP start code of a user data one; the text
// behind it still names the encoder. A VOP's own data does not.
TEST(VolHeader, EncoderUserDataBehindAVopStartCodeDamageMade) {
    struct Case {
        std::string text;
        int lavc;
    } cases[] = {
        {std::string("Lavc59.37.100\0", 14), 1},
        {std::string("Lavc59", 6), 0},                     // too short for a text
        {std::string("Lavc59.37.100\x85\x12", 15), 0},  // VOP data after it
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> fake = UserData(c.text);
        // Replaces the value byte 0xB2 that UserData wrote; the two differ in one bit, 0x04.
        fake[3] = 0xB6;
        Parsed p = Parse(Vol(), false, fake);
        ASSERT_EQ(p.status, kOk) << c.text;
        EXPECT_EQ(p.state->vol.encoder.fieldDirectAsFrame, c.lavc) << c.text;
    }
}

TEST(VolHeader, EncoderUserDataFurtherOnIsFound) {
    // Another start code with two bytes of data comes first, so the search cannot stop at the
    // first start code behind the VOL.
    std::vector<uint8_t> tail = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34};
    std::vector<uint8_t> user = UserData("DivX412");
    tail.insert(tail.end(), user.begin(), user.end());
    Parsed p = Parse(Vol(), false, tail);
    ASSERT_EQ(p.status, kOk);
    EXPECT_EQ(p.state->vol.encoder.userDataEncoder, 2);
    EXPECT_EQ(p.state->vol.encoder.oldEncoderVersion, 1);
    EXPECT_EQ(p.endBits, static_cast<long>(p.expectedEndBits));

    Parsed size = Parse(Vol(), true, tail);
    EXPECT_EQ(size.state->vol.encoder.userDataEncoder, 0);  // ParseVolSize does not look
}

// Cuts a header with many optional parts, plus user data, at each possible length from 0 to the
// full size and runs both parsers on it. The reads are checked by the exact-size buffer under an
// address sanitizer; the assertion covers only the status.
TEST(VolHeader, TruncatedHeadersNeverReadPastTheEnd) {
    Vol v;
    v.controlParameters = 1;
    v.vbvParameters = 1;
    v.spriteEnable = 1;
    v.quantType = 1;
    v.loadIntra = 1;
    v.intraMatrix = {9, 10, 11, 0};
    v.complexityDisable = 0;
    BitWriter w;
    VolWriter(w).Write(v);
    std::vector<uint8_t> full = w.Bytes();
    std::vector<uint8_t> user = UserData("DivX503b1000");
    full.insert(full.end(), user.begin(), user.end());
    for (size_t n = 0; n <= full.size(); ++n) {
        // Allocates exactly n bytes. Slicing the full array instead would leave readable bytes
        // behind the cut and hide an overrun.
        ExactBuffer buf(std::vector<uint8_t>(full.begin(), full.begin() + n));
        for (bool sizeOnly : {false, true}) {
            auto s = NewState();
            ResetBitstream(s->bs, buf.data(), buf.size());
            int status = sizeOnly ? ParseVolSize(s->bs, s->vo, s->vol, s->shortHeader)
                                  : ParseVolHeader(s->bs, s->vo, s->vol, s->shortHeader);
            // Either result is fine: bits past the end read as zeros, and whether those make an
            // acceptable header depends on where the cut falls.
            EXPECT_TRUE(status == kOk || status == kHeaderRefused) << n;
        }
    }
}

TEST(VisualObject, Fields) {
    struct Case {
        // Pairs of value and bit count, written in order. In the second row, {1, 1} announces
        // verid 2 and priority 3, type 1 follows, and the next {1, 1} announces format 5 and range
        // 1. The closing {0, 1} leaves out the colour values, so the matrix is expected to be 1.
        std::vector<std::pair<uint32_t, int>> fields;
        int status;
        // The expected values for kNotVideo rows are those reached before the parser gives up at
        // the type; the colour fields keep the zeros of the new state, the matrix included.
        int verid, priority, type, format, range, primaries, transfer, matrix;
    } cases[] = {
        {{{0, 1}, {1, 4}, {0, 1}}, kOk, 1, 0, 1, 0, 0, 0, 0, 1},
        {{{1, 1}, {2, 4}, {3, 3}, {1, 4}, {1, 1}, {5, 3}, {1, 1}, {0, 1}}, kOk, 2, 3, 1, 5, 1, 0, 0, 1},
        {{{0, 1}, {1, 4}, {1, 1}, {2, 3}, {1, 1}, {1, 1}, {4, 8}, {5, 8}, {6, 8}}, kOk, 1, 0, 1, 2, 1, 4, 5, 6},
        {{{0, 1}, {2, 4}}, kNotVideo, 1, 0, 2, 0, 0, 0, 0, 0},
        {{{1, 1}, {2, 4}, {1, 3}, {0, 4}}, kNotVideo, 2, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BitWriter w;
        for (auto [value, bits] : c.fields) w.Put(value, bits);
        ExactBuffer buf(w.Bytes());
        auto s = NewState();
        ResetBitstream(s->bs, buf.data(), buf.size());
        EXPECT_EQ(ParseVisualObject(s->bs, s->vo), c.status);
        EXPECT_EQ(s->vo.visual_object_verid, c.verid);
        EXPECT_EQ(s->vo.visual_object_priority, c.priority);
        EXPECT_EQ(s->vo.visual_object_type, c.type);
        EXPECT_EQ(s->vo.video_format, c.format);
        EXPECT_EQ(s->vo.video_range, c.range);
        EXPECT_EQ(s->vo.colour_primaries, c.primaries);
        EXPECT_EQ(s->vo.transfer_characteristics, c.transfer);
        EXPECT_EQ(s->vo.matrix_coefficients, c.matrix);
        // The end position is defined here only for accepted input; for a refused type the test
        // makes no claim about where reading stops.
        if (c.status == kOk) {
            EXPECT_EQ(BitPosition(s->bs), static_cast<long>(w.BitCount()));
        }
    }
}

}  // namespace
}  // namespace m4v
