/*
 * Runs the coefficient decoders on known bits and compares status, coefficients, last scan
 * position and bits consumed with values worked out separately. The bits are either written out by
 * hand and packed by BytesOf, or encoded from events by the test encoder. Block tests pass them to
 * DecodeBlock, which copies them into an exactly sized buffer and calls the decoder that Call::op
 * names; the intra DC tests call theirs directly. For encoded events, Place turns the same events
 * into expected raster values, and slow reference quantisers are applied on top where the decoder
 * dequantises. The random generators have fixed seeds, so a failing iteration number can be
 * reproduced.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/Coefficients.h"
#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"
#include "tests/kit/CoefficientEncoder.h"

namespace m4v {
namespace {

namespace tc = test::coefficients;

using test::BitWriter;
using test::coefficients::CoefficientEvent;
using test::coefficients::EscapeMode;
using test::coefficients::ExactBuffer;

// Appends a string of '0' / '1' (spaces ignored), as the standard prints codes.
void PutBits(BitWriter& w, const char* bits) {
    for (const char* c = bits; *c; ++c) {
        // Only '1' gives a one bit; whatever else is not a space gives a zero bit.
        if (*c != ' ') w.PutBit(*c == '1');
    }
}

std::vector<uint8_t> BytesOf(const char* bits) {
    BitWriter w;
    PutBits(w, bits);
    return w.Bytes();
}

// One call of a decoding operation on an exact-size copy of `bytes`, starting
// `offset` bits in; reports the status, the block and the bits consumed.
struct Decoded {
    int status = 0;
    // A scan position, not a raster index. A refused short-header intra DC leaves -1 here.
    int lastIndex = 0;
    int16_t coeffs[64] = {};
    // Counted from the starting offset, not from the first bit of the buffer.
    long consumedBits = 0;
};

// A reader over the whole buffer, `offset` bits in.
Bitstream ReaderAt(const ExactBuffer& buffer, int offset) {
    // The offset is split because a reader accepts bit offsets 0 to 7 only: offset 11 becomes byte
    // 1, bit 3.
    return Bitstream{buffer.begin(), static_cast<uint32_t>(buffer.end() - buffer.begin()), buffer.begin() + offset / 8,
                     offset % 8};
}

// The short-header operations have no reversible codes and no choice of scan, so they ignore those
// fields of Call.
enum class Op { kIntra, kInter, kShortIntra, kShortInter };

// Arguments for one decoder call. An operation reads only the fields it needs: kIntra does not
// dequantise and ignores quant and spec, only kInter reads spec, and only kShortIntra reads coded.
struct Call {
    Op op = Op::kIntra;
    // Nonzero selects the reversible code table.
    int rvlc = 0;
    // Nonzero means the DC was coded apart: events then start at scan position 1 and coefficient 0
    // must be left as it was. Zero starts them at position 0.
    int dcSeparate = 1;
    int scan = 0;
    int quant = 1;
    int coded = 1;
    // Borrowed, so the spec must outlive the call. Null is itself a tested case for kInter.
    const QuantSpec* spec = nullptr;
};

// `fill` is written to the whole block before the call. A nonzero value lets a test tell
// coefficients the decoder cleared from those it did not touch.
Decoded DecodeBlock(const std::vector<uint8_t>& bytes, const Call& call, int offset = 0, int16_t fill = 0) {
    const ExactBuffer buffer(bytes);
    Bitstream bs = ReaderAt(buffer, offset);
    Decoded d;
    for (int16_t& c : d.coeffs) c = fill;
    switch (call.op) {
        case Op::kIntra:
            d.status = DecodeIntraCoeffs(bs, d.coeffs, &d.lastIndex, call.rvlc,
                                         call.dcSeparate, call.scan);
            break;
        case Op::kInter:
            d.status = DecodeInterBlock(bs, d.coeffs, &d.lastIndex, call.rvlc, call.scan,
                                        call.spec, call.quant);
            break;
        case Op::kShortIntra:
            d.status = DecodeShortHeaderIntraBlock(bs, d.coeffs, &d.lastIndex, call.coded,
                                                   call.quant);
            break;
        case Op::kShortInter:
            d.status = DecodeShortHeaderInterBlock(bs, d.coeffs, &d.lastIndex, call.quant);
            break;
    }
    // Whole bytes passed plus the bit offset, less the start. From offset 3, six bits end at byte
    // 1, bit 1: 8 + 1 - 3 = 6.
    d.consumedBits = (bs.cursor - buffer.begin()) * 8 + bs.bitOffset - offset;
    return d;
}

QuantSpec H263Spec() {
    QuantSpec spec;
    // A null matrix selects the H.263 method. EXPECT is used because ASSERT needs a function that
    // returns void.
    EXPECT_EQ(InitInterQuantSpec(nullptr, &spec, 8), 0);
    return spec;
}

QuantSpec MatrixSpec(const uint8_t matrix[64]) {
    QuantSpec spec;
    EXPECT_EQ(InitInterQuantSpec(matrix, &spec, 8), 0);
    return spec;
}

// Random events that end inside the block; levels drawn so that all escape
// modes occur.
std::vector<CoefficientEvent> RandomEvents(std::mt19937& rng, int first, int maxLevel) {
    // `first` is the scan position of the first event, 1 when the DC is coded apart. It must match
    // the value the caller gives Place, or the expected positions shift.
    std::vector<CoefficientEvent> events;
    int position = first;
    const int count = 1 + int(rng() % 12);
    for (int i = 0; i < count && position <= 63; ++i) {
        // Mostly short runs and small levels, which have table codes, mixed with runs up to 29 and
        // levels up to maxLevel, which tend to need an escape. The level is never 0, since no
        // event can carry it.
        const int run = (rng() % 4 == 0) ? int(rng() % 30) : int(rng() % 3);
        // Stops rather than shortening the run, so the events kept never pass position 63.
        if (position + run > 63) break;
        int level = (rng() % 3 == 0) ? 1 + int(rng() % maxLevel) : 1 + int(rng() % 6);
        if (rng() % 2) level = -level;
        events.push_back({0, run, level});
        // An event takes up its zeros and the coefficient after them.
        position += run + 1;
    }
    if (events.empty()) events.push_back({0, 0, 1});
    // Set after the loop because the loop may stop early, and a block needs LAST on its final
    // event to end.
    events.back().last = 1;
    return events;
}

// Raster values the events give with levels kept as they are.
void Place(const std::vector<CoefficientEvent>& events, int first, const uint8_t* scan, int out[64],
           int* lastIndex) {
    // Starting at 1, runs 2 and 0 land on scan positions 3 and 4, and lastIndex ends at 4. Only
    // those entries are written, so the caller must zero `out` first.
    int position = first;
    for (const CoefficientEvent& e : events) {
        position += e.run;
        out[scan[position]] = e.level;
        *lastIndex = position;
        ++position;
    }
}

// --- Intra DC -------------------------------------------------------------

TEST(IntraDc, SizesAndDifferentials) {
    // A size code is followed by that many bits of differential, then by a marker bit when the
    // size is above 8. A leading 0 makes the value negative: after size 3, 101 is 5 but 010 is 2 -
    // 7 = -5. Size 9 therefore takes 8 + 9 + 1 = 18 bits in luminance. The two tables differ: 11
    // is size 1 in luminance and size 0 in chrominance.
    const struct {
        const char* bits;
        int chroma;
        int dc;
        int consumed;
    } cases[] = {
        {"011", 0, 0, 3},
        {"11 1", 0, 1, 3},
        {"11 0", 0, -1, 3},
        {"10 10", 0, 2, 4},
        {"010 101", 0, 5, 6},
        {"010 010", 0, -5, 6},
        {"0001 00000", 0, -31, 9},
        {"0000 001 1000 0000", 0, 128, 15},
        {"0000 0001 1000 0000 0 1", 0, 256, 18},
        {"0000 0000 1 01 1111 1111 1", 0, -512, 20},
        {"0000 0000 001 111111111111 1", 0, 4095, 24},
        {"11", 1, 0, 2},
        {"10 1", 1, 1, 3},
        {"01 00", 1, -3, 4},
        {"001 111", 1, 7, 6},
        {"0000 0000 0001 000000000000 1", 1, -4095, 25},
    };
    for (const auto& c : cases) {
        for (int offset = 0; offset < 8; offset += 3) {
            // Offsets 0, 3 and 6 move the code across byte boundaries. The ones in front would
            // change the result if the reader ignored its bit offset.
            std::string padded = std::string(size_t(offset), '1') + c.bits;
            const ExactBuffer buffer(BytesOf(padded.c_str()));
            Bitstream bs = ReaderAt(buffer, offset);
            // Outside the range a differential can have, -4095 to 4095, so a decoder that returns
            // 0 without writing the value fails.
            int16_t dc = 12345;
            ASSERT_EQ(DecodeIntraDc(bs, &dc, c.chroma), 0) << c.bits;
            EXPECT_EQ(dc, c.dc) << c.bits;
            EXPECT_EQ((bs.cursor - buffer.begin()) * 8 + bs.bitOffset - offset, c.consumed) << c.bits;
        }
    }
}

TEST(IntraDc, InvalidSizeAndMarkerAreErrors) {
    const struct {
        const char* bits;
        int chroma;
    } cases[] = {
        {"0000 0000 0001 0000", 0},                  // luminance size code past 12
        {"0000 0000 0000 1000", 1},                  // chrominance size code past 12
        {"0000 0001 0000 0000 0 0", 0},              // size 9 without its marker
        {"0000 0000 0001 111111111111 0", 1},        // size 12 without its marker
    };
    for (const auto& c : cases) {
        const ExactBuffer buffer(BytesOf(c.bits));
        Bitstream bs = ReaderAt(buffer, 0);
        int16_t dc = 0;
        // Only a nonzero status is required; which error it is stays open.
        EXPECT_NE(DecodeIntraDc(bs, &dc, c.chroma), 0) << c.bits;
    }
}

// A size code cut off by the end of the data reads zeros there, which is no
// luminance size code: an error, and nothing past the buffer is touched.
TEST(IntraDc, CodeCutOffAtTheEnd) {
    const ExactBuffer buffer(BytesOf("0000 0000"));
    Bitstream bs = ReaderAt(buffer, 0);
    int16_t dc = 0;
    EXPECT_NE(DecodeIntraDc(bs, &dc, 0), 0);
    // The differential of a size-8 code may run past the end: zeros.
    const ExactBuffer shortDiff(BytesOf("0000 0011"));
    bs = ReaderAt(shortDiff, 0);
    ASSERT_EQ(DecodeIntraDc(bs, &dc, 0), 0);
    // The size code takes seven bits and leaves a single 1 for the differential. Seven zeros from
    // past the end complete it to 1000 0000, which is 128.
    EXPECT_EQ(dc, 128);
}

// --- Intra TCOEF ----------------------------------------------------------

// Hand-built codes of Table B-16, each mode of the escape, checked without
// the tables: (0,1,-1) then (1,0,+1); escapes on (1,0,1) whose LMAX is 8 and
// RMAX 20.
TEST(IntraCoeffs, HandBuiltCodesAndEscapes) {
    // A raster of -1 marks an unused second event. Escape mode 1 adds LMAX to the level: 1 + 8 =
    // 9, here negative. Mode 2 adds RMAX + 1 to the run: 0 + 20 + 1 = 21, which from position 1
    // lands on 22. Mode 3 spells out LAST, a 6-bit run and a 12-bit two's complement level between
    // markers, so run 000101 from position 1 lands on 6 and 1111 1111 1101 is -3.
    const struct {
        const char* bits;
        int dcSeparate;
        int raster[2];
        int level[2];
        int lastIndex;
    } cases[] = {
        {"1110 1  0111 0", 1, {8, 16}, {-1, 1}, 3},
        {"10 0  0111 1", 0, {0, 1}, {1, -1}, 1},
        {"0000 011 0 0111 1", 1, {1, -1}, {-9, 0}, 1},
        {"0000 011 10 0111 0", 1, {kScanTables[0][22], -1}, {1, 0}, 22},
        {"0000 011 11 1 000101 1 1111 1111 1101 1", 1, {kScanTables[0][6], -1}, {-3, 0}, 6},
        {"0000 011 11 1 000000 1 0111 1111 1111 1", 0, {0, -1}, {2047, 0}, 0},
        {"0000 011 11 1 000000 1 1000 0000 0000 1", 0, {0, -1}, {-2048, 0}, 0},
    };
    for (const auto& c : cases) {
        Call call;
        call.dcSeparate = c.dcSeparate;
        const Decoded d = DecodeBlock(BytesOf(c.bits), call, 0, 77);
        ASSERT_EQ(d.status, 0) << c.bits;
        EXPECT_EQ(d.lastIndex, c.lastIndex) << c.bits;
        int expected[64] = {};
        // With a separate DC the 77 must survive in coefficient 0, while the fill elsewhere must
        // have been cleared to 0.
        if (c.dcSeparate) expected[0] = 77;
        for (int k = 0; k < 2; ++k) {
            if (c.raster[k] >= 0) expected[c.raster[k]] = c.level[k];
        }
        for (int i = 0; i < 64; ++i) EXPECT_EQ(d.coeffs[i], expected[i]) << c.bits << " at " << i;
        std::string packed(c.bits);
        long bits = 0;
        // Each character but a space is one bit, so the decoder has to stop right after the LAST
        // event.
        for (char ch : packed) bits += ch != ' ';
        EXPECT_EQ(d.consumedBits, bits) << c.bits;
    }
}

// Every code of the table, in each mode that can code it, on every scan.
TEST(IntraCoeffs, EveryCodeInEveryEscapeMode) {
    for (int scan = 0; scan < 3; ++scan) {
        for (EscapeMode mode : {EscapeMode::kNone, EscapeMode::kLevel, EscapeMode::kRun, EscapeMode::kFixed}) {
            for (int i = 0; i < kTcoefCodeCount; ++i) {
                const TcoefCode& code = kIntraTcoefCodes[i];
                const uint8_t(*lmax)[41] = kIntraLmax;
                const uint8_t(*rmax)[28] = kIntraRmax;
                // Signs alternate with the table index, so both occur without doubling the loop.
                CoefficientEvent e{code.last, code.run, (i % 2) ? -int(code.level) : int(code.level)};
                // The escape codes the level less LMAX, so adding LMAX here makes the table code
                // the one that is sent. The sign is kept: with LMAX 8, -1 becomes -9.
                if (mode == EscapeMode::kLevel) e.level += (e.level < 0 ? -1 : 1) * lmax[e.last][e.run];
                // Likewise for runs: the decoder adds RMAX + 1 to the run of the code it reads.
                if (mode == EscapeMode::kRun) e.run += rmax[e.last][code.level] + 1;
                // The block starts at position 1. An event with LAST may have a run of up to 62
                // and land on 63; one without may have 61 at most, because the closing event needs
                // a position after it.
                if (1 + e.run + (e.last ? 0 : 1) > 63) continue;
                std::vector<CoefficientEvent> events{e};
                BitWriter w;
                ASSERT_TRUE(tc::PutTcoef(w, true, e, mode)) << i;
                if (!e.last) {
                    // The decoder keeps reading until LAST, so a code without it needs a closing
                    // event.
                    events.push_back({1, 0, 5});
                    ASSERT_TRUE(tc::PutTcoef(w, true, events.back(), EscapeMode::kNone));
                }
                Call call;
                call.scan = scan;
                const Decoded d = DecodeBlock(w.Bytes(), call);
                ASSERT_EQ(d.status, 0) << i;
                int expected[64] = {};
                int lastIndex = -1;
                Place(events, 1, kScanTables[scan], expected, &lastIndex);
                // Starts at 1 because the DC is coded apart and coefficient 0 is not the decoder's
                // to write.
                for (int k = 1; k < 64; ++k) ASSERT_EQ(d.coeffs[k], expected[k]) << "code " << i << " pos " << k;
                EXPECT_EQ(d.lastIndex, lastIndex);
                EXPECT_EQ(d.consumedBits, long(w.BitCount()));
            }
        }
    }
}

TEST(IntraCoeffs, RandomBlocksRoundTrip) {
    std::mt19937 rng(11);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        // These three divisions step through the 2 * 2 * 3 = 12 combinations of code table, DC
        // mode and scan, 250 times each.
        const int rvlc = iteration % 2;
        const int dcSeparate = (iteration / 2) % 2;
        const int scan = (iteration / 4) % 3;
        const int first = dcSeparate ? 1 : 0;
        const std::vector<CoefficientEvent> events = RandomEvents(rng, first, 2047);
        BitWriter w;
        const int offset = int(rng() % 8);
        // Filler bits in front, so that the block begins anywhere within a byte.
        w.Put(0x55, offset);
        for (const CoefficientEvent& e : events) {
            if (rvlc) {
                tc::PutRvlc(w, true, e);
            } else {
                tc::PutTcoefAnyMode(w, true, e);
            }
        }
        Call call;
        call.rvlc = rvlc;
        call.dcSeparate = dcSeparate;
        call.scan = scan;
        const Decoded d = DecodeBlock(w.Bytes(), call, offset, -9);
        ASSERT_EQ(d.status, 0) << iteration;
        int expected[64] = {};
        if (dcSeparate) expected[0] = -9;
        int lastIndex = -1;
        Place(events, first, kScanTables[scan], expected, &lastIndex);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(d.coeffs[k], expected[k]) << iteration << " at " << k;
        EXPECT_EQ(d.lastIndex, lastIndex);
        // The writer's count includes the filler, the decoder's does not.
        EXPECT_EQ(d.consumedBits, long(w.BitCount()) - offset);
    }
}

TEST(IntraCoeffs, StreamErrors) {
    // Each string breaks one rule. Run 63 from position 1 would reach 64. In the case of escape
    // mode 2 after a fixed-length event, that event has run 30 and lands on 31, so the next run
    // could be 31 at most.
    const struct {
        const char* bits;
        int rvlc;
        int dcSeparate;
        const char* what;
    } cases[] = {
        {"0000 0000 0111 1111", 0, 1, "code not in the table"},
        {"0000 011 11 1 000000 0 0000 0000 0011 1", 0, 1, "first marker of escape mode 3"},
        {"0000 011 11 1 000000 1 0000 0000 0011 0", 0, 1, "second marker of escape mode 3"},
        {"0000 011 11 1 000000 1 0000 0000 0000 1", 0, 1, "level 0 in escape mode 3"},
        {"0000 011 11 1 111111 1 0000 0000 0001 1", 0, 1, "run 63 after position 1"},
        {"0000 011 0 0000 011 11", 0, 1, "escape after escape mode 1"},
        {"0000 011 10 0000 011 11", 0, 1, "escape after escape mode 2"},
        {"0000 011 11 0 011110 1 0000 0000 0001 1  0000 011 10 0000 0101 1111 0", 0, 1,
         "escape mode 2 pushes the run past 63"},
        {"0000 0 1 000000 1 000 0000 0001 1 0000 0", 1, 1, "reversible escape without its leading 1"},
        {"0000 1 1 000000 0 000 0000 0001 1 0000 0", 1, 1, "reversible escape, first marker"},
        {"0000 1 1 000000 1 000 0000 0001 0 0000 0", 1, 1, "reversible escape, second marker"},
        {"0000 1 1 000000 1 000 0000 0001 1 0100 0", 1, 1, "reversible escape, broken closing ESCAPE"},
        {"0000 1 1 000000 1 000 0000 0000 1 0000 0", 1, 1, "reversible escape with level 0"},
        {"0111 1111 0111 1000", 1, 1, "15-bit reversible code that is not in the table"},
        {"1000 0000 0000 0100", 1, 1, "reversible code longer than 15 bits"},
        {"0111 1111 1111 1100", 1, 1, "reversible code with too many ones"},
    };
    for (const auto& c : cases) {
        Call call;
        call.rvlc = c.rvlc;
        call.dcSeparate = c.dcSeparate;
        EXPECT_NE(DecodeBlock(BytesOf(c.bits), call).status, 0) << c.what;
    }
    // 65 events without LAST run out of positions.
    BitWriter w;
    for (int i = 0; i < 65; ++i) tc::PutTcoef(w, true, {0, 0, 1}, EscapeMode::kNone);
    Call call;
    // From position 0 there are 64 places, so the 65th event cannot fit.
    call.dcSeparate = 0;
    EXPECT_NE(DecodeBlock(w.Bytes(), call).status, 0);
}

TEST(IntraCoeffs, BadArguments) {
    const ExactBuffer buffer(BytesOf("0111 0000"));
    int16_t coeffs[64];
    int lastIndex;
    Bitstream bs = ReaderAt(buffer, 0);
    // There are three scan tables, 0 to 2, so 3 is the first invalid index.
    EXPECT_EQ(DecodeIntraCoeffs(bs, coeffs, &lastIndex, 0, 1, 3), kBadArgument);
    bs.bitOffset = 8;
    EXPECT_EQ(DecodeIntraCoeffs(bs, coeffs, &lastIndex, 0, 1, 0), kBadArgument);
    // Restored so that the null block is the only bad argument in the next call.
    bs.bitOffset = 0;
    EXPECT_EQ(DecodeIntraCoeffs(bs, nullptr, &lastIndex, 0, 1, 0), kNullPointer);
    // A zero-initialised reader has null pointers, which must be reported before anything is read
    // through them.
    Bitstream none{};
    EXPECT_EQ(DecodeIntraCoeffs(none, coeffs, &lastIndex, 0, 1, 0), kNullPointer);
}

// Cutting a block anywhere gives the same result as the cut data followed by
// zero bytes: bits past the end read as zero, and the exact-size buffer
// catches (under a sanitizer) any byte read past it.
TEST(IntraCoeffs, TruncatedDataReadsAsZeros) {
    std::mt19937 rng(5);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const int rvlc = iteration % 2;
        BitWriter w;
        for (const CoefficientEvent& e : RandomEvents(rng, 1, 2047)) {
            if (rvlc) {
                tc::PutRvlc(w, true, e);
            } else {
                tc::PutTcoefAnyMode(w, true, e);
            }
        }
        const std::vector<uint8_t> bytes = w.Bytes();
        // Starts at 0, so data with no bytes at all is covered too.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(cut));
            std::vector<uint8_t> padded = truncated;
            padded.resize(cut + 16, 0);
            Call call;
            call.rvlc = rvlc;
            const Decoded a = DecodeBlock(truncated, call);
            const Decoded b = DecodeBlock(padded, call);
            // Many cuts end in an error, and then both calls must report the same one; the block
            // is compared only on success.
            ASSERT_EQ(a.status, b.status);
            if (a.status == 0) {
                EXPECT_EQ(a.lastIndex, b.lastIndex);
                // Has to agree even where the count includes zero bits from past the end.
                EXPECT_EQ(a.consumedBits, b.consumedBits);
                for (int k = 0; k < 64; ++k) EXPECT_EQ(a.coeffs[k], b.coeffs[k]);
            }
        }
    }
}

// --- Inter TCOEF with inverse quantisation ---------------------------------

// One pass of decoding and inverse quantisation against the slow formulas:
// H.263 method, and MPEG method with a random matrix and mismatch control.
TEST(InterBlock, RandomBlocksAgainstReferenceQuantisers) {
    std::mt19937 rng(23);
    // The four pairs of code table and quantiser method come up 1000 times each.
    for (int iteration = 0; iteration < 4000; ++iteration) {
        const int rvlc = iteration % 2;
        const bool mpeg = (iteration / 2) % 2;
        const int scanArgument = int(rng() % 3);  // 1 alternate-vertical, else zigzag
        const int quant = 1 + int(rng() % 31);
        uint8_t matrix[64];
        // Weights run from 1 to 255; 0 is left out.
        for (uint8_t& m : matrix) m = uint8_t(1 + rng() % 255);
        const std::vector<CoefficientEvent> events = RandomEvents(rng, 0, 2047);
        BitWriter w;
        for (const CoefficientEvent& e : events) {
            if (rvlc) {
                tc::PutRvlc(w, false, e);
            } else {
                tc::PutTcoefAnyMode(w, false, e);
            }
        }
        const QuantSpec spec = mpeg ? MatrixSpec(matrix) : H263Spec();
        Call call;
        call.op = Op::kInter;
        call.rvlc = rvlc;
        call.scan = scanArgument;
        call.quant = quant;
        call.spec = &spec;
        // The fill of 999 shows that the decoder writes the whole block, zeros included.
        const Decoded d = DecodeBlock(w.Bytes(), call, 0, 999);
        ASSERT_EQ(d.status, 0) << iteration;
        int levels[64] = {};
        int lastIndex = -1;
        // Unlike the intra decoder, this one treats scan 2 as zigzag, so the table index cannot be
        // the argument itself.
        Place(events, 0, kScanTables[scanArgument == 1 ? 1 : 0], levels, &lastIndex);
        int expected[64];
        for (int k = 0; k < 64; ++k) {
            expected[k] = mpeg ? tc::ReferenceMpeg(levels[k], matrix[k], quant, false)
                               : tc::ReferenceH263(levels[k], quant);
        }
        // Runs after the loop because mismatch control depends on the sum of all 64 saturated
        // coefficients.
        if (mpeg) tc::ReferenceMismatch(expected);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(d.coeffs[k], expected[k]) << iteration << " at " << k;
        EXPECT_EQ(d.lastIndex, lastIndex);
        EXPECT_EQ(d.consumedBits, long(w.BitCount()));
    }
}

TEST(InterBlock, SaturationAndMismatchControl) {
    uint8_t flat[64];
    for (uint8_t& m : flat) m = 16;
    const QuantSpec h263 = H263Spec();
    const QuantSpec mpeg = MatrixSpec(flat);
    // H.263 gives (2 * 1 + 1) * 4 - 1 = 11 for level 1 at quantiser 4, and 3 * 5 = 15 at 5. Level
    // 2047 at 31 gives 4095 * 31 = 126945, held at 2047. The last MPEG row shows that parity is
    // taken after saturation: -126945 is odd, but the stored -2048 is even, so coefficient 63
    // becomes 1.
    const struct {
        CoefficientEvent event;
        const QuantSpec* spec;
        int quant;
        int dc;
        int value63;
    } cases[] = {
        {{1, 0, 2047}, &h263, 31, 2047, 0},
        {{1, 0, -2047}, &h263, 31, -2048, 0},
        {{1, 0, -2048}, &h263, 1, -2048, 0},
        {{1, 0, 1}, &h263, 4, 11, 0},
        {{1, 0, 1}, &h263, 5, 15, 0},
        // MPEG, W = 16: F = (2 * level + sign) * q. Odd sums stay as they are.
        {{1, 0, 1}, &mpeg, 3, 9, 0},
        {{1, 0, -2}, &mpeg, 1, -5, 0},
        // An even sum toggles the last bit of coefficient 63.
        {{1, 0, 1}, &mpeg, 2, 6, 1},
        {{1, 0, 2047}, &mpeg, 31, 2047, 0},
        {{1, 0, -2047}, &mpeg, 31, -2048, 1},
    };
    for (const auto& c : cases) {
        BitWriter w;
        tc::PutTcoefAnyMode(w, false, c.event);
        Call call;
        call.op = Op::kInter;
        call.quant = c.quant;
        call.spec = c.spec;
        const Decoded d = DecodeBlock(w.Bytes(), call);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.coeffs[0], c.dc) << c.event.level << " q" << c.quant;
        EXPECT_EQ(d.coeffs[63], c.value63) << c.event.level << " q" << c.quant;
        // Stays at the last coded event even when mismatch control has made coefficient 63
        // nonzero, so lastIndex alone does not tell a caller that the rest of the block is zero.
        EXPECT_EQ(d.lastIndex, 0);
    }
    // Coefficient 63 itself toggled: an even value there turns odd.
    BitWriter w;
    tc::PutTcoefAnyMode(w, false, {1, 63, 1});
    Call call;
    call.op = Op::kInter;
    call.quant = 2;
    call.spec = &mpeg;
    // Level 1 at quantiser 2 gives 6; the sum is even, so its last bit flips to 7.
    EXPECT_EQ(DecodeBlock(w.Bytes(), call).coeffs[63], 7);
}

TEST(InterBlock, ErrorsAndBadArguments) {
    const QuantSpec spec = H263Spec();
    // The two final rows hold valid codes, so it is the quantiser outside 1 to 31 that has to be
    // refused.
    const struct {
        const char* bits;
        int rvlc;
        int quant;
    } cases[] = {
        {"0000 0000 0111 1111", 0, 4},
        {"0000 011 11 1 000000 1 0000 0000 0000 1", 0, 4},
        {"0000 011 11 0 111111 1 0000 0000 0001 1", 0, 4},  // last = 0 at position 63
        {"0000 0 1 000000 1 000 0000 0001 1 0000 0", 1, 4},  // bad first reversible escape bit
        {"10 0 0111 0", 0, 0},
        {"10 0 0111 0", 0, 32},
    };
    for (const auto& c : cases) {
        Call call;
        call.op = Op::kInter;
        call.rvlc = c.rvlc;
        call.quant = c.quant;
        call.spec = &spec;
        EXPECT_NE(DecodeBlock(BytesOf(c.bits), call).status, 0) << c.bits;
    }
    Call call;
    call.op = Op::kInter;
    call.spec = nullptr;
    EXPECT_EQ(DecodeBlock(BytesOf("0111 0000"), call).status, kNullPointer);
}

// --- Short-header blocks ----------------------------------------------------

TEST(ShortHeaderBlock, IntraDcValues) {
    // The DC is the byte times 8, so 254 gives 2032. 0 and 128 are not allowed, and 255 stands for
    // the level 128 would have had: 128 * 8 = 1024.
    const struct {
        uint32_t intraDc;
        bool error;
        int dc;
    } cases[] = {{0, true, 0},     {128, true, 0},    {255, false, 1024}, {1, false, 8},
                   {254, false, 2032}, {127, false, 1016}, {129, false, 1032}};
    for (const auto& c : cases) {
        BitWriter w;
        w.Put(c.intraDc, 8);
        Call call;
        call.op = Op::kShortIntra;
        // With no coded coefficients the decoder must stop after the 8 DC bits.
        call.coded = 0;
        call.quant = 7;
        const Decoded d = DecodeBlock(w.Bytes(), call, 0, 55);
        if (c.error) {
            EXPECT_NE(d.status, 0) << c.intraDc;
            EXPECT_EQ(d.lastIndex, -1);
            continue;
        }
        ASSERT_EQ(d.status, 0) << c.intraDc;
        EXPECT_EQ(d.coeffs[0], c.dc);
        EXPECT_EQ(d.lastIndex, 0);
        EXPECT_EQ(d.consumedBits, 8);
        for (int k = 1; k < 64; ++k) EXPECT_EQ(d.coeffs[k], 55) << "uncoded block keeps coefficient " << k;
    }
}

// (2|level| + 1) q, less one for an even q: level 1 gives 3q - 1 or 3q.
TEST(ShortHeaderBlock, HandBuiltEventsAndQuantiserParity) {
    // The short-header escape is LAST, a 6-bit run and an 8-bit two's complement level, without
    // markers. 0111 1111 is 127, and 255 * 31 = 7905 saturates to 2047; 1000 0001 is -127, which
    // gives -255 at quantiser 1. In the last row level 2 gives 5 * 2 - 1 = 9.
    const struct {
        const char* bits;
        Op op;
        int quant;
        int raster[2];
        int value[2];
        int lastIndex;
    } cases[] = {
        {"0000 0001  10 0  0111 0", Op::kShortIntra, 4, {1, 8}, {11, 11}, 2},
        {"0000 0001  10 1  0111 1", Op::kShortIntra, 5, {1, 8}, {-15, -15}, 2},
        {"0111 1", Op::kShortInter, 4, {0, -1}, {-11, 0}, 0},
        {"0000 011 1 000011 0111 1111", Op::kShortInter, 31, {kScanTables[0][3], -1}, {2047, 0}, 3},
        {"0000 011 1 000000 1000 0001", Op::kShortInter, 1, {0, -1}, {-255, 0}, 0},
        {"0000 011 0 000001 0000 0010  0111 0", Op::kShortInter, 2, {1, 8}, {9, 5}, 2},
    };
    for (const auto& c : cases) {
        Call call;
        call.op = c.op;
        call.quant = c.quant;
        const Decoded d = DecodeBlock(BytesOf(c.bits), call);
        ASSERT_EQ(d.status, 0) << c.bits;
        int expected[64] = {};
        // Both intra rows begin with the DC byte 0000 0001, which is 1 * 8.
        if (c.op == Op::kShortIntra) expected[0] = 8;
        for (int k = 0; k < 2; ++k) {
            if (c.raster[k] >= 0) expected[c.raster[k]] = c.value[k];
        }
        for (int k = 0; k < 64; ++k) EXPECT_EQ(d.coeffs[k], expected[k]) << c.bits << " at " << k;
        EXPECT_EQ(d.lastIndex, c.lastIndex) << c.bits;
    }
}

TEST(ShortHeaderBlock, RandomBlocksAgainstReferenceQuantiser) {
    std::mt19937 rng(31);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        const bool intra = iteration % 2;
        const int quant = 1 + int(rng() % 31);
        const int first = intra ? 1 : 0;
        // 127 is the largest magnitude an 8-bit escape level can carry both ways, as 1000 0000 is
        // refused.
        std::vector<CoefficientEvent> events = RandomEvents(rng, first, 127);
        BitWriter w;
        const uint32_t intraDc = 1 + rng() % 254;
        // 128 may not appear in the stream, so it is sent as 255, and the expected value below
        // follows the same mapping.
        if (intra) w.Put(intraDc == 128 ? 255 : intraDc, 8);
        for (const CoefficientEvent& e : events) tc::PutShortHeaderTcoef(w, e);
        Call call;
        call.op = intra ? Op::kShortIntra : Op::kShortInter;
        call.quant = quant;
        const Decoded d = DecodeBlock(w.Bytes(), call, 0, 3);
        ASSERT_EQ(d.status, 0) << iteration;
        int levels[64] = {};
        int lastIndex = -1;
        Place(events, first, kScanTables[0], levels, &lastIndex);
        int expected[64];
        for (int k = 0; k < 64; ++k) expected[k] = tc::ReferenceH263(levels[k], quant);
        // The DC does not pass through the quantiser, so it replaces the entry the loop computed
        // for position 0.
        if (intra) expected[0] = intraDc == 128 ? 1024 : int(intraDc) * 8;
        for (int k = 0; k < 64; ++k) ASSERT_EQ(d.coeffs[k], expected[k]) << iteration << " at " << k;
        EXPECT_EQ(d.lastIndex, lastIndex);
        EXPECT_EQ(d.consumedBits, long(w.BitCount()));
    }
}

TEST(ShortHeaderBlock, Errors) {
    const struct {
        const char* bits;
        Op op;
        int quant;
        const char* what;
    } cases[] = {
        {"0000 011 1 000000 1000 0000", Op::kShortInter, 4, "escape LEVEL 1000 0000"},
        {"0000 011 1 000000 0000 0000", Op::kShortInter, 4, "escape LEVEL 0"},
        {"0000 011 1 111111 0000 0001", Op::kShortIntra, 4, "run past 63"},
        {"0000 0000 0111 1111", Op::kShortInter, 4, "code not in the table"},
        {"0111 0", Op::kShortInter, 0, "quantiser 0"},
        {"0111 0", Op::kShortInter, 32, "quantiser 32"},
    };
    for (const auto& c : cases) {
        std::string bits = c.bits;
        // Puts a valid DC byte in front, so that the error has to come from the events. They then
        // start at position 1, and run 63 would reach 64.
        if (c.op == Op::kShortIntra) bits = "0000 1000 " + bits;
        Call call;
        call.op = c.op;
        call.quant = c.quant;
        EXPECT_NE(DecodeBlock(BytesOf(bits.c_str()), call).status, 0) << c.what;
    }
    Call call;
    call.op = Op::kShortIntra;
    call.quant = 0;
    EXPECT_NE(DecodeBlock(BytesOf("0000 1000"), call).status, 0);
}

}  // namespace
}  // namespace m4v
