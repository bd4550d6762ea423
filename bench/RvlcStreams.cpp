// Data-partitioned streams of real pictures with and without reversible
// VLCs, for the damage bench: ffmpeg's encoders do not write reversible
// VLCs. Every picture is an I-VOP (quantiser 6, one video packet per row of
// macroblocks), coded from the source by a plain DCT; the two streams differ
// only in the code of their coefficients.
//   m4vdec_rvlc_streams SOURCE.yuv WIDTH HEIGHT OUT_VLC.m4v OUT_RVLC.m4v
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/CoefficientEncoder.h"
#include "support/StreamWriter.h"

namespace {

using m4v::test::BitWriter;
using m4v::test::coefficients::CoefficientEvent;

constexpr int kQuant = 6;

int DcScaler(bool chroma) {
    // Quantisers 5 to 8: 2q luminance, (q + 13) / 2 chrominance.
    return chroma ? (kQuant + 13) / 2 : 2 * kQuant;
}

int DivideRounded(int a, int b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

struct Block {
    int dcLevel;                          // quantised DC
    std::vector<CoefficientEvent> ac;     // from scan position 1
};

// One 8x8 block of samples: quantised DC and AC events in zigzag order.
Block CodeBlock(const uint8_t* samples, int stride, bool chroma) {
    double f[64];
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * stride + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            f[v * 8 + u] = 0.25 * cu * cv * sum;
        }
    }
    Block b;
    b.dcLevel = std::max(1, static_cast<int>(std::lround(f[0] / DcScaler(chroma))));
    const uint8_t* zigzag = m4v::test::Zigzag();
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const double c = f[zigzag[k]];
        int level = static_cast<int>(std::fabs(c) / (2 * kQuant));
        if (level == 0) {
            ++run;
            continue;
        }
        level = std::min(level, 2047);
        b.ac.push_back({0, run, c < 0 ? -level : level});
        run = 0;
    }
    if (!b.ac.empty()) b.ac.back().last = 1;
    return b;
}

struct Picture {
    int width, height, mbWidth, mbHeight;
    std::vector<uint8_t> y, u, v;
};

// DC prediction as the decoder does it: reconstructed DCs of the left,
// upper-left and above blocks of the same video packet (one row of
// macroblocks), 1024 for those outside.
class DcPredictor {
public:
    DcPredictor(int mbWidth, int mbHeight) : w_(mbWidth), h_(mbHeight) {
        luma_.assign(static_cast<size_t>(4 * w_ * h_), -1);
        cb_.assign(static_cast<size_t>(w_ * h_), -1);
        cr_.assign(static_cast<size_t>(w_ * h_), -1);
    }

    // Differential of block `block` of macroblock (row, column); stores its
    // reconstructed DC.
    int Differential(int row, int column, int block, int level) {
        const bool chroma = block >= 4;
        int x, y, gridWidth;
        std::vector<int>* grid;
        if (chroma) {
            x = column;
            y = row;
            gridWidth = w_;
            grid = block == 4 ? &cb_ : &cr_;
        } else {
            x = 2 * column + (block & 1);
            y = 2 * row + (block >> 1);
            gridWidth = 2 * w_;
            grid = &luma_;
        }
        const int packetTop = chroma ? row : 2 * row;  // the packet is this macroblock row
        auto at = [&](int gx, int gy) {
            if (gx < 0 || gy < packetTop) return 1024;
            return (*grid)[static_cast<size_t>(gy * gridWidth + gx)];
        };
        const int a = at(x - 1, y), b = at(x - 1, y - 1), c = at(x, y - 1);
        const int predicted = std::abs(a - b) < std::abs(b - c) ? c : a;
        const int scaler = DcScaler(chroma);
        (*grid)[static_cast<size_t>(y * gridWidth + x)] = level * scaler;
        return level - DivideRounded(predicted, scaler);
    }

private:
    int w_, h_;
    std::vector<int> luma_, cb_, cr_;
};

