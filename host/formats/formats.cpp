// SPDX-License-Identifier: MIT
/* The format rows, and what is told from them. */
#include "host/formats/formats.h"

#include <sys/stat.h>

#include <utility>

#include "host/core/text.h"
#include "host/formats/image_file.h"
#include "host/formats/input_file.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/pdf_writer.h"
#include "host/formats/png_io.h"
#include "host/formats/pnm_io.h"
#include "host/formats/tiff_io.h"

namespace {

/* The bytes of a row of shape. */
uint64_t RowBytes(const ImageShape& shape) { return (uint64_t{shape.width} * shape.bitsPerPixel + 7) / 8; }

// Compression::kDefault has no row here, so CompressionWord falls through to its "the default" and
// CompressionOfWord cannot return it. The order of the rows is the order Compressions and
// CompressionWords give.
const CompressionRow kCompressionRows[] = {
    {Compression::kNone, "none", "uncompressed TIFF or PDF; PNG at zlib level 0"},
    {Compression::kLzw, "lzw", "LZW (TIFF only), the default for TIFF but bilevel pages"},
    {Compression::kDeflate, "deflate", "Deflate (TIFF, PNG and PDF)"},
    {Compression::kG3, "g3", "CCITT Group 3 fax, for bilevel TIFF"},
    {Compression::kG4, "g4", "CCITT Group 4 fax, the default for bilevel TIFF and PDF pages"},
    {Compression::kJpeg, "jpeg", "JPEG, for 8-bit grey and 24-bit RGB TIFF and PDF pages"},
};

/* The compression as the compression setting names it, or "the default". */
std::string CompressionWord(Compression compression) {
    for (const CompressionRow& row : kCompressionRows) {
        if (row.compression == compression) return row.word;
    }
    return "the default";
}

// The lambda captures by reference, so ReadPnm must be done with it when it returns. It passes the
// shape on to ReserveImageMemory with the size of the whole image as the bytes wanted; kind and
// compression are set here because ReadPnm is given just the format field to fill.
void ReadPnmFile(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    loaded.image = ReadPnm(in, &loaded.format, [&](const ImageShape& shape) {
        ReserveImageMemory(options, in.Name(), shape, ImageFormat::kPnm,
                           ImageBytes(shape.width, shape.height, shape.bitsPerPixel), loaded);
    });
    loaded.kind = ImageFormat::kPnm;
    loaded.compression = "none";
}

// The options go unused: unlike ReadPnmFile, this reserves no memory for pixels.
void DescribePnmFile(InputFile& in, const ReadOptions&, LoadedImage& loaded) {
    loaded.image = DescribePnm(in, &loaded.format);
    loaded.kind = ImageFormat::kPnm;
    loaded.compression = "none";
}

// The details, options and notes are dropped, so nothing is noted here about metadata that the PNM
// file leaves out.
void WritePnmFile(const Image& image, const ImageDetails&, const WriteOptions&, OutputFile& out,
                  std::vector<std::string>*) {
    WritePnm(image, out);
}

void WritePngFile(const Image& image, const ImageDetails& details, const WriteOptions& options, OutputFile& out,
                  std::vector<std::string>* notes) {
    WritePng(image, details, options.compression, out, notes);
}

void WriteJpegFile(const Image& image, const ImageDetails& details, const WriteOptions& options, OutputFile& out,
                   std::vector<std::string>* notes) {
    WriteJpeg(image, details, options.jpeg, out, notes);
}

/* The openers of the reader and writer of a format of one page, from its functions. */
template <ReadOnePage read, ReadOnePage describe> std::unique_ptr<FormatReader> OneReader(InputFile& in) {
    // A row's read takes the file alone, so the two functions are template arguments: each pair
    // makes a plain function that a row can point at.
    return OpenOnePageReader(in, read, describe);
}
template <WriteOnePage write>
std::unique_ptr<PageWriter> OneWriter(OutputFile& out, const WriteOptions& options, MemoryBudget*) {
    // The budget has no name because it is not passed on: a writer made here holds nothing from
    // it.
    return OpenOnePageWriter(out, options, write);
}

// Even kNone is refused, since the setting itself has no meaning for PNM. The setting is left as a
// Field piece, so that whoever shows the message chooses its spelling.
std::vector<FieldPiece> PnmCompressionProblem(Compression compression) {
    if (compression == Compression::kDefault) return {};
    return {Field("compression"), " is for TIFF, PNG and PDF; PNM is never compressed"};
}

// kNone is taken because it stands for zlib level 0, which is still a deflate stream. For kG4 the
// message ends "none or deflate, not g4".
std::vector<FieldPiece> PngCompressionProblem(Compression compression) {
    if (compression == Compression::kDefault || compression == Compression::kNone ||
        compression == Compression::kDeflate) {
        return {};
    }
    return {"PNG is always deflated: ", Field("compression"), " none or deflate, not " + CompressionWord(compression)};
}

// Asking for kJpeg is refused too, although it is what the file holds: the setting must be left at
// its default.
std::vector<FieldPiece> JpegCompressionProblem(Compression compression) {
    if (compression == Compression::kDefault) return {};
    return {"JPEG files are always JPEG-compressed; ", Field("compression"), " is for TIFF, PNG and PDF"};
}

// This names the refused compressions, not the taken ones, so a value added to Compression is
// taken by PDF unless it is added here. Whether a compression suits the page's depth is left to
// PdfPageDepthProblem.
std::vector<FieldPiece> PdfCompressionProblem(Compression compression) {
    if (compression != Compression::kLzw && compression != Compression::kG3) return {};
    return {"PDF images are Flate, G4 or JPEG compressed"};
}

// Fits JpegDepthProblem to the row's signature; the compression has no say in which depths a JPEG
// takes.
std::string JpegPageDepthProblem(Compression, uint32_t bitsPerPixel) { return JpegDepthProblem(bitsPerPixel); }

// The prefix goes on real problems alone, because an empty string means that the page can be
// written.
std::string PdfPageDepthProblem(Compression compression, uint32_t bitsPerPixel) {
    const std::string problem = PdfDepthProblem(compression, bitsPerPixel);
    return problem.empty() ? problem : "page 1 is " + problem;
}

// One packed row, whatever the height: a bilevel image 10 pixels wide counts (10 + 7) / 8 = 2
// bytes.
uint64_t PnmWriteBytes(const ImageShape& shape, OutputKind) { return RowBytes(shape); }

// The 1 added to a row is the filter byte that PNG puts before it. A 24-bit image 100 pixels wide
// has rows of 300 bytes, so this gives 8 * 301 = 2408 bytes and twice the profile.
uint64_t PngWriteBytes(const ImageShape& shape, OutputKind) {
    // libpng's rows (the row, the previous one and one per filter tried) and the
    // profile it compresses.
    return 8 * (RowBytes(shape) + 1) + 2 * shape.profileBytes;
}

uint64_t JpegWriteBytes(const ImageShape& shape, OutputKind) {
    // Optimised Huffman tables take a first pass over the whole image's
    // coefficients, two bytes a sample of each component (blocks rounded to 16
    // pixels for subsampling), beside libjpeg's rows; the file is written as it is
    // encoded.
    const uint64_t components = shape.bitsPerPixel == 24 ? 3 : 1;
    // Width is widened before 15 is added, so a width near the top of 32 bits cannot wrap. 100
    // pixels become 115 / 16 * 16 = 112.
    const uint64_t across = (uint64_t{shape.width} + 15) / 16 * 16;
    const uint64_t down = (uint64_t{shape.height} + 15) / 16 * 16;
    // For 100 by 50 pixels in 24 bits, across is 112 and down 64: 3 * (2 * 112 * 64 + 48 * 112) =
    // 59136 bytes.
    return components * (2 * across * down + 48 * across);
}

uint64_t PdfWriteBytes(const ImageShape& shape, OutputKind output) {
    // The page's encoded image: at most a byte per pixel when bilevel (CCITT G4 at
    // its worst), twice the samples for grey and RGB (JPEG at its worst), the
    // samples and deflate's overhead for 16-bit ones; held for a stream, put aside
    // in the scratch file for a file (but for a JPEG or G4 image, which is made
    // whole first); twice more, copied by qpdf as the document is written; the
    // encoder's rows and the profile.
    const uint64_t rowBytes = RowBytes(shape);
    const uint64_t rawBytes = rowBytes * shape.height;
    // This stands for the 16- and 48-bit depths; the two lines below replace it for the others.
    uint64_t encoded = rawBytes + rawBytes / 256;
    if (shape.bitsPerPixel == 1) encoded = uint64_t{shape.width} * shape.height;
    if (shape.bitsPerPixel == 8 || shape.bitsPerPixel == 24) encoded = 2 * rawBytes;
    // The two copies are qpdf's; a stream adds the encoded page held in memory.
    const uint64_t copies = output == OutputKind::kStream ? 3 : 2;
    // The 65536 keeps a floor under tiny images. A 1000 by 1000 grey page of 8 bits without a
    // profile, written to a file, takes 2 * (2000000 + 65536) + 2 * 1000 = 4133072 bytes.
    return copies * (encoded + 65536) + 2 * rowBytes + 3 * shape.profileBytes;
}

// PNM must stay first, as FormatRowOf falls back on the first row. The extension loops stop at a
// null name, which comes from the unfilled entries of the five, so a row can have four extensions
// at most, as PNM does. Their order matters as well: .pnm takes any depth and stands last so that
// ExtensionFor finds .pbm, .pgm or .ppm before it.
const FormatRow kRows[] = {
    {ImageFormat::kPnm,
     "PNM",
     "pnm",
     nullptr,
     "PNM: P4, P5 or P6 by the depth",
     {{".pbm", kDepth1}, {".pgm", kDepth8 | kDepth16}, {".ppm", kDepth24 | kDepth48}, {".pnm", kAnyDepth}},
     nullptr,
     false,
     OneReader<ReadPnmFile, DescribePnmFile>,
     OneWriter<WritePnmFile>,
     false,
     PnmCompressionProblem,
     nullptr,
     PnmWriteBytes},
    {ImageFormat::kTiff,
     "TIFF",
     "tiff",
     "tif",
     "TIFF, one page or many",
     {{".tif", kAnyDepth}, {".tiff", kAnyDepth}},
     LooksLikeTiff,
     true,
     OpenTiffReader,
     OpenTiffWriter,
     true,
     nullptr,
     TiffDepthProblem,
     TiffWriteBytes},
    {ImageFormat::kPng,
     "PNG",
     "png",
     nullptr,
     "PNG",
     {{".png", kAnyDepth}},
     LooksLikePng,
     false,
     OneReader<ReadPng, DescribePng>,
     OneWriter<WritePngFile>,
     true,
     PngCompressionProblem,
     nullptr,
     PngWriteBytes},
    {ImageFormat::kJpeg,
     "JPEG",
     "jpeg",
     "jpg",
     "JPEG (8-bit grey and 24-bit RGB)",
     {{".jpg", kAnyDepth}, {".jpeg", kAnyDepth}},
     LooksLikeJpeg,
     false,
     OneReader<ReadJpeg, DescribeJpeg>,
     OneWriter<WriteJpegFile>,
     true,
     JpegCompressionProblem,
     JpegPageDepthProblem,
     JpegWriteBytes},
    {ImageFormat::kPdf,
     "PDF",
     "pdf",
     nullptr,
     "PDF, a page per image, sized by its resolution",
     {{".pdf", kAnyDepth}},
     nullptr,
     true,
     nullptr,
     OpenPdfWriter,
     true,
     PdfCompressionProblem,
     PdfPageDepthProblem,
     PdfWriteBytes},
};

// The dot is kept, to match the rows' names: "a/B.TIF" gives ".tif". A dot before the last slash
// belongs to a folder, so "scans.d/page" gives an empty string, which matches no row.
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return LowerAscii(path.substr(dot));
}

