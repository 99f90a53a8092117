/* Image files by name: the one place that picks a file format for reading or writing.
   Reading looks at the file's first bytes (TIFF, PNG, else PNM); writing follows the
   output's extension unless a format is given. */
#ifndef SCANFX_HOST_FORMATS_IMAGE_FILE_H
#define SCANFX_HOST_FORMATS_IMAGE_FILE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/formats/image.h"
#include "host/memory_budget.h"

class OutputFile;

enum class ImageFormat { kPnm, kTiff, kPng, kJpeg, kPdf };

/* An image as read: its pixels (bilevel ones with 1 = black), what the file carries
   besides, the name of the form it was stored in ("P5", "TIFF", "PNG"), its
   compression and page count, and notes for the user (a multi-page TIFF, warnings of
   the image libraries), one line each. */
struct LoadedImage {
    MemoryReservation reservation; /* the memory the job was judged to need, given back last */
    Image image;
    ImageDetails details;
    ImageFormat kind = ImageFormat::kPnm;
    std::string format;
    std::string compression; /* how the pixels were stored: "none", "LZW", "Deflate" ... */
    uint32_t pages = 1;      /* pages in the file */
    uint64_t nextPageOffset = 0; /* for a TIFF page but the last: where the next page's directory is */
    std::vector<std::string> notes;
};

/* What the rest of a job needs for an image once it is read: the most bytes it holds
   at once (the decoded image included, while it is held) and what that is, for the
   message when it is too much ("scaling 10 x 10 to 20 x 20"). */
struct JobNeed {
    uint64_t bytes = 0;
    std::string what;
};

/* The job's need for an image of shape, read from a file of format kind named name.
   May throw ToolError to refuse the image before its pixels are read. */
using JobMemory = std::function<JobNeed(const ImageShape& shape, ImageFormat kind, const std::string& name)>;

/* How to read: the page of a multi-page TIFF (1 is the first; 0 means the first, with
   a note when there are more), the budget that the image's memory must fit and what
   the rest of the job needs, so that the image's whole need is held from the budget
   before any pixel is read. */
struct ReadOptions {
    uint32_t page = 0;
    /* The page's place in a TIFF and the pages there are, as the page before told
       (LoadedImage::nextPageOffset and pages), so that a document is read in one pass;
       0 when unknown. */
    uint64_t pageOffset = 0;
    uint32_t knownPages = 0;
    MemoryBudget* budget = nullptr; /* null: no limit */
    JobMemory job;                  /* null: only reading */
};

/* For the readers: holds from options.budget, in loaded.reservation, the most that
   an image of shape needs at any time of the job: readerBytes while it is read (the
   decoded image and the reader's own buffers), or what options.job says for the
   rest. Throws ToolError naming name when that exceeds the limit, before anything
   is allocated for the pixels. */
void ReserveImageMemory(const ReadOptions& options, const std::string& name, const ImageShape& shape,
                        ImageFormat kind, uint64_t readerBytes, LoadedImage& loaded);

/* An upper bound of the bytes that writing an image of shape in format takes beside
   the image itself: the encoder's rows, the encoded file where the format is built in
   memory, and a full-range copy where the format has no maxval. Like every figure
   held from a budget, it leaves out the fixed buffers of a few MiB that reading and
   writing any image takes. */
uint64_t WriteMemoryBytes(ImageFormat format, const ImageShape& shape);

/* How to write: the format (unset: from the output's name), the compression, the
   JPEG settings (for JPEG files, JPEG-compressed TIFF and a PDF's DCT images) and
   what only a PDF takes. */
struct WriteOptions {
    std::optional<ImageFormat> format;
    Compression compression = Compression::kDefault;
    JpegSettings jpeg;
    /* For PDF: a PDF/A-2b document, and the TrueType font a page's text is set in
       (needed when a page carries text). */
    bool pdfa = false;
    std::shared_ptr<const std::vector<uint8_t>> textFont;
};

/* A file of one or more pages being written, a page at a time: TIFF and PDF hold any
   number, the other formats one. Pages are encoded as they come; the file is complete
   only after Finish, and the OutputFile it writes to is committed by the caller. */
class PageWriter {
  public:
    virtual ~PageWriter() = default;
    /* Encodes image with its details as the next page, adding to notes what the
       format could not keep, one line each. Throws ToolError naming the file for a
       page the format cannot hold (its depth, a compression it has not), a write
       error, or more memory than the budget allows for the document being built. */
    virtual void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) = 0;
    /* Writes what the format keeps to the end. Throws ToolError on a write error. */
    virtual void Finish() = 0;
};

/* True for the formats that hold several pages in one file: TIFF and PDF. */
inline bool HoldsPages(ImageFormat format) { return format == ImageFormat::kTiff || format == ImageFormat::kPdf; }

/* A writer of the pages of out in the format options say or out's name implies: TIFF
   and PDF take any number of pages, PNM, PNG and JPEG one (a second is refused). The
   encoded pages of a document built in memory are held from budget when not null.
   Throws ToolError for a compression the format has not. */
std::unique_ptr<PageWriter> OpenPageWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);

/* Reads the image in path ("-" for standard input). Throws ToolError naming the file
   on any problem: a layout scanfx does not take, a damaged file, a page that is not
   there, more memory than the budget allows (judged before the pixels are
   allocated), running out of memory. */
LoadedImage ReadImageFile(const std::string& path, const ReadOptions& options = ReadOptions());

/* The format a file of that name is written in, from its extension whatever its case:
   .pbm .pgm .ppm .pnm PNM, .tif .tiff TIFF, .png PNG, .jpg .jpeg JPEG, .pdf PDF, and
   "-" (standard output) and an existing pipe, device or folder PNM; unset for any
   other name. */
std::optional<ImageFormat> FormatOfName(const std::string& path);

/* The format's name for messages: "PNM", "TIFF", "PNG", "JPEG" or "PDF". */
std::string FormatName(ImageFormat format);

/* The extensions FormatOfName knows, for messages: ".pbm .pgm ... (PNM), ...". */
std::string WrittenExtensions();

/* format when given, else the format of path's name. Throws ToolError naming path
   when its name says no format. */
ImageFormat OutputFormatFor(const std::string& path, const std::optional<ImageFormat>& format);

/* The usual extension of a format for an image of bitsPerPixel: ".tif", ".png",
   ".pbm", ".pgm" or ".ppm". */
std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel);

/* True when path's extension is one that a file of format at bitsPerPixel is written
   under: for PNM, .pnm or the one of its depth (.pbm, .pgm or .ppm). */
bool HasExtensionOf(const std::string& path, ImageFormat format, uint32_t bitsPerPixel);

/* Empty when format takes compression; otherwise the problem, for a message: LZW for
   a PNG, or any compression asked of PNM, which has none. */
std::string CompressionProblem(ImageFormat format, Compression compression);

/* Writes image and its details to out in the format options say or out's name
   implies. PNM keeps neither resolution nor profile; TIFF and PNG have no maxval, so
   an image of another maxval than 255 or 65535 is stretched to the full range.
   Returns notes for the user, one line each (what the format could not keep). Throws
   ToolError on a write error, or for a compression the format has not. */
std::vector<std::string> WriteImageFile(const Image& image, const ImageDetails& details, OutputFile& out,
                                        const WriteOptions& options = WriteOptions());
void WriteImageFile(const Image& image, OutputFile& out);

/* Writes image to path ("-" for standard output), replacing an existing file only
   once the new one is complete. */
void SaveImageFile(const Image& image, const std::string& path);

#endif
