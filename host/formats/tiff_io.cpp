// SPDX-License-Identifier: MIT
/* Reading and writing TIFF through libtiff's client interface over the input file, the
   output's temporary file or bytes in memory, with per-handle message handlers. */
#include "host/formats/tiff_io.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host/core/problem.h"
#include "host/formats/exif.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

namespace {

const char kTakes[] = "scanfx takes bilevel, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";

/* A TIFF file's bytes for libtiff's client procedures. A regular input file is read
   where libtiff asks, strip by strip; a pipe's input is held whole, since libtiff reads
   a directory from anywhere. A file being written goes straight into the output's
   temporary file where it has one, else (standard output, a device or a pipe) grows in
   memory in blocks that never move, since libtiff goes back to patch offsets and reads
   its last directory again. */
struct MemoryStream {
    InputFile* file = nullptr; /* reading a regular file through it */
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    bool writing = false;
    OutputFile* out = nullptr;                      /* writing into its temporary file */
    std::vector<std::unique_ptr<uint8_t[]>> blocks; /* writing without out: the file's bytes */
    uint64_t size = 0;                              /* writing: the bytes written */
    std::exception_ptr outputError;                 /* out's own problem, which names the file */
    std::exception_ptr readError;                   /* the input's own problem, which names the file */
    /* Reading a regular file: a window of it for libtiff's small reads (a directory is
       read a few bytes at a time, and finding a page walks every directory before
       it), so that those are not a system call each. */
    std::vector<uint8_t> window;
    uint64_t windowAt = 0;
};

/* The most a small read takes through the window, and the window's size. */
constexpr uint64_t kSmallRead = 4096;
constexpr uint64_t kWindowBytes = 65536;

constexpr uint64_t kBlockBytes = uint64_t{1} << 20;

uint64_t StreamBytes(const MemoryStream& stream) {
    if (stream.writing) return stream.size;
    return stream.file != nullptr ? stream.file->Size() : stream.bytes.size();
}

/* Copies size bytes at position of a file being written out of its blocks (or its
   temporary file) into data, or, when into is true, from data into them. An error of
   the temporary file is kept as outputError and returns false: no exception may pass
   through libtiff. */
bool CopyBlocks(MemoryStream& stream, uint64_t position, uint8_t* data, uint64_t size, bool into) {
    if (stream.out != nullptr) {
        try {
            if (into) {
                stream.out->WriteAt(position, data, static_cast<size_t>(size));
            } else {
                const size_t got = stream.out->ReadAt(position, data, static_cast<size_t>(size));
                if (got != size) throw ToolError(stream.out->Name(), "read error: the file is shorter than written");
            }
            return true;
        } catch (...) {
            if (!stream.outputError) stream.outputError = std::current_exception();
            return false;
        }
    }
    while (size > 0) {
        uint8_t* block = stream.blocks[position / kBlockBytes].get() + position % kBlockBytes;
        const uint64_t left = kBlockBytes - position % kBlockBytes;
        const size_t part = static_cast<size_t>(size < left ? size : left);
        if (into) {
            memcpy(block, data, part);
        } else {
            memcpy(data, block, part);
        }
        data += part;
        position += part;
        size -= part;
    }
    return true;
}

tmsize_t StreamRead(thandle_t handle, void* data, tmsize_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (size < 0 || stream.position >= StreamBytes(stream)) return 0;
    const uint64_t left = StreamBytes(stream) - stream.position;
    const uint64_t part = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
    if (stream.writing) {
        if (!CopyBlocks(stream, stream.position, static_cast<uint8_t*>(data), part, false)) return -1;
        stream.position += part;
        return static_cast<tmsize_t>(part);
    }
    if (stream.file != nullptr) {
        // No exception may pass through libtiff: a short read is its error.
        try {
            if (part > kSmallRead) {
                const size_t got = stream.file->ReadAt(stream.position, static_cast<uint8_t*>(data), part);
                stream.position += got;
                return static_cast<tmsize_t>(got);
            }
            if (stream.position < stream.windowAt || stream.position + part > stream.windowAt + stream.window.size()) {
                stream.window.resize(kWindowBytes);
                stream.windowAt = stream.position;
                stream.window.resize(stream.file->ReadAt(stream.position, stream.window.data(), kWindowBytes));
            }
            const uint64_t from = stream.position - stream.windowAt;
            const uint64_t got = part < stream.window.size() - from ? part : stream.window.size() - from;
            memcpy(data, stream.window.data() + from, static_cast<size_t>(got));
            stream.position += got;
            return static_cast<tmsize_t>(got);
        } catch (...) {
            if (!stream.readError) stream.readError = std::current_exception();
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
    // No exception may pass through libtiff: a short write is its error. New blocks
    // are zeroed, so that a gap libtiff seeks over reads as zeros.
    try {
        while (stream.out == nullptr && stream.blocks.size() * kBlockBytes < end) {
            stream.blocks.emplace_back(new uint8_t[kBlockBytes]());
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!CopyBlocks(stream, stream.position, static_cast<uint8_t*>(data), static_cast<uint64_t>(size), true)) return 0;
    stream.position = end;
    if (end > stream.size) stream.size = end;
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
    // Some of libtiff's messages break their lines ("TagNumberOfInks:\n    Value 8"):
    // each break, with the spaces after it, becomes one space, so a message is a line.
    std::string message;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at != '\n' && *at != '\r') {
            message.push_back(*at);
            continue;
        }
        while (at[1] == '\n' || at[1] == '\r' || at[1] == ' ' || at[1] == '\t') ++at;
        if (!message.empty() && message.back() != ' ') message.push_back(' ');
    }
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
    uint16_t compression = COMPRESSION_NONE;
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
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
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
   grey", "16-bit palette". */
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

/* How the rows libtiff decodes become the image's: as they are, one plane per sample
   interleaved into the rows, or indices looked up in a table (a palette's colours, or
   grey of 2 or 4 bits stretched to 8). */
enum class Unpacking { kAsStored, kPlanes, kLookup };

/* How a page is read. */
struct Reading {
    uint32_t depth = 0; /* the image's bits per pixel; 0 for a layout scanfx does not take */
    Unpacking unpacking = Unpacking::kAsStored;
    uint16_t planes = 1;        /* planes stored apart, each of one sample */
    uint32_t storedBits = 0;    /* the bits of a pixel in a decoded row of one plane */
    std::vector<uint8_t> table; /* for kLookup: depth / 8 bytes per index */
};

/* How to read a layout; depth 0 for one scanfx does not take. A palette page is
   taken as RGB here; its colour map may make it grey. YCbCr is taken as JPEG data
   only, which libjpeg turns into RGB. */
Reading ReadingOf(const Layout& layout) {
    Reading reading;
    if (layout.sampleFormat != SAMPLEFORMAT_UINT || layout.alpha || layout.extraSamples != 0) return reading;
    const uint16_t bits = layout.bitsPerSample;
    const bool grey = layout.photometric == PHOTOMETRIC_MINISWHITE || layout.photometric == PHOTOMETRIC_MINISBLACK;
    if (grey && layout.samplesPerPixel == 1) {
        if (bits == 1 || bits == 8 || bits == 16) {
            reading.depth = bits;
        } else if (bits == 2 || bits == 4) {
            reading.depth = 8;
            reading.unpacking = Unpacking::kLookup;
        }
        reading.storedBits = bits;
    } else if (layout.photometric == PHOTOMETRIC_PALETTE && layout.samplesPerPixel == 1 &&
               (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        reading.depth = 24;
        reading.unpacking = Unpacking::kLookup;
        reading.storedBits = bits;
    } else if (layout.photometric == PHOTOMETRIC_RGB && layout.samplesPerPixel == 3 && (bits == 8 || bits == 16)) {
        reading.depth = 3u * bits;
        reading.storedBits = reading.depth;
        if (layout.planar == PLANARCONFIG_SEPARATE) {
            reading.unpacking = Unpacking::kPlanes;
            reading.planes = 3;
            reading.storedBits = bits;
        }
    } else if (layout.photometric == PHOTOMETRIC_YCBCR && layout.samplesPerPixel == 3 && bits == 8 &&
               layout.compression == COMPRESSION_JPEG && layout.planar == PLANARCONFIG_CONTIG) {
        reading.depth = 24;
        reading.storedBits = 24;
    }
    return reading;
}

/* Bytes of one row as libtiff decodes it. */
size_t FileRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
}

uint8_t LastByteMask(uint32_t width) {
    const uint32_t used = width % 8;
    return static_cast<uint8_t>(used == 0 ? 0xFFu : 0xFF00u >> used);
}

/* A TIFF colour map's 16-bit value as 8 bits: v * 255 / 65535, rounded. */
uint8_t EightBits(uint16_t value) { return static_cast<uint8_t>((uint32_t{value} * 255 + 32767) / 65535); }

/* The index of pixel i of a row of bits-bit indices, the first in the high bits. */
uint32_t IndexAt(const uint8_t* row, uint32_t i, uint32_t bits) {
    if (bits == 8) return row[i];
    const size_t bit = static_cast<size_t>(i) * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

/* Puts count pixels of a decoded row of plane (or of a tile's row) into the image's
   row from pixel x on. */
void Unpack(const Reading& reading, const uint8_t* stored, uint32_t x, uint32_t count, uint16_t plane, uint8_t* row) {
    switch (reading.unpacking) {
    case Unpacking::kAsStored:
        memcpy(row + static_cast<size_t>(x) * reading.depth / 8, stored, FileRowBytes(count, reading.depth));
        break;
    case Unpacking::kPlanes: {
        const size_t bytes = reading.storedBits / 8;
        for (uint32_t i = 0; i < count; ++i) {
            memcpy(row + ((static_cast<size_t>(x) + i) * reading.planes + plane) * bytes, stored + i * bytes, bytes);
        }
        break;
    }
    case Unpacking::kLookup: {
        const size_t bytes = reading.depth / 8;
        for (uint32_t i = 0; i < count; ++i) {
            memcpy(row + (static_cast<size_t>(x) + i) * bytes,
                   reading.table.data() + IndexAt(stored, i, reading.storedBits) * bytes, bytes);
        }
        break;
    }
    }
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
   bits; a PackBits run of 128 bytes takes 2. Huffman-coded JPEG (what TIFF files
   hold; libtiff writes nothing else) codes every 8 x 8 block of every component in at
   least one bit, and the most pixels per block come with the largest subsampling TIFF
   allows, 4 x 4: 16 luma and 2 chroma blocks for 32 x 32 pixels, 3072 bytes of RGB,
   so at most 171 decoded bytes per bit. */
uint64_t MostDecodedBytes(uint16_t compression, uint64_t bytes) {
    switch (compression) {
    case COMPRESSION_NONE: return bytes;
    case COMPRESSION_LZW: return (bytes * 8 / 9 + 1) * 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return (bytes + 1) * 1032;
    case COMPRESSION_PACKBITS: return (bytes + 2) * 64;
    case COMPRESSION_JPEG: return (bytes + 1) * 8 * 3072 / 18;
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

/* The fewest stored bytes that can decode to `declared` bytes in `rows` rows, as
   MostDecodedBytes and MostCodedRows bound them; 0 for a compression they do not
   bound. Both bounds grow with the stored bytes, and neither is below them. */
uint64_t LeastStoredBytes(uint16_t compression, uint64_t declared, uint64_t rows) {
    const bool boundsBytes = compression == COMPRESSION_NONE || MostDecodedBytes(compression, 0) != 0;
    const bool boundsRows = MostCodedRows(compression, 0) != 0;
    if (!boundsBytes && !boundsRows) return 0;
    auto enough = [&](uint64_t stored) {
        return (!boundsBytes || MostDecodedBytes(compression, stored) >= declared) &&
               (!boundsRows || MostCodedRows(compression, stored) >= rows);
    };
    uint64_t low = 0;
    uint64_t high = declared > rows ? declared : rows;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (enough(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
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
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_OJPEG: return "old-style JPEG";
    default: {
        // libtiff's own name for the others it knows (LZMA, ZSTD, WebP ...).
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        return codec != nullptr && codec->name != nullptr ? codec->name : "compressed";
    }
    }
}

/* libtiff's limit on what libjpeg may take for JPEG data coded in several scans, whose
   coefficients it holds whole (its TIFF_LIBJPEG_LARGEST_MEM_ALLOC). */
constexpr uint64_t kLibjpegMost = uint64_t{100} << 20;

/* What stays open between the pages of one TIFF: its bytes for libtiff, the handle,
   where the handle is, and what the pages read so far declare, so that reading a
   document is linear in its pages and the bytes its pages declare are bounded over
   the whole file. */
struct TiffFile {
    MemoryStream stream;
    Messages messages;
    TiffHandle tiff;      /* after what it uses, so that it is closed first */
    uint32_t pages = 0;   /* pages in the file */
    uint32_t current = 0; /* the page whose directory the handle holds, from 1; 0 for none known */
    bool spent = false;   /* a pipe's page was read, and its bytes are gone */
    /* Of the pages read so far: the bytes of pixels their strips and tiles declare,
       and the fewest stored bytes those decode from, which the file must hold. */
    uint64_t declaredBytes = 0;
    uint64_t leastStoredBytes = 0;
    std::vector<bool> counted; /* the pages counted in those */
};

/* A page of a TIFF read through the file's handle, which stays open for the next. */
class TiffReader {
  public:
    TiffReader(InputFile& in, TiffFile& file, const ReadOptions& options, LoadedImage& loaded)
        : in_(in), options_(options), loaded_(loaded), file_(file), stream_(file.stream), messages_(file.messages),
          tiff_(file.tiff), pages_(file.pages), current_(file.current) {}

    /* Reads the page options.page into loaded (see ReadTiff). */
    void Read() {
        if (file_.spent) Fail("standard input gives one page: name the file to read another");
        if (!tiff_) OpenFile();
        if (options_.page == 0 && pages_ > 1) {
            loaded_.notes.push_back(in_.Name() + ": has " + std::to_string(pages_) + " pages; reading the first (" +
                                    options_.pageRequest + " reads another)");
        }
        ChoosePage(options_.page == 0 ? 1 : options_.page);
        const Layout layout = ReadLayout(tiff_.get());
        const Reading reading = ReadingFor(layout);
        const uint32_t depth = reading.depth;

        const bool tiled = TIFFIsTiled(tiff_.get()) != 0;
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        tmsize_t tileBytes = 0;
        if (tiled) {
            TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileHeight);
            // A tile's rows start on whole bytes only when its width is a multiple of
            // the pixels a byte holds.
            const uint32_t perByte = reading.storedBits < 8 ? 8 / reading.storedBits : 1;
            if (tileWidth == 0 || tileHeight == 0 || tileWidth % perByte != 0) {
                const std::string why = depth == 1    ? " for a bilevel image (the width must be a multiple of 8)"
                                        : perByte > 1 ? " for " + std::to_string(reading.storedBits) +
                                                            "-bit samples (the width must be a multiple of " +
                                                            std::to_string(perByte) + ")"
                                                      : "";
                Fail("bad tile size " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) + why);
            }
            tileBytes = TIFFTileSize(tiff_.get());
            if (tileBytes <= 0 ||
                static_cast<uint64_t>(tileBytes) < FileRowBytes(tileWidth, reading.storedBits) * tileHeight) {
                Fail(Reason("bad tile layout"));
            }
        } else if (TIFFScanlineSize64(tiff_.get()) != FileRowBytes(layout.width, reading.storedBits)) {
            Fail(Reason("bad strip layout"));
        }
        const uint64_t largestRaw = CheckStriles(layout, reading, tiled, tileHeight, static_cast<uint64_t>(tileBytes));

        ImageShape shape;
        shape.width = layout.width;
        shape.height = layout.height;
        shape.bitsPerPixel = depth;
        shape.maxval = DefaultMaxval(depth);
        ReadDetails();
        shape.profileBytes = loaded_.details.iccProfile.size();
        shape.resolution = loaded_.details.resolution;
        // Beside the image: a whole pipe's bytes, the strip or tile libtiff reads and
        // the tile it decodes, the decoded row to unpack, its tables of strips, the
        // profile and the XMP packet; for JPEG, libjpeg's own (see JpegBytes).
        const uint64_t striles = tiled ? TIFFNumberOfTiles(tiff_.get()) : TIFFNumberOfStrips(tiff_.get());
        const uint64_t unpackBytes =
            reading.unpacking == Unpacking::kAsStored ? 0 : FileRowBytes(layout.width, reading.storedBits);
        uint64_t readerBytes = ImageBytes(layout.width, layout.height, depth) + stream_.bytes.size() + largestRaw +
                               static_cast<uint64_t>(tileBytes) + unpackBytes + 16 * striles + shape.profileBytes +
                               loaded_.details.metadata.xmp.size();
        if (layout.compression == COMPRESSION_JPEG) {
            readerBytes += JpegBytes(layout, tiled ? tileWidth : layout.width, tiled ? tileHeight : RowsPerStrip());
        }
        ReserveImageMemory(options_, in_.Name(), shape, ImageFormat::kTiff, readerBytes, loaded_);

        loaded_.image = MakeImage(layout.width, layout.height, depth, DefaultMaxval(depth));
        if (tiled) {
            ReadTiles(reading, tileWidth, tileHeight, static_cast<size_t>(tileBytes));
        } else {
            ReadStrips(reading);
        }
        NormaliseRows(loaded_.image, layout.photometric);
        if (depth == 1) {
            loaded_.details.bilevel = layout.photometric == PHOTOMETRIC_MINISBLACK ? BilevelStorage::kMinIsBlack
                                                                                   : BilevelStorage::kMinIsWhite;
        }
        SetFormat(layout);
        for (const std::string& warning : messages_.warnings) loaded_.notes.push_back(in_.Name() + ": " + warning);
        if (!in_.RandomAccess()) {
            // A pipe's bytes are no longer needed once the pixels are decoded.
            tiff_.reset();
            std::vector<uint8_t>().swap(stream_.bytes);
            file_.spent = true;
            return;
        }
        // Between pages the handle holds the next page's directory, and nothing of this
        // page's: its strip tables and codec go with its directory, and libtiff's
        // buffer of stored bytes, as large as the page's largest strip, shrinks to 1 KiB
        // (it grows again for the next page's strips). Old-style JPEG reads its data
        // itself, without that buffer, and libtiff asserts that it is not set up then.
        messages_.error.clear();
        messages_.warnings.clear();
        if (current_ < pages_) current_ = TIFFReadDirectory(tiff_.get()) ? current_ + 1 : 0;
        uint16_t compression = COMPRESSION_NONE;
        if (current_ != 0 && TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression) &&
            compression != COMPRESSION_OJPEG) {
            TIFFReadBufferSetup(tiff_.get(), nullptr, 1);
        }
    }

    /* The shape of page from its directory alone (see TiffPages::Shape); its details
       go to loaded. */
    ImageShape Shape(uint32_t page) {
        if (!tiff_) Fail("cannot read TIFF");
        ChoosePage(page);
        const Layout layout = ReadLayout(tiff_.get());
        const Reading reading = ReadingFor(layout);
        ReadDetails();
        // What libtiff says of this directory is said again when the page is read.
        messages_.error.clear();
        messages_.warnings.clear();
        ImageShape shape;
        shape.width = layout.width;
        shape.height = layout.height;
        shape.bitsPerPixel = reading.depth;
        shape.maxval = DefaultMaxval(reading.depth);
        shape.profileBytes = loaded_.details.iccProfile.size();
        shape.resolution = loaded_.details.resolution;
        return shape;
    }

    /* Without the pixels: page options_.page, or every page from the first, each as
       an image without pixels with its details, pushed onto pages. The strips are
       neither read nor checked. */
    void DescribePages(std::vector<LoadedImage>& pages) {
        OpenFile();
        for (uint32_t page = options_.page == 0 ? 1 : options_.page;; ++page) {
            ChoosePage(page);
            const Layout layout = ReadLayout(tiff_.get());
            const uint32_t depth = ReadingFor(layout).depth;
            ReadDetails();
            loaded_.image = ImageWithoutPixels(layout.width, layout.height, depth, DefaultMaxval(depth));
            SetFormat(layout);
            pages.push_back(std::move(loaded_));
            loaded_ = LoadedImage();
            if (options_.page != 0 || page >= pages_) break;
        }
        for (const std::string& warning : messages_.warnings) pages.back().notes.push_back(in_.Name() + ": " + warning);
    }

  private:
    /* Opens the file for libtiff, through the window when it is a regular file, else
       from its bytes held whole. */
    void OpenFile() {
        if (in_.RandomAccess()) {
            stream_.file = &in_;
        } else {
            LoadBytes();
        }
        tiff_ = Open(in_.Name().c_str(), "r", stream_, messages_, Limit());
        if (!tiff_) Fail(Reason("cannot read TIFF"));
        // libtiff may count no directory in a damaged chain whose first it has read:
        // that one counts.
        pages_ = std::max<uint32_t>(TIFFNumberOfDirectories(tiff_.get()), 1);
        current_ = 1;
    }

    /* How the current page of layout is read, refusing a layout or a size scanfx does
       not take. */
    Reading ReadingFor(const Layout& layout) {
        Reading reading = ReadingOf(layout);
        if (reading.depth == 0) Fail("holds " + Describe(layout) + " pixels; " + kTakes);
        // libjpeg turns YCbCr into RGB, and libtiff sizes rows and tiles as RGB.
        if (layout.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tiff_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (reading.unpacking == Unpacking::kLookup) MakeTable(layout, reading);
        const std::string problem = ImageSizeProblem(layout.width, layout.height, reading.depth);
        if (!problem.empty()) Fail(problem);
        return reading;
    }

    /* The format, compression and pages of the page read into loaded_. */
    void SetFormat(const Layout& layout) {
        loaded_.kind = ImageFormat::kTiff;
        loaded_.format = "TIFF";
        loaded_.compression = CompressionName(layout.compression);
        loaded_.pages = pages_;
    }

    [[noreturn]] void Fail(const std::string& problem) {
        if (stream_.readError) std::rethrow_exception(stream_.readError);
        throw ToolError(in_.Name(), problem);
    }

    /* A problem with what libtiff said about it. */
    std::string Reason(const std::string& problem) const {
        return messages_.error.empty() ? problem : problem + " (" + messages_.error + ")";
    }

    uint64_t Limit() const { return options_.budget != nullptr ? options_.budget->Limit() : 0; }

    /* The rows of a strip, the image's height when the file says none or more. */
    uint32_t RowsPerStrip() const {
        uint32_t height = 0;
        TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height);
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        return rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
    }

    /* What libjpeg takes to decode a strip or tile of width x rows: the rows of one
       MCU row with their context for upsampling (at most three groups of 32 rows of
       every sample), and for data coded in several scans the coefficients of the
       whole strip or tile, counted as libtiff counts them before it refuses more than
       kLibjpegMost. */
    static uint64_t JpegBytes(const Layout& layout, uint32_t width, uint32_t rows) {
        const uint64_t samples = uint64_t{width} * layout.samplesPerPixel;
        const uint64_t coefficients = samples * rows * 3;
        return 96 * samples + (coefficients < kLibjpegMost ? coefficients : kLibjpegMost);
    }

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

    /* The table of a page read by lookup: a palette's colours, 8 bits a sample (grey
       when every colour of the map is), or the 8-bit values of 2- or 4-bit grey. */
    void MakeTable(const Layout& layout, Reading& reading) {
        const uint32_t entries = 1u << layout.bitsPerSample;
        if (layout.photometric != PHOTOMETRIC_PALETTE) {
            for (uint32_t v = 0; v < entries; ++v) {
                reading.table.push_back(static_cast<uint8_t>(v * 255 / (entries - 1)));
            }
            return;
        }
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr || green == nullptr ||
            blue == nullptr) {
            Fail(Reason("damaged TIFF: a palette image without a colour map"));
        }
        bool grey = true;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t colour[3] = {EightBits(red[i]), EightBits(green[i]), EightBits(blue[i])};
            reading.table.insert(reading.table.end(), colour, colour + 3);
            if (colour[0] != colour[1] || colour[1] != colour[2]) grey = false;
        }
        if (grey) {
            for (uint32_t i = 0; i < entries; ++i) reading.table[i] = reading.table[3 * i];
            reading.table.resize(entries);
            reading.depth = 8;
        }
    }

    /* Refuses a strip or tile whose stored bytes cannot hold or decode to what it
       declares, before anything is allocated for it (only the bytes the file holds
       count, whatever a strip's byte count says); returns the largest stored strip
       or tile. */
    uint64_t CheckStriles(const Layout& layout, const Reading& reading, bool tiled, uint32_t tileHeight,
                          uint64_t tileBytes) {
        TIFF* tiff = tiff_.get();
        const uint16_t compression = layout.compression;
        const uint32_t imageHeight = layout.height;
        const uint32_t rowsPerStrip = RowsPerStrip();
        const uint64_t rowBytes = FileRowBytes(layout.width, reading.storedBits);
        const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        // Separate planes are stored one after the other, each in the same strips.
        const uint32_t perPlane = count / reading.planes == 0 ? 1 : count / reading.planes;
        const uint64_t fileBytes = StreamBytes(stream_);
        const char* kind = tiled ? "tile " : "strip ";
        const uint64_t pixelBytes = rowBytes * imageHeight * reading.planes;
        if (compression == COMPRESSION_NONE && fileBytes < pixelBytes) {
            Fail("truncated data (the file has " + std::to_string(fileBytes) + " bytes, its pixels need " +
                 std::to_string(pixelBytes) + ")");
        }
        uint64_t largest = 0;
        uint64_t pageDeclared = 0;
        uint64_t pageLeast = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // What the file holds of the strip, whatever its count says.
            const uint64_t offset = TIFFGetStrileOffset(tiff, i);
            const uint64_t counted = TIFFGetStrileByteCount(tiff, i);
            const uint64_t there = offset < fileBytes ? fileBytes - offset : 0;
            const uint64_t stored = counted < there ? counted : there;
            const uint64_t first = uint64_t{rowsPerStrip} * (i % perPlane);
            const uint64_t rows = tiled                                ? tileHeight
                                  : first >= imageHeight               ? 0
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
            pageDeclared += declared;
            pageLeast += LeastStoredBytes(compression, declared, rows);
        }
        // A page read again is counted once.
        if (file_.counted.size() < pages_) file_.counted.resize(pages_);
        if (!file_.counted[current_ - 1]) {
            file_.counted[current_ - 1] = true;
            file_.declaredBytes += pageDeclared;
            file_.leastStoredBytes += pageLeast;
        }
        // Each stored byte decodes once: pages whose strips are the same bytes (or a
        // page whose strips are) cannot declare more than the file holds.
        if (file_.leastStoredBytes > fileBytes) {
            Fail("damaged TIFF: with page " + std::to_string(current_) + ", the pages read declare " +
                 std::to_string(file_.declaredBytes) + " bytes of pixels, more than its " + std::to_string(fileBytes) +
                 " stored bytes can decode to (its pages share their strips)");
        }
        return largest;
    }

    /* Takes the handle to page wanted (from 1): where it is, the next directory, or
       for a page before those, through the directories from the first. */
    void ChoosePage(uint32_t wanted) {
        if (wanted > pages_) {
            Fail(MissingPageProblem(options_, wanted, pages_));
        }
        bool found = true;
        if (current_ != 0 && wanted == current_ + 1) {
            found = TIFFReadDirectory(tiff_.get()) != 0;
        } else if (wanted != current_) {
            found = TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(wanted - 1)) != 0;
        }
        // A page the handle could not reach leaves it nowhere known.
        current_ = found ? wanted : 0;
        if (!found) Fail(Reason("cannot read page " + PageNumberText(options_, wanted)));
    }

    /* Row by row, straight into the image when the rows are stored as the image holds
       them, else through one decoded row; separate planes one after the other, so that
       each plane's strips are decoded once, in order. libtiff holds one stored strip
       at a time. */
    void ReadStrips(const Reading& reading) {
        Image& image = loaded_.image;
        const bool direct = reading.unpacking == Unpacking::kAsStored;
        PixelBuffer decoded(direct ? 0 : FileRowBytes(image.width, reading.storedBits));
        for (uint16_t plane = 0; plane < reading.planes; ++plane) {
            for (uint32_t y = 0; y < image.height; ++y) {
                uint8_t* row = image.Row(y);
                if (TIFFReadScanline(tiff_.get(), direct ? row : decoded.data(), y, plane) < 0) {
                    const uint32_t strip = TIFFComputeStrip(tiff_.get(), y, plane);
                    Fail(Reason("damaged TIFF: cannot decode strip " + std::to_string(strip)));
                }
                if (!direct) Unpack(reading, decoded.data(), 0, image.width, plane, row);
            }
        }
    }

    /* Tile by tile through one tile's buffer, taken from the system as it is decoded. */
    void ReadTiles(const Reading& reading, uint32_t tileWidth, uint32_t tileHeight, size_t tileBytes) {
        Image& image = loaded_.image;
        PixelBuffer block(tileBytes);
        const size_t tileRowBytes = FileRowBytes(tileWidth, reading.storedBits);
        for (uint16_t plane = 0; plane < reading.planes; ++plane) {
            for (uint32_t y = 0; y < image.height; y += tileHeight) {
                for (uint32_t x = 0; x < image.width; x += tileWidth) {
                    const uint32_t tile = TIFFComputeTile(tiff_.get(), x, y, 0, plane);
                    if (TIFFReadEncodedTile(tiff_.get(), tile, block.data(), static_cast<tmsize_t>(tileBytes)) < 0) {
                        Fail(Reason("damaged TIFF: cannot decode tile " + std::to_string(tile)));
                    }
                    const uint32_t columns = image.width - x < tileWidth ? image.width - x : tileWidth;
                    const uint32_t rows = image.height - y < tileHeight ? image.height - y : tileHeight;
                    for (uint32_t r = 0; r < rows; ++r) {
                        Unpack(reading, block.data() + tileRowBytes * r, x, columns, plane, image.Row(y + r));
                    }
                }
            }
        }
    }

    void ReadDetails() {
        ImageDetails& details = loaded_.details;
        TIFF* tiff = tiff_.get();
        float x = 0;
        float y = 0;
        uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) && x > 0 &&
            y > 0) {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
            details.resolution.present = true;
            details.resolution.x = x;
            details.resolution.y = y;
            details.resolution.unit = unit == RESUNIT_CENTIMETER ? ResolutionUnit::kCentimetre
                                      : unit == RESUNIT_NONE     ? ResolutionUnit::kNone
                                                                 : ResolutionUnit::kInch;
        }
        uint32_t profileBytes = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile != nullptr) {
            const uint8_t* bytes = static_cast<const uint8_t*>(profile);
            details.iccProfile.assign(bytes, bytes + profileBytes);
        }
        Metadata& metadata = details.metadata;
        for (const auto& field : kTextTags) {
            const char* value = nullptr;
            if (TIFFGetField(tiff, field.tag, &value) && value != nullptr && *value != '\0') {
                metadata.Set(field.name, TagText(value, strlen(value)));
            }
        }
        // Carried to the output, not applied: the pixels stay as stored.
        uint16_t orientation = 0;
        if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
            metadata.orientation = orientation;
        }
        uint32_t xmpBytes = 0;
        void* xmp = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &xmpBytes, &xmp) && xmp != nullptr) {
            const uint8_t* bytes = static_cast<const uint8_t*>(xmp);
            metadata.xmp.assign(bytes, bytes + xmpBytes);
        }
    }

    InputFile& in_;
    const ReadOptions& options_;
    LoadedImage& loaded_;
    TiffFile& file_;
    MemoryStream& stream_;
    Messages& messages_;
    TiffHandle& tiff_;
    uint32_t& pages_;   /* pages in the file */
    uint32_t& current_; /* the page whose directory the handle holds */
};

