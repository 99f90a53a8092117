// SPDX-License-Identifier: MIT
/* Reading and writing PNM images, plain and binary. */
#include "host/formats/pnm_io.h"

#include <stdio.h>
#include <string.h>

#include "host/core/problem.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

namespace {

/* Numbers in a header or a plain raster stop growing here, which is past every value
   that is accepted, so an absurd count of digits cannot overflow. */
constexpr uint64_t kNumberCap = uint64_t{1} << 40;

// Both tests take the int that Peek and Get return, so the end-of-file value -1 is neither space
// nor digit, and the loops built on them stop there.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

/* The rows of a 1-bit image hold the pixels' bits, then zero bits up to the byte. */
uint8_t LastByteMask(uint32_t width) {
    // Width 10 uses 2 bits of its last byte: 0xFF00 >> 2 is 0x3FC0, and the cast keeps 0xC0, the
    // top two bits. A width divisible by 8 fills its last byte and needs the separate case, since
    // a shift by 0 would leave 0x00.
    const uint32_t used = width % 8;
    return static_cast<uint8_t>(used == 0 ? 0xFFu : 0xFF00u >> used);
}

/* Bytes of one row in a binary PNM file. */
size_t FileRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    // Rounds up to whole bytes, so width 10 takes 2. The cast comes before the addition so that,
    // with a 64-bit size_t, a width near the 32-bit limit does not wrap.
    if (bitsPerPixel == 1) return (static_cast<size_t>(width) + 7) / 8;
    return static_cast<size_t>(width) * (bitsPerPixel / 8);
}
size_t FileRowBytes(const Image& image) { return FileRowBytes(image.width, image.bitsPerPixel); }

// Parses one image from a forward-only pass over in_. Read takes the magic number and the header
// fields, tests the claimed size against the bytes left, and only then allocates and hands over to
// one of three raster readers. Problems found on the way are thrown as a ToolError through Fail.
// The magic digit and the last number's text are kept as state between steps, so an object serves
// for one Read call.
class PnmReader {
  public:
    // Both arguments are held by reference and must outlive the reader. The callers below
    // construct it and call Read in one expression, which keeps even a temporary function alive
    // long enough.
    PnmReader(InputFile& in, const std::function<void(const ImageShape&)>& beforeAllocating)
        : in_(in), beforeAllocating_(beforeAllocating) {}