/* The bit of kDepth1 ... kDepth48 for bitsPerPixel (8 for the depths there are not). */
uint8_t DepthBit(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return kDepth1;
    case 16: return kDepth16;
    case 24: return kDepth24;
    case 48: return kDepth48;
    default: return kDepth8;
    }
}

/* words joined for a message: "a, b and c" (or "a, b or c"). */
std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last separator replaces the comma instead of following it, so two words are joined
        // by it alone and a single word gets none.
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

} // namespace

// The count is taken from the array, so a new row reaches the loops over Formats() without another
// change.
FormatTable Formats() { return FormatTable{kRows, sizeof(kRows) / sizeof(kRows[0])}; }

const FormatRow& FormatRowOf(ImageFormat format) {
    for (const FormatRow& row : Formats()) {
        if (row.format == format) return row;
    }
    // A format without a row gets PNM's, so that callers can use the reference unchecked.
    return kRows[0];
}

// The match is exact, case included. The pointer is into the static table: it stays valid and is
// not the caller's to free.
const FormatRow* FormatNamed(const std::string& word) {
    for (const FormatRow& row : Formats()) {
        if (word == row.word || (row.alias != nullptr && word == row.alias)) return &row;
    }
    return nullptr;
}

// quote is added to a std::string on both sides, so it must not be null; an empty one gives bare
// words.
std::string FormatWords(const char* quote) {
    std::vector<std::string> words;
    for (const FormatRow& row : Formats()) words.push_back(quote + std::string(row.word) + quote);
    return Listed(words, " or ");
}