/* The most a classic TIFF holds: its offsets are 32-bit. */
constexpr uint64_t kClassicMost = 0xFFFFFFFFu;

/* The compressions a page at bitsPerPixel can be written with. */
bool Holds(uint16_t tag, uint32_t bitsPerPixel) {
    switch (tag) {
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return bitsPerPixel == 1;
    case COMPRESSION_JPEG: return bitsPerPixel == 8 || bitsPerPixel == 24;
    default: return true;
    }
}

const uint16_t kWrittenTags[] = {COMPRESSION_NONE,      COMPRESSION_LZW,       COMPRESSION_ADOBE_DEFLATE,
                                 COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_JPEG};

/* Rows per strip: about 64 KiB of rows, at least one; for JPEG a whole number of
   16-row MCU rows, the tallest 4:2:0 makes. */
uint32_t StripRows(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint16_t tag) {
    uint64_t rows = 65536 / FileRowBytes(width, bitsPerPixel);
    if (tag == COMPRESSION_JPEG) rows = rows < 16 ? 16 : rows / 16 * 16;
    if (rows == 0) rows = 1;
    return rows > height ? height : static_cast<uint32_t>(rows);
}

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

/* The most bytes the strips of a page of shape take with compression tag, in strips
   of rows rows:
   - LZW: at most one 12-bit code per byte, and per strip a clear code and the end;
     Deflate's worst is below that;
   - CCITT G4 (two-dimensional coding): every code moves the coding on at least one
     pixel for at most 7 bits (a vertical code; a horizontal one is at most 12 bits
     for two pixels, a pass 4 bits for two), counting the position before a row's
     first pixel, and each strip ends with 24 bits;
   - CCITT G3 as written (one-dimensional): a run of at least one pixel is at most 6
     bits a pixel (a white run of one), and a row adds a white run of none (8 bits),
     its 12-bit EOL and the fill to a byte; each strip ends with six EOLs;
   - JPEG: 2 bytes a sample of each strip padded to whole 16 x 16 MCUs, libjpeg-turbo's
     own bound on what its compressor may write (noise of black and white at quality
     100 takes 1.9), and the markers of each strip's stream, whose tables are in the
     directory. */
