// Reference rules decoded from written streams: which picture each P-VOP
// predicts from in both reference modes (1: consecutive P-VOPs from the last
// I-VOP, 0: from the previous anchor), around B-VOPs, for uncoded VOPs
// (dropped when repeated, a copy of the reference otherwise) and for
// short-header pictures across the temporal-reference wrap; B-VOP distances
// across second boundaries. Every expected picture is modelled from the
// written vectors, never taken from the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "end2end/VopWriter.h"

namespace m4v {
namespace test {
namespace {

constexpr int kMbWidth = 3;
constexpr int kMbHeight = 2;
constexpr int kWidth = 16 * kMbWidth;
constexpr int kHeight = 16 * kMbHeight;

PLayout Layout(std::vector<MbPlan> mbs) {
    PLayout l;
    l.mbWidth = kMbWidth;
    l.mbHeight = kMbHeight;
    l.mbs = std::move(mbs);
    return l;
}

const PLayout kP1 = Layout({One(5, -3), Four({2, 7}, {-6, 1}, {4, -4}, {-1, 3}), Intra(), Skip(), One(-7, 4), One(2, 9)});
const PLayout kP2 = Layout({One(-4, 6), Skip(), One(8, 1), Intra(), Four({-3, -3}, {5, 2}, {0, -7}, {6, 6}), One(-2, -5)});
const PLayout kP3 = Layout({Intra(), One(3, 3), Skip(), One(-6, -6), One(7, -2), Four({1, -5}, {-4, 4}, {3, 8}, {-8, 0})});
// Future anchor of B-VOPs: one-vector, skipped and intra macroblocks only.
const PLayout kAnchor = Layout({One(6, -4), Skip(), Intra(), One(-8, 2), One(14, 10), One(-10, 6)});

VopParams Vop(int type, int increment, int moduloTimeBase = 0) {
    VopParams p;
    p.codingType = type;
    p.timeIncrement = increment;
    p.moduloTimeBase = moduloTimeBase;
    p.quant = 4;
    return p;
}

std::vector<uint8_t> UncodedVop(const VolParams& vol, const VopParams& vop) {
    VopParams p = vop;
    p.coded = 0;
    BitWriter w;
    WriteVopHeader(w, vol, p);
    FinishVop(w);
    return w.Bytes();
}

std::vector<bool> Skipped(const PLayout& l) {
    std::vector<bool> s;
    for (const MbPlan& p : l.mbs) s.push_back(p.kind == kSkipped);
    return s;
}

// A stream of the small test VOL on one decoder, with its first I-VOP
// decoded.
class Stream {
public:
    explicit Stream(int mode) : dec_(static_cast<unsigned char>(mode)) {
        vol_.width = kWidth;
        vol_.height = kHeight;
        vol_.timeResolution = 30;
    }

    Frame Start(const VopParams& iv) {
        EXPECT_EQ(dec_.Decode(WriteHeaders(vol_)), 0);
        std::mt19937 rng(5);
        EXPECT_EQ(dec_.Decode(WriteIntraVop(vol_, iv, RandomIntraPlan(kMbWidth * kMbHeight, rng))), 1);
        return Frame::Of(dec_.Last());
    }

    // Decodes a P-VOP of the layout; returns the decoded picture.
    const Picture& P(const VopParams& vop, const PLayout& l) {
        size_t endBits = 0;
        EXPECT_EQ(dec_.Decode(WritePVop(vol_, vop, l, &endBits)), 1);
        EXPECT_EQ(dec_.ConsumedBits(), endBits);
        return dec_.Last();
    }

    const Picture& B(const VopParams& vop, const BLayout& l, const PLayout& future) {
        size_t endBits = 0;
        EXPECT_EQ(dec_.Decode(WriteBVop(vol_, vop, l, Skipped(future), &endBits)), 1);
        EXPECT_EQ(dec_.ConsumedBits(), endBits);
        return dec_.Last();
    }

    const Picture& Uncoded(const VopParams& vop) {
        EXPECT_EQ(dec_.Decode(UncodedVop(vol_, vop)), 1);
        return dec_.Last();
    }

