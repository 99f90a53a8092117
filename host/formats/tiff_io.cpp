/* Reading and writing TIFF through libtiff's client interface over bytes in memory,
   with per-handle message handlers. */
#include "host/formats/tiff_io.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host/errors.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

namespace {

const char kTakes[] = "scanfx takes bilevel, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";

/* A TIFF file's bytes for libtiff's client procedures. A regular input file is read
   where libtiff asks, strip by strip; a pipe's input is held whole, since libtiff reads
   a directory from anywhere; a file being written grows in memory (libtiff goes back
   to patch offsets). */
struct MemoryStream {
    InputFile* file = nullptr; /* reading a regular file through it */
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    bool writing = false;
    std::string readError; /* the input's own message, already naming the file */
};

uint64_t StreamBytes(const MemoryStream& stream) {
    return stream.file != nullptr ? stream.file->Size() : stream.bytes.size();
}

tmsize_t StreamRead(thandle_t handle, void* data, tmsize_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (size < 0 || stream.position >= StreamBytes(stream)) return 0;
    const uint64_t left = StreamBytes(stream) - stream.position;
    const uint64_t part = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
    if (stream.file != nullptr) {
        // No exception may pass through libtiff: a short read is its error.
        try {
            const size_t got = stream.file->ReadAt(stream.position, static_cast<uint8_t*>(data), part);
            stream.position += got;
            return static_cast<tmsize_t>(got);
        } catch (const std::exception& error) {
            try {
                if (stream.readError.empty()) stream.readError = error.what();
            } catch (...) {
            }
            return -1;
        }
    }
    memcpy(data, stream.bytes.data() + stream.position, part);
    stream.position += part;
    return static_cast<tmsize_t>(part);
}

tmsize_t StreamWrite(thandle_t handle, void* data, tmsize_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (!stream.writing || size < 0) return 0;
    const uint64_t end = stream.position + static_cast<uint64_t>(size);
    // No exception may pass through libtiff: a short write is its error.
    try {
        if (end > stream.bytes.size()) stream.bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    memcpy(stream.bytes.data() + stream.position, data, static_cast<size_t>(size));
    stream.position = end;
    return size;
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = stream.position;
    if (whence == SEEK_END) base = StreamBytes(stream);
    // libtiff passes negative offsets as their two's complement.
    const uint64_t target = base + offset;
    if (static_cast<int64_t>(target) < 0) return static_cast<toff_t>(-1);
    stream.position = target;
    return target;
}

int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t handle) { return StreamBytes(*static_cast<MemoryStream*>(handle)); }

/* Only bytes in memory are mapped: a mapped file that shrinks under the reader would
   kill it. */
int StreamMap(thandle_t handle, void** base, toff_t* size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (stream.writing || stream.file != nullptr) return 0;
    *base = stream.bytes.data();
    *size = stream.bytes.size();
    return 1;
}

void StreamUnmap(thandle_t, void*, toff_t) {}

/* What libtiff said about one handle: its first error and its warnings. */
struct Messages {
    std::string name; /* the file's name, which libtiff puts in some messages */
    std::string error;
    std::vector<std::string> warnings;
};

std::string Format(const Messages& messages, const char* module, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof(text), format, args);
    std::string message = text;
    // Our messages name the file already.
    const std::string prefix = messages.name + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    if (module != nullptr && messages.name == module) module = nullptr;
    if (module != nullptr && *module != '\0') message = std::string(module) + ": " + message;
    return message;
}

/* The handlers return 1 so that libtiff's global handlers, which print, are skipped. */
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Messages& messages = *static_cast<Messages*>(user);
    try {
        if (messages.error.empty()) messages.error = Format(messages, module, format, args);
    } catch (...) {
    }
    return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Messages& messages = *static_cast<Messages*>(user);
    try {
        if (messages.warnings.size() < 10) messages.warnings.push_back(Format(messages, module, format, args));
    } catch (...) {
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle Open(const char* name, const char* mode, MemoryStream& stream, Messages& messages, uint64_t maxAlloc) {
    messages.name = name;
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
    if (maxAlloc != 0 && maxAlloc < static_cast<uint64_t>(INT64_MAX)) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAlloc));
    }
    return TiffHandle(TIFFClientOpenExt(name, mode, &stream, StreamRead, StreamWrite, StreamSeek, StreamClose,
                                        StreamSize, StreamMap, StreamUnmap, options.get()));
}