uint64_t EncodedBytes(const ImageShape& shape, uint16_t tag, uint32_t rows) {
    const uint64_t width = shape.width;
    const uint64_t rawBytes = FileRowBytes(shape.width, shape.bitsPerPixel) * uint64_t{shape.height};
    const uint64_t strips = (shape.height + uint64_t{rows} - 1) / rows;
    switch (tag) {
    case COMPRESSION_NONE: return rawBytes;
    case COMPRESSION_CCITTFAX4: return (7 * (width + 1) * shape.height + 7) / 8 + strips * 4;
    case COMPRESSION_CCITTFAX3: return (6 * width + 27 + 7) / 8 * shape.height + strips * 10;
    case COMPRESSION_JPEG: {
        const uint64_t samples = shape.bitsPerPixel / 8;
        const uint64_t last = shape.height - (strips - 1) * rows;
        return 2 * samples * RoundUp(width, 16) * ((strips - 1) * RoundUp(rows, 16) + RoundUp(last, 16)) + strips * 256;
    }
    default: return rawBytes / 2 * 3 + strips * 32;
    }
}

/* The most a page of shape holds in memory beside its strips while it is written with
   compression tag: their table of offsets and counts, the profile and the directory
   (extraBytes more for what the shape does not say: text and XMP); the strip being
   encoded and libtiff's buffer of it (a tenth more); for JPEG, libjpeg's rows (at most
   48 of every sample). Like every figure held from a budget, it leaves out fixed
   buffers (libtiff's least strip buffer, the codecs' tables, the output's own). */
