// SPDX-License-Identifier: MIT
/* Reading and writing PNG through libpng. libpng reports errors by longjmp: every
   function that sets the jump point holds only plain values, so that the jump skips
   no destructor, and no exception passes through libpng. */
#include "host/formats/png_io.h"

#include <setjmp.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <png.h>

#include "host/core/problem.h"
#include "host/formats/exif.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

namespace {

const char kTakes[] = "scanfx takes 1-, 8- or 16-bit grey and 8- or 16-bit RGB images without alpha";

/* One read or write: the stream, and what libpng or the stream said. */
struct PngContext {
    InputFile* in = nullptr;
    OutputFile* out = nullptr;
    std::string error;          /* libpng's first error */
    std::exception_ptr ioError; /* the stream's own problem, which names the file */
    std::vector<std::string> warnings;
    bool skipsPixels = false; /* reading the chunks around the pixels alone */
};

void Remember(std::string& slot, const char* text) {
    try {
        if (slot.empty()) slot = text;
    } catch (...) {
    }
}

void OnError(png_structp png, png_const_charp message) {
    Remember(static_cast<PngContext*>(png_get_error_ptr(png))->error, message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    PngContext& context = *static_cast<PngContext*>(png_get_error_ptr(png));
    // Data skipped unread has nothing to say, but libpng finds its chunks unexpected.
    if (context.skipsPixels && strncmp(message, "IDAT:", 5) == 0) return;
    try {
        if (context.warnings.size() < 10) context.warnings.push_back(message);
    } catch (...) {
    }
}

void ReadData(png_structp png, png_bytep data, size_t length) {
    PngContext& context = *static_cast<PngContext*>(png_get_io_ptr(png));
    size_t got = 0;
    bool failed = false;
    try {
        got = context.in->Read(data, length);
    } catch (...) {
        if (!context.ioError) context.ioError = std::current_exception();
        failed = true;
    }
    // The jump is made outside the handler, whose exception must end normally.
    if (failed) png_error(png, "read error");
    if (got < length) png_error(png, "truncated file");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
    PngContext& context = *static_cast<PngContext*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        context.out->Write(data, length);
    } catch (...) {
        if (!context.ioError) context.ioError = std::current_exception();
        failed = true;
    }
    if (failed) png_error(png, "write error");
}

void FlushData(png_structp) {}

/* Takes the pixels' chunks (IDAT), handed over as unknown ones, as handled: skipped
   unread. Other unknown chunks are left to libpng. */
int SkipPixelData(png_structp, png_unknown_chunkp chunk) { return memcmp(chunk->name, "IDAT", 4) == 0 ? 1 : 0; }

/* The read and write structures, destroyed in the frame that made them. */
struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

/* The header and the chunks before the pixels. */
bool ReadHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

/* tEXt and zTXt hold Latin-1; the metadata is UTF-8. */
std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (unsigned char c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

/* The chunks after the pixels. */
bool ReadEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, info);
    return true;
}

/* PNG's keywords for the text fields that have a TIFF tag, by that tag's name. */
const std::pair<const char*, const char*> kPngKeywords[] = {
    {"Artist", "Author"},
    {"ImageDescription", "Description"},
    {"DateTime", "Creation Time"},
};

/* The XMP packet's keyword. */
const char kXmpKeyword[] = "XML:com.adobe.xmp";

/* The text chunks (tEXt, zTXt, iTXt), the XMP packet and an eXIf chunk into metadata,
   with the eXIf chunk's orientation and the text fields it holds that no text chunk
   states. */
