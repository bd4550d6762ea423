// Writers of whole VOPs for the end-to-end tests: textured I-VOPs, P-VOPs
// from a macroblock plan (combined or data-partitioned, with video packets
// and stuffing), simple B-VOPs and short-header pictures. Predicted
// macroblocks carry no residual; the vector differences are formed against
// the standard's median prediction computed here.
#pragma once
#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "end2end/PredictionModel.h"

namespace m4v {
namespace test {

inline int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The standard's median predictor rule on three candidates.
inline Mv PredictFromCandidates(const std::array<Mv, 3>& v, const std::array<bool, 3>& ok) {
    const int count = ok[0] + ok[1] + ok[2];
    if (count == 0) return Mv{};
    if (count == 1) return ok[0] ? v[0] : (ok[1] ? v[1] : v[2]);
    Mv m[3];
    for (int k = 0; k < 3; ++k) m[k] = ok[k] ? v[k] : Mv{};
    return Mv{Median3(m[0].x, m[1].x, m[2].x), Median3(m[0].y, m[1].y, m[2].y)};
}

// Median prediction of block `block` of the macroblock at (r, c) of a P-VOP.
// With packets, a neighbour counts only when it lies in the same video packet.
// decoded holds the vectors of the macroblocks written so far (and the
// current one's blocks already done).
inline Mv PredictPVector(const PLayout& l, const std::vector<std::array<Mv, 4>>& decoded, int r, int c, int block,
                         bool packets) {
    struct Candidate {
        int dr, dc, blk;  // dr = dc = 0: the current macroblock
    };
    static const Candidate table[4][3] = {
        {{0, -1, 1}, {-1, 0, 2}, {-1, 1, 2}},
        {{0, 0, 0}, {-1, 0, 3}, {-1, 1, 2}},
        {{0, -1, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    const int current = r * l.mbWidth + c;
    std::array<Mv, 3> v{};
    std::array<bool, 3> ok{};
    for (int k = 0; k < 3; ++k) {
        const Candidate& cd = table[block][k];
        const int rr = r + cd.dr, cc = c + cd.dc;
        const bool inside = rr >= 0 && cc >= 0 && cc < l.mbWidth;
        const int index = rr * l.mbWidth + cc;
        ok[k] = inside && (!packets || l.PacketOf(index) == l.PacketOf(current));
        if (ok[k]) v[k] = decoded[index][cd.blk];
    }
    return PredictFromCandidates(v, ok);
}

inline void WriteVectorTo(BitWriter& w, Mv predictor, Mv target, int fcode) {
    WriteVectorDifference(w, VectorDifference(predictor.x, target.x, fcode), VectorDifference(predictor.y, target.y, fcode),
                          fcode);
}

// not_coded and mcbpc of one P macroblock.
inline void WritePMacroblockType(BitWriter& w, const MbPlan& p) {
    if (p.kind == kSkipped) {
        w.PutBit(1);
        return;
    }
    w.PutBit(0);
    WriteInterMcbpc(w, p.kind == kIntra ? 3 : (p.kind == kInter4 ? 2 : 0), 0);
}

// The vectors of one P macroblock (none for skipped and intra ones); decoded
// receives them.
inline void WritePVectors(BitWriter& w, const PLayout& l, std::vector<std::array<Mv, 4>>& decoded, int index,
                          int fcode, bool packets) {
    const MbPlan& p = l.mbs[index];
    const int r = index / l.mbWidth, c = index % l.mbWidth;
    decoded[index] = {};
    if (p.kind == kSkipped || p.kind == kIntra) return;
    const int blocks = p.kind == kInter4 ? 4 : 1;
    for (int b = 0; b < blocks; ++b) {
        WriteVectorTo(w, PredictPVector(l, decoded, r, c, b, packets), p.mv[b], fcode);
        decoded[index][b] = p.mv[b];
    }
    if (p.kind == kInter1) decoded[index] = {p.mv[0], p.mv[0], p.mv[0], p.mv[0]};
}

// ac_pred_flag, cbpy and the intra DC differentials of a P macroblock
// without coded blocks (nothing for a skipped one).
inline void WritePMacroblockHeader(BitWriter& w, const MbPlan& p) {
    if (p.kind == kIntra) {
        w.PutBit(0);      // ac_pred_flag
        WriteCbpy(w, 0);  // intra cbpy 0
        for (int b = 0; b < 6; ++b) WriteIntraDc(w, 0, b >= 4);
    } else if (p.kind != kSkipped) {
        WriteCbpy(w, 15);  // inter cbpy 0
    }
}

// Stuffing mcbpc of a P-VOP: not_coded 0 and the stuffing code.
inline void WritePStuffing(BitWriter& w, int count) {
    for (int i = 0; i < count; ++i) {
        w.PutBit(0);
        WriteInterMcbpc(w, 255, 0);
    }
}

// A whole P-VOP of the plan, in the layout the VOL asks for. The VOP's
// intra_dc_vlc_thr must be 0 and its quantiser at most 4 (flat intra
// macroblocks). endBits, when given, receives the bit count at the end of
// the last macroblock's data.
inline std::vector<uint8_t> WritePVop(const VolParams& vol, const VopParams& vop, const PLayout& l,
                                      size_t* endBits = nullptr) {
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    const int count = static_cast<int>(l.mbs.size());
    const bool packets = vol.resyncMarkerDisable == 0;
    const int markerLength = 16 + vop.fcodeForward;
    std::vector<std::array<Mv, 4>> decoded(l.mbs.size());
    auto packetHeader = [&](int next) { WriteVideoPacketHeader(w, markerLength, next, BitsFor(count), vop.quant); };
    if (!vol.dataPartitioned) {
        for (int i = 0; i < count; ++i) {
            WritePStuffing(w, l.mbs[i].stuffingBefore);
            WritePMacroblockType(w, l.mbs[i]);
            if (l.mbs[i].kind == kIntra) {
                WritePMacroblockHeader(w, l.mbs[i]);
            } else {
                if (l.mbs[i].kind != kSkipped) WriteCbpy(w, 15);
                WritePVectors(w, l, decoded, i, vop.fcodeForward, packets);
            }
            if (packets && l.LastOfPacket(i)) {
                WritePStuffing(w, l.stuffingAtPacketEnd);
                packetHeader(i + 1);
            }
        }
    } else {
        int first = 0;
        while (first < count) {
            int end = first + 1;
            while (end < count && !(packets && l.LastOfPacket(end - 1))) ++end;
            for (int i = first; i < end; ++i) {
                WritePStuffing(w, l.mbs[i].stuffingBefore);
                WritePMacroblockType(w, l.mbs[i]);
                WritePVectors(w, l, decoded, i, vop.fcodeForward, packets);
            }
            WritePStuffing(w, l.stuffingAtPacketEnd);
            WriteMotionMarker(w);
            for (int i = first; i < end; ++i) WritePMacroblockHeader(w, l.mbs[i]);
            if (end < count) packetHeader(end);
            first = end;
        }
    }
    if (endBits) *endBits = w.BitCount();
    FinishVop(w);
    return w.Bytes();
}

// Four-vector macroblocks with random half-sample vectors: on a picture of
// flat blocks (WriteBlockyIntraVop) the prediction blends neighbouring blocks
// into texture, exactly in any decoder.
inline PLayout TexturingLayout(int mbWidth, int mbHeight, std::mt19937& rng) {
    std::uniform_int_distribution<int> component(-15, 15);
    auto v = [&]() { return Mv{component(rng), component(rng)}; };
    PLayout l;
    l.mbWidth = mbWidth;
    l.mbHeight = mbHeight;
    for (int i = 0; i < mbWidth * mbHeight; ++i) l.mbs.push_back(Four(v(), v(), v(), v()));
    return l;
}

// Content of a textured intra macroblock: DC differentials and one AC
// coefficient (escape-coded, last) per block.
struct IntraMbContent {
    std::array<int, 6> dc{};
    std::array<int, 6> run{};
    std::array<int, 6> level{};
};

// An I-VOP: its macroblocks' content, video packets and stuffing codes.
struct IntraPlan {
    std::vector<IntraMbContent> mbs;
    std::vector<int> stuffingBefore;
    std::vector<int> packetStarts;
    int stuffingAtPacketEnd = 0;

    bool LastOfPacket(int index) const {
        return std::find(packetStarts.begin(), packetStarts.end(), index + 1) != packetStarts.end();
    }
};

inline IntraPlan RandomIntraPlan(int mbCount, std::mt19937& rng) {
    IntraPlan plan;
    std::uniform_int_distribution<int> dc(-12, 12), run(0, 4), level(1, 12);
    for (int i = 0; i < mbCount; ++i) {
        IntraMbContent m;
        for (int b = 0; b < 6; ++b) {
            m.dc[b] = dc(rng);
            m.run[b] = run(rng);
            const int l = level(rng);
            m.level[b] = (rng() & 1) ? l : -l;
        }
        plan.mbs.push_back(m);
    }
    plan.stuffingBefore.assign(static_cast<size_t>(mbCount), 0);
    return plan;
}

// The I-VOP of the plan (intra_dc_vlc_thr 0, every block coded), combined or
// data-partitioned as the VOL says. endBits as for WritePVop.
inline std::vector<uint8_t> WriteIntraVop(const VolParams& vol, VopParams vop, const IntraPlan& plan,
                                          size_t* endBits = nullptr) {
    vop.codingType = 0;
    vop.intraDcVlcThr = 0;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    const int count = static_cast<int>(plan.mbs.size());
    const bool packets = vol.resyncMarkerDisable == 0;
    auto stuffing = [&](int n) {
        for (int i = 0; i < n; ++i) WriteIntraMcbpc(w, 255, 0);
    };
    auto texture = [&](const IntraMbContent& m) {
        for (int b = 0; b < 6; ++b) WriteTcoefEscape3(w, 1, m.run[b], m.level[b]);
    };
    auto packetHeader = [&](int next) { WriteVideoPacketHeader(w, 17, next, BitsFor(count), vop.quant); };
    if (!vol.dataPartitioned) {
        for (int i = 0; i < count; ++i) {
            stuffing(plan.stuffingBefore[i]);
            const IntraMbContent& m = plan.mbs[i];
            WriteIntraMcbpc(w, 3, 3);
            w.PutBit(0);       // ac_pred_flag
            WriteCbpy(w, 15);  // all luminance blocks coded
            if (vol.interlaced) w.PutBit(0);
            for (int b = 0; b < 6; ++b) {
                WriteIntraDc(w, m.dc[b], b >= 4);
                WriteTcoefEscape3(w, 1, m.run[b], m.level[b]);
            }
            if (packets && plan.LastOfPacket(i)) {
                stuffing(plan.stuffingAtPacketEnd);
                packetHeader(i + 1);
            }
        }
    } else {
        int first = 0;
        while (first < count) {
            int end = first + 1;
            while (end < count && !(packets && plan.LastOfPacket(end - 1))) ++end;
            for (int i = first; i < end; ++i) {
                stuffing(plan.stuffingBefore[i]);
                WriteIntraMcbpc(w, 3, 3);
                for (int b = 0; b < 6; ++b) WriteIntraDc(w, plan.mbs[i].dc[b], b >= 4);
            }
            stuffing(plan.stuffingAtPacketEnd);
            WriteDcMarker(w);
            for (int i = first; i < end; ++i) {
                w.PutBit(0);
                WriteCbpy(w, 15);
            }
            for (int i = first; i < end; ++i) texture(plan.mbs[i]);
            if (end < count) packetHeader(end);
            first = end;
        }
    }
    if (endBits) *endBits = w.BitCount();
    FinishVop(w);
    return w.Bytes();
}

// Stream headers and the VOL alone (the first access unit of a stream),
// optionally followed by user data.
inline std::vector<uint8_t> WriteHeaders(const VolParams& vol, const char* userData = nullptr) {
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, vol);
    if (userData) WriteUserData(w, userData);
    return w.Bytes();
}

// B-VOP macroblocks: forward, backward or interpolated with their vectors,
// or direct mode without a delta vector (modb 1).
enum BKind { kBForward, kBBackward, kBInterpolated, kBDirect };

struct BPlan {
    BKind kind = kBDirect;
    Mv forward{};
    Mv backward{};
};

struct BLayout {
    int mbWidth = 1;
    int mbHeight = 1;
    std::vector<BPlan> mbs;
};

// A B-VOP without residuals or packets. colocatedSkipped marks the
// macroblocks that the future anchor skipped: they carry no data.
inline std::vector<uint8_t> WriteBVop(const VolParams& vol, const VopParams& vop, const BLayout& l,
                                      const std::vector<bool>& colocatedSkipped, size_t* endBits = nullptr) {
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    Mv forward, backward;
    for (size_t i = 0; i < l.mbs.size(); ++i) {
        if (i % l.mbWidth == 0) forward = backward = Mv{};
        if (colocatedSkipped[i]) continue;
        const BPlan& p = l.mbs[i];
        if (p.kind == kBDirect) {
            WriteModb(w, 0);
            continue;
        }
        WriteModb(w, 1);
        WriteBMbType(w, p.kind == kBInterpolated ? 1 : (p.kind == kBBackward ? 2 : 3));
        if (p.kind != kBBackward) {
            WriteVectorTo(w, forward, p.forward, vop.fcodeForward);
            forward = p.forward;
        }
        if (p.kind != kBForward) {
            WriteVectorTo(w, backward, p.backward, vop.fcodeBackward);
            backward = p.backward;
        }
    }
    if (endBits) *endBits = w.BitCount();
    FinishVop(w);
    return w.Bytes();
}

// Half-sample B-VOP of the plan (rounding 0): direct macroblocks derive their
// vectors from the co-located one-vector, skipped or intra macroblocks of the
// future anchor's plan (null: the future anchor is an I-VOP).
inline Frame ModelBVop(const Frame& past, const Frame& future, const BLayout& l, const PLayout* colocated, int trb,
                       int trd, int width, int height) {
    Frame out(width, height);
    for (int r = 0; r < l.mbHeight; ++r) {
        for (int c = 0; c < l.mbWidth; ++c) {
            const size_t i = static_cast<size_t>(r) * l.mbWidth + c;
            const MbPlan* co = colocated ? &colocated->mbs[i] : nullptr;
            std::vector<std::pair<const Frame*, Mv>> sources;
            if (co && co->kind == kSkipped) {
                sources.push_back({&past, Mv{}});
            } else if (l.mbs[i].kind == kBDirect) {
                const Mv m = co ? co->Stored()[0] : Mv{};
                sources.push_back({&past, Mv{trb * m.x / trd, trb * m.y / trd}});
                sources.push_back({&future, Mv{(trb - trd) * m.x / trd, (trb - trd) * m.y / trd}});
            } else {
                if (l.mbs[i].kind != kBBackward) sources.push_back({&past, l.mbs[i].forward});
                if (l.mbs[i].kind != kBForward) sources.push_back({&future, l.mbs[i].backward});
            }
            for (int plane = 0; plane < 3; ++plane) {
                const int n = plane ? 8 : 16;
                std::vector<std::vector<int>> predictions;
                for (const auto& s : sources) {
                    Mv v = ClipToBorder(s.second, 16 * c, 16 * r, 16, 2, width, height, 16);
                    if (plane) v = ClipToBorder(ChromaOf1(v, false), 8 * c, 8 * r, 8, 2, width / 2, height / 2, 8);
                    predictions.push_back(PredictBlock(s.first->planes[plane], n * c, n * r, n, v, 0, false));
                }
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        const size_t k = static_cast<size_t>(y) * n + x;
                        const int value = predictions.size() == 1 ? predictions[0][k]
                                                                  : (predictions[0][k] + predictions[1][k] + 1) >> 1;
                        out.planes[plane].Set(n * c + x, n * r + y, value);
                    }
                }
            }
        }
    }
    return out;
}

// Short-header intra picture whose blocks are flat: INTRADC values per block
// (1..254 except 128, or 255 for 128), no coefficients; stuffingBefore, when
// not empty, gives the stuffing mcbpc codes before each macroblock.
inline std::vector<uint8_t> WriteShortHeaderIntraPicture(int temporalReference, int sourceFormat, int mbCount,
                                                         const std::vector<std::array<int, 6>>& intraDc,
                                                         const std::vector<int>& stuffingBefore = {}) {
    BitWriter w;
    WriteShortHeaderPictureHeader(w, temporalReference, sourceFormat, 0, 8);
    for (int i = 0; i < mbCount; ++i) {
        if (!stuffingBefore.empty())
            for (int k = 0; k < stuffingBefore[i]; ++k) WriteIntraMcbpc(w, 255, 0);
        WriteIntraMcbpc(w, 3, 0);
        WriteCbpy(w, 0);
        for (int b = 0; b < 6; ++b) w.Put(static_cast<uint32_t>(intraDc[i][b]), 8);
    }
    w.Align(0);
    return w.Bytes();
}

// The picture those INTRADC values give.
inline Frame ModelShortHeaderIntraPicture(int width, int height, const std::vector<std::array<int, 6>>& intraDc) {
    Frame f(width, height);
    const int mbWidth = width / 16;
    for (size_t i = 0; i < intraDc.size(); ++i) {
        const int r = static_cast<int>(i) / mbWidth, c = static_cast<int>(i) % mbWidth;
        for (int b = 0; b < 6; ++b) {
            const int value = intraDc[i][b] == 255 ? 128 : intraDc[i][b];
            const int plane = b < 4 ? 0 : b - 3;
            const int x0 = b < 4 ? 16 * c + 8 * (b & 1) : 8 * c;
            const int y0 = b < 4 ? 16 * r + 8 * (b >> 1) : 8 * r;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) f.planes[plane].Set(x0 + x, y0 + y, value);
        }
    }
    return f;
}

// Short-header P picture of a plan of one-vector, skipped and intra
// macroblocks (intra: INTRADC 255 everywhere, so flat 128), with the plan's
// stuffing codes. A GOB header (byte-aligned, quantiser 8) precedes each row
// of gobHeaderRows; rows of one macroblock row per GOB are assumed (sub-QCIF,
// QCIF, CIF), and the row after a GOB header supplies no candidates above.
inline std::vector<uint8_t> WriteShortHeaderPPicture(int temporalReference, int sourceFormat, const PLayout& l,
                                                     const std::vector<int>& gobHeaderRows = {}) {
    BitWriter w;
    WriteShortHeaderPictureHeader(w, temporalReference, sourceFormat, 1, 8);
    std::vector<Mv> decoded(l.mbs.size());
    int gobFirstRow = 0;
    for (int r = 0; r < l.mbHeight; ++r) {
        if (std::find(gobHeaderRows.begin(), gobHeaderRows.end(), r) != gobHeaderRows.end()) {
            w.Align(0);
            w.Put(1, 17);  // gob_resync_marker
            w.Put(static_cast<uint32_t>(r), 5);
            w.Put(0, 2);  // gob_frame_id
            w.Put(8, 5);  // quant_scale
            gobFirstRow = r;
        }
        for (int c = 0; c < l.mbWidth; ++c) {
            const size_t i = static_cast<size_t>(r) * l.mbWidth + c;
            const MbPlan& p = l.mbs[i];
            for (int k = 0; k < p.stuffingBefore; ++k) {
                w.PutBit(0);
                WriteInterMcbpc(w, 255, 0);
            }
            if (p.kind == kSkipped) {
                w.PutBit(1);
                continue;
            }
            w.PutBit(0);
            if (p.kind == kIntra) {
                WriteInterMcbpc(w, 3, 0);
                WriteCbpy(w, 0);
                for (int b = 0; b < 6; ++b) w.Put(0xFF, 8);
                continue;
            }
            WriteInterMcbpc(w, 0, 0);
            WriteCbpy(w, 15);
            std::array<Mv, 3> v{};
            std::array<bool, 3> ok{c > 0, r > gobFirstRow, r > gobFirstRow && c < l.mbWidth - 1};
            if (ok[0]) v[0] = decoded[i - 1];
            if (ok[1]) v[1] = decoded[i - l.mbWidth];
            if (ok[2]) v[2] = decoded[i - l.mbWidth + 1];
            WriteVectorTo(w, PredictFromCandidates(v, ok), p.mv[0], 1);
            decoded[i] = p.mv[0];
        }
    }
    w.Align(0);
    return w.Bytes();
}

}  // namespace test
}  // namespace m4v