uint64_t EncoderBytes(const ImageShape& shape, uint16_t tag, uint64_t extraBytes) {
    const uint32_t rows = StripRows(shape.width, shape.height, shape.bitsPerPixel, tag);
    const uint64_t strips = (shape.height + uint64_t{rows} - 1) / rows;
    const uint64_t stripBytes = FileRowBytes(shape.width, shape.bitsPerPixel) * uint64_t{rows};
    uint64_t bytes = strips * 16 + shape.profileBytes + 4096 + extraBytes + stripBytes + (stripBytes + stripBytes / 10);
    if (tag == COMPRESSION_JPEG) bytes += 48 * uint64_t{shape.width} * (shape.bitsPerPixel / 8);
    return bytes;
}

/* The most a page of shape adds to the file with compression tag, and what its writing
   holds beside: its strips and EncoderBytes. */
uint64_t PageBytes(const ImageShape& shape, uint16_t tag, uint64_t extraBytes) {
    const uint32_t rows = StripRows(shape.width, shape.height, shape.bitsPerPixel, tag);
    return EncodedBytes(shape, tag, rows) + EncoderBytes(shape, tag, extraBytes);
}

/* The most a page of shape holds in memory while it is written with compression tag
   into an output of that kind: its strips too when the file is built in memory. */