void ReadMetadata(png_structp png, png_infop info, Metadata& metadata) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& text = texts[i];
        if (text.key == nullptr || text.text == nullptr) continue;
        const size_t length = text.compression >= PNG_ITXT_COMPRESSION_NONE ? text.itxt_length : text.text_length;
        std::string key = text.key;
        std::string value(text.text, length);
        if (key == kXmpKeyword) {
            metadata.xmp.assign(value.begin(), value.end());
            continue;
        }
        for (const auto& [tag, keyword] : kPngKeywords) {
            if (key == keyword) key = tag;
        }
        if (text.compression < PNG_ITXT_COMPRESSION_NONE) value = Latin1ToUtf8(value);
        metadata.Set(key, value);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0 && exif != nullptr)
        metadata.exif.assign(exif, exif + exifBytes);
    // The resolution is pHYs's alone.
    TakeExifFields(metadata, nullptr);
}

/* Sets the transforms for depth and reads every pass of the rows into image. */
bool ReadRows(png_structp png, png_infop info, Image* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (image->bitsPerPixel == 1) png_set_invert_mono(png);
    if (image->bitsPerPixel == 16 || image->bitsPerPixel == 48) png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < image->height; ++y) png_read_row(png, image->Row(y), nullptr);
    }
    return true;
}

/* What a file holds, for the refusal: "8-bit palette", "16-bit RGB with alpha". */
std::string Describe(int colourType, int bitDepth) {
    std::string text = std::to_string(bitDepth) + "-bit ";
    switch (colourType) {
    case PNG_COLOR_TYPE_PALETTE: return text + "palette";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return text + "grey with alpha";
    case PNG_COLOR_TYPE_RGB_ALPHA: return text + "RGB with alpha";
    case PNG_COLOR_TYPE_RGB: return text + "RGB";
    default: return text + "grey";
    }
}

uint32_t DepthOf(int colourType, int bitDepth) {
    if (colourType == PNG_COLOR_TYPE_GRAY && (bitDepth == 1 || bitDepth == 8 || bitDepth == 16)) {
        return static_cast<uint32_t>(bitDepth);
    }
    if (colourType == PNG_COLOR_TYPE_RGB && (bitDepth == 8 || bitDepth == 16))
        return 3u * static_cast<uint32_t>(bitDepth);
    return 0;
}

uint8_t LastByteMask(uint32_t width) {
    const uint32_t used = width % 8;
    return static_cast<uint8_t>(used == 0 ? 0xFFu : 0xFF00u >> used);
}

std::string Problem(const PngContext& context, const std::string& what) {
    return context.error.empty() ? what : what + " (" + context.error + ")";
}

constexpr double kMetresPerInch = 0.0254;

/* A deflate stream codes at best 258 bytes in 2 bits. */
constexpr uint64_t kMaxDeflateRatio = 1032;

/* What WriteAll writes, as plain values. */
struct WritePlan {
    const Image* image = nullptr;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_GRAY;
    int level = -1; /* zlib's compression level; -1 its default */
    bool physical = false;
    png_uint_32 xPixels = 0;
    png_uint_32 yPixels = 0;
    int physicalUnit = PNG_RESOLUTION_UNKNOWN;
    const uint8_t* profile = nullptr;
    png_uint_32 profileBytes = 0;
    std::vector<png_text> texts; /* pointing into the details' metadata and keys */
    const std::vector<uint8_t>* exif = nullptr;
    uint8_t* scratch = nullptr; /* a row's bytes, for inverted bilevel rows */
    size_t rowBytes = 0;
};

