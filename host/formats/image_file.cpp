// SPDX-License-Identifier: MIT
/* Reading and writing image files by name and by content. */
#include "host/formats/image_file.h"

#include <string.h>
#include <sys/stat.h>

#include <new>
#include <utility>

#include "host/errors.h"
#include "host/formats/input_file.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/output_file.h"
#include "host/formats/pdf_writer.h"
#include "host/formats/png_io.h"
#include "host/formats/pnm_io.h"
#include "host/formats/tiff_io.h"

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

/* The extensions that name each format written, in the order the tool lists them. */
struct NamedExtension {
    const char* extension;
    ImageFormat format;
};
const NamedExtension kExtensions[] = {
    {".pbm", ImageFormat::kPnm}, {".pgm", ImageFormat::kPnm},  {".ppm", ImageFormat::kPnm},
    {".pnm", ImageFormat::kPnm}, {".tif", ImageFormat::kTiff}, {".tiff", ImageFormat::kTiff},
    {".png", ImageFormat::kPng}, {".jpg", ImageFormat::kJpeg}, {".jpeg", ImageFormat::kJpeg},
    {".pdf", ImageFormat::kPdf},
};

/* What a file that scanfx does not read is, from its first bytes, or null. */
const char* ForeignFormat(const uint8_t* bytes, size_t size) {
    auto startsWith = [&](size_t at, const char* text) {
        const size_t length = strlen(text);
        return size >= at + length && memcmp(bytes + at, text, length) == 0;
    };
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a")) return "a GIF image";
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) return "a WebP image";
    if (startsWith(0, "BM") && size >= 14) return "a BMP image";
    if (startsWith(0, "%PDF-")) return "a PDF document (scanfx writes PDF but does not read it)";
    if (startsWith(4, "jP  ") || startsWith(0, "\xff\x4f\xff\x51")) return "a JPEG 2000 image";
    if (startsWith(4, "JXL ") || startsWith(0, "\xff\x0a")) return "a JPEG XL image";
    if (startsWith(4, "ftypavif") || startsWith(4, "ftypavis")) return "an AVIF image";
    if (startsWith(4, "ftyphei") || startsWith(4, "ftypmif1") || startsWith(4, "ftypheic")) return "a HEIF image";
    if (startsWith(0, "8BPS")) return "a Photoshop image";
    if (startsWith(0, "PK\x03\x04")) return "a ZIP archive";
    return nullptr;
}

/* details with the tool named as the Software that made the file, unless they name
   one already: kept where the format has a place for it. */
ImageDetails Signed(const ImageDetails& details) {
    ImageDetails named = details;
    if (named.metadata.Find("Software") == nullptr) named.metadata.Set("Software", "scanfx " SCANFX_VERSION);
    return named;
}

/* The formats read, for the message on a file of another. */
const char kReadFormats[] = "PNM, TIFF, PNG and JPEG";

} // namespace

void ReserveImageMemory(const ReadOptions& options, const std::string& name, const ImageShape& shape, ImageFormat kind,
                        uint64_t readerBytes, LoadedImage& loaded) {
    JobNeed need{readerBytes, "the image"};
    if (options.job) {
        JobNeed job = options.job(shape, kind, name);
        if (job.bytes > need.bytes) need = std::move(job);
    }
    if (options.budget != nullptr) loaded.reservation = options.budget->Reserve(need.bytes, name, need.what);
}

uint64_t WriteMemoryBytes(ImageFormat format, const ImageShape& shape) {
    const uint64_t imageBytes = ImageBytes(shape.width, shape.height, shape.bitsPerPixel);
    const uint64_t rowBytes = (uint64_t{shape.width} * shape.bitsPerPixel + 7) / 8;
    uint64_t bytes = 0;
    if (format != ImageFormat::kPnm && shape.maxval != DefaultMaxval(shape.bitsPerPixel)) bytes += imageBytes;
    switch (format) {
    case ImageFormat::kTiff:
        // The file as built in memory for a direct output, with the compression that
        // may take the most: the job holds it before knowing where the page goes.
        bytes += TiffWriteBytes(shape);
        break;
    case ImageFormat::kPdf: {
        // The page's encoded image: at most a byte per pixel when bilevel (CCITT G4 at
        // its worst), twice the samples for grey and RGB (JPEG at its worst), the
        // samples and deflate's overhead for 16-bit ones; that twice more, copied by
        // qpdf as the document is written; the encoder's rows and the profile.
        const uint64_t rawBytes = rowBytes * shape.height;
        uint64_t encoded = rawBytes + rawBytes / 256;
        if (shape.bitsPerPixel == 1) encoded = uint64_t{shape.width} * shape.height;
        if (shape.bitsPerPixel == 8 || shape.bitsPerPixel == 24) encoded = 2 * rawBytes;
        bytes += 3 * (encoded + 65536) + 2 * rowBytes + 3 * shape.profileBytes;
        break;
    }
    case ImageFormat::kPng:
        // libpng's rows (the row, the previous one and one per filter tried) and the
        // profile it compresses.
        bytes += 8 * (rowBytes + 1) + 2 * shape.profileBytes;
        break;
    case ImageFormat::kJpeg: {
        // Optimised Huffman tables take a first pass over the whole image's
        // coefficients, two bytes a sample of each component (blocks rounded to 16
        // pixels for subsampling), beside libjpeg's rows; the file is written as it is
        // encoded.
        const uint64_t components = shape.bitsPerPixel == 24 ? 3 : 1;
        const uint64_t across = (uint64_t{shape.width} + 15) / 16 * 16;
        const uint64_t down = (uint64_t{shape.height} + 15) / 16 * 16;
        bytes += components * (2 * across * down + 48 * across);
        break;
    }
    default: bytes += rowBytes; break;
    }
    return bytes;
}