uint64_t PageMemoryBytes(const ImageShape& shape, uint16_t tag, uint64_t extraBytes, OutputKind output) {
    return output == OutputKind::kFile ? EncoderBytes(shape, tag, extraBytes) : PageBytes(shape, tag, extraBytes);
}

/* The name of a page's depth, for a refusal. */
std::string DepthName(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return "bilevel";
    case 8: return "8-bit grey";
    case 16: return "16-bit grey";
    case 24: return "24-bit RGB";
    default: return "48-bit RGB";
    }
}

/* The compression tag a page at bitsPerPixel is written with as asked, and in
   problem why it cannot be (a compression its depth has not, or one libtiff here
   lacks), else empty. */
uint16_t CompressionTagFor(Compression compression, uint32_t bitsPerPixel, std::string& problem) {
    uint16_t tag = COMPRESSION_LZW;
    const char* option = nullptr;
    const char* pages = nullptr;
    switch (compression) {
    case Compression::kNone: tag = COMPRESSION_NONE; break;
    case Compression::kDeflate: tag = COMPRESSION_ADOBE_DEFLATE; break;
    case Compression::kG3:
        tag = COMPRESSION_CCITTFAX3;
        option = "g3";
        pages = "bilevel (1-bit) pages";
        break;
    case Compression::kG4:
        tag = COMPRESSION_CCITTFAX4;
        option = "g4";
        pages = "bilevel (1-bit) pages";
        break;
    case Compression::kJpeg:
        tag = COMPRESSION_JPEG;
        option = "jpeg";
        pages = "8-bit grey and 24-bit RGB pages";
        break;
    case Compression::kLzw: tag = COMPRESSION_LZW; break;
    case Compression::kDefault: tag = bitsPerPixel == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    }
    problem.clear();
    if (!Holds(tag, bitsPerPixel)) {
        problem = std::string("--compress ") + option + " is for " + pages + ", not " + DepthName(bitsPerPixel);
    } else if (!TIFFIsCODECConfigured(tag)) {
        problem = std::string("cannot write ") + CompressionName(tag) + " TIFF: libtiff here is built without it";
    }
    return tag;
}

