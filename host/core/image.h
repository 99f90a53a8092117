// SPDX-License-Identifier: MIT
/* The tool's in-memory image: rows of pixels laid out exactly as the library reads
   them, so an image can be handed to Scale without copying. */
#ifndef SCANFX_HOST_CORE_IMAGE_H
#define SCANFX_HOST_CORE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/page_text.h"
#include "scanfx/scanfx.h"

/* Bytes of pixels, zero until written. Large buffers come from calloc, whose fresh
   pages the system maps in only when they are first written, so an image that a file
   fails to fill costs only the rows that were decoded. */
class PixelBuffer {
  public:
    PixelBuffer() = default;
    /* size zeroed bytes. Throws std::bad_alloc. */
    explicit PixelBuffer(size_t size);
    /* A copy of size bytes at data. Throws std::bad_alloc. */
    PixelBuffer(const uint8_t* data, size_t size);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.data_, other.size_) {}
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    void swap(PixelBuffer& other) noexcept;
    bool operator==(const PixelBuffer& other) const;
    bool operator!=(const PixelBuffer& other) const { return !(*this == other); }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

/* Rows of width pixels at bitsPerPixel (1, 8, 16, 24 or 48), each stride bytes apart
   with stride the library's rule: the row's bits rounded up to whole 32-bit words.
   1-bit rows are packed first pixel in the most significant bit; 16-bit samples are
   little-endian; 24- and 48-bit pixels hold three samples in file order. Bits and
   bytes after a row's last pixel are zero. maxval is the largest sample value (1 for
   1-bit images); no sample exceeds it. */
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t maxval = 0;
    uint32_t stride = 0;
    PixelBuffer pixels;

    uint8_t* Row(uint32_t y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(uint32_t y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

/* How a file states its pixel density. */
enum class ResolutionUnit {
    kNone,      /* only the ratio of the two axes is known */
    kInch,      /* dots per inch */
    kCentimetre /* dots per centimetre */
};

/* A file's pixel density per axis, in its own unit; present is false when the file
   states none (PNM never does). */
struct Resolution {
    bool present = false;
    double x = 0;
    double y = 0;
    ResolutionUnit unit = ResolutionUnit::kInch;
};

/* How a bilevel TIFF stored its bits, so that a TIFF written from it keeps them so. */
enum class BilevelStorage {
    kUnknown,    /* not read from a TIFF: written in each format's own convention */
    kMinIsWhite, /* bit 0 is white, as in the image */
    kMinIsBlack  /* bit 0 is black */
};

/* What an archive keeps about a page besides its pixels, carried from input to output
   where the output format has a place for it. */
struct Metadata {
    /* Text fields, UTF-8, in the order read: the TIFF ones by their tag names ("Make",
       "Model", "Software", "DateTime", "ImageDescription", "Artist", "Copyright"; PNG's
       Author, Description and Creation Time are read as Artist, ImageDescription and
       DateTime), and any other PNG text chunk by its own keyword. */
    std::vector<std::pair<std::string, std::string>> text;
    uint16_t orientation = 0;  /* the TIFF and EXIF orientation, 1 to 8; 0 when none is stated */
    std::vector<uint8_t> xmp;  /* the XMP packet, as stored */
    std::vector<uint8_t> exif; /* a JPEG's EXIF block: the TIFF structure after "Exif\0\0" */

    /* The value of key, or null. */
    const std::string* Find(const std::string& key) const {
        for (const auto& field : text) {
            if (field.first == key) return &field.second;
        }
        return nullptr;
    }
    /* Sets key to value, replacing a value it had. */
    void Set(const std::string& key, const std::string& value) {
        for (auto& field : text) {
            if (field.first == key) {
                field.second = value;
                return;
            }
        }
        text.emplace_back(key, value);
    }
    bool empty() const { return text.empty() && orientation == 0 && xmp.empty() && exif.empty(); }
};

/* What a file carries besides its pixels. */
struct ImageDetails {
    Resolution resolution;
    std::vector<uint8_t> iccProfile; /* the embedded profile's bytes; empty when none */
    BilevelStorage bilevel = BilevelStorage::kUnknown;
    Metadata metadata;
    /* The text recognised on the page, for a PDF's text layer; not valid when none. */
    PendingText text;
};

/* An image as its header describes it, before its pixels are read: enough to judge
   the memory that reading, working on and writing it take. */
struct ImageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t maxval = 0;
    uint64_t profileBytes = 0; /* the embedded profile carried along */
    Resolution resolution;     /* the file's, which a job may size the image by */
};

/* The shape of image: its size, depth and maxval. */
inline ImageShape ShapeOf(const Image& image) {
    ImageShape shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.bitsPerPixel = image.bitsPerPixel;
    shape.maxval = image.maxval;
    return shape;
}

/* How a written image is compressed. kDefault: a TIFF is LZW, or CCITT G4 when
   bilevel; a PDF's images Deflate, or G4 when bilevel. PNG is always deflated (kNone
   writes it at zlib level 0). kG3 and kG4 are for bilevel images, kJpeg for 8-bit
   grey and 24-bit RGB (TIFF, and a PDF's DCT images); JPEG files are always JPEG. */
enum class Compression { kDefault, kNone, kLzw, kDeflate, kG3, kG4, kJpeg };

/* How JPEG stores the colour of RGB images: at full resolution (4:4:4, the default
   for scans, which carry fine coloured text), halved across (4:2:2), or halved on both
   axes (4:2:0). */
enum class ChromaSubsampling { k444, k422, k420 };

/* The highest JPEG quality; the lowest is 1. */
constexpr uint32_t kMaxJpegQuality = 100;
/* The JPEG quality a write takes unless asked for another. */
constexpr int kDefaultJpegQuality = 90;

/* What writing JPEG data takes: the quality, 1 to kMaxJpegQuality, and the
   subsampling. */
struct JpegSettings {
    int quality = kDefaultJpegQuality;
    ChromaSubsampling subsampling = ChromaSubsampling::k444;
};

/* Bytes of one row of width pixels at bitsPerPixel, by the library's stride rule.
   Only meaningful for sizes that ImageSizeProblem accepts. */
inline uint32_t StrideBytes(uint32_t width, uint32_t bitsPerPixel) {
    return static_cast<uint32_t>(ScanfxStrideBytes(width, bitsPerPixel));
}

/* True for the depths the library resizes: 1, 8, 16, 24 and 48 bits per pixel. */
inline bool IsScalableDepth(uint32_t bitsPerPixel) { return ScanfxIsScaleDepth(static_cast<int32_t>(bitsPerPixel)); }

/* Empty when the library can hold an image of width x height at bitsPerPixel: both
   sizes from 1 to 2^31 - 1, and the row's bits and stride x height within 32 bits.
   Otherwise the problem, as a phrase for an error message. Sizes come as 64-bit values
   so that a size read from a file is judged before it is narrowed. */
std::string ImageSizeProblem(uint64_t width, uint64_t height, uint32_t bitsPerPixel);

/* Bytes of pixels an image of that size holds in memory (stride x height). */
inline uint64_t ImageBytes(uint64_t width, uint64_t height, uint32_t bitsPerPixel) {
    return ScanfxStrideBytes(width, bitsPerPixel) * height;
}

/* A zeroed image of a size that ImageSizeProblem accepts, its memory taken from the
   system only as rows are written. Throws std::bad_alloc. */
Image MakeImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t maxval);

/* An image's sizes, depth, maxval and stride without its pixels, as a file's header
   describes it. */
Image ImageWithoutPixels(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t maxval);

/* The usual largest sample value of a depth: 1, 255 or 65535. */
uint32_t DefaultMaxval(uint32_t bitsPerPixel);

#endif
