/*
 * Writes decoded pictures either as one planar stream, Y4M or raw I420, or as a BMP or PNG file
 * per picture. OutputFormatFromName maps a name to a format; CreatePictureWriter then checks the
 * name or opens the stream and returns the matching writer. That writer takes one Write per
 * picture, in output order, and a single Finish. The planar writer keeps its file open throughout,
 * while the others open and close a file within each Write and share only a running number between
 * calls. A failed creation, Write or Finish leaves a message in error.
 */
#include "tools/PictureWriters.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "tools/FileNames.h"

namespace m4v {
namespace {

// Reads errno, so it must be called before anything else can change it.
std::string ErrnoText(const std::string& name) { return name + ": " + std::strerror(errno); }

// Writes the three planes in I420 order, chroma halves rounded up as Y4M
// and raw I420 readers expect.
class PlanarWriter : public PictureWriter {
public:
    PlanarWriter(FILE* file, std::string name, int width, int height, bool y4mFrames, bool closeFile)
        : file_(file), name_(std::move(name)), width_(width), height_(height), y4mFrames_(y4mFrames),
          closeFile_(closeFile) {}
    // Closes the file when Finish was not reached, for instance after a failed header; standard
    // output is left open.
    ~PlanarWriter() override {
        if (closeFile_ && file_) std::fclose(file_);
    }

    bool WriteHeader(const OutputSettings& settings, std::string& error) {
        // The Y4M interlacing field: p for progressive, t or b for the field that comes first.
        const char* fields = !settings.interlaced ? "Ip" : settings.bottomFieldFirst ? "Ib" : "It";
        std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d %s A%d:%d C420jpeg\n", width_, height_,
                     settings.frameRateNumerator, settings.frameRateDenominator, fields, settings.aspectNumerator,
                     settings.aspectDenominator);
        return Check(error);
    }

    bool Write(const uint8_t* picture, std::string& error) override {
        if (y4mFrames_) std::fputs("FRAME\n", file_);
        std::fwrite(picture, 1, DecodedPictureSize(OutputFormat::kYuv, width_, height_), file_);
        return Check(error);
    }

    // Output is buffered, so a full disk may show only at this flush or close. Call it once, after
    // the last Write.
    bool Finish(std::string& error) override {
        bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        if (closeFile_) {
            // fclose stands before && ok so that it runs even after an error; the null pointer
            // then keeps the destructor from closing the file again.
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

std::string PatternName(const std::string& pattern, int number) {
    std::vector<char> name(pattern.size() + 32);
    std::snprintf(name.data(), name.size(), pattern.c_str(), number);
    return name.data();
}

// Stores byte by byte, so the header does not depend on the host's byte order.
void PutLittleEndian(uint8_t* p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * i));
}

// One bottom-up 24-bit DIB per picture. The decoder's BGR24 rows are already
// stored bottom-up; a DIB only adds padding of each row to four bytes.
class BmpWriter : public PictureWriter {
public:
    BmpWriter(std::string pattern, int width, int height) : pattern_(std::move(pattern)), width_(width), height_(height) {}

    bool Write(const uint8_t* picture, std::string& error) override {
        // Counting up first makes the first file number 1; a failed picture uses up its number
        // too.
        const std::string name = FileName(++number_);
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            error = ErrnoText(name);
            return false;
        }
        const size_t rowBytes = size_t(width_) * 3;
        // A width of 5 gives 15 bytes, padded to 16. The padding is at most 3 bytes, the size of
        // the array below.
        const size_t paddedRow = (rowBytes + 3) & ~size_t(3);
        const uint32_t imageBytes = uint32_t(paddedRow * height_);
        uint8_t header[54] = {'B', 'M'};
        PutLittleEndian(header + 2, 54 + imageBytes, 4);
        PutLittleEndian(header + 10, 54, 4);
        PutLittleEndian(header + 14, 40, 4);
        PutLittleEndian(header + 18, uint32_t(width_), 4);
        // A positive height marks a bottom-up DIB, so the rows can be written in the order they
        // are stored.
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
        // fclose comes first in the test so the file is closed even after a write error, and its
        // own failure counts too.
        if (std::fclose(file) != 0 || !ok) {
            error = ErrnoText(name);
            return false;
        }
        return true;
    }