/* The text fields, orientation and XMP of a page written into its directory; returns
   what TIFF has no place for: text fields of other names and an EXIF block holding
   more than those (its text fields and orientation are in the metadata already).
   Software names scanfx when the page names none. */
std::vector<std::string> SetMetadata(TIFF* tiff, const Metadata& metadata) {
    std::vector<std::string> dropped;
    for (const auto& field : metadata.text) {
        bool kept = false;
        for (const auto& known : kTextTags) {
            if (field.first == known.name) {
                if (!field.second.empty()) TIFFSetField(tiff, known.tag, field.second.c_str());
                kept = true;
            }
        }
        if (!kept) dropped.push_back(field.first);
    }
    if (metadata.orientation >= 1 && metadata.orientation <= 8) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, metadata.orientation);
    }
    if (!metadata.xmp.empty()) {
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    }
    if (ExifHoldsMore(metadata.exif)) dropped.push_back("the EXIF block");
    return dropped;
}

/* The bytes of metadata a page's directory takes beside what its shape says. */
uint64_t MetadataBytes(const Metadata& metadata) {
    uint64_t bytes = metadata.xmp.size();
    for (const auto& field : metadata.text) bytes += field.second.size() + 1;
    return bytes;
}

/* A TIFF written a page at a time, a directory per page, straight into the output's
   temporary file, or for a direct output into memory and into the output at Finish.
   A page's directory is written when the next page comes or at Finish, so that the
   pages of a document of several are marked as its pages (SubfileType page,
   PageNumber n with the total unknown, 0) and a file of one page has neither. The
   file is a BigTIFF when its first page may pass what a classic TIFF holds; a later
   page that may take a classic file past it is refused. */