bool HoldsPages(ImageFormat format) { return FormatRowOf(format).holdsPages; }

std::string PageFormatNames() {
    std::vector<std::string> names;
    for (const FormatRow& row : Formats()) {
        if (row.holdsPages) names.push_back(row.name);
    }
    return Listed(names, " or ");
}

// The extension is judged before the file system is asked, so a named pipe called "out.tif" is
// written as TIFF. A path that does not exist, or a regular file with an unknown extension, gives
// no format.
std::optional<ImageFormat> FormatOfName(const std::string& path) {
    if (path == "-") return ImageFormat::kPnm;
    const std::string extension = LowerExtension(path);
    for (const FormatRow& row : Formats()) {
        for (const FormatExtension* named = row.extensions; named->name != nullptr; ++named) {
            if (extension == named->name) return row.format;
        }
    }
    // A pipe or a device is written as it is, as standard output is; a folder is
    // refused when it is opened.
    struct stat status;
    // stat follows symbolic links, so a link to a device counts as the device.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return ImageFormat::kPnm;
    return std::nullopt;
}

std::string FormatName(ImageFormat format) { return FormatRowOf(format).name; }

std::string ExtensionsOf(const FormatRow& row) {
    std::string text;
    for (const FormatExtension* named = row.extensions; named->name != nullptr; ++named) {
        // The parentheses are needed: without them the + would bind to the " " branch alone, and
        // the first name would be lost.
        text += (text.empty() ? "" : " ") + std::string(named->name);
    }
    return text;
}

