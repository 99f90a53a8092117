/* Reading and writing image files by name and by content. */
#include "host/image_file.h"

#include <new>

#include "host/errors.h"
#include "host/input_file.h"
#include "host/output_file.h"
#include "host/png_io.h"
#include "host/pnm_io.h"
#include "host/tiff_io.h"

namespace {

// The extension comes back with its dot and in lower case: "Scan.TIF" gives ".tif". A last dot
// that stands before the last slash belongs to a directory, so "a.b/scan" gives an empty string,
// as does a name without a dot.
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        // Only A to Z are folded, by arithmetic, so the locale has no say in which names match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

} // namespace

LoadedImage ReadImageFile(const std::string& path, const ReadOptions& options) {
    InputFile in(path);
    LoadedImage loaded;
    try {
        uint8_t start[8];
        // A short file fills less than the buffer, so the tests below are given got and not the
        // buffer's size. The readers go on with the same in, which must still have these bytes to
        // give them.
        const size_t got = in.PeekBytes(start, sizeof(start));
        if (LooksLikeTiff(start, got)) {
            ReadTiff(in, options, loaded);
        } else if (LooksLikePng(start, got)) {
            ReadPng(in, options, loaded);
        } else {
            // The callback learns the image's size from ReadPnm. The reservation is kept in loaded
            // so that it leaves with the image it accounts for; without a budget nothing is
            // reserved.
            loaded.image = ReadPnm(in, &loaded.format, [&](uint64_t bytes) {
                if (options.budget != nullptr)
                    loaded.reservation = options.budget->Reserve(bytes, in.Name(), "the image");
            });
            loaded.kind = ImageFormat::kPnm;
        }
        // ReadTiff judges the page number itself; the other formats hold one image. Page numbers 0
        // and 1 both pass here, and the check follows the reading, so a file that cannot be read
        // is reported as that first.
        if (loaded.kind != ImageFormat::kTiff && options.page > 1) {
            throw ToolError(in.Name(), "has no page " + std::to_string(options.page) + " (it has one)");
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to hold the image");
    }
    return loaded;
}

// An explicit format wins over the name. An unknown or missing extension means PNM, so "-" for
// standard output gives PNM too.
ImageFormat OutputFormatFor(const std::string& path, const std::optional<ImageFormat>& format) {
    if (format) return *format;
    const std::string extension = LowerExtension(path);
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::kTiff;
    if (extension == ".png") return ImageFormat::kPng;
    return ImageFormat::kPnm;
}

// Depth matters only for PNM: 1 bit gives .pbm, 24 and 48 give .ppm, and 8 and 16 give .pgm.
std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel) {
    switch (format) {
    case ImageFormat::kTiff: return ".tif";
    case ImageFormat::kPng: return ".png";
    default: return bitsPerPixel == 1 ? ".pbm" : bitsPerPixel >= 24 ? ".ppm" : ".pgm";
    }
}

// The PNM case takes all four extensions whatever the image's depth, so a name in .pbm passes here
// for a colour image as well.
bool HasExtensionOf(const std::string& path, ImageFormat format) {
    const std::string extension = LowerExtension(path);
    switch (format) {
    case ImageFormat::kTiff: return extension == ".tif" || extension == ".tiff";
    case ImageFormat::kPng: return extension == ".png";
    default: return extension == ".pbm" || extension == ".pgm" || extension == ".ppm" || extension == ".pnm";
    }
}

// The match is exact, so "TIFF" in capitals is refused; command serves only to word the usage
// error.
ImageFormat ParseImageFormat(const std::string& command, const std::string& text) {
    if (text == "pnm") return ImageFormat::kPnm;
    if (text == "tiff" || text == "tif") return ImageFormat::kTiff;
    if (text == "png") return ImageFormat::kPng;
    throw UsageError(command, "--format must be pnm, tiff or png, not '" + text + "'");
}

Compression ParseCompression(const std::string& command, const std::string& text) {
    if (text == "none") return Compression::kNone;
    if (text == "lzw") return Compression::kLzw;
    if (text == "deflate") return Compression::kDeflate;
    throw UsageError(command, "--compress must be none, lzw or deflate, not '" + text + "'");
}

// Nothing is committed here: a caller that owns out calls Commit once this has returned. The
// compression option reaches TIFF and PNG only.
void WriteImageFile(const Image& image, const ImageDetails& details, OutputFile& out, const WriteOptions& options) {
    try {
        switch (OutputFormatFor(out.GivenPath(), options.format)) {
        case ImageFormat::kTiff: WriteTiff(image, details, options.compression, out); break;
        case ImageFormat::kPng: WritePng(image, details, options.compression, out); break;
        default: WritePnm(image, out); break;
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(out.Name(), "not enough memory to write the image");
    }
}

void WriteImageFile(const Image& image, OutputFile& out) { WriteImageFile(image, ImageDetails(), out); }

void SaveImageFile(const Image& image, const std::string& path) {
    OutputFile out(path);
    WriteImageFile(image, out);
    // Commit comes last, so an exception from the writing skips it and the file is not put in
    // place half written.
    out.Commit();
}