    bool Finish(std::string&) override { return true; }

    std::string FileName(int number) const { return PatternName(pattern_, number); }

private:
    std::string pattern_;
    int width_;
    int height_;
    int number_ = 0;
};

// One 8-bit RGB PNG per picture (libpng), from the decoder's bottom-up BGR24 rows.
class PngWriter : public PictureWriter {
public:
    PngWriter(std::string pattern, int width, int height)
        : pattern_(std::move(pattern)), width_(width), height_(height), row_(size_t(width) * 3) {}

    bool Write(const uint8_t* picture, std::string& error) override {
        const std::string name = PatternName(pattern_, ++number_);
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            error = ErrnoText(name);
            return false;
        }
        const bool written = Encode(file, picture);
        const bool ok = written && !std::ferror(file);
        if (std::fclose(file) != 0 || !ok) {
            // errno says nothing about a failure inside libpng, hence the fixed text.
            error = written ? ErrnoText(name) : name + ": libpng could not write the picture";
            return false;
        }
        return true;
    }

    bool Finish(std::string&) override { return true; }

private:
    bool Encode(FILE* file, const uint8_t* picture) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!png) return false;
        png_infop info = png_create_info_struct(png);
        // On an error libpng jumps back here, and the structures are freed. The row buffer is a
        // member, so no local object with a destructor is skipped by the jump.
        if (!info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width_), png_uint_32(height_), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 3);  // fast: frame dumps are large and many
        png_write_info(png, info);
        const size_t rowBytes = size_t(width_) * 3;
        for (int y = 0; y < height_; ++y) {
            // PNG rows run from the top: for height 480, y = 0 reads stored row 479. The inner
            // loop swaps blue and red.
            const uint8_t* bgr = picture + rowBytes * size_t(height_ - 1 - y);
            for (size_t x = 0; x < rowBytes; x += 3) {
                row_[x] = bgr[x + 2];
                row_[x + 1] = bgr[x + 1];
                row_[x + 2] = bgr[x];
            }
            png_write_row(png, row_.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return true;
    }

    std::string pattern_;
    int width_;
    int height_;
    int number_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace

// Accepts exactly one %d, optionally with digits as in %04d, because PatternName passes a single
// int. %d-%d, %s and a lone % at the end are refused; %% is a literal and does not count.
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
    else if (HasExtension(name, ".png"))
        format = OutputFormat::kPng;
    else
        return false;
    return true;
}

size_t DecodedPictureSize(OutputFormat format, int width, int height) {
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    // Picture files take BGR24 rows without padding; BmpWriter adds its own.
    if (IsPictureFileFormat(format)) return 3 * w * h;
    // Chroma rounds up: 5x3 gives 15 + 2 * 3 * 2 = 27 bytes.
    return w * h + 2 * ((w + 1) >> 1) * ((h + 1) >> 1);
}

std::unique_ptr<PictureWriter> CreatePictureWriter(const OutputSettings& settings, std::string& error) {
    if (IsPictureFileFormat(settings.format)) {
        if (!IsPicturePattern(settings.name)) {
            error = settings.name + (settings.format == OutputFormat::kPng
                                         ? ": a .png output needs one %d (e.g. frame-%04d.png)"
                                         : ": a .bmp output needs one %d (e.g. frame%03d.bmp)") +
                    " for the picture number";
            return nullptr;
        }
        if (settings.format == OutputFormat::kPng)
            return std::make_unique<PngWriter>(settings.name, settings.width, settings.height);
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
    // Returning null destroys the writer, which closes the file it opened.
    if (y4m && !writer->WriteHeader(settings, error)) return nullptr;
    return writer;
}

}  // namespace m4v