bool WriteAll(png_structp png, png_infop info, const WritePlan* plan) {
    if (setjmp(png_jmpbuf(png))) return false;
    const Image& image = *plan->image;
    png_set_IHDR(png, info, image.width, image.height, plan->bitDepth, plan->colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (plan->level >= 0) png_set_compression_level(png, plan->level);
    if (plan->physical) png_set_pHYs(png, info, plan->xPixels, plan->yPixels, plan->physicalUnit);
    if (plan->profile != nullptr) png_set_iCCP(png, info, "ICC profile", 0, plan->profile, plan->profileBytes);
    if (!plan->texts.empty()) png_set_text(png, info, plan->texts.data(), static_cast<int>(plan->texts.size()));
    if (plan->exif != nullptr) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(plan->exif->size()),
                       const_cast<png_bytep>(plan->exif->data()));
    }
    png_write_info(png, info);
    if (image.bitsPerPixel == 16 || image.bitsPerPixel == 48) png_set_swap(png);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        if (image.bitsPerPixel == 1) {
            // PNG's 0 is black; the padding bits stay 0.
            for (size_t i = 0; i < plan->rowBytes; ++i) plan->scratch[i] = static_cast<uint8_t>(~row[i]);
            plan->scratch[plan->rowBytes - 1] &= LastByteMask(image.width);
            row = plan->scratch;
        }
        png_write_row(png, row);
    }
    // Every chunk went before the pixels. Given the info again, libpng would write its
    // eXIf chunk a second time after them, which PNG forbids.
    png_write_end(png, nullptr);
    return true;
}

png_uint_32 PixelsPerMetre(double perUnit, ResolutionUnit unit) {
    double value = perUnit;
    if (unit == ResolutionUnit::kInch) value = perUnit / kMetresPerInch;
    if (unit == ResolutionUnit::kCentimetre) value = perUnit * 100;
    if (!(value >= 1)) return 1;
    if (value > 2147483647.0) return 2147483647u;
    return static_cast<png_uint_32>(value + 0.5);
}

} // namespace

bool LooksLikePng(const uint8_t* bytes, size_t size) { return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0; }