    /* The image, or with pixels false its header alone (an image without pixels). */
    Image Read(std::string* format, bool pixels) {
        ReadMagic();
        // Set before the rest of the header is parsed, so the caller has the format even when a
        // later field is refused.
        if (format != nullptr) *format = std::string("P") + magic_;
        const uint64_t width = ReadNumber("width");
        const uint64_t height = ReadNumber("height");
        // P1 and P4 have no maxval field in their header, so 1 stands for their largest sample.
        uint64_t maxval = 1;
        if (magic_ != '1' && magic_ != '4') {
            maxval = ReadNumber("maxval");
            if (maxval == 0) Fail("maxval 0 (it must be 1 to 65535)");
            if (maxval > 65535) Fail("maxval " + digits_ + " is above 65535");
        }
        // The digits '1' to '3' are the text forms and '4' to '6' their binary counterparts.
        const bool plain = magic_ <= '3';

        // A maxval of 255 still fits one byte per sample; from 256 on every sample takes two, even
        // if its value is small.
        const bool twoBytes = maxval > 255;
        uint32_t bitsPerPixel = 1;
        if (magic_ == '2' || magic_ == '5') bitsPerPixel = twoBytes ? 16 : 8;
        if (magic_ == '3' || magic_ == '6') bitsPerPixel = twoBytes ? 48 : 24;
        // Runs on the 64-bit values as parsed. The casts to uint32_t and the size products below
        // depend on it, so it has to stay ahead of them.
        const std::string problem = ImageSizeProblem(width, height, bitsPerPixel);
        if (!problem.empty()) Fail(problem);
        if (!plain) {
            // A binary raster starts after exactly one whitespace character; at the end
            // of the file the pixels are reported missing.
            if (in_.Peek() != -1 && !IsSpace(in_.Get())) Fail("bad header (no whitespace before the pixels)");
            // A short regular file is found before the image is allocated.
            const uint64_t needed = FileRowBytes(static_cast<uint32_t>(width), bitsPerPixel) * height;
            const int64_t remaining = in_.KnownRemaining();
            // A negative count means the length is not known; the check is then skipped and a
            // short file is noticed by ReadBinaryRows instead.
            if (remaining >= 0 && static_cast<uint64_t>(remaining) < needed) {
                BinaryTruncated(static_cast<uint64_t>(remaining), needed);
            }
        }
        if (plain) {
            // Each plain sample takes at least one character (a pixel of P1) or a digit
            // and a separator (P2, P3), so a tiny file cannot claim a large image.
            const uint64_t samples = width * height * (magic_ == '3' ? 3 : 1);
            // Four P2 samples need at least 4 digits and 3 separators, 7 bytes, because the last
            // one needs no separator. This is only a lower bound: a file that passes can still run
            // out in the raster readers.
            const uint64_t leastBytes = magic_ == '1' ? samples : 2 * samples - 1;
            const int64_t remaining = in_.KnownRemaining();
            if (remaining >= 0 && static_cast<uint64_t>(remaining) < leastBytes) {
                Fail("truncated data (" + std::to_string(remaining) + " bytes cannot hold " + std::to_string(samples) +
                     " samples)");
            }
        }
        // Comes after the size checks, so describing a file whose length is known also fails when
        // it is too short for its pixels. The beforeAllocating callback is not called on this
        // path.
        if (!pixels) {
            return ImageWithoutPixels(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bitsPerPixel,
                                      static_cast<uint32_t>(maxval));
        }
        // The callback sees the shape while no pixel memory is held yet, so it can stop the read
        // by throwing.
        if (beforeAllocating_) {
            ImageShape shape;
            shape.width = static_cast<uint32_t>(width);
            shape.height = static_cast<uint32_t>(height);
            shape.bitsPerPixel = bitsPerPixel;
            shape.maxval = static_cast<uint32_t>(maxval);
            beforeAllocating_(shape);
        }
        Image image = MakeImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bitsPerPixel,
                                static_cast<uint32_t>(maxval));
        if (!plain) {
            ReadBinaryRows(image);
        } else if (bitsPerPixel == 1) {
            ReadPlainBits(image);
        } else {
            ReadPlainSamples(image);
        }
        return image;
    }

  private:
    [[noreturn]] void Fail(const std::string& problem) { throw ToolError(in_.Name(), problem); }

    void ReadMagic() {
        const int p = in_.Get();
        const int digit = in_.Get();
        // Both bytes are fetched before either is judged. An empty file gets its own message,
        // while a lone 'P' leaves digit at -1 and falls under the next test.
        if (p == -1) Fail("not an image: the file is empty");
        if (p != 'P' || digit < '1' || digit > '6') Fail("not an image scanfx reads (PNM, TIFF, PNG or JPEG)");
        magic_ = static_cast<char>(digit);
    }

    /* Skips whitespace and comments, which run from '#' to the end of the line. */
    void SkipSpace() {
        // Loops because spaces and comments may alternate. A comment ended by '\r' leaves a
        // following '\n' to be skipped as a space. At the end of the file it returns, and the
        // caller reports what is absent.
        for (;;) {
            const int c = in_.Peek();
            if (IsSpace(c)) {
                in_.Get();
            } else if (c == '#') {
                int d;
                do d = in_.Get();
                while (d != -1 && d != '\n' && d != '\r');
            } else {
                return;
            }
        }
    }

    /* Digits at the current position, saturated at kNumberCap; the caller has made
       sure that a digit comes next. The digits as written are kept in digits_ for
       messages (the first 20 and "..." when there are more). */
    uint64_t Digits() {
        uint64_t value = 0;
        digits_.clear();
        while (IsDigit(in_.Peek())) {
            const int digit = in_.Get();
            if (digits_.size() < 20) {
                digits_.push_back(static_cast<char>(digit));
            } else if (digits_.size() == 20) {
                digits_ += "...";
            }
            // The cap is applied after each digit, so the largest intermediate value is 10 * 2^40
            // + 9, far inside 64 bits. Once capped, the value stays at the cap however many digits
            // follow.
            value = value * 10 + static_cast<uint64_t>(digit - '0');
            if (value > kNumberCap) value = kNumberCap;
        }
        return value;
    }

    // The character after the number is only peeked at, never consumed. Read relies on this to
    // take exactly one whitespace character before a binary raster. Something like "12x" is
    // refused here rather than read as 12.
    uint64_t ReadNumber(const char* field) {
        SkipSpace();
        const int c = in_.Peek();
        if (c == -1) Fail(std::string("truncated header (no ") + field + ")");
        if (!IsDigit(c)) Fail(std::string("bad header (the ") + field + " is not a number)");
        const uint64_t value = Digits();
        const int next = in_.Peek();
        if (next != -1 && !IsSpace(next) && next != '#') {
            Fail(std::string("bad header (the ") + field + " is not a number)");
        }
        return value;
    }

    void ReadBinaryRows(Image& image) {
        const size_t rowBytes = FileRowBytes(image);
        const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t* row = image.Row(y);
            const size_t got = in_.Read(row, rowBytes);
            // Reports the count over the whole raster: with 2-byte rows, a read that gets 1 byte
            // in row 2 gives 2 * 2 + 1 = 5 bytes.
            if (got < rowBytes) {
                BinaryTruncated(static_cast<uint64_t>(rowBytes) * y + got,
                                static_cast<uint64_t>(rowBytes) * image.height);
            }
            if (image.bitsPerPixel == 1) {
                // The file may carry anything in the unused bits after the last pixel; clearing
                // them keeps the rule that they are zero in memory.
                row[rowBytes - 1] &= LastByteMask(image.width);
            } else if (twoBytes) {
                SwapAndCheckRow(row, rowBytes / 2, image.maxval, y);
            } else if (image.maxval < 255) {
                // With maxval 255 no byte can be too large, so the scan is skipped. Samples are
                // not rescaled; they keep the range that image.maxval states.
                CheckRow(row, rowBytes, image.maxval, y);
            }
        }
    }

    void CheckRow(const uint8_t* row, size_t count, uint32_t maxval, uint32_t y) {
        for (size_t i = 0; i < count; ++i) {
            if (row[i] > maxval) SampleAboveMaxval(row[i], maxval, y);
        }
    }

    /* Turns a row of big-endian samples into little-endian ones in place. */
    void SwapAndCheckRow(uint8_t* row, size_t count, uint32_t maxval, uint32_t y) {
        // Here count is samples, not bytes. Both bytes are copied out first because the swap
        // overwrites them: 0x12 0x34 is checked as 0x1234 and stored as 0x34 0x12.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t high = row[2 * i];
            const uint8_t low = row[2 * i + 1];
            const uint32_t value = (uint32_t{high} << 8) | low;
            if (value > maxval) SampleAboveMaxval(value, maxval, y);
            row[2 * i] = low;
            row[2 * i + 1] = high;
        }
    }

    [[noreturn]] void SampleAboveMaxval(uint64_t value, uint32_t maxval, uint32_t y) {
        SampleAboveMaxval(std::to_string(value), maxval, y);
    }
    [[noreturn]] void SampleAboveMaxval(const std::string& value, uint32_t maxval, uint32_t y) {
        Fail("sample " + value + " in row " + std::to_string(y) + " is above maxval " + std::to_string(maxval));
    }

    [[noreturn]] void BinaryTruncated(uint64_t got, uint64_t total) {
        Fail("truncated data (" + std::to_string(got) + " of " + std::to_string(total) + " bytes of pixels)");
    }

    [[noreturn]] void PlainTruncated(uint64_t got, uint64_t total) {
        Fail("truncated data (" + std::to_string(got) + " of " + std::to_string(total) + " samples)");
    }

    /* Plain bits: one '0' or '1' per pixel, whitespace between them optional. */
    void ReadPlainBits(Image& image) {
        const uint64_t total = static_cast<uint64_t>(image.width) * image.height;
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t* row = image.Row(y);
            for (uint32_t x = 0; x < image.width; ++x) {
                // Skipping before each pixel also lets comments stand inside the raster, and
                // "0110" reads as four pixels.
                SkipSpace();
                const int c = in_.Get();
                if (c == -1) PlainTruncated(static_cast<uint64_t>(image.width) * y + x, total);
                if (c != '0' && c != '1') {
                    Fail("bad pixel in row " + std::to_string(y) + " (" + Quoted(c) + " is neither 0 nor 1)");
                }
                // Only ones are written, so this needs rows that start out zeroed. The leftmost
                // pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                if (c == '1') row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
            }
        }
    }

    /* Plain samples: decimal numbers separated by whitespace. */
    void ReadPlainSamples(Image& image) {
        const uint32_t perRow = image.width * (image.bitsPerPixel >= 24 ? 3 : 1);
        const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
        const uint64_t total = static_cast<uint64_t>(perRow) * image.height;
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t* row = image.Row(y);
            for (uint32_t i = 0; i < perRow; ++i) {
                SkipSpace();
                // Peeks rather than gets, since Digits must still find the first digit in the
                // stream.
                const int c = in_.Peek();
                if (c == -1) PlainTruncated(static_cast<uint64_t>(perRow) * y + i, total);
                if (!IsDigit(c)) {
                    Fail("bad sample in row " + std::to_string(y) + " (" + Quoted(c) + " is not a number)");
                }
                const uint64_t value = Digits();
                // Passes the text in digits_ instead of value, which may have been capped and
                // would then show a number the file does not contain.
                if (value > image.maxval) SampleAboveMaxval(digits_, image.maxval, y);
                if (twoBytes) {
                    // Stored low byte first, the same layout SwapAndCheckRow leaves for binary
                    // files. The check above bounds value by maxval, so it fits the bytes given to
                    // it.
                    row[2 * i] = static_cast<uint8_t>(value);
                    row[2 * i + 1] = static_cast<uint8_t>(value >> 8);
                } else {
                    row[i] = static_cast<uint8_t>(value);
                }
            }
        }
    }

    static std::string Quoted(int c) {
        // Printable characters other than the space are shown as they are; the rest appear in
        // hexadecimal. Callers deal with -1 beforehand.
        if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
        char text[16];
        snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(c));
        return std::string("byte ") + text;
    }

    InputFile& in_;
    const std::function<void(const ImageShape&)>& beforeAllocating_;
    char magic_ = 0;
    // Overwritten by each call of Digits, so a message must use it before the next number is read.
    std::string digits_;
};

} // namespace