const char* PhotometricName(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white grey";
    case PHOTOMETRIC_MINISBLACK: return "min-is-black grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "Lab";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "unknown-colour";
    }
}

/* The layout of one page, as the directory states it. */
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t extraSamples = 0;
    bool alpha = false;
};

Layout ReadLayout(TIFF* tiff) {
    Layout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
        // Without the tag, which baseline readers require, the usual meanings.
        layout.photometric = layout.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    }
    uint16_t* types = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraSamples, &types) && types != nullptr) {
        for (uint16_t i = 0; i < layout.extraSamples; ++i) {
            if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) layout.alpha = true;
        }
    }
    return layout;
}

/* What a file holds, for the refusal: "16-bit RGB with alpha", "32-bit floating-point
   grey", "8-bit palette". */
std::string Describe(const Layout& layout) {
    std::string text = std::to_string(layout.bitsPerSample) + "-bit ";
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) text += "floating-point ";
    if (layout.sampleFormat == SAMPLEFORMAT_INT) text += "signed ";
    text += PhotometricName(layout.photometric);
    if (layout.alpha) text += " with alpha";
    uint16_t colourSamples = 1;
    switch (layout.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: colourSamples = 3; break;
    case PHOTOMETRIC_SEPARATED: colourSamples = 4; break;
    default: break;
    }
    if (layout.samplesPerPixel != colourSamples + (layout.alpha ? 1 : 0)) {
        text += ", " + std::to_string(layout.samplesPerPixel) + " samples per pixel";
    }
    if (layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1) text += " in separate planes";
    return text;
}

/* The image depth for a layout the library takes, or 0. */
uint32_t DepthOf(const Layout& layout) {
    if (layout.sampleFormat != SAMPLEFORMAT_UINT || layout.alpha || layout.extraSamples != 0) return 0;
    const bool grey = layout.photometric == PHOTOMETRIC_MINISWHITE || layout.photometric == PHOTOMETRIC_MINISBLACK;
    if (grey && layout.samplesPerPixel == 1) {
        if (layout.bitsPerSample == 1 || layout.bitsPerSample == 8 || layout.bitsPerSample == 16) {
            return layout.bitsPerSample;
        }
        return 0;
    }
    if (layout.photometric == PHOTOMETRIC_RGB && layout.samplesPerPixel == 3 && layout.planar == PLANARCONFIG_CONTIG &&
        (layout.bitsPerSample == 8 || layout.bitsPerSample == 16)) {
        return 3u * layout.bitsPerSample;
    }
    return 0;
}

/* Bytes of one row as libtiff decodes it. */
size_t FileRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
}

uint8_t LastByteMask(uint32_t width) {
    const uint32_t used = width % 8;
    return static_cast<uint8_t>(used == 0 ? 0xFFu : 0xFF00u >> used);
}

/* Brings decoded rows to the image's conventions: 1 = black and zero padding for
   bilevel rows, min-is-black grey, little-endian 16-bit samples. */