namespace {

/* Reads the PNG in `in` into loaded, or with pixels false its chunks alone, the
   pixels' data skipped without being decoded and the image left without pixels. */
void ReadPngFile(InputFile& in, const ReadOptions& options, LoadedImage& loaded, bool pixels) {
    PngContext context;
    context.in = &in;
    ReadStructs structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (structs.png == nullptr) throw std::bad_alloc();
    structs.info = png_create_info_struct(structs.png);
    if (structs.info == nullptr) throw std::bad_alloc();
    png_set_read_fn(structs.png, &context, ReadData);
    // A profile libpng finds wrong is dropped with a warning rather than failing the file.
    png_set_benign_errors(structs.png, 1);
    png_set_user_limits(structs.png, INT32_MAX, INT32_MAX);
    if (!pixels) {
        // The pixels' chunks as unknown ones, each skipped whole: one at a time in
        // memory. libpng's limit on a chunk grows to the file's size so that the
        // largest fits, and no further: the same limit bounds what a compressed text
        // chunk or profile may expand to, which is thus at most the file's size (or
        // libpng's own limit, as when the pixels are read). A pipe's chunks are held
        // as large as the budget allows.
        context.skipsPixels = true;
        png_set_keep_unknown_chunks(structs.png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>("IDAT"), 1);
        png_set_read_user_chunk_fn(structs.png, nullptr, SkipPixelData);
        const png_alloc_size_t least = png_get_chunk_malloc_max(structs.png);
        if (in.RandomAccess()) {
            png_set_chunk_malloc_max(structs.png, std::max<png_alloc_size_t>(least, in.Size()));
        } else if (options.budget != nullptr) {
            png_set_chunk_malloc_max(structs.png, options.budget->Limit());
        }
    }
    auto fail = [&](const std::string& what) {
        if (context.ioError) std::rethrow_exception(context.ioError);
        throw ToolError(in.Name(), Problem(context, what));
    };
    if (!ReadHeader(structs.png, structs.info)) fail("cannot read PNG");

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(structs.png, structs.info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    const uint32_t depth = DepthOf(colourType, bitDepth);
    if (depth == 0) throw ToolError(in.Name(), "holds " + Describe(colourType, bitDepth) + " pixels; " + kTakes);
    const std::string problem = ImageSizeProblem(width, height, depth);
    if (!problem.empty()) throw ToolError(in.Name(), problem);
    // Deflate shrinks data at most about 1032 times, so a file far too short for the
    // size its header states is found before the pixels are allocated.
    const uint64_t rawBytes = ((static_cast<uint64_t>(width) * depth + 7) / 8 + 1) * height;
    // Described, the pixels' chunks were read past already: the whole file counts.
    const int64_t fileBytes = pixels              ? in.KnownRemaining()
                              : in.RandomAccess() ? static_cast<int64_t>(in.Size())
                                                  : int64_t{-1};
    if (fileBytes >= 0 && rawBytes / kMaxDeflateRatio > static_cast<uint64_t>(fileBytes) + 8192) {
        throw ToolError(in.Name(), "damaged PNG (" + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels cannot come from the " + std::to_string(fileBytes) +
                                       " bytes left in the file)");
    }
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(structs.png, structs.info, &profileName, &profileCompression, &profile, &profileBytes) == 0) {
        profile = nullptr;
        profileBytes = 0;
    }
    png_uint_32 xPixels = 0;
    png_uint_32 yPixels = 0;
    int unit = 0;
    if (png_get_pHYs(structs.png, structs.info, &xPixels, &yPixels, &unit) != 0 && xPixels > 0 && yPixels > 0) {
        Resolution& resolution = loaded.details.resolution;
        resolution.present = true;
        if (unit == PNG_RESOLUTION_METER) {
            resolution.unit = ResolutionUnit::kInch;
            resolution.x = xPixels * kMetresPerInch;
            resolution.y = yPixels * kMetresPerInch;
        } else {
            resolution.unit = ResolutionUnit::kNone;
            resolution.x = xPixels;
            resolution.y = yPixels;
        }
    }
    ImageShape shape;
    shape.resolution = loaded.details.resolution;
    shape.width = width;
    shape.height = height;
    shape.bitsPerPixel = depth;
    shape.maxval = DefaultMaxval(depth);
    shape.profileBytes = profileBytes;
    // Beside the image: libpng's rows and the profile.
    const uint64_t readerBytes =
        ImageBytes(width, height, depth) + 4 * (static_cast<uint64_t>(width) * depth / 8 + 1) + profileBytes;
    if (pixels) {
        ReserveImageMemory(options, in.Name(), shape, ImageFormat::kPng, readerBytes, loaded);
        loaded.image = MakeImage(width, height, depth, DefaultMaxval(depth));
        if (!ReadRows(structs.png, structs.info, &loaded.image)) fail("damaged PNG");
        if (depth == 1) {
            const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
            for (uint32_t y = 0; y < height; ++y) loaded.image.Row(y)[rowBytes - 1] &= LastByteMask(width);
        }
    } else {
        loaded.image = ImageWithoutPixels(width, height, depth, DefaultMaxval(depth));
    }
    if (profile != nullptr) loaded.details.iccProfile.assign(profile, profile + profileBytes);
    // Text may follow the pixels; a file damaged after them keeps what came before.
    if (!ReadEnd(structs.png, structs.info)) {
        loaded.notes.push_back(in.Name() + ": " +
                               Problem(context, "damaged after the pixels; what follows them is not read"));
    }
    ReadMetadata(structs.png, structs.info, loaded.details.metadata);
    loaded.kind = ImageFormat::kPng;
    loaded.format = "PNG";
    loaded.compression = "Deflate";
    for (const std::string& warning : context.warnings) loaded.notes.push_back(in.Name() + ": " + warning);
}

} // namespace

void ReadPng(InputFile& in, const ReadOptions& options, LoadedImage& loaded) { ReadPngFile(in, options, loaded, true); }

void DescribePng(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    ReadPngFile(in, options, loaded, false);
}