namespace {

/* The format of the file in `in` from its first bytes; throws ToolError for one that
   scanfx does not read. PNM is what is left, which its reader judges. */
ImageFormat FormatOfContent(InputFile& in) {
    uint8_t start[16];
    const size_t got = in.PeekBytes(start, sizeof(start));
    if (LooksLikeTiff(start, got)) return ImageFormat::kTiff;
    if (LooksLikePng(start, got)) return ImageFormat::kPng;
    if (LooksLikeJpeg(start, got)) return ImageFormat::kJpeg;
    if (const char* foreign = ForeignFormat(start, got)) {
        throw ToolError(in.Name(), std::string(foreign) + "; scanfx reads " + kReadFormats);
    }
    return ImageFormat::kPnm;
}

/* Refuses a page past the first of a format of one page. */
void CheckOnePage(const InputFile& in, const ReadOptions& options) {
    if (options.page > 1) throw ToolError(in.Name(), MissingPageProblem(options, options.page, 1));
}

} // namespace

ImageReader::ImageReader(const std::string& path) : in_(std::make_unique<InputFile>(path)) {}

ImageReader::~ImageReader() = default;

LoadedImage ImageReader::Read(const ReadOptions& options) {
    InputFile& in = *in_;
    LoadedImage loaded;
    try {
        if (tiff_) {
            tiff_->Read(options, loaded);
            return loaded;
        }
        if (read_) throw ToolError(in.Name(), "holds one page, which was read already");
        read_ = true;
        switch (FormatOfContent(in)) {
        case ImageFormat::kTiff:
            tiff_ = std::make_unique<TiffPages>(in);
            tiff_->Read(options, loaded);
            break;
        case ImageFormat::kPng: ReadPng(in, options, loaded); break;
        case ImageFormat::kJpeg: ReadJpeg(in, options, loaded); break;
        default:
            loaded.image = ReadPnm(in, &loaded.format, [&](const ImageShape& shape) {
                ReserveImageMemory(options, in.Name(), shape, ImageFormat::kPnm,
                                   ImageBytes(shape.width, shape.height, shape.bitsPerPixel), loaded);
            });
            loaded.kind = ImageFormat::kPnm;
            loaded.compression = "none";
            break;
        }
        if (loaded.kind != ImageFormat::kTiff) CheckOnePage(in, options);
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to hold the image");
    }
    return loaded;
}

ImageShape ImageReader::Shape(uint32_t page) {
    if (!tiff_) throw ToolError(in_->Name(), "has no page " + std::to_string(page) + " (it has one)");
    return tiff_->Shape(page);
}

LoadedImage ReadImageFile(const std::string& path, const ReadOptions& options) {
    return ImageReader(path).Read(options);
}

std::vector<LoadedImage> DescribeImageFile(const std::string& path, const ReadOptions& options) {
    InputFile in(path);
    std::vector<LoadedImage> pages;
    try {
        const ImageFormat format = FormatOfContent(in);
        if (format == ImageFormat::kTiff) {
            DescribeTiff(in, options, pages);
            return pages;
        }
        LoadedImage loaded;
        switch (format) {
        case ImageFormat::kPng: DescribePng(in, options, loaded); break;
        case ImageFormat::kJpeg: DescribeJpeg(in, options, loaded); break;
        default:
            loaded.image = DescribePnm(in, &loaded.format);
            loaded.kind = ImageFormat::kPnm;
            loaded.compression = "none";
            break;
        }
        CheckOnePage(in, options);
        pages.push_back(std::move(loaded));
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to describe the file");
    }
    return pages;
}

std::optional<ImageFormat> FormatOfName(const std::string& path) {
    if (path == "-") return ImageFormat::kPnm;
    const std::string extension = LowerExtension(path);
    for (const NamedExtension& named : kExtensions) {
        if (extension == named.extension) return named.format;
    }
    // A pipe or a device is written as it is, as standard output is; a folder is
    // refused when it is opened.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return ImageFormat::kPnm;
    return std::nullopt;
}