class TiffWriter : public PageWriter {
  public:
    TiffWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget)
        : out_(out), options_(options), budget_(budget) {
        stream_.writing = true;
        if (out.Seekable()) stream_.out = &out;
    }

    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        RefuseWhenClosed();
        const uint32_t page = pages_ + 1;
        std::string problem;
        const uint16_t tag = CompressionTagFor(options_.compression, image.bitsPerPixel, problem);
        if (!problem.empty()) {
            throw ToolError(out_.Name(), problem + (page > 1 ? " (page " + std::to_string(page) + ")" : ""));
        }
        ImageShape shape = ShapeOf(image);
        shape.profileBytes = details.iccProfile.size();
        const uint64_t bound = PageBytes(shape, tag, MetadataBytes(details.metadata));
        if (tiff_ && !bigTiff_ && stream_.size + bound > kClassicMost) {
            throw ToolError(PageSubject(out_.Name(), page),
                            "may take the TIFF past 4 GiB, the most a classic TIFF holds (a TIFF "
                            "is a BigTIFF only when its first page may); write the pages to several "
                            "files");
        }
        // The pages before are held in memory when the file is built there, beside this
        // page and what encoding it takes; the job's own memory holds the page.
        if (budget_ != nullptr) {
            const uint64_t held = stream_.out != nullptr ? 0 : stream_.size;
            const uint64_t encoding = PageMemoryBytes(shape, tag, MetadataBytes(details.metadata), out_.Kind());
            budget_->Check(held + ImageBytes(image.width, image.height, image.bitsPerPixel) + encoding, out_.Name(),
                           "the TIFF being built");
        }
        try {
            if (!tiff_) {
                bigTiff_ = bound > kClassicMost;
                tiff_ = Open(out_.Name().c_str(), bigTiff_ ? "w8" : "w", stream_, messages_, 0);
                if (!tiff_) Fail("cannot write TIFF");
            }
            if (pages_ > 0) WriteDirectory(true);
            broken_ = true;
            const std::vector<std::string> dropped = WritePage(image, details, tag);
            broken_ = false;
            ++pages_;
            if (!dropped.empty()) {
                std::string list;
                for (size_t i = 0; i < dropped.size(); ++i) {
                    list += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
                }
                notes.push_back(out_.Name() + ": TIFF has no place for " + list + "; left out" +
                                (page > 1 ? " (page " + std::to_string(page) + ")" : ""));
            }
        } catch (const std::bad_alloc&) {
            broken_ = true;
            throw ToolError(out_.Name(), "not enough memory to write the image", ProblemKind::kMemory);
        }
    }

    void Finish() override {
        RefuseWhenClosed();
        if (pages_ == 0) throw ToolError(out_.Name(), "cannot write a TIFF of no pages");
        finished_ = true;
        WriteDirectory(false);
        tiff_.reset();
        if (!messages_.error.empty() || stream_.outputError) Fail("cannot write TIFF");
        for (uint64_t at = 0; stream_.out == nullptr && at < stream_.size; at += kBlockBytes) {
            const uint64_t left = stream_.size - at;
            out_.Write(stream_.blocks[at / kBlockBytes].get(),
                       static_cast<size_t>(left < kBlockBytes ? left : kBlockBytes));
        }
        stream_.blocks.clear();
    }

  private:
    /* Throws the output's own error when writing it failed, else problem with what
       libtiff said. */
    [[noreturn]] void Fail(const std::string& problem) {
        broken_ = true;
        if (stream_.outputError) std::rethrow_exception(stream_.outputError);
        throw ToolError(out_.Name(), messages_.error.empty() ? problem : problem + " (" + messages_.error + ")");
    }

    void RefuseWhenClosed() const {
        if (broken_) throw ToolError(out_.Name(), "cannot write TIFF after a page that failed");
        if (finished_) throw ToolError(out_.Name(), "the TIFF is finished: it takes no more pages");
    }

    /* Writes the directory of the last page, marked as a page when the file has
       several: more follow, or some came before. PageNumber counts from 0, as TIFF
       has it. */
    void WriteDirectory(bool more) {
        TIFF* t = tiff_.get();
        if (more || pages_ > 1) {
            const uint32_t number = pages_ - 1 > 65535 ? 65535 : pages_ - 1;
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(FILETYPE_PAGE));
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(number), static_cast<uint16_t>(0));
        }
        if (!TIFFWriteDirectory(t)) Fail("cannot write TIFF");
    }

    /* Sets the fields of a page and encodes its strips; returns what TIFF has no place
       for. */
    std::vector<std::string> WritePage(const Image& image, const ImageDetails& details, uint16_t tag) {
        TIFF* t = tiff_.get();
        const bool rgb = image.bitsPerPixel >= 24;
        const uint16_t bitsPerSample = static_cast<uint16_t>(rgb ? image.bitsPerPixel / 3 : image.bitsPerPixel);
        const bool minIsBlackBits = image.bitsPerPixel == 1 && details.bilevel == BilevelStorage::kMinIsBlack;
        const uint16_t photometric = rgb && tag == COMPRESSION_JPEG               ? PHOTOMETRIC_YCBCR
                                     : rgb                                        ? PHOTOMETRIC_RGB
                                     : image.bitsPerPixel == 1 && !minIsBlackBits ? PHOTOMETRIC_MINISWHITE
                                                                                  : PHOTOMETRIC_MINISBLACK;
        const size_t rowBytes = FileRowBytes(image.width, image.bitsPerPixel);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rgb ? 3 : 1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, tag);
        switch (tag) {
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
            // Differences between neighbours compress better for grey and colour samples.
            if (image.bitsPerPixel != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
        case COMPRESSION_CCITTFAX3:
            // One-dimensional coding with each row's EOL ending on a byte, what every
            // G3 reader takes.
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(GROUP3OPT_FILLBITS));
            break;
        case COMPRESSION_JPEG:
            if (rgb) {
                const int across = options_.jpeg.subsampling == ChromaSubsampling::k444 ? 1 : 2;
                const int down = options_.jpeg.subsampling == ChromaSubsampling::k420 ? 2 : 1;
                TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, across, down);
                // libjpeg takes RGB rows and makes them YCbCr.
                TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, options_.jpeg.quality);
            break;
        default: break;
        }
        const uint32_t rowsPerStrip = StripRows(image.width, image.height, image.bitsPerPixel, tag);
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
        std::vector<std::string> dropped = SetMetadata(t, details.metadata);

        std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
        for (uint32_t y = 0, index = 0; y < image.height; y += rowsPerStrip, ++index) {
            const uint32_t rows = image.height - y < rowsPerStrip ? image.height - y : rowsPerStrip;
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* line = strip.data() + rowBytes * r;
                const uint8_t* row = image.Row(y + r);
                if (image.bitsPerPixel == 1) {
                    for (size_t i = 0; i < rowBytes; ++i) {
                        line[i] = minIsBlackBits ? static_cast<uint8_t>(~row[i]) : row[i];
                    }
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
            if (TIFFWriteEncodedStrip(t, index, strip.data(), size) != size) Fail("cannot write TIFF");
        }
        return dropped;
    }

    OutputFile& out_;
    const WriteOptions options_;
    MemoryBudget* budget_;
    MemoryStream stream_;
    Messages messages_;
    TiffHandle tiff_; /* after what it uses, so that it is closed first */
    uint32_t pages_ = 0;
    bool bigTiff_ = false;
    bool broken_ = false;   /* a page failed half-way: the file cannot be finished */
    bool finished_ = false; /* Finish was called */
};

} // namespace