std::string WrittenExtensions() {
    std::vector<std::string> parts;
    for (const FormatRow& row : Formats()) parts.push_back(ExtensionsOf(row) + " (" + row.name + ")");
    // The separator is a comma at the end too, because the parts are a plain list with no "and" or
    // "or".
    return Listed(parts, ", ");
}

std::string ExtensionList() {
    std::vector<std::string> parts;
    for (const FormatRow& row : Formats()) parts.push_back(ExtensionsOf(row));
    return Listed(parts, ", ");
}

std::string ReadFormatNames() {
    std::vector<std::string> names;
    for (const FormatRow& row : Formats()) {
        // PDF has no reader, so it is left out here although it is listed among the formats
        // written.
        if (row.read != nullptr) names.push_back(row.name);
    }
    return Listed(names, " and ");
}

std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel) {
    const FormatRow& row = FormatRowOf(format);
    for (const FormatExtension* named = row.extensions; named->name != nullptr; ++named) {
        // The first extension whose set has the depth's bit wins: PNM at 8 bits gives .pgm, at 48
        // bits .ppm.
        if ((named->depths & DepthBit(bitsPerPixel)) != 0) return named->name;
    }
    // Reached when no extension of the row covers the depth, which the present rows rule out: each
    // has one with kAnyDepth.
    return row.extensions[0].name;
}

