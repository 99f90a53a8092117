// SPDX-License-Identifier: MIT
/* Reading and writing image files by name and by content. */
#include "host/formats/image_file.h"

#include <string.h>

#include <new>
#include <utility>

#include "host/core/problem.h"
#include "host/formats/input_file.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/output_file.h"

namespace {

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

namespace {

/* The format of the file in `in` from its first bytes; throws ToolError for one that
   scanfx does not read. PNM is what is left, which its reader judges. */
ImageFormat FormatOfContent(InputFile& in) {
    uint8_t start[16];
    const size_t got = in.PeekBytes(start, sizeof(start));
    for (const FormatRow& row : Formats()) {
        if (row.sniff != nullptr && row.sniff(start, got)) return row.format;
    }
    if (const char* foreign = ForeignFormat(start, got)) {
        throw ToolError(in.Name(), std::string(foreign) + "; scanfx reads " + ReadFormatNames());
    }
    return ImageFormat::kPnm;
}

/* The refusal of page (from 1) of a file that holds one. */
ToolError NoSuchPage(const InputFile& in, uint32_t page) {
    return ToolError(in.Name(), "has no page " + std::to_string(page) + " (it has one)");
}

/* Refuses a page past the first of a format of one page. */
void CheckOnePage(const InputFile& in, const ReadOptions& options) {
    if (options.page > 1) throw ToolError(in.Name(), MissingPageProblem(options, options.page, 1));
}

/* A file of one page, read and described through its format's functions. */
class OnePageReader : public FormatReader {
  public:
    OnePageReader(InputFile& in, ReadOnePage read, ReadOnePage describe) : in_(in), read_(read), describe_(describe) {}
    void Read(const ReadOptions& options, LoadedImage& loaded) override {
        if (done_) throw ToolError(in_.Name(), "holds one page, which was read already");
        done_ = true;
        read_(in_, options, loaded);
        CheckOnePage(in_, options);
    }
    ImageShape Shape(uint32_t page) override { throw NoSuchPage(in_, page); }
    void Describe(const ReadOptions& options, std::vector<LoadedImage>& pages) override {
        LoadedImage loaded;
        describe_(in_, options, loaded);
        pages.push_back(std::move(loaded));
        CheckOnePage(in_, options);
    }

  private:
    InputFile& in_;
    const ReadOnePage read_;
    const ReadOnePage describe_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<FormatReader> OpenOnePageReader(InputFile& in, ReadOnePage read, ReadOnePage describe) {
    return std::make_unique<OnePageReader>(in, read, describe);
}

ImageReader::ImageReader(const std::string& path) : in_(std::make_unique<InputFile>(path)) {}

ImageReader::~ImageReader() = default;

LoadedImage ImageReader::Read(const ReadOptions& options) {
    LoadedImage loaded;
    try {
        // The reader stays open for the pages after this one.
        if (!reader_) reader_ = FormatRowOf(FormatOfContent(*in_)).read(*in_);
        reader_->Read(options, loaded);
    } catch (const std::bad_alloc&) {
        throw ToolError(in_->Name(), "not enough memory to hold the image", ProblemKind::kMemory);
    }
    return loaded;
}

ImageShape ImageReader::Shape(uint32_t page) {
    if (!reader_) throw NoSuchPage(*in_, page);
    return reader_->Shape(page);
}

LoadedImage ReadImageFile(const std::string& path, const ReadOptions& options) {
    return ImageReader(path).Read(options);
}

std::vector<LoadedImage> DescribeImageFile(const std::string& path, const ReadOptions& options) {
    InputFile in(path);
    std::vector<LoadedImage> pages;
    try {
        FormatRowOf(FormatOfContent(in)).read(in)->Describe(options, pages);
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to describe the file", ProblemKind::kMemory);
    }
    return pages;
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
        std::unique_ptr<PageWriter> writer = OpenPageWriter(out, options, nullptr);
        writer->AddPage(image, details, notes);
        writer->Finish();
    } catch (const std::bad_alloc&) {
        throw ToolError(out.Name(), "not enough memory to write the image", ProblemKind::kMemory);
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

/* Pages handed on to a writer signed by the tool (Signed) and, for a format that has
   no maxval, their samples stretched to the full range when they have another one. */
class PreparedPages : public PageWriter {
  public:
    PreparedPages(std::unique_ptr<PageWriter> writer, bool fullRange)
        : writer_(std::move(writer)), fullRange_(fullRange) {}
    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        const ImageDetails named = Signed(details);
        if (!fullRange_ || image.maxval == DefaultMaxval(image.bitsPerPixel)) {
            writer_->AddPage(image, named, notes);
        } else {
            writer_->AddPage(FullRange(image), named, notes);
        }
    }
    void Finish() override { writer_->Finish(); }

  private:
    std::unique_ptr<PageWriter> writer_;
    const bool fullRange_;
};

/* A file of one page, written through its format's function as the page comes. */
class OnePageWriter : public PageWriter {
  public:
    OnePageWriter(OutputFile& out, const WriteOptions& options, WriteOnePage write)
        : out_(out), options_(options), write_(write) {}
    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        if (written_) throw ToolError(out_.Name(), "holds one page; write several pages to " + PageFormatNames());
        write_(image, details, options_, out_, &notes);
        written_ = true;
    }
    void Finish() override {}

  private:
    OutputFile& out_;
    const WriteOptions options_;
    const WriteOnePage write_;
    bool written_ = false;
};

} // namespace

std::unique_ptr<PageWriter> OpenOnePageWriter(OutputFile& out, const WriteOptions& options, WriteOnePage write) {
    return std::make_unique<OnePageWriter>(out, options, write);
}

std::unique_ptr<PageWriter> OpenPageWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget) {
    const ImageFormat format = OutputFormatFor(out.GivenPath(), options.format);
    const std::string problem = CompressionProblem(format, options.compression);
    if (!problem.empty()) throw ToolError(out.Name(), problem);
    const FormatRow& row = FormatRowOf(format);
    return std::make_unique<PreparedPages>(row.write(out, options, budget), row.fullRange);
}
