/* Reading and writing TIFF through libtiff's client interface over bytes in memory,
   with per-handle message handlers. */
#include "host/tiff_io.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "host/errors.h"
#include "host/input_file.h"
#include "host/output_file.h"

namespace {

// The tail of the refusal in TiffReader::Read. The layouts it lists are those for which DepthOf
// gives a depth above 0, so the two have to change together.
const char kTakes[] = "scanfx takes bilevel, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";

/* A TIFF file's bytes for libtiff's client procedures: the whole input when reading,
   a growing buffer when writing (libtiff goes back to patch offsets). */
struct MemoryStream {
    std::vector<uint8_t> bytes;
    // May lie past the end of bytes, since StreamSeek sets no upper bound. StreamRead then gives 0
    // bytes, and StreamWrite grows the buffer over the gap, which resize fills with zeros.
    uint64_t position = 0;
    bool writing = false;
};

/* What libtiff said about one handle: its first error and its warnings. */
struct Messages {
    std::string name; /* the file's name, which libtiff puts in some messages */
    // Kept from the first failure, as the errors that follow it are often only its consequences.
    // Empty means libtiff reported none, which WriteTiff relies on after closing the handle.
    std::string error;
    std::vector<std::string> warnings;
};

tmsize_t StreamRead(thandle_t handle, void* data, tmsize_t size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (size < 0 || stream.position >= stream.bytes.size()) return 0;
    const uint64_t left = stream.bytes.size() - stream.position;
    // A read near the end is cut to what is left: with 100 bytes, position 90 and size 16, left is
    // 10 and 10 bytes are copied. libtiff sees the short count and reports the error itself.
    const uint64_t part = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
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
        // Grows the buffer only when the write ends past it. When libtiff goes back to patch an
        // offset, the bytes are overwritten in place and the length stays.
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
    // SEEK_SET leaves the base at 0. The sum below wraps in 64 bits, so an offset of -4 from the
    // end of 100 bytes gives position 96.
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = stream.position;
    if (whence == SEEK_END) base = stream.bytes.size();
    // libtiff passes negative offsets as their two's complement.
    const uint64_t target = base + offset;
    // A target with its top bit set is a position before the start. It is refused with -1, and the
    // old position stays in force.
    if (static_cast<int64_t>(target) < 0) return static_cast<toff_t>(-1);
    stream.position = target;
    return target;
}

// Nothing to close: the stream belongs to the caller, and WriteTiff takes the finished bytes from
// it after the handle is gone.
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t handle) { return static_cast<MemoryStream*>(handle)->bytes.size(); }

// When reading, libtiff gets a pointer straight into the vector, so bytes must not be resized or
// freed while the handle is open. When writing, mapping is refused, because growth can move the
// buffer.
int StreamMap(thandle_t handle, void** base, toff_t* size) {
    MemoryStream& stream = *static_cast<MemoryStream*>(handle);
    if (stream.writing) return 0;
    *base = stream.bytes.data();
    *size = stream.bytes.size();
    return 1;
}

// The mapped memory is the stream's own vector, so there is nothing to give back here.
void StreamUnmap(thandle_t, void*, toff_t) {}

// Turns a handler's printf-style arguments into one phrase, cut to 511 characters. For a file
// "a.tif", the text "a.tif: bad tag" becomes "bad tag", because ToolError and the notes are given
// the file's name separately.
std::string Format(const Messages& messages, const char* module, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof(text), format, args);
    std::string message = text;
    // Our messages name the file already.
    const std::string prefix = messages.name + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    // libtiff passes either a function name or the file's name as the module. The file's name is
    // dropped as a repeat; another module name is put in front of the message.
    if (module != nullptr && messages.name == module) module = nullptr;
    if (module != nullptr && *module != '\0') message = std::string(module) + ": " + message;
    return message;
}

/* The handlers return 1 so that libtiff's global handlers, which print, are skipped. */
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Messages& messages = *static_cast<Messages*>(user);
    // Format allocates strings and may throw, and an exception must not unwind through libtiff's C
    // code. A message that cannot be stored is dropped and still counts as handled.
    try {
        if (messages.error.empty()) messages.error = Format(messages, module, format, args);
    } catch (...) {
    }
    return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Messages& messages = *static_cast<Messages*>(user);
    try {
        // At most ten warnings are kept, so a damaged file that sets off thousands can neither
        // fill memory nor flood the notes.
        if (messages.warnings.size() < 10) messages.warnings.push_back(Format(messages, module, format, args));
    } catch (...) {
    }
    return 1;
}