bool HasExtensionOf(const std::string& path, ImageFormat format, uint32_t bitsPerPixel) {
    const std::string extension = LowerExtension(path);
    for (const FormatExtension* named = FormatRowOf(format).extensions; named->name != nullptr; ++named) {
        // Both must hold: for a 24-bit PNM, "a.ppm" and "a.pnm" pass and "a.pgm" does not.
        if (extension == named->name && (named->depths & DepthBit(bitsPerPixel)) != 0) return true;
    }
    return false;
}

void CheckCompression(ImageFormat format, Compression compression) {
    const FormatRow& row = FormatRowOf(format);
    // A null function means that every compression is taken, as for TIFF; whether it suits the
    // depth is a separate question, for DepthProblem.
    const std::vector<FieldPiece> problem =
        row.compressionProblem != nullptr ? row.compressionProblem(compression) : std::vector<FieldPiece>();
    if (!problem.empty()) throw FieldError(problem);
}

std::string CompressionProblem(ImageFormat format, Compression compression) {
    try {
        // The check is made by CheckCompression and its exception turned into text, so both ways
        // of asking share one set of rules. Other exceptions pass through.
        CheckCompression(format, compression);
    } catch (const FieldError& error) {
        // Found as a file is written, which only the command line leaves to then (its
        // batches' formats follow their inputs).
        return error.Text([](const FieldPiece& piece) {
            return piece.kind == FieldPiece::Kind::kField ? std::string("--compress") : std::string();
        });
    }
    return std::string();
}

std::string DepthProblem(ImageFormat format, Compression compression, uint32_t bitsPerPixel) {
    const FormatRow& row = FormatRowOf(format);
    // PNM and PNG have no function here and take every depth. The compression is not checked by
    // itself, so CompressionProblem is to be asked first.
    return row.depthProblem != nullptr ? row.depthProblem(compression, bitsPerPixel) : std::string();
}

uint64_t WriteMemoryBytes(ImageFormat format, const ImageShape& shape, OutputKind output) {
    const FormatRow& row = FormatRowOf(format);
    // writeBytes is called without a null check, unlike the two problem functions, so every row
    // must have one.
    uint64_t bytes = row.writeBytes(shape, output);
    // The writer of a format without a maxval stretches such samples into a second image, so that
    // image's full size is added. An image at its depth's default maxval needs no stretching, and
    // PNM, which keeps the maxval, adds nothing.
    if (row.fullRange && shape.maxval != DefaultMaxval(shape.bitsPerPixel)) {
        bytes += ImageBytes(shape.width, shape.height, shape.bitsPerPixel);
    }
    return bytes;
}

// The vector is a copy, but its words and help texts still point at the static strings.
std::vector<CompressionRow> Compressions() { return {std::begin(kCompressionRows), std::end(kCompressionRows)}; }

std::optional<Compression> CompressionOfWord(const std::string& word) {
    for (const CompressionRow& row : kCompressionRows) {
        if (word == row.word) return row.compression;
    }
    // An unknown word gives no value rather than kDefault, so a caller can tell a misspelt setting
    // from one left out.
    return std::nullopt;
}

// As for FormatWords, quote must not be null.
std::string CompressionWords(const char* quote) {
    std::vector<std::string> words;
    for (const CompressionRow& row : kCompressionRows) words.push_back(quote + std::string(row.word) + quote);
    return Listed(words, " or ");
}