    const DecoderState& State() const { return dec_.State(); }
    TestDecoder& Decoder() { return dec_; }

private:
    VolParams vol_;
    TestDecoder dec_;
};

// Whether two frames of the store hold the same samples in their whole
// allocations, borders included.
bool SameAllocations(const DecoderState& s, const FrameBuffer& a, const FrameBuffer& b) {
    const size_t lumaRows = static_cast<size_t>(s.mb.height + 2) * 16, chromaRows = lumaRows / 2;
    return std::equal(a.yPlane, a.yPlane + lumaRows * a.yStride, b.yPlane) &&
           std::equal(a.uPlane, a.uPlane + chromaRows * a.uStride, b.uPlane) &&
           std::equal(a.vPlane, a.vPlane + chromaRows * a.vStride, b.vPlane);
}

ModelTools Tools(int rounding) { return ModelTools{kWidth, kHeight, false, false, rounding}; }

class ReferenceMode : public ::testing::TestWithParam<int> {};

TEST_P(ReferenceMode, ConsecutivePVops) {
    const int mode = GetParam();
    Stream s(mode);
    const Frame i0 = s.Start(Vop(0, 0));
    const Frame p1 = ModelPVop(i0, kP1, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 1), kP1), p1), "") << "P1";
    const Frame p2 = ModelPVop(mode == 1 ? i0 : p1, kP2, Tools(1));
    VopParams v2 = Vop(1, 2);
    v2.roundingType = 1;
    EXPECT_EQ(FirstDifference(s.P(v2, kP2), p2), "") << "P2";
    const Frame p3 = ModelPVop(mode == 1 ? i0 : p2, kP3, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 3), kP3), p3), "") << "P3";
    EXPECT_EQ(s.State().frames.current.time, 3);
    EXPECT_EQ(s.State().frames.current.codingType, 1);
    EXPECT_EQ(s.State().frames.lastAnchorTime, 3);
    EXPECT_EQ(s.State().frames.previousAnchorTime, 2);
}

// I0 P3 B1 B2 P6 P7: B-VOPs predict from I0 and P3 with TRB 1 and 2, TRD 3;
// P6 predicts from the anchor the B-VOPs held, in both modes; P7 from P6,
// or in mode 1 (no I-VOP before it) from the reference P6 used.
TEST_P(ReferenceMode, AnchorsAroundBVops) {
    const int mode = GetParam();
    Stream s(mode);
    const Frame i0 = s.Start(Vop(0, 0));
    const Frame p3 = ModelPVop(i0, kAnchor, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 3), kAnchor), p3), "") << "P3";

    BLayout b1;
    b1.mbWidth = kMbWidth;
    b1.mbHeight = kMbHeight;
    b1.mbs = {BPlan{kBDirect}, BPlan{kBForward, {9, 9}}, BPlan{kBDirect}, BPlan{kBForward, {3, -5}},
              BPlan{kBBackward, {}, {-4, 2}}, BPlan{kBInterpolated, {5, 1}, {-3, 7}}};
    VopParams bv = Vop(2, 1);
    EXPECT_EQ(FirstDifference(s.B(bv, b1, kAnchor), ModelBVop(i0, p3, b1, &kAnchor, 1, 3, kWidth, kHeight)), "")
        << "B1";
    EXPECT_EQ(s.State().frames.TRB, 1);
    EXPECT_EQ(s.State().frames.TRD, 3);

    BLayout b2 = b1;
    b2.mbs = {BPlan{kBInterpolated, {-2, 4}, {6, -1}}, BPlan{kBDirect}, BPlan{kBBackward, {}, {7, 7}}, BPlan{kBDirect},
              BPlan{kBDirect}, BPlan{kBForward, {-9, -2}}};
    bv.timeIncrement = 2;
    EXPECT_EQ(FirstDifference(s.B(bv, b2, kAnchor), ModelBVop(i0, p3, b2, &kAnchor, 2, 3, kWidth, kHeight)), "")
        << "B2";
    EXPECT_EQ(s.State().frames.TRB, 2);
    EXPECT_EQ(s.State().frames.TRD, 3);

    const Frame p6 = ModelPVop(p3, kP1, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 6), kP1), p6), "") << "P6";
    const Frame p7 = ModelPVop(mode == 1 ? p3 : p6, kP2, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 7), kP2), p7), "") << "P7";
}