// TIFFClose can still write through the client procedures and report through the handlers. The
// MemoryStream and Messages given to Open must therefore outlive the handle.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Opens a handle over stream, with messages as the target of its handlers; libtiff keeps the
// addresses of both. The options can be freed on return, since libtiff copies what it needs from
// them. Gives a null handle on failure, with the reason in messages.error. A maxAlloc of 0 sets no
// limit on single allocations.
TiffHandle Open(const char* name, const char* mode, MemoryStream& stream, Messages& messages, uint64_t maxAlloc) {
    // Set before the open call, because the handlers can already run during it and Format compares
    // against this name.
    messages.name = name;
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
    // libtiff takes the limit as a signed size. A larger value would turn negative in the cast,
    // and as a limit it would mean nothing anyway.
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
    // The initial values matter: TIFFGetField leaves its target untouched when a tag is absent, so
    // a directory without a width or height yields 0 for it.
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
    // Points into memory owned by the handle, so it is not freed here. Extra samples that are not
    // alpha leave alpha false, but DepthOf still refuses them through the count in extraSamples.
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
    // The samples the colour space needs by itself. The count is mentioned only when it is a
    // surprise: RGB with alpha and 4 samples matches 3 + 1 and adds nothing, while grey with 2
    // samples and no alpha adds ", 2 samples per pixel".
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
    // The planar setting is not looked at here, because with a single sample both arrangements
    // store the same bytes. For RGB below it matters: the row copies expect the three samples of a
    // pixel side by side.
    if (grey && layout.samplesPerPixel == 1) {
        if (layout.bitsPerSample == 1 || layout.bitsPerSample == 8 || layout.bitsPerSample == 16) {
            return layout.bitsPerSample;
        }
        return 0;
    }
    if (layout.photometric == PHOTOMETRIC_RGB && layout.samplesPerPixel == 3 && layout.planar == PLANARCONFIG_CONTIG &&
        (layout.bitsPerSample == 8 || layout.bitsPerSample == 16)) {
        // Bits per pixel, not per sample: 8-bit RGB gives 24 and 16-bit RGB gives 48. The rest of
        // the code tells the formats apart by this number.
        return 3u * layout.bitsPerSample;
    }
    return 0;
}

/* Bytes of one row as libtiff decodes it. */
size_t FileRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    // Rounds up to whole bytes: 10 bilevel pixels take (10 + 7) / 8 = 2 bytes, and 10 pixels of 48
    // bits take 60. The width is widened first so that the product does not wrap at 32 bits where
    // size_t is 64 bits wide.
    return (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
}

