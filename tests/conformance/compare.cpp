// Compares two raw I420 files picture by picture: prints the PSNR of every
// plane of every picture and fails when any is below the threshold or the
// picture counts differ.
//   m4vdec_compare OURS REFERENCE WIDTH HEIGHT [MIN_PSNR_DB]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadAll(const char* name, std::vector<uint8_t>& data) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Infinity for identical planes.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t sse = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sse += uint64_t(d * d);
    }
    if (sse == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / double(sse));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s OURS REFERENCE WIDTH HEIGHT [MIN_PSNR_DB]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const double minimum = argc == 6 ? std::atof(argv[5]) : 50.0;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad picture size %sx%s\n", argv[3], argv[4]);
        return 2;
    }
    std::vector<uint8_t> ours;
    std::vector<uint8_t> reference;
    if (!ReadAll(argv[1], ours) || !ReadAll(argv[2], reference)) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const size_t lumaSize = size_t(width) * height;
    const size_t chromaSize = size_t((width + 1) / 2) * ((height + 1) / 2);
    const size_t pictureSize = lumaSize + 2 * chromaSize;
    const size_t planeSize[3] = {lumaSize, chromaSize, chromaSize};
    const char* const planeName[3] = {"Y", "U", "V"};

    bool ok = true;
    for (const auto* file : {&ours, &reference}) {
        if (file->size() % pictureSize != 0) {
            std::printf("%s: %zu bytes is not a whole number of %dx%d pictures\n",
                        file == &ours ? argv[1] : argv[2], file->size(), width, height);
            ok = false;
        }
    }
    const size_t oursCount = ours.size() / pictureSize;
    const size_t referenceCount = reference.size() / pictureSize;
    const size_t common = oursCount < referenceCount ? oursCount : referenceCount;
    long badFrame = -1;
    int badPlane = 0;
    double badPsnr = 0;
    double worst = INFINITY;
    for (size_t f = 0; f < common; ++f) {
        std::printf("frame %zu:", f);
        size_t offset = f * pictureSize;
        for (int p = 0; p < 3; ++p) {
            const double psnr = Psnr(ours.data() + offset, reference.data() + offset, planeSize[p]);
            offset += planeSize[p];
            std::printf(std::isinf(psnr) ? " %s inf" : " %s %.2f", planeName[p], psnr);
            if (psnr < worst) worst = psnr;
            if (psnr < minimum && badFrame < 0) {
                badFrame = long(f);
                badPlane = p;
                badPsnr = psnr;
            }
        }
        std::printf("\n");
    }
    std::printf("pictures: ours %zu, reference %zu\n", oursCount, referenceCount);
    if (oursCount != referenceCount) {
        std::printf("FAIL: picture counts differ\n");
        ok = false;
    }
    if (common == 0) {
        std::printf("FAIL: no pictures to compare\n");
        ok = false;
    }
    if (badFrame >= 0) {
        std::printf("FAIL: first picture below %.1f dB: frame %ld plane %s %.2f dB\n", minimum, badFrame,
                    planeName[badPlane], badPsnr);
        ok = false;
    }
    if (ok) std::printf(std::isinf(worst) ? "PASS: identical\n" : "PASS: lowest plane PSNR %.2f dB\n", worst);
    return ok ? 0 : 1;
}