// I0 P3 B1 B2 I6 B4 B5 P9, the coding order of an open GOP: B4 and B5 lie
// between P3 and I6, so they predict from those two (direct macroblocks
// with the zero vectors of the intra anchor's cleared motion records
// average them); P9 predicts from I6.
TEST_P(ReferenceMode, BVopsAfterALaterIntraAnchor) {
    Stream s(GetParam());
    const Frame i0 = s.Start(Vop(0, 0));
    const Frame p3 = ModelPVop(i0, kAnchor, Tools(0));
    s.P(Vop(1, 3), kAnchor);
    BLayout b;
    b.mbWidth = kMbWidth;
    b.mbHeight = kMbHeight;
    b.mbs.assign(kMbWidth * kMbHeight, BPlan{kBDirect});
    s.B(Vop(2, 1), b, kAnchor);
    s.B(Vop(2, 2), b, kAnchor);

    std::mt19937 rng(8);
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.timeResolution = 30;
    TestDecoder& dec = s.Decoder();
    ASSERT_EQ(dec.Decode(WriteIntraVop(vol, Vop(0, 6), RandomIntraPlan(kMbWidth * kMbHeight, rng))), 1);
    const Frame i6 = Frame::Of(dec.Last());

    b.mbs = {BPlan{kBDirect}, BPlan{kBBackward, {}, {5, -6}}, BPlan{kBInterpolated, {-7, 3}, {2, 8}},
             BPlan{kBForward, {6, 6}}, BPlan{kBDirect}, BPlan{kBDirect}};
    const PLayout intra = Layout(std::vector<MbPlan>(kMbWidth * kMbHeight, Intra()));
    EXPECT_EQ(FirstDifference(s.B(Vop(2, 4), b, intra), ModelBVop(p3, i6, b, nullptr, 1, 3, kWidth, kHeight)), "")
        << "B4";
    EXPECT_EQ(FirstDifference(s.B(Vop(2, 5), b, intra), ModelBVop(p3, i6, b, nullptr, 2, 3, kWidth, kHeight)), "")
        << "B5";
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 9), kP3), ModelPVop(i6, kP3, Tools(0))), "") << "P9";
}

// I0 I3 B1 P6: B1 predicts from both I-VOPs; P6 from I3.
TEST_P(ReferenceMode, BVopsBetweenTwoIntraAnchors) {
    Stream s(GetParam());
    const Frame i0 = s.Start(Vop(0, 0));
    std::mt19937 rng(8);
    VolParams vol;
    vol.width = kWidth;
    vol.height = kHeight;
    vol.timeResolution = 30;
    TestDecoder& dec = s.Decoder();
    ASSERT_EQ(dec.Decode(WriteIntraVop(vol, Vop(0, 3), RandomIntraPlan(kMbWidth * kMbHeight, rng))), 1);
    const Frame i3 = Frame::Of(dec.Last());
    BLayout b;
    b.mbWidth = kMbWidth;
    b.mbHeight = kMbHeight;
    b.mbs = {BPlan{kBForward, {4, -7}}, BPlan{kBDirect}, BPlan{kBBackward, {}, {-6, 3}},
             BPlan{kBInterpolated, {1, 5}, {-2, -2}}, BPlan{kBDirect}, BPlan{kBForward, {-5, 0}}};
    const PLayout intra = Layout(std::vector<MbPlan>(kMbWidth * kMbHeight, Intra()));
    EXPECT_EQ(FirstDifference(s.B(Vop(2, 1), b, intra), ModelBVop(i0, i3, b, nullptr, 1, 3, kWidth, kHeight)), "")
        << "B1";
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 6), kP3), ModelPVop(i3, kP3, Tools(0))), "") << "P6";
}