// Marks the bits of a bilevel row's last byte that are pixels, leftmost in the top bit. For width
// 10, used is 2 and 0xFF00 >> 2 ends in 0xC0, the top two bits; for width 16 the whole byte
// counts.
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
            // Has to follow the inversion, which turns zero padding into ones. An all-white
            // min-is-black row of width 10 is FF C0, becomes 00 3F when inverted, and 00 00 after
            // the mask.
            row[rowBytes - 1] &= LastByteMask(image.width);
        } else if (image.bitsPerPixel == 8) {
            if (photometric == PHOTOMETRIC_MINISWHITE) {
                for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
            }
        } else if (image.bitsPerPixel == 16 || image.bitsPerPixel == 48) {
            // libtiff hands samples over in the machine's byte order.
            for (size_t i = 0; i < rowBytes; i += 2) {
                uint16_t value;
                // Copied through memcpy because a row is a plain byte array with no promise of
                // alignment. Storing the low byte first then gives 34 12 for 0x1234 on either kind
                // of machine.
                memcpy(&value, row + i, 2);
                if (photometric == PHOTOMETRIC_MINISWHITE) value = static_cast<uint16_t>(65535 - value);
                row[i] = static_cast<uint8_t>(value);
                row[i + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

// One read of one page, built by ReadTiff for a single call. Each step throws through Fail on a
// problem, and the members' destructors then close the handle and free the file's bytes.
class TiffReader {
  public:
    TiffReader(InputFile& in, const ReadOptions& options, LoadedImage& loaded)
        : in_(in), options_(options), loaded_(loaded) {}

    // The order goes from cheap to costly: layout, size and stored length are checked first, then
    // memory is reserved, and only then are the pixels allocated and decoded.
    void Read() {
        LoadBytes();
        tiff_ = Open(in_.Name().c_str(), "r", stream_, messages_, Limit());
        if (!tiff_) Fail(Reason("cannot read TIFF"));
        ChoosePage();
        const Layout layout = ReadLayout(tiff_.get());
        const uint32_t depth = DepthOf(layout);
        if (depth == 0) Fail("holds " + Describe(layout) + " pixels; " + kTakes);
        const std::string problem = ImageSizeProblem(layout.width, layout.height, depth);
        if (!problem.empty()) Fail(problem);

        // Uncompressed pixels a file does not hold are found before they are allocated.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
        const uint64_t pixelBytes = static_cast<uint64_t>(FileRowBytes(layout.width, depth)) * layout.height;
        // Holds for uncompressed data alone, as a compressed file may well be smaller than its
        // pixels. An uncompressed 1000 x 1000 RGB page at 8 bits needs 3000000 bytes, so a
        // 200-byte file claiming one stops here.
        if (compression == COMPRESSION_NONE && stream_.bytes.size() < pixelBytes) {
            Fail("truncated data (the file has " + std::to_string(stream_.bytes.size()) + " bytes, its pixels need " +
                 std::to_string(pixelBytes) + ")");
        }
        const bool tiled = TIFFIsTiled(tiff_.get()) != 0;
        // The decoded size of one full strip or tile. A single buffer of this size is reused for
        // each block in turn.
        const tmsize_t blockBytes = tiled ? TIFFTileSize(tiff_.get()) : TIFFStripSize(tiff_.get());
        if (blockBytes <= 0) Fail(Reason("bad strip or tile layout"));
        // Reserved before the allocations below and for all that is held at once: the file's
        // bytes, the image and one decoded block. The reservation is stored in loaded_, so it
        // lasts beyond this reader.
        if (options_.budget != nullptr) {
            loaded_.reservation =
                options_.budget->Reserve(stream_.bytes.size() + ImageBytes(layout.width, layout.height, depth) +
                                             static_cast<uint64_t>(blockBytes),
                                         in_.Name(), "the image");
        }
        loaded_.image = MakeImage(layout.width, layout.height, depth, DefaultMaxval(depth));
        std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
        if (tiled) {
            ReadTiles(block);
        } else {
            ReadStrips(block);
        }
        NormaliseRows(loaded_.image, layout.photometric);
        // NormaliseRows has brought both storages to 1 = black, so the pixels no longer show which
        // one the file used. It is noted here so that WriteTiff can store the bits the same way.
        if (depth == 1) {
            loaded_.details.bilevel = layout.photometric == PHOTOMETRIC_MINISBLACK ? BilevelStorage::kMinIsBlack
                                                                                   : BilevelStorage::kMinIsWhite;
        }
        // Needs the open handle, so it comes before the reset below. The warnings are copied after
        // it, which includes those raised while decoding and reading tags.
        ReadDetails();
        loaded_.kind = ImageFormat::kTiff;
        loaded_.format = "TIFF";
        for (const std::string& warning : messages_.warnings) loaded_.notes.push_back(in_.Name() + ": " + warning);
        // The file's bytes are no longer needed once the pixels are decoded.
        tiff_.reset();
        // Swapping with an empty vector releases the memory, which clear would keep as capacity.
        // The handle has to be closed first, since libtiff may hold a mapping of these bytes.
        std::vector<uint8_t>().swap(stream_.bytes);
    }

  private:
    [[noreturn]] void Fail(const std::string& problem) { throw ToolError(in_.Name(), problem); }

    /* A problem with what libtiff said about it. */
    std::string Reason(const std::string& problem) const {
        return messages_.error.empty() ? problem : problem + " (" + messages_.error + ")";
    }

    uint64_t Limit() const { return options_.budget != nullptr ? options_.budget->Limit() : 0; }

    /* The whole file: libtiff reads a directory from anywhere in it. */
    void LoadBytes() {
        const int64_t known = in_.KnownRemaining();
        if (known >= 0) {
            // Checked before the resize, so that the budget is consulted before a large file's
            // buffer is allocated.
            if (options_.budget != nullptr) {
                options_.budget->Check(static_cast<uint64_t>(known), in_.Name(), "the file");
            }
            stream_.bytes.resize(static_cast<size_t>(known));
            // Shrinks the buffer to what was really read, in case the file ended sooner than its
            // known length.
            stream_.bytes.resize(in_.Read(stream_.bytes.data(), stream_.bytes.size()));
        }
        // A pipe, or a file that grew: the rest in blocks.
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

    // Pages count from 1 and libtiff's directories from 0, so page 3 is directory 2. Page 0 means
    // none was asked for: the first is read, with a note if there are more. Opening has already
    // loaded the first directory, so pages 0 and 1 need no call.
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

    void ReadStrips(std::vector<uint8_t>& block) {
        Image& image = loaded_.image;
        uint32_t rowsPerStrip = image.height;
        TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // An absent tag defaults to the largest 32-bit number, meaning the whole image in one
        // strip. Bounding it by the height keeps the row counts below meaningful, and replacing 0
        // keeps the loop moving.
        if (rowsPerStrip == 0 || rowsPerStrip > image.height) rowsPerStrip = image.height;
        const size_t rowBytes = FileRowBytes(image.width, image.bitsPerPixel);
        const uint32_t strips = TIFFNumberOfStrips(tiff_.get());
        for (uint32_t y = 0, strip = 0; y < image.height; y += rowsPerStrip, ++strip) {
            // The last strip may be shorter: 100 rows in strips of 32 give 32, 32, 32 and 4.
            const uint32_t rows = image.height - y < rowsPerStrip ? image.height - y : rowsPerStrip;
            const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * rows);
            // The strip number and buffer size are tested before libtiff is asked to decode. A
            // strip that decodes to fewer bytes than its rows need counts as damaged, so no stale
            // bytes of the previous strip reach the image.
            if (strip >= strips || wanted > static_cast<tmsize_t>(block.size()) ||
                TIFFReadEncodedStrip(tiff_.get(), strip, block.data(), wanted) < wanted) {
                Fail(Reason("damaged TIFF: cannot decode strip " + std::to_string(strip)));
            }
            for (uint32_t r = 0; r < rows; ++r) memcpy(image.Row(y + r), block.data() + rowBytes * r, rowBytes);
        }
    }

    void ReadTiles(std::vector<uint8_t>& block) {
        Image& image = loaded_.image;
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileHeight);
        // A tile's rows start on whole bytes only when its width is a multiple of 8.
        if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8 != 0) {
            Fail("bad tile size " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight));
        }
        const size_t tileRowBytes = FileRowBytes(tileWidth, image.bitsPerPixel);
        // Guards the copies below, which read up to tileHeight rows of tileRowBytes each from the
        // block.
        if (tileRowBytes * tileHeight > block.size()) Fail(Reason("bad tile layout"));
        for (uint32_t y = 0; y < image.height; y += tileHeight) {
            for (uint32_t x = 0; x < image.width; x += tileWidth) {
                const uint32_t tile = TIFFComputeTile(tiff_.get(), x, y, 0, 0);
                if (TIFFReadEncodedTile(tiff_.get(), tile, block.data(), static_cast<tmsize_t>(block.size())) < 0) {
                    Fail(Reason("damaged TIFF: cannot decode tile " + std::to_string(tile)));
                }
                // Tiles at the right and bottom edges are stored full size, and only the part
                // inside the image is copied. With width 100 and tiles of 64, the second tile
                // gives 36 columns.
                const uint32_t columns = image.width - x < tileWidth ? image.width - x : tileWidth;
                const uint32_t rows = image.height - y < tileHeight ? image.height - y : tileHeight;
                // Exact even for bilevel pixels, since x is a multiple of the tile width and so of
                // 8: x = 64 is byte 8 at 1 bit per pixel and byte 192 at 24.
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
        // Both directions must be there and above 0; otherwise the resolution is left as it was in
        // details.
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
            // Copied, because the profile's memory belongs to the handle that Read closes soon
            // after.
            details.iccProfile.assign(bytes, bytes + profileBytes);
        }
    }

    InputFile& in_;
    const ReadOptions& options_;
    LoadedImage& loaded_;
    MemoryStream stream_;
    Messages messages_;
    // Declared after stream_ and messages_ so that it is destroyed before them: closing the handle
    // may still use both, also when Fail has thrown.
    TiffHandle tiff_;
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
    // Four bytes decide: the byte order, "II" for little-endian or "MM" for big-endian, then 42
    // for classic TIFF or 43 for BigTIFF in that order.
    if (size < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

void ReadTiff(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    TiffReader(in, options, loaded).Read();
}

// Builds the whole file in memory and hands it to out in one write at the end, after the handle
// has closed without an error. A failure before that throws with nothing passed to out.
void WriteTiff(const Image& image, const ImageDetails& details, Compression compression, OutputFile& out) {
    MemoryStream stream;
    stream.writing = true;
    Messages messages;
    // Past what 32-bit offsets reach, the file is a BigTIFF.
    const uint64_t bytes = ImageBytes(image.width, image.height, image.bitsPerPixel);
    TiffHandle tiff = Open(out.Name().c_str(), bytes > 0xF0000000u ? "w8" : "w", stream, messages, 0);
    // Reads messages at the time of the call, so it adds whatever libtiff has reported by then.
    auto fail = [&](const std::string& problem) {
        throw ToolError(out.Name(), messages.error.empty() ? problem : problem + " (" + messages.error + ")");
    };
    if (!tiff) fail("cannot write TIFF");
    TIFF* t = tiff.get();
    const bool rgb = image.bitsPerPixel >= 24;
    const uint16_t bitsPerSample = static_cast<uint16_t>(rgb ? image.bitsPerPixel / 3 : image.bitsPerPixel);
    // Only bilevel images keep the file's own polarity. Grey is written min-is-black, as the image
    // holds it.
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
    // Set before the predictor, a tag that libtiff knows only once a codec supporting it has been
    // chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, tag);
    // Differences between neighbours compress better for grey and colour samples.
    if (tag != COMPRESSION_NONE && image.bitsPerPixel != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Strips of about 64 KiB.
    uint32_t rowsPerStrip = static_cast<uint32_t>(65536 / rowBytes);
    // A row longer than 65536 bytes gives 0 rows, so one is the least. For 2480 RGB pixels at 8
    // bits a row is 7440 bytes, which makes 8 rows to a strip.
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
        // TIFFSetField is variadic and reads the count as a 32-bit value, so passing the size_t
        // without the cast would be the wrong type.
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(details.iccProfile.size()),
                     details.iccProfile.data());
    }

    // A scratch copy, because the image is const and its rows need their bits inverted or their
    // bytes reordered for libtiff, which may also change the buffer while encoding.
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    for (uint32_t y = 0, index = 0; y < image.height; y += rowsPerStrip, ++index) {
        const uint32_t rows = image.height - y < rowsPerStrip ? image.height - y : rowsPerStrip;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* line = strip.data() + rowBytes * r;
            const uint8_t* row = image.Row(y + r);
            if (image.bitsPerPixel == 1) {
                for (size_t i = 0; i < rowBytes; ++i) line[i] = minIsBlackBits ? static_cast<uint8_t>(~row[i]) : row[i];
                // Clears the padding after the inversion has set it to ones, as NormaliseRows does
                // when reading.
                line[rowBytes - 1] &= LastByteMask(image.width);
            } else if (image.bitsPerPixel == 16 || image.bitsPerPixel == 48) {
                // libtiff takes samples in the machine's byte order.
                for (size_t i = 0; i < rowBytes; i += 2) {
                    // Puts the sample together from the image's little-endian bytes, 34 12 giving
                    // 0x1234, whatever the machine's own order.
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
    // Closing flushes what libtiff still holds into the stream, so the bytes are complete only
    // after this. The close returns no status, which is why the recorded error is looked at next.
    tiff.reset();
    if (!messages.error.empty()) fail("cannot write TIFF");
    out.Write(stream.bytes.data(), stream.bytes.size());
}
