// SPDX-License-Identifier: MIT
/* Image files by name: the one place that picks a file format for reading or writing.
   Reading looks at the file's first bytes, writing follows the output's extension
   unless a format is given, each as the format rows (formats.h) say. */
#ifndef SCANFX_HOST_FORMATS_IMAGE_FILE_H
#define SCANFX_HOST_FORMATS_IMAGE_FILE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/core/memory_budget.h"
#include "host/formats/formats.h"

class InputFile;
class OutputFile;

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
    uint32_t page = 1;       /* its number in the file, from 1 */
    bool skipped = false;    /* left out of the output by the job (a blank page) */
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
    MemoryBudget* budget = nullptr; /* null: no limit */
    JobMemory job;                  /* null: only reading */
    /* How messages count pages and ask for another: from 1 with "--page N" for the
       tool, from 0 with "page=N" for Python. */
    uint32_t firstPageNumber = 1;
    const char* pageRequest = "--page N";
};

/* Page number page (1 the first) as options count them, for messages. */
std::string PageNumberText(const ReadOptions& options, uint32_t page);

/* The refusal of page (1 the first) in a file of pages pages, for a message: "has no
   page 5 (it has 3 pages)", counted as options count. */
std::string MissingPageProblem(const ReadOptions& options, uint32_t page, uint32_t pages);

/* For the readers: holds from options.budget, in loaded.reservation, the most that
   an image of shape needs at any time of the job: readerBytes while it is read (the
   decoded image and the reader's own buffers), or what options.job says for the
   rest. Throws ToolError naming name when that exceeds the limit, before anything
   is allocated for the pixels. */
void ReserveImageMemory(const ReadOptions& options, const std::string& name, const ImageShape& shape, ImageFormat kind,
                        uint64_t readerBytes, LoadedImage& loaded);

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

/* A file's pages being read, a page at a time: what every format's reader is, as its
   row of the format table opens it (formats.h). */
class FormatReader {
  public:
    virtual ~FormatReader() = default;
    /* Reads the page options.page into loaded (0 is the first, with a note when there
       are more). Throws ToolError naming the file for a layout scanfx does not take, a
       damaged file, a page that is not there or more memory than the budget allows. */
    virtual void Read(const ReadOptions& options, LoadedImage& loaded) = 0;
    /* After a Read, the shape of page (from 1) as its header states it, its pixels
       left unread. Throws ToolError for a page that is not there or that scanfx does
       not take, as Read would. */
    virtual ImageShape Shape(uint32_t page) = 0;
    /* Describes the page options.page, or every page when it is 0, from the headers
       alone, as DescribeImageFile does. */
    virtual void Describe(const ReadOptions& options, std::vector<LoadedImage>& pages) = 0;
};

/* What a format of one page has its file read, described (from its headers alone)
   and written by. */
using ReadOnePage = void (*)(InputFile& in, const ReadOptions& options, LoadedImage& loaded);
using WriteOnePage = void (*)(const Image& image, const ImageDetails& details, const WriteOptions& options,
                              OutputFile& out, std::vector<std::string>* notes);

/* The reader of a file of one page, through read and describe: a page past the first,
   and a second read, are refused. in must outlive it. */
std::unique_ptr<FormatReader> OpenOnePageReader(InputFile& in, ReadOnePage read, ReadOnePage describe);

/* The writer of a file of one page, through write: a second page is refused. */
std::unique_ptr<PageWriter> OpenOnePageWriter(OutputFile& out, const WriteOptions& options, WriteOnePage write);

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

/* An image file read a page at a time, as ReadImageFile reads one: the file stays
   open between pages, and a TIFF's reader with it, so that the pages of a document
   are read in one pass, each found from the one before. */
class ImageReader {
  public:
    /* Opens path ("-" for standard input). Throws ToolError as InputFile does. */
    explicit ImageReader(const std::string& path);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    /* Reads the page options.page, as ReadImageFile does; pages are best read in
       increasing order. A file of one page gives one: a second read of it is
       refused, as is a second page of a pipe. */
    LoadedImage Read(const ReadOptions& options);

    /* The shape of page (from 1) as its header states it, its pixels left unread,
       after a page was read: for a TIFF, its size, depth, maxval, resolution and
       profile's size. Throws ToolError for a page that is not there or that scanfx
       does not take, as Read would. */
    ImageShape Shape(uint32_t page);

  private:
    std::unique_ptr<InputFile> in_;
    std::unique_ptr<FormatReader> reader_; /* its format's, from the first read */
};

/* Describes the image in path ("-" for standard input) from its headers and metadata
   alone, never reading or decoding its pixels: one LoadedImage per page, each with
   an image of the page's sizes, depth and maxval without pixels, its details, format,
   compression and the file's page count; every page of a TIFF, or only options.page
   when it is set. Throws ToolError as ReadImageFile does for a file or a page scanfx
   does not take; damage to the pixels' data is not looked for. */
std::vector<LoadedImage> DescribeImageFile(const std::string& path, const ReadOptions& options = ReadOptions());

/* format when given, else the format of path's name. Throws ToolError naming path
   when its name says no format. */
ImageFormat OutputFormatFor(const std::string& path, const std::optional<ImageFormat>& format);

/* Why a page of shape cannot be written as format with options, as its writer would
   refuse it (a compression the format or the page's depth has not, a depth the
   format has not); empty when it can. The samples count as the writing has them:
   stretched to their full range for the formats without a maxval. */
std::string PageWriteProblem(ImageFormat format, const WriteOptions& options, const ImageShape& shape);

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