// An uncoded P-VOP shows a copy of its reference (I0 in mode 1, P1 in mode
// 0); sent again with the same time it is dropped: nothing moves and the
// same picture is shown. The next P-VOP predicts from that reference.
TEST_P(ReferenceMode, UncodedPVops) {
    const int mode = GetParam();
    Stream s(mode);
    const Frame i0 = s.Start(Vop(0, 0));
    const Frame p1 = ModelPVop(i0, kP1, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 1), kP1), p1), "") << "P1";
    const Frame& copied = mode == 1 ? i0 : p1;
    EXPECT_EQ(FirstDifference(s.Uncoded(Vop(1, 2)), copied), "") << "uncoded P2";
    EXPECT_EQ(s.State().frames.current.time, 2);
    EXPECT_EQ(s.State().frames.lastAnchorTime, 1) << "an uncoded VOP is no anchor";
    EXPECT_TRUE(SameAllocations(s.State(), s.State().frames.current, s.State().frames.forward))
        << "the copy takes the reference's borders too";

    const DecoderState before = s.State();
    EXPECT_EQ(FirstDifference(s.Uncoded(Vop(1, 2)), copied), "") << "repeated uncoded P2";
    EXPECT_EQ(s.State().frames.current.yPlane, before.frames.current.yPlane);
    EXPECT_EQ(s.State().frames.forward.yPlane, before.frames.forward.yPlane);
    EXPECT_EQ(s.State().frames.backward.yPlane, before.frames.backward.yPlane);
    EXPECT_EQ(s.State().frames.current.time, 2);
    EXPECT_EQ(s.State().frames.current.codingType, 1);

    const Frame p3 = ModelPVop(copied, kP3, Tools(0));
    EXPECT_EQ(FirstDifference(s.P(Vop(1, 3), kP3), p3), "") << "P3";
}

// After I0 P3 B1 B2: an uncoded VOP with the held anchor's time is dropped
// (the B2 picture stays shown), one with a new time shows the held anchor.
TEST_P(ReferenceMode, UncodedVopsAfterBVops) {
    const int mode = GetParam();
    for (const bool repeated : {true, false}) {
        Stream s(mode);
        const Frame i0 = s.Start(Vop(0, 0));
        const Frame p3 = ModelPVop(i0, kAnchor, Tools(0));
        s.P(Vop(1, 3), kAnchor);
        BLayout b;
        b.mbWidth = kMbWidth;
        b.mbHeight = kMbHeight;
        b.mbs.assign(kMbWidth * kMbHeight, BPlan{kBDirect});
        const Frame b2 = ModelBVop(i0, p3, b, &kAnchor, 2, 3, kWidth, kHeight);
        s.B(Vop(2, 1), b, kAnchor);
        EXPECT_EQ(FirstDifference(s.B(Vop(2, 2), b, kAnchor), b2), "") << "B2";
        const Picture& shown = s.Uncoded(Vop(1, repeated ? 3 : 4));
        EXPECT_EQ(FirstDifference(shown, repeated ? b2 : p3), "") << (repeated ? "repeated" : "new") << " uncoded VOP";
        EXPECT_EQ(s.State().frames.backwardHeld, repeated ? 1 : 0);
        const Frame p6 = ModelPVop(p3, kP2, Tools(0));
        EXPECT_EQ(FirstDifference(s.P(Vop(1, 6), kP2), p6), "") << "P6";
    }
}

// Time stamps and B-VOP distances across second boundaries (resolution 30):
// I at 25, P at 1 s + 5 = 35; B-VOPs count from the anchors' time base:
// 1 s + 0 = 30 (TRB 5, TRD 10) and 28 (TRB 3); P at 1 s + 1 s + 10 = 70, then
// a B at 30 + 1 s + 5 = 65 (TRB 30, TRD 35).
TEST_P(ReferenceMode, BVopDistancesAcrossSeconds) {
    Stream s(GetParam());
    const Frame i = s.Start(Vop(0, 25));
    EXPECT_EQ(s.State().frames.current.time, 25);
    const Frame p = ModelPVop(i, kAnchor, Tools(0));
    s.P(Vop(1, 5, 1), kAnchor);
    EXPECT_EQ(s.State().frames.current.time, 35);
    BLayout b;
    b.mbWidth = kMbWidth;
    b.mbHeight = kMbHeight;
    b.mbs.assign(kMbWidth * kMbHeight, BPlan{kBDirect});
    struct BCase {
        int moduloTimeBase, increment, time, trb, trd;
    };
    for (const BCase& c : {BCase{1, 0, 30, 5, 10}, BCase{0, 28, 28, 3, 10}}) {
        const Picture& got = s.B(Vop(2, c.increment, c.moduloTimeBase), b, kAnchor);
        EXPECT_EQ(s.State().frames.current.time, c.time);
        EXPECT_EQ(s.State().frames.TRB, c.trb);
        EXPECT_EQ(s.State().frames.TRD, c.trd);
        EXPECT_EQ(FirstDifference(got, ModelBVop(i, p, b, &kAnchor, c.trb, c.trd, kWidth, kHeight)), "")
            << "B at " << c.time;
    }
    const Frame p2 = ModelPVop(p, kAnchor, Tools(0));
    s.P(Vop(1, 10, 1), kAnchor);
    EXPECT_EQ(s.State().frames.current.time, 70);
    const Picture& got = s.B(Vop(2, 5, 1), b, kAnchor);
    EXPECT_EQ(s.State().frames.current.time, 65);
    EXPECT_EQ(s.State().frames.TRB, 30);
    EXPECT_EQ(s.State().frames.TRD, 35);
    EXPECT_EQ(FirstDifference(got, ModelBVop(p, p2, b, &kAnchor, 30, 35, kWidth, kHeight)), "");
}