std::string TiffDepthProblem(Compression compression, uint32_t bitsPerPixel) {
    std::string problem;
    CompressionTagFor(compression, bitsPerPixel, problem);
    return problem;
}

bool LooksLikeTiff(const uint8_t* bytes, size_t size) {
    if (size < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

struct TiffPages::State {
    explicit State(InputFile& input) : in(input) {}
    InputFile& in;
    TiffFile file;
};

TiffPages::TiffPages(InputFile& in) : state_(std::make_unique<State>(in)) {}

TiffPages::~TiffPages() = default;

void TiffPages::Read(const ReadOptions& options, LoadedImage& loaded) {
    TiffReader(state_->in, state_->file, options, loaded).Read();
}

ImageShape TiffPages::Shape(uint32_t page) {
    LoadedImage details;
    return TiffReader(state_->in, state_->file, ReadOptions(), details).Shape(page);
}

void TiffPages::Describe(const ReadOptions& options, std::vector<LoadedImage>& pages) {
    DescribeTiff(state_->in, options, pages);
}

std::unique_ptr<FormatReader> OpenTiffReader(InputFile& in) { return std::make_unique<TiffPages>(in); }

void ReadTiff(InputFile& in, const ReadOptions& options, LoadedImage& loaded) { TiffPages(in).Read(options, loaded); }

void DescribeTiff(InputFile& in, const ReadOptions& options, std::vector<LoadedImage>& pages) {
    TiffFile file;
    LoadedImage page;
    TiffReader(in, file, options, page).DescribePages(pages);
}

uint64_t TiffWriteBytes(const ImageShape& shape, OutputKind output) {
    uint64_t most = 0;
    for (const uint16_t tag : kWrittenTags) {
        if (!Holds(tag, shape.bitsPerPixel)) continue;
        const uint64_t bytes = PageMemoryBytes(shape, tag, 0, output);
        if (bytes > most) most = bytes;
    }
    return most;
}

void WriteTiff(const Image& image, const ImageDetails& details, const WriteOptions& options, OutputFile& out,
               std::vector<std::string>* notes) {
    TiffWriter writer(out, options, nullptr);
    std::vector<std::string> said;
    writer.AddPage(image, details, said);
    writer.Finish();
    if (notes != nullptr) notes->insert(notes->end(), said.begin(), said.end());
}

std::unique_ptr<PageWriter> OpenTiffWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget) {
    return std::make_unique<TiffWriter>(out, options, budget);
}

std::vector<uint8_t> G4Strip(const Image& image, const std::string& name) {
    MemoryStream stream;
    stream.writing = true;
    Messages messages;
    TiffHandle tiff = Open(name.c_str(), "w", stream, messages, 0);
    auto fail = [&]() {
        throw ToolError(name, messages.error.empty() ? "cannot encode CCITT G4"
                                                     : "cannot encode CCITT G4: " + messages.error);
    };
    if (!tiff) fail();
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.height);
    // A copy of each row, which the encoder may change.
    std::vector<uint8_t> line((size_t{image.width} + 7) / 8);
    for (uint32_t y = 0; y < image.height; ++y) {
        memcpy(line.data(), image.Row(y), line.size());
        if (TIFFWriteScanline(t, line.data(), y, 0) != 1) fail();
    }
    // Ends the strip's data (the G4 end-of-block) and writes it out, which sets where
    // it lies in the file.
    if (!TIFFFlushData(t)) fail();
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets == nullptr || counts == nullptr) {
        fail();
    }
    const uint64_t offset = offsets[0];
    const uint64_t count = counts[0];
    tiff.reset();
    if (!messages.error.empty() || count == 0 || offset > stream.size || count > stream.size - offset) fail();
    std::vector<uint8_t> strip(static_cast<size_t>(count));
    CopyBlocks(stream, offset, strip.data(), count, false);
    return strip;
}
