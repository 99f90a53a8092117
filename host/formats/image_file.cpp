/* Reading and writing image files by name and by content. */
#include "host/formats/image_file.h"

#include <new>
#include <utility>

#include "host/errors.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"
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

} // namespace

void ReserveImageMemory(const ReadOptions& options, const std::string& name, const ImageShape& shape,
                        ImageFormat kind, uint64_t readerBytes, LoadedImage& loaded) {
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
        // The file is built in memory, with the compression that may take the most.
        bytes += TiffWriteBytes(shape);
        break;
    case ImageFormat::kPng:
        // libpng's rows (the row, the previous one and one per filter tried) and the
        // profile it compresses.
        bytes += 8 * (rowBytes + 1) + 2 * shape.profileBytes;
        break;
    default: bytes += rowBytes; break;
    }
    return bytes;
}

LoadedImage ReadImageFile(const std::string& path, const ReadOptions& options) {
    InputFile in(path);
    LoadedImage loaded;
    try {
        uint8_t start[8];
        const size_t got = in.PeekBytes(start, sizeof(start));
        if (LooksLikeTiff(start, got)) {
            ReadTiff(in, options, loaded);
        } else if (LooksLikePng(start, got)) {
            ReadPng(in, options, loaded);
        } else {
            loaded.image = ReadPnm(in, &loaded.format, [&](const ImageShape& shape) {
                ReserveImageMemory(options, in.Name(), shape, ImageFormat::kPnm,
                                   ImageBytes(shape.width, shape.height, shape.bitsPerPixel), loaded);
            });
            loaded.kind = ImageFormat::kPnm;
            loaded.compression = "none";
        }
        if (loaded.kind != ImageFormat::kTiff && options.page > 1) {
            throw ToolError(in.Name(), "has no page " + std::to_string(options.page) + " (it has one)");
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to hold the image");
    }
    return loaded;
}

ImageFormat OutputFormatFor(const std::string& path, const std::optional<ImageFormat>& format) {
    if (format) return *format;
    const std::string extension = LowerExtension(path);
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::kTiff;
    if (extension == ".png") return ImageFormat::kPng;
    return ImageFormat::kPnm;
}

std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel) {
    switch (format) {
    case ImageFormat::kTiff: return ".tif";
    case ImageFormat::kPng: return ".png";
    default: return bitsPerPixel == 1 ? ".pbm" : bitsPerPixel >= 24 ? ".ppm" : ".pgm";
    }
}

bool HasExtensionOf(const std::string& path, ImageFormat format, uint32_t bitsPerPixel) {
    const std::string extension = LowerExtension(path);
    switch (format) {
    case ImageFormat::kTiff: return extension == ".tif" || extension == ".tiff";
    case ImageFormat::kPng: return extension == ".png";
    default: return extension == ".pnm" || extension == ExtensionFor(ImageFormat::kPnm, bitsPerPixel);
    }
}

std::string CompressionProblem(ImageFormat format, Compression compression) {
    if (format == ImageFormat::kPng && compression == Compression::kLzw) {
        return "--compress lzw is for TIFF; PNG is always deflated";
    }
    if (format == ImageFormat::kPnm && compression != Compression::kDefault) {
        return "--compress is for TIFF and PNG; PNM is never compressed";
    }
    return std::string();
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
        default: WritePnm(image, out); break;
        }
    } catch (const std::bad_alloc&) {
        throw ToolError(out.Name(), "not enough memory to write the image");
    }
    return notes;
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
        if (image.maxval == DefaultMaxval(image.bitsPerPixel)) {
            writer_->AddPage(image, details, notes);
        } else {
            writer_->AddPage(FullRange(image), details, notes);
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
    return std::make_unique<SinglePageWriter>(out, options);
}