void WritePicture(BitWriter& w, const m4v::test::VolParams& vol, const Picture& p, int index, bool rvlc) {
    m4v::test::VopParams vop;
    vop.codingType = 0;
    vop.quant = kQuant;
    vop.intraDcVlcThr = 0;
    vop.timeIncrement = index % vol.timeResolution;
    vop.moduloTimeBase = index > 0 && index % vol.timeResolution == 0 ? 1 : 0;
    m4v::test::WriteVopHeader(w, vol, vop);
    DcPredictor predictor(p.mbWidth, p.mbHeight);
    const int count = p.mbWidth * p.mbHeight;
    for (int row = 0; row < p.mbHeight; ++row) {
        if (row > 0) m4v::test::WriteVideoPacketHeader(w, 17, row * p.mbWidth, m4v::test::BitsFor(count), kQuant);
        std::vector<std::vector<Block>> mbs;
        for (int column = 0; column < p.mbWidth; ++column) {
            std::vector<Block> blocks;
            for (int b = 0; b < 4; ++b) {
                const int x = 16 * column + 8 * (b & 1), y = 16 * row + 8 * (b >> 1);
                blocks.push_back(CodeBlock(&p.y[static_cast<size_t>(y * p.width + x)], p.width, false));
            }
            const int cw = p.width / 2;
            blocks.push_back(CodeBlock(&p.u[static_cast<size_t>(8 * row * cw + 8 * column)], cw, true));
            blocks.push_back(CodeBlock(&p.v[static_cast<size_t>(8 * row * cw + 8 * column)], cw, true));
            mbs.push_back(blocks);
        }
        auto coded = [](const Block& b) { return !b.ac.empty(); };
        for (int column = 0; column < p.mbWidth; ++column) {
            const std::vector<Block>& m = mbs[static_cast<size_t>(column)];
            m4v::test::WriteIntraMcbpc(w, 3, coded(m[4]) * 2 + coded(m[5]));
            for (int b = 0; b < 6; ++b)
                m4v::test::WriteIntraDc(w, predictor.Differential(row, column, b, m[b].dcLevel), b >= 4);
        }
        m4v::test::WriteDcMarker(w);
        for (const std::vector<Block>& m : mbs) {
            w.PutBit(0);  // ac_pred_flag
            m4v::test::WriteCbpy(w, coded(m[0]) * 8 + coded(m[1]) * 4 + coded(m[2]) * 2 + coded(m[3]));
        }
        for (const std::vector<Block>& m : mbs) {
            for (const Block& b : m) {
                for (const CoefficientEvent& e : b.ac) {
                    if (rvlc)
                        m4v::test::coefficients::PutRvlc(w, true, e);
                    else
                        m4v::test::coefficients::PutTcoefAnyMode(w, true, e);
                }
            }
        }
    }
    m4v::test::FinishVop(w);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: m4vdec_rvlc_streams SOURCE.yuv WIDTH HEIGHT OUT_VLC.m4v OUT_RVLC.m4v\n");
        return 2;
    }
    Picture p;
    p.width = std::atoi(argv[2]);
    p.height = std::atoi(argv[3]);
    if (p.width <= 0 || p.height <= 0 || p.width % 16 || p.height % 16) {
        std::fprintf(stderr, "m4vdec_rvlc_streams: the size must be whole macroblocks\n");
        return 2;
    }
    p.mbWidth = p.width / 16;
    p.mbHeight = p.height / 16;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t lumaSize = static_cast<size_t>(p.width) * p.height;
    const size_t frameSize = lumaSize * 3 / 2;
    for (int k = 0; k < 2; ++k) {
        const bool rvlc = k == 1;
        m4v::test::VolParams vol;
        vol.width = p.width;
        vol.height = p.height;
        vol.timeResolution = 25;
        vol.resyncMarkerDisable = 0;
        vol.dataPartitioned = 1;
        vol.reversibleVlc = rvlc;
        BitWriter w;
        m4v::test::WriteStreamHeaders(w);
        m4v::test::WriteVol(w, vol);
        for (size_t f = 0; (f + 1) * frameSize <= source.size(); ++f) {
            const uint8_t* frame = source.data() + f * frameSize;
            p.y.assign(frame, frame + lumaSize);
            p.u.assign(frame + lumaSize, frame + lumaSize + lumaSize / 4);
            p.v.assign(frame + lumaSize + lumaSize / 4, frame + frameSize);
            WritePicture(w, vol, p, static_cast<int>(f), rvlc);
        }
        const std::vector<uint8_t> bytes = w.Bytes();
        std::ofstream(argv[4 + k], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