// Short-header pictures (sub-QCIF) with temporal references 250, 254, 3,
// 200, 10: the 8-bit reference wraps twice; pictures keep decoding from the
// reference the mode chooses, with and without GOB headers.
TEST_P(ReferenceMode, ShortHeaderTemporalReferenceWrap) {
    const int mode = GetParam();
    const int w = 128, h = 96, mbWidth = 8, mbHeight = 6, mbCount = mbWidth * mbHeight;
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> dc(1, 254);
    std::vector<std::array<int, 6>> intraDc(mbCount);
    for (auto& m : intraDc)
        for (int& v : m) {
            v = dc(rng);
            if (v == 128) v = 255;
        }
    TestDecoder dec(static_cast<unsigned char>(mode));
    ASSERT_EQ(dec.Decode(WriteShortHeaderIntraPicture(250, 1, mbCount, intraDc)), 1);
    const Frame i = ModelShortHeaderIntraPicture(w, h, intraDc);
    ASSERT_EQ(FirstDifference(dec.Last(), i), "");
    EXPECT_EQ(dec.State().frames.current.time, 250250);

    struct Step {
        int temporalReference;
        int64_t time;
    };
    const Step steps[] = {{254, 254254}, {3, 259259}, {200, 456456}, {10, 522522}};
    Frame previous = i;
    for (size_t k = 0; k < 4; ++k) {
        PLayout l;
        l.mbWidth = mbWidth;
        l.mbHeight = mbHeight;
        l.mbs.assign(mbCount, Skip());
        // GOB headers in two of the pictures cut the vector candidates above;
        // those pictures have vectors in most macroblocks.
        const std::vector<int> gobHeaders = k == 1 ? std::vector<int>{2, 4} : (k == 3 ? std::vector<int>{1, 3, 5}
                                                                                     : std::vector<int>{});
        const int vx = static_cast<int>(2 * k) + 3, vy = 5 - static_cast<int>(3 * k);
        for (int m = 0; m < mbCount; ++m) {
            if (m % 5 == static_cast<int>(k) || (!gobHeaders.empty() && m % 4 != 0))
                l.mbs[m] = One(vx + m % 7, vy - m % 4);
            if (m % 11 == static_cast<int>(k) + 1) l.mbs[m] = Intra();
        }
        ASSERT_EQ(dec.Decode(WriteShortHeaderPPicture(steps[k].temporalReference, 1, l, gobHeaders)), 1);
        EXPECT_EQ(dec.State().frames.current.time, steps[k].time)
            << "temporal reference " << steps[k].temporalReference;
        const Frame want = ModelPVop(mode == 1 ? i : previous, l, ModelTools{w, h, false, false, 0});
        EXPECT_EQ(FirstDifference(dec.Last(), want), "") << "temporal reference " << steps[k].temporalReference;
        previous = want;
    }
    EXPECT_EQ(dec.State().frames.timeBase, 512512);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReferenceMode, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return "Mode" + std::to_string(i.param); });

}  // namespace
}  // namespace test
}  // namespace m4v