std::string FormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::kTiff: return "TIFF";
    case ImageFormat::kPng: return "PNG";
    case ImageFormat::kJpeg: return "JPEG";
    case ImageFormat::kPdf: return "PDF";
    default: return "PNM";
    }
}

std::string WrittenExtensions() {
    return ".pbm .pgm .ppm .pnm (PNM), .tif .tiff (TIFF), .png (PNG), .jpg .jpeg (JPEG), .pdf (PDF)";
}

ImageFormat OutputFormatFor(const std::string& path, const std::optional<ImageFormat>& format) {
    if (format) return *format;
    const std::optional<ImageFormat> named = FormatOfName(path);
    if (!named) {
        throw ToolError(path, "the format is not known from the name: scanfx writes " + WrittenExtensions() +
                                  ", or the format --format gives");
    }
    return *named;
}

std::string PageNumberText(const ReadOptions& options, uint32_t page) {
    return std::to_string(uint64_t{page} - 1 + options.firstPageNumber);
}

std::string MissingPageProblem(const ReadOptions& options, uint32_t page, uint32_t pages) {
    return "has no page " + PageNumberText(options, page) + " (it has " + std::to_string(pages) +
           (pages == 1 ? " page" : " pages") + (options.firstPageNumber == 1 ? ")" : ", counted from 0)");
}

std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel) {
    switch (format) {
    case ImageFormat::kTiff: return ".tif";
    case ImageFormat::kPng: return ".png";
    case ImageFormat::kJpeg: return ".jpg";
    case ImageFormat::kPdf: return ".pdf";
    default: return bitsPerPixel == 1 ? ".pbm" : bitsPerPixel >= 24 ? ".ppm" : ".pgm";
    }
}

bool HasExtensionOf(const std::string& path, ImageFormat format, uint32_t bitsPerPixel) {
    const std::string extension = LowerExtension(path);
    switch (format) {
    case ImageFormat::kTiff: return extension == ".tif" || extension == ".tiff";
    case ImageFormat::kPng: return extension == ".png";
    case ImageFormat::kJpeg: return extension == ".jpg" || extension == ".jpeg";
    case ImageFormat::kPdf: return extension == ".pdf";
    default: return extension == ".pnm" || extension == ExtensionFor(ImageFormat::kPnm, bitsPerPixel);
    }
}

namespace {

/* The compression as --compress names it. */
std::string CompressionWord(Compression compression) {
    switch (compression) {
    case Compression::kNone: return "none";
    case Compression::kLzw: return "lzw";
    case Compression::kDeflate: return "deflate";
    case Compression::kG3: return "g3";
    case Compression::kG4: return "g4";
    case Compression::kJpeg: return "jpeg";
    default: return "the default";
    }
}

} // namespace

std::string CompressionProblem(ImageFormat format, Compression compression) {
    if (format == ImageFormat::kPng && compression != Compression::kDefault && compression != Compression::kNone &&
        compression != Compression::kDeflate) {
        return "PNG is always deflated: --compress none or deflate, not " + CompressionWord(compression);
    }
    if (format == ImageFormat::kJpeg && compression != Compression::kDefault) {
        return "JPEG files are always JPEG-compressed; --compress is for TIFF, PNG and PDF";
    }
    if (format == ImageFormat::kPdf && (compression == Compression::kLzw || compression == Compression::kG3)) {
        return "PDF images are Flate, G4 or JPEG compressed";
    }
    if (format == ImageFormat::kPnm && compression != Compression::kDefault) {
        return "--compress is for TIFF, PNG and PDF; PNM is never compressed";
    }
    return std::string();
}

std::string DepthProblem(ImageFormat format, Compression compression, uint32_t bitsPerPixel) {
    switch (format) {
    case ImageFormat::kJpeg: return JpegDepthProblem(bitsPerPixel);
    case ImageFormat::kTiff: return TiffDepthProblem(compression, bitsPerPixel);
    case ImageFormat::kPdf: {
        const std::string problem = PdfDepthProblem(compression, bitsPerPixel);
        return problem.empty() ? problem : "page 1 is " + problem;
    }
    default: return std::string();
    }
}

