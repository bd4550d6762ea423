#include "tools/PictureWriters.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/FileNames.h"

namespace m4v {
namespace {

std::string ErrnoText(const std::string& name) { return name + ": " + std::strerror(errno); }

// Writes the three planes in I420 order, chroma halves rounded up as Y4M
// and raw I420 readers expect.
class PlanarWriter : public PictureWriter {
public:
    PlanarWriter(FILE* file, std::string name, int width, int height, bool y4mFrames, bool closeFile)
        : file_(file), name_(std::move(name)), width_(width), height_(height), y4mFrames_(y4mFrames),
          closeFile_(closeFile) {}
    ~PlanarWriter() override {
        if (closeFile_ && file_) std::fclose(file_);
    }

    bool WriteHeader(const OutputSettings& settings, std::string& error) {
        std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d %s A1:1 C420jpeg\n", width_, height_,
                     settings.frameRateNumerator, settings.frameRateDenominator, settings.interlaced ? "It" : "Ip");
        return Check(error);
    }

    bool Write(const uint8_t* picture, std::string& error) override {
        if (y4mFrames_) std::fputs("FRAME\n", file_);
        std::fwrite(picture, 1, DecodedPictureSize(OutputFormat::kYuv, width_, height_), file_);
        return Check(error);
    }

    bool Finish(std::string& error) override {
        bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        if (closeFile_) {
            ok = std::fclose(file_) == 0 && ok;
            file_ = nullptr;
        }
        if (!ok) error = ErrnoText(name_);
        return ok;
    }

private:
    bool Check(std::string& error) {
        if (!std::ferror(file_)) return true;
        error = ErrnoText(name_);
        return false;
    }

    FILE* file_;
    std::string name_;
    int width_;
    int height_;
    bool y4mFrames_;
    bool closeFile_;
};

void PutLittleEndian(uint8_t* p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * i));
}

// One bottom-up 24-bit DIB per picture. The decoder's BGR24 rows are already
// stored bottom-up; a DIB only adds padding of each row to four bytes.
class BmpWriter : public PictureWriter {
public:
    BmpWriter(std::string pattern, int width, int height) : pattern_(std::move(pattern)), width_(width), height_(height) {}

    bool Write(const uint8_t* picture, std::string& error) override {
        const std::string name = FileName(++number_);
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            error = ErrnoText(name);
            return false;
        }
        const size_t rowBytes = size_t(width_) * 3;
        const size_t paddedRow = (rowBytes + 3) & ~size_t(3);
        const uint32_t imageBytes = uint32_t(paddedRow * height_);
        uint8_t header[54] = {'B', 'M'};
        PutLittleEndian(header + 2, 54 + imageBytes, 4);
        PutLittleEndian(header + 10, 54, 4);
        PutLittleEndian(header + 14, 40, 4);
        PutLittleEndian(header + 18, uint32_t(width_), 4);
        PutLittleEndian(header + 22, uint32_t(height_), 4);
        PutLittleEndian(header + 26, 1, 2);
        PutLittleEndian(header + 28, 24, 2);
        PutLittleEndian(header + 34, imageBytes, 4);
        PutLittleEndian(header + 38, 2835, 4);
        PutLittleEndian(header + 42, 2835, 4);
        std::fwrite(header, 1, sizeof header, file);
        const uint8_t padding[3] = {0, 0, 0};
        for (int y = 0; y < height_; ++y) {
            std::fwrite(picture + rowBytes * size_t(y), 1, rowBytes, file);
            std::fwrite(padding, 1, paddedRow - rowBytes, file);
        }
        const bool ok = !std::ferror(file);
        if (std::fclose(file) != 0 || !ok) {
            error = ErrnoText(name);
            return false;
        }
        return true;
    }

    bool Finish(std::string&) override { return true; }

    std::string FileName(int number) const {
        std::vector<char> name(pattern_.size() + 32);
        std::snprintf(name.data(), name.size(), pattern_.c_str(), number);
        return name.data();
    }

private:
    std::string pattern_;
    int width_;
    int height_;
    int number_ = 0;
};

}  // namespace

bool IsPicturePattern(const std::string& pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        ++i;
        if (i < pattern.size() && pattern[i] == '%') continue;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
        if (i >= pattern.size() || pattern[i] != 'd') return false;
        ++conversions;
    }
    return conversions == 1;
}

bool OutputFormatFromName(const std::string& name, OutputFormat& format) {
    if (name == "-" || HasExtension(name, ".y4m"))
        format = OutputFormat::kY4m;
    else if (HasExtension(name, ".yuv"))
        format = OutputFormat::kYuv;
    else if (HasExtension(name, ".bmp"))
        format = OutputFormat::kBmp;
    else
        return false;
    return true;
}

size_t DecodedPictureSize(OutputFormat format, int width, int height) {
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    if (format == OutputFormat::kBmp) return 3 * w * h;
    return w * h + 2 * ((w + 1) >> 1) * ((h + 1) >> 1);
}

std::unique_ptr<PictureWriter> CreatePictureWriter(const OutputSettings& settings, std::string& error) {
    if (settings.format == OutputFormat::kBmp) {
        if (!IsPicturePattern(settings.name)) {
            error = settings.name + ": a .bmp output needs one %d (e.g. frame%03d.bmp) for the picture number";
            return nullptr;
        }
        return std::make_unique<BmpWriter>(settings.name, settings.width, settings.height);
    }
    const bool toStdout = settings.name == "-";
    FILE* file = toStdout ? stdout : std::fopen(settings.name.c_str(), "wb");
    if (!file) {
        error = ErrnoText(settings.name);
        return nullptr;
    }
    const bool y4m = settings.format == OutputFormat::kY4m;
    auto writer = std::make_unique<PlanarWriter>(file, toStdout ? "standard output" : settings.name, settings.width,
                                                 settings.height, y4m, !toStdout);
    if (y4m && !writer->WriteHeader(settings, error)) return nullptr;
    return writer;
}

}  // namespace m4v