void WritePng(const Image& image, const ImageDetails& details, Compression compression, OutputFile& out,
              std::vector<std::string>* notes) {
    if (compression == Compression::kLzw) throw ToolError(out.Name(), "PNG has no LZW compression (--compress)");
    PngContext context;
    context.out = &out;
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (structs.png == nullptr) throw std::bad_alloc();
    structs.info = png_create_info_struct(structs.png);
    if (structs.info == nullptr) throw std::bad_alloc();
    png_set_write_fn(structs.png, &context, WriteData, FlushData);
    png_set_benign_errors(structs.png, 1);

    WritePlan plan;
    plan.image = &image;
    const bool rgb = image.bitsPerPixel >= 24;
    plan.bitDepth = static_cast<int>(rgb ? image.bitsPerPixel / 3 : image.bitsPerPixel);
    plan.colourType = rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    if (compression == Compression::kNone) plan.level = 0;
    if (details.resolution.present) {
        plan.physical = true;
        plan.xPixels = PixelsPerMetre(details.resolution.x, details.resolution.unit);
        plan.yPixels = PixelsPerMetre(details.resolution.y, details.resolution.unit);
        plan.physicalUnit =
            details.resolution.unit == ResolutionUnit::kNone ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER;
    }
    if (!details.iccProfile.empty()) {
        plan.profile = details.iccProfile.data();
        plan.profileBytes = static_cast<png_uint_32>(details.iccProfile.size());
    }
    // Text as tEXt when it is ASCII, else as iTXt (UTF-8); keywords are 1 to 79
    // characters of Latin-1 without leading, trailing or double spaces, which a TIFF
    // tag's name always is and a keyword read from a PNG was.
    const Metadata& metadata = details.metadata;
    std::vector<std::string> keys;
    keys.reserve(metadata.text.size() + 1);
    for (const auto& [key, value] : metadata.text) {
        std::string keyword = key;
        for (const auto& [tag, pngKeyword] : kPngKeywords) {
            if (key == tag) keyword = pngKeyword;
        }
        if (keyword.empty() || keyword.size() > 79) continue;
        keys.push_back(keyword);
        png_text text = {};
        const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
        text.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        text.text = const_cast<char*>(value.c_str());
        text.text_length = ascii ? value.size() : 0;
        text.itxt_length = ascii ? 0 : value.size();
        plan.texts.push_back(text);
    }
    std::string xmp(metadata.xmp.begin(), metadata.xmp.end());
    if (!xmp.empty()) {
        keys.push_back(kXmpKeyword);
        png_text text = {};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.text = const_cast<char*>(xmp.c_str());
        text.itxt_length = xmp.size();
        plan.texts.push_back(text);
    }
    for (size_t i = 0; i < plan.texts.size(); ++i) plan.texts[i].key = const_cast<char*>(keys[i].c_str());
    const ExifBlock exif = WriteExif(metadata, ExifImage{image.width, image.height, details.resolution}, false);
    if (exif.tooLarge && notes != nullptr) notes->push_back(out.Name() + ": " + kExifTooLarge);
    if (exif.damaged && notes != nullptr) notes->push_back(out.Name() + ": " + kExifDamaged);
    if (!exif.bytes.empty()) plan.exif = &exif.bytes;
    std::vector<uint8_t> scratch;
    if (image.bitsPerPixel == 1) {
        plan.rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
        scratch.resize(plan.rowBytes);
        plan.scratch = scratch.data();
    }
    if (!WriteAll(structs.png, structs.info, &plan)) {
        if (context.ioError) std::rethrow_exception(context.ioError);
        throw ToolError(out.Name(), Problem(context, "cannot write PNG"));
    }
    // libpng leaves out, with a warning, a profile that does not suit the image (an RGB
    // profile on grey pixels, a damaged one); the image is written without it.
    if (plan.profile != nullptr && png_get_valid(structs.png, structs.info, PNG_INFO_iCCP) == 0 && notes != nullptr) {
        std::string why;
        for (const std::string& warning : context.warnings) why += (why.empty() ? " (" : "; ") + warning;
        notes->push_back(out.Name() + ": the colour profile is not kept: PNG takes only a profile that fits the image" +
                         (why.empty() ? std::string() : why + ")"));
    }
}