void NormaliseRows(Image& image, uint16_t photometric) {
    const size_t rowBytes = FileRowBytes(image.width, image.bitsPerPixel);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.Row(y);
        if (image.bitsPerPixel == 1) {
            if (photometric == PHOTOMETRIC_MINISBLACK) {
                for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
            }
            row[rowBytes - 1] &= LastByteMask(image.width);
        } else if (image.bitsPerPixel == 8) {
            if (photometric == PHOTOMETRIC_MINISWHITE) {
                for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
            }
        } else if (image.bitsPerPixel == 16 || image.bitsPerPixel == 48) {
            // libtiff hands samples over in the machine's byte order.
            for (size_t i = 0; i < rowBytes; i += 2) {
                uint16_t value;
                memcpy(&value, row + i, 2);
                if (photometric == PHOTOMETRIC_MINISWHITE) value = static_cast<uint16_t>(65535 - value);
                row[i] = static_cast<uint8_t>(value);
                row[i + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

/* The most bytes that compressed data of `bytes` bytes can decode to, for the codecs
   whose output per input bit is bounded; 0 for the others. LZW codes are at least 9
   bits and each stands for at most 4096 bytes; deflate codes 258 bytes in at best 2
   bits; a PackBits run of 128 bytes takes 2. */
uint64_t MostDecodedBytes(uint16_t compression, uint64_t bytes) {
    switch (compression) {
    case COMPRESSION_NONE: return bytes;
    case COMPRESSION_LZW: return (bytes * 8 / 9 + 1) * 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return (bytes + 1) * 1032;
    case COMPRESSION_PACKBITS: return (bytes + 2) * 64;
    default: return 0;
    }
}

/* The most rows that CCITT data of `bytes` bytes can code, each row taking at least
   one bit; 0 for other compressions. */
uint64_t MostCodedRows(uint16_t compression, uint64_t bytes) {
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return (bytes + 1) * 8;
    default: return 0;
    }
}

const char* CompressionName(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW: return "CCITT modified Huffman";
    case COMPRESSION_CCITTFAX3: return "CCITT G3";
    case COMPRESSION_CCITTFAX4: return "CCITT G4";
    default: {
        // libtiff's own name for the others it knows (JPEG, LZMA, ZSTD ...).
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        return codec != nullptr && codec->name != nullptr ? codec->name : "compressed";
    }
    }
}

class TiffReader {
  public:
    TiffReader(InputFile& in, const ReadOptions& options, LoadedImage& loaded)
        : in_(in), options_(options), loaded_(loaded) {}

    void Read() {
        if (in_.RandomAccess()) {
            stream_.file = &in_;
        } else {
            LoadBytes();
        }
        tiff_ = Open(in_.Name().c_str(), "r", stream_, messages_, Limit());
        if (!tiff_) Fail(Reason("cannot read TIFF"));
        ChoosePage();
        const Layout layout = ReadLayout(tiff_.get());
        const uint32_t depth = DepthOf(layout);
        if (depth == 0) Fail("holds " + Describe(layout) + " pixels; " + kTakes);
        const std::string problem = ImageSizeProblem(layout.width, layout.height, depth);
        if (!problem.empty()) Fail(problem);

        const bool tiled = TIFFIsTiled(tiff_.get()) != 0;
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        tmsize_t tileBytes = 0;
        if (tiled) {
            TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileHeight);
            // A tile's bilevel rows start on whole bytes only when its width is a
            // multiple of 8.
            if (tileWidth == 0 || tileHeight == 0 || (depth == 1 && tileWidth % 8 != 0)) {
                Fail("bad tile size " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                     (depth == 1 ? " for a bilevel image (the width must be a multiple of 8)" : ""));
            }
            tileBytes = TIFFTileSize(tiff_.get());
            if (tileBytes <= 0 || static_cast<uint64_t>(tileBytes) < FileRowBytes(tileWidth, depth) * tileHeight) {
                Fail(Reason("bad tile layout"));
            }
        } else if (TIFFScanlineSize64(tiff_.get()) != FileRowBytes(layout.width, depth)) {
            Fail(Reason("bad strip layout"));
        }
        const uint64_t largestRaw = CheckStriles(depth, tiled, tileHeight, static_cast<uint64_t>(tileBytes));

        ImageShape shape;
        shape.width = layout.width;
        shape.height = layout.height;
        shape.bitsPerPixel = depth;
        shape.maxval = DefaultMaxval(depth);
        ReadDetails();
        shape.profileBytes = loaded_.details.iccProfile.size();
        shape.resolution = loaded_.details.resolution;
        // Beside the image: a whole pipe's bytes, the strip or tile libtiff reads and
        // the tile it decodes, its tables of strips, the profile.
        const uint64_t striles = tiled ? TIFFNumberOfTiles(tiff_.get()) : TIFFNumberOfStrips(tiff_.get());
        const uint64_t readerBytes = ImageBytes(layout.width, layout.height, depth) + stream_.bytes.size() +
                                     largestRaw + static_cast<uint64_t>(tileBytes) + 16 * striles +
                                     shape.profileBytes;
        ReserveImageMemory(options_, in_.Name(), shape, ImageFormat::kTiff, readerBytes, loaded_);

        loaded_.image = MakeImage(layout.width, layout.height, depth, DefaultMaxval(depth));
        if (tiled) {
            ReadTiles(tileWidth, tileHeight, static_cast<size_t>(tileBytes));
        } else {
            ReadStrips();
        }
        NormaliseRows(loaded_.image, layout.photometric);
        if (depth == 1) {
            loaded_.details.bilevel = layout.photometric == PHOTOMETRIC_MINISBLACK ? BilevelStorage::kMinIsBlack
                                                                                   : BilevelStorage::kMinIsWhite;
        }
        loaded_.kind = ImageFormat::kTiff;
        loaded_.format = "TIFF";
        loaded_.compression = CompressionName(compression_);
        loaded_.pages = TIFFNumberOfDirectories(tiff_.get());
        for (const std::string& warning : messages_.warnings) loaded_.notes.push_back(in_.Name() + ": " + warning);
        // The file's bytes are no longer needed once the pixels are decoded.
        tiff_.reset();
        std::vector<uint8_t>().swap(stream_.bytes);
    }

  private:
    [[noreturn]] void Fail(const std::string& problem) {
        if (!stream_.readError.empty()) throw ToolError(in_.Name(), stream_.readError.substr(in_.Name().size() + 2));
        throw ToolError(in_.Name(), problem);
    }

    /* A problem with what libtiff said about it. */
    std::string Reason(const std::string& problem) const {
        return messages_.error.empty() ? problem : problem + " (" + messages_.error + ")";
    }

    uint64_t Limit() const { return options_.budget != nullptr ? options_.budget->Limit() : 0; }

    /* The whole of a pipe's input: libtiff reads a directory from anywhere in it. */
    void LoadBytes() {
        uint8_t chunk[1 << 16];
        for (;;) {
            const size_t got = in_.Read(chunk, sizeof(chunk));
            if (got == 0) break;
            stream_.bytes.insert(stream_.bytes.end(), chunk, chunk + got);
            if (options_.budget != nullptr) {
                options_.budget->Check(stream_.bytes.size(), in_.Name(), "the file");
            }
        }
    }

    /* Refuses a strip or tile whose stored bytes cannot hold or decode to what it
       declares, before anything is allocated for it (only the bytes the file holds
       count, whatever a strip's byte count says); returns the largest stored strip
       or tile. */
    uint64_t CheckStriles(uint32_t depth, bool tiled, uint32_t tileHeight, uint64_t tileBytes) {
        TIFF* tiff = tiff_.get();
        uint32_t imageHeight = 0;
        uint32_t imageWidth = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &imageWidth);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &imageHeight);
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        compression_ = compression;
        uint32_t rowsPerStrip = imageHeight;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip == 0 || rowsPerStrip > imageHeight) rowsPerStrip = imageHeight;
        const uint64_t rowBytes = FileRowBytes(imageWidth, depth);
        const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        const uint64_t fileBytes = StreamBytes(stream_);
        const char* kind = tiled ? "tile " : "strip ";
        const uint64_t pixelBytes = rowBytes * imageHeight;
        if (compression == COMPRESSION_NONE && fileBytes < pixelBytes) {
            Fail("truncated data (the file has " + std::to_string(fileBytes) + " bytes, its pixels need " +
                 std::to_string(pixelBytes) + ")");
        }
        uint64_t largest = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // What the file holds of the strip, whatever its count says.
            const uint64_t offset = TIFFGetStrileOffset(tiff, i);
            const uint64_t counted = TIFFGetStrileByteCount(tiff, i);
            const uint64_t there = offset < fileBytes ? fileBytes - offset : 0;
            const uint64_t stored = counted < there ? counted : there;
            const uint64_t first = uint64_t{rowsPerStrip} * i;
            const uint64_t rows = tiled                ? tileHeight
                                  : first >= imageHeight ? 0
                                  : imageHeight - first < rowsPerStrip ? imageHeight - first
                                                                       : rowsPerStrip;
            const uint64_t declared = tiled ? tileBytes : rows * rowBytes;
            const uint64_t most = MostDecodedBytes(compression, stored);
            const uint64_t mostRows = MostCodedRows(compression, stored);
            if ((most != 0 || compression == COMPRESSION_NONE) && most < declared) {
                if (compression == COMPRESSION_NONE) {
                    Fail("truncated data (" + std::string(kind) + std::to_string(i) + " holds " +
                         std::to_string(stored) + " of its " + std::to_string(declared) + " bytes)");
                }
                Fail("damaged TIFF: " + std::string(kind) + std::to_string(i) + " stores " + std::to_string(stored) +
                     " bytes, which " + CompressionName(compression) + " data cannot expand to the " +
                     std::to_string(declared) + " bytes it declares");
            }
            if (mostRows != 0 && mostRows < rows) {
                Fail("damaged TIFF: " + std::string(kind) + std::to_string(i) + " stores " + std::to_string(stored) +
                     " bytes, which " + CompressionName(compression) + " data cannot expand to the " +
                     std::to_string(rows) + " rows it declares");
            }
            if (stored > largest) largest = stored;
        }
        return largest;
    }

    void ChoosePage() {
        const tdir_t pages = TIFFNumberOfDirectories(tiff_.get());
        if (options_.page > 1) {
            if (options_.page > pages) {
                Fail("has no page " + std::to_string(options_.page) + " (it has " + std::to_string(pages) +
                     (pages == 1 ? " page)" : " pages)"));
            }
            if (!TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(options_.page - 1))) {
                Fail(Reason("cannot read page " + std::to_string(options_.page)));
            }
        } else if (options_.page == 0 && pages > 1) {
            loaded_.notes.push_back(in_.Name() + ": has " + std::to_string(pages) +
                                    " pages; reading the first (--page N reads another)");
        }
    }

    /* Row by row straight into the image: libtiff holds one stored strip at a time. */
    void ReadStrips() {
        Image& image = loaded_.image;
        for (uint32_t y = 0; y < image.height; ++y) {
            if (TIFFReadScanline(tiff_.get(), image.Row(y), y, 0) < 0) {
                uint32_t rowsPerStrip = image.height;
                TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                const uint32_t strip = rowsPerStrip == 0 ? 0 : y / rowsPerStrip;
                Fail(Reason("damaged TIFF: cannot decode strip " + std::to_string(strip)));
            }
        }
    }

    /* Tile by tile through one tile's buffer, taken from the system as it is decoded. */
    void ReadTiles(uint32_t tileWidth, uint32_t tileHeight, size_t tileBytes) {
        Image& image = loaded_.image;
        PixelBuffer block(tileBytes);
        const size_t tileRowBytes = FileRowBytes(tileWidth, image.bitsPerPixel);
        for (uint32_t y = 0; y < image.height; y += tileHeight) {
            for (uint32_t x = 0; x < image.width; x += tileWidth) {
                const uint32_t tile = TIFFComputeTile(tiff_.get(), x, y, 0, 0);
                if (TIFFReadEncodedTile(tiff_.get(), tile, block.data(), static_cast<tmsize_t>(tileBytes)) < 0) {
                    Fail(Reason("damaged TIFF: cannot decode tile " + std::to_string(tile)));
                }
                const uint32_t columns = image.width - x < tileWidth ? image.width - x : tileWidth;
                const uint32_t rows = image.height - y < tileHeight ? image.height - y : tileHeight;
                const size_t offset = static_cast<size_t>(x) * image.bitsPerPixel / 8;
                const size_t bytes = FileRowBytes(columns, image.bitsPerPixel);
                for (uint32_t r = 0; r < rows; ++r) {
                    memcpy(image.Row(y + r) + offset, block.data() + tileRowBytes * r, bytes);
                }
            }
        }
    }

    void ReadDetails() {
        ImageDetails& details = loaded_.details;
        float x = 0;
        float y = 0;
        uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(tiff_.get(), TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff_.get(), TIFFTAG_YRESOLUTION, &y) &&
            x > 0 && y > 0) {
            TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
            details.resolution.present = true;
            details.resolution.x = x;
            details.resolution.y = y;
            details.resolution.unit = unit == RESUNIT_CENTIMETER ? ResolutionUnit::kCentimetre
                                      : unit == RESUNIT_NONE     ? ResolutionUnit::kNone
                                                                 : ResolutionUnit::kInch;
        }
        uint32_t profileBytes = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff_.get(), TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile != nullptr) {
            const uint8_t* bytes = static_cast<const uint8_t*>(profile);
            details.iccProfile.assign(bytes, bytes + profileBytes);
        }
    }

    InputFile& in_;
    const ReadOptions& options_;
    LoadedImage& loaded_;
    MemoryStream stream_;
    Messages messages_;
    TiffHandle tiff_;
    uint16_t compression_ = COMPRESSION_NONE;
};