namespace {

/* image with its samples stretched from 0..maxval to the depth's full range, for the
   formats that have no maxval: each value v becomes v * full / maxval, rounded. */
Image FullRange(const Image& image) {
    Image stretched = image;
    const uint32_t full = DefaultMaxval(image.bitsPerPixel);
    const bool twoBytes = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
    const size_t samples = static_cast<size_t>(image.width) * (image.bitsPerPixel >= 24 ? 3 : 1);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = stretched.Row(y);
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t value = twoBytes ? row[2 * i] | (uint32_t{row[2 * i + 1]} << 8) : row[i];
            const uint32_t scaled = static_cast<uint32_t>((uint64_t{value} * full + image.maxval / 2) / image.maxval);
            if (twoBytes) {
                row[2 * i] = static_cast<uint8_t>(scaled);
                row[2 * i + 1] = static_cast<uint8_t>(scaled >> 8);
            } else {
                row[i] = static_cast<uint8_t>(scaled);
            }
        }
    }
    stretched.maxval = full;
    return stretched;
}

} // namespace

std::vector<std::string> WriteImageFile(const Image& image, const ImageDetails& details, OutputFile& out,
                                        const WriteOptions& options) {
    std::vector<std::string> notes;
    try {
        const ImageFormat format = OutputFormatFor(out.GivenPath(), options.format);
        // A PDF of one page.
        if (format == ImageFormat::kPdf) {
            std::unique_ptr<PageWriter> writer = OpenPdfWriter(out, options, nullptr);
            writer->AddPage(image, Signed(details), notes);
            writer->Finish();
            return notes;
        }
        if (details.metadata.Find("Software") == nullptr) return WriteImageFile(image, Signed(details), out, options);
        // TIFF and PNG samples span the whole range of their bits.
        if (format != ImageFormat::kPnm && image.maxval != DefaultMaxval(image.bitsPerPixel)) {
            const Image stretched = FullRange(image);
            return WriteImageFile(stretched, details, out, options);
        }
        const std::string problem = CompressionProblem(format, options.compression);
        if (!problem.empty()) throw ToolError(out.Name(), problem);
        switch (format) {
        case ImageFormat::kTiff: WriteTiff(image, details, options, out, &notes); break;
        case ImageFormat::kPng: WritePng(image, details, options.compression, out, &notes); break;
        case ImageFormat::kJpeg: WriteJpeg(image, details, options.jpeg, out, &notes); break;
        default: WritePnm(image, out); break;
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(out.Name(), "not enough memory to write the image");
    }
    return notes;
}

std::string PageWriteProblem(ImageFormat format, const WriteOptions& options, const ImageShape& shape) {
    std::string problem = CompressionProblem(format, options.compression);
    if (problem.empty()) problem = DepthProblem(format, options.compression, shape.bitsPerPixel);
    if (!problem.empty() || format != ImageFormat::kJpeg) return problem;
    // JPEG's size limit, which the depth does not settle; its samples are written to
    // their full range.
    ImageShape written = shape;
    written.maxval = DefaultMaxval(shape.bitsPerPixel);
    return JpegWriteProblem(written);
}

void WriteImageFile(const Image& image, OutputFile& out) { WriteImageFile(image, ImageDetails(), out); }

void SaveImageFile(const Image& image, const std::string& path) {
    OutputFile out(path);
    WriteImageFile(image, out);
    out.Commit();
}

namespace {

/* Pages handed on to a writer of a format that has no maxval, their samples stretched
   to the full range when they have another maxval. */
class FullRangePages : public PageWriter {
  public:
    explicit FullRangePages(std::unique_ptr<PageWriter> writer) : writer_(std::move(writer)) {}
    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        const ImageDetails named = Signed(details);
        if (image.maxval == DefaultMaxval(image.bitsPerPixel)) {
            writer_->AddPage(image, named, notes);
        } else {
            writer_->AddPage(FullRange(image), named, notes);
        }
    }
    void Finish() override { writer_->Finish(); }

  private:
    std::unique_ptr<PageWriter> writer_;
};

/* The formats of one page: the page is written as it comes. */
class SinglePageWriter : public PageWriter {
  public:
    SinglePageWriter(OutputFile& out, const WriteOptions& options) : out_(out), options_(options) {}
    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        if (written_) throw ToolError(out_.Name(), "holds one page; write several pages to TIFF or PDF");
        const std::vector<std::string> more = WriteImageFile(image, details, out_, options_);
        notes.insert(notes.end(), more.begin(), more.end());
        written_ = true;
    }
    void Finish() override {}

  private:
    OutputFile& out_;
    const WriteOptions options_;
    bool written_ = false;
};

} // namespace

std::unique_ptr<PageWriter> OpenPageWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget) {
    const ImageFormat format = OutputFormatFor(out.GivenPath(), options.format);
    const std::string problem = CompressionProblem(format, options.compression);
    if (!problem.empty()) throw ToolError(out.Name(), problem);
    if (format == ImageFormat::kTiff) return std::make_unique<FullRangePages>(OpenTiffWriter(out, options, budget));
    if (format == ImageFormat::kPdf) return std::make_unique<FullRangePages>(OpenPdfWriter(out, options, budget));
    return std::make_unique<SinglePageWriter>(out, options);
}