Image ReadPnm(InputFile& in, std::string* format, const std::function<void(const ImageShape&)>& beforeAllocating) {
    return PnmReader(in, beforeAllocating).Read(format, true);
}

// The empty function is never called, because Read returns before that point when pixels is false.
Image DescribePnm(InputFile& in, std::string* format) { return PnmReader(in, nullptr).Read(format, false); }

// Names only binary formats, so an image read from P1, P2 or P3 is written back as P4, P5 or P6.
const char* PnmFormatFor(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) return "P4";
    return bitsPerPixel >= 24 ? "P6" : "P5";
}

void WritePnm(const Image& image, OutputFile& out) {
    std::string header = std::string(PnmFormatFor(image.bitsPerPixel)) + "\n" + std::to_string(image.width) + " " +
                         std::to_string(image.height) + "\n";
    // A P4 header ends after the height; a maxval line there would be taken for pixels.
    if (image.bitsPerPixel != 1) header += std::to_string(image.maxval) + "\n";
    out.Write(header);

    const size_t rowBytes = FileRowBytes(image);
    const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
    // Rows of 8 and 24 bits per pixel already have the file's byte layout and go out directly.
    if (image.bitsPerPixel != 1 && !twoBytes) {
        for (uint32_t y = 0; y < image.height; ++y) out.Write(image.Row(y), rowBytes);
        return;
    }
    // Rows that change on the way out (byte order, the last bits) go through one
    // scratch row.
    std::vector<uint8_t> scratch(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        if (twoBytes) {
            for (size_t i = 0; i < rowBytes; i += 2) {
                // Swaps each sample from little-endian in memory to the big-endian order of the
                // file. Working in scratch leaves the caller's const image untouched.
                scratch[i] = row[i + 1];
                scratch[i + 1] = row[i];
            }
        } else {
            memcpy(scratch.data(), row, rowBytes);
            scratch[rowBytes - 1] &= LastByteMask(image.width);
        }
        out.Write(scratch.data(), rowBytes);
    }
}