uint16_t CompressionTag(Compression compression) {
    switch (compression) {
    case Compression::kNone: return COMPRESSION_NONE;
    case Compression::kDeflate: return COMPRESSION_ADOBE_DEFLATE;
    default: return COMPRESSION_LZW;
    }
}

} // namespace

bool LooksLikeTiff(const uint8_t* bytes, size_t size) {
    if (size < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

void ReadTiff(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    TiffReader(in, options, loaded).Read();
}

void WriteTiff(const Image& image, const ImageDetails& details, Compression compression, OutputFile& out) {
    MemoryStream stream;
    stream.writing = true;
    // Room for the largest file the image can make, so that the buffer never moves;
    // the system gives it pages only as they are written.
    ImageShape shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.bitsPerPixel = image.bitsPerPixel;
    shape.maxval = image.maxval;
    shape.profileBytes = details.iccProfile.size();
    stream.bytes.reserve(static_cast<size_t>(WriteMemoryBytes(ImageFormat::kTiff, shape)));
    Messages messages;
    // Past what 32-bit offsets reach, the file is a BigTIFF.
    const uint64_t bytes = ImageBytes(image.width, image.height, image.bitsPerPixel);
    TiffHandle tiff = Open(out.Name().c_str(), bytes > 0xF0000000u ? "w8" : "w", stream, messages, 0);
    auto fail = [&](const std::string& problem) {
        throw ToolError(out.Name(), messages.error.empty() ? problem : problem + " (" + messages.error + ")");
    };
    if (!tiff) fail("cannot write TIFF");
    TIFF* t = tiff.get();
    const bool rgb = image.bitsPerPixel >= 24;
    const uint16_t bitsPerSample = static_cast<uint16_t>(rgb ? image.bitsPerPixel / 3 : image.bitsPerPixel);
    const bool minIsBlackBits = image.bitsPerPixel == 1 && details.bilevel == BilevelStorage::kMinIsBlack;
    const uint16_t photometric = rgb                                          ? PHOTOMETRIC_RGB
                                 : image.bitsPerPixel == 1 && !minIsBlackBits ? PHOTOMETRIC_MINISWHITE
                                                                              : PHOTOMETRIC_MINISBLACK;
    const uint16_t tag = CompressionTag(compression);
    const size_t rowBytes = FileRowBytes(image.width, image.bitsPerPixel);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rgb ? 3 : 1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, tag);
    // Differences between neighbours compress better for grey and colour samples.
    if (tag != COMPRESSION_NONE && image.bitsPerPixel != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Strips of about 64 KiB.
    uint32_t rowsPerStrip = static_cast<uint32_t>(65536 / rowBytes);
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    if (rowsPerStrip > image.height) rowsPerStrip = image.height;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (details.resolution.present) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(details.resolution.x));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(details.resolution.y));
        const uint16_t unit = details.resolution.unit == ResolutionUnit::kCentimetre ? RESUNIT_CENTIMETER
                              : details.resolution.unit == ResolutionUnit::kNone     ? RESUNIT_NONE
                                                                                     : RESUNIT_INCH;
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    if (!details.iccProfile.empty()) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(details.iccProfile.size()),
                     details.iccProfile.data());
    }

    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    for (uint32_t y = 0, index = 0; y < image.height; y += rowsPerStrip, ++index) {
        const uint32_t rows = image.height - y < rowsPerStrip ? image.height - y : rowsPerStrip;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* line = strip.data() + rowBytes * r;
            const uint8_t* row = image.Row(y + r);
            if (image.bitsPerPixel == 1) {
                for (size_t i = 0; i < rowBytes; ++i) line[i] = minIsBlackBits ? static_cast<uint8_t>(~row[i]) : row[i];
                line[rowBytes - 1] &= LastByteMask(image.width);
            } else if (image.bitsPerPixel == 16 || image.bitsPerPixel == 48) {
                // libtiff takes samples in the machine's byte order.
                for (size_t i = 0; i < rowBytes; i += 2) {
                    const uint16_t value = static_cast<uint16_t>(row[i] | (row[i + 1] << 8));
                    memcpy(line + i, &value, 2);
                }
            } else {
                memcpy(line, row, rowBytes);
            }
        }
        const tmsize_t size = static_cast<tmsize_t>(rowBytes * rows);
        if (TIFFWriteEncodedStrip(t, index, strip.data(), size) != size) fail("cannot write TIFF");
    }
    if (!TIFFWriteDirectory(t)) fail("cannot write TIFF");
    tiff.reset();
    if (!messages.error.empty()) fail("cannot write TIFF");
    out.Write(stream.bytes.data(), stream.bytes.size());
}
