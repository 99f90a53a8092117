// SPDX-License-Identifier: MIT
/* The image formats, one row each: the one place that says what a format is called,
   the names its files are written under, how its files are told by their first bytes,
   the compressions and depths it takes, whether it holds pages, its reader and writer,
   and what a write of it takes in memory. Every list, choice and message about formats
   (the tool's --format, its extension messages, Python's format list) is made from
   these rows.

   Adding a format is one row in formats.cpp, pointing at the openers of its reader
   and writer (a FormatReader and a PageWriter, image_file.h) in its own file
   (xyz_io.h/.cpp), and its name in ImageFormat. A format of one page has them made
   from its read, describe and write functions (OpenOnePageReader,
   OpenOnePageWriter). */
#ifndef SCANFX_HOST_FORMATS_FORMATS_H
#define SCANFX_HOST_FORMATS_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/formats/output_file.h"

class InputFile;
class FormatReader;
class PageWriter;
struct LoadedImage;
struct ReadOptions;
struct WriteOptions;

enum class ImageFormat { kPnm, kTiff, kPng, kJpeg, kPdf };

/* The depths an extension is written for, as a set of bits (kAnyDepth: all). */
enum : uint8_t {
    kDepth1 = 1,
    kDepth8 = 2,
    kDepth16 = 4,
    kDepth24 = 8,
    kDepth48 = 16,
    kAnyDepth = 31,
};

/* A name files of a format are written under, and the depths it is for. */
struct FormatExtension {
    const char* name; /* ".tif" */
    uint8_t depths;
};

struct FormatRow {
    ImageFormat format;
    const char* name;       /* for messages: "TIFF" */
    const char* word;       /* as --format and Python name it: "tiff" */
    const char* alias;      /* another spelling taken, or null: "tif" */
    const char* choiceHelp; /* the line --format's choice has in the manual */
    /* The extensions, in the order the tool lists them, the usual one for a depth
       first; a null name ends them. */
    FormatExtension extensions[5];
    /* True when a file's first bytes are of this format; null for PNM, which is what a
       file of no other format is taken for, and for the formats not read. */
    bool (*sniff)(const uint8_t* bytes, size_t size);
    /* True for a format that holds several pages in one file. */
    bool holdsPages;
    /* The reader of the file in `in`, which must outlive it; null for the formats only
       written. */
    std::unique_ptr<FormatReader> (*read)(InputFile& in);
    /* The writer of out, whose encoded pages of a document built in memory are held
       from budget when not null (see OpenPageWriter). */
    std::unique_ptr<PageWriter> (*write)(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);
    /* True when the format has no maxval: samples are stretched to the full range. */
    bool fullRange;
    /* Empty when the format takes compression, else the problem, naming the
       compression setting by its field; null: it takes all. */
    std::vector<FieldPiece> (*compressionProblem)(Compression compression);
    /* Empty when a page of bitsPerPixel can be written with compression, else the
       problem; null: every depth. */
    std::string (*depthProblem)(Compression compression, uint32_t bitsPerPixel);
    /* The bytes a write of an image of shape into an output of that kind takes beside
       the image and a stretched copy of it (see WriteMemoryBytes). */
    uint64_t (*writeBytes)(const ImageShape& shape, OutputKind output);
};

/* The rows, in the order the tool lists formats. */
struct FormatTable {
    const FormatRow* first;
    size_t count;
    const FormatRow* begin() const { return first; }
    const FormatRow* end() const { return first + count; }
};
FormatTable Formats();

/* The row of format. */
const FormatRow& FormatRowOf(ImageFormat format);

/* The row of the format word or alias names ("tiff", "tif"), or null. */
const FormatRow* FormatNamed(const std::string& word);

/* The words the formats are named by, for messages: "pnm, tiff, png, jpeg or pdf",
   each between quote when given ("'pnm', 'tiff', ..."). */
std::string FormatWords(const char* quote = "");

/* True for the formats that hold several pages in one file: TIFF and PDF. */
bool HoldsPages(ImageFormat format);

/* The names of the formats that hold several pages, for messages: "TIFF or PDF". */
std::string PageFormatNames();

/* The format a file of that name is written in, from its extension whatever its case
   (the rows' extensions), and "-" (standard output) and an existing pipe, device or
   folder PNM; unset for any other name. */
std::optional<ImageFormat> FormatOfName(const std::string& path);

/* The format's name for messages: "PNM", "TIFF", "PNG", "JPEG" or "PDF". */
std::string FormatName(ImageFormat format);

/* The extensions of a format, for messages: ".tif .tiff". */
std::string ExtensionsOf(const FormatRow& row);

/* The extensions FormatOfName knows, for messages: ".pbm .pgm ... (PNM), ...". */
std::string WrittenExtensions();

/* The same without the formats' names, for the manual: ".pbm .pgm .ppm .pnm, .tif
   .tiff, ...". */
std::string ExtensionList();

/* The names of the formats read, for messages: "PNM, TIFF, PNG and JPEG". */
std::string ReadFormatNames();

/* The usual extension of a format for an image of bitsPerPixel: ".tif", ".png",
   ".pbm", ".pgm" or ".ppm". */
std::string ExtensionFor(ImageFormat format, uint32_t bitsPerPixel);

/* True when path's extension is one that a file of format at bitsPerPixel is written
   under: for PNM, .pnm or the one of its depth (.pbm, .pgm or .ppm). */
bool HasExtensionOf(const std::string& path, ImageFormat format, uint32_t bitsPerPixel);

/* A compression as the compression setting names it (--compress, Python's write),
   with what it is for, for the manual. */
struct CompressionRow {
    Compression compression;
    const char* word; /* "lzw" */
    const char* help;
};

/* The compressions a write may ask for, in the order their lists show them. */
std::vector<CompressionRow> Compressions();

/* The compression that word names, or none. */
std::optional<Compression> CompressionOfWord(const std::string& word);

/* The words of the compressions, for messages: "none, lzw, ... or jpeg", each between
   quote when given ("'none', 'lzw', ..."). */
std::string CompressionWords(const char* quote = "");

/* Throws FieldError, naming the compression setting by its field, unless format takes
   compression: LZW for a PNG, or any compression asked of PNM, which has none. */
void CheckCompression(ImageFormat format, Compression compression);

/* Empty when format takes compression; otherwise CheckCompression's problem, for a
   message as a file is written, the setting named as the option --compress. */
std::string CompressionProblem(ImageFormat format, Compression compression);

/* Empty when the writer of format takes a page of bitsPerPixel with compression (one
   that CompressionProblem takes); otherwise its refusal, for a message about the
   output: 1-, 16- and 48-bit pages into JPEG, a TIFF or PDF compression that the
   depth has not. A page's size and maxval are judged as it is written. */
std::string DepthProblem(ImageFormat format, Compression compression, uint32_t bitsPerPixel);

/* An upper bound of the bytes that writing an image of shape in format into an output
   of that kind takes beside the image itself: the encoder's rows, the encoded file
   where the format is built in memory (a TIFF into a stream; a PDF, which qpdf writes
   at the end, into either), and a full-range copy where the format has no maxval.
   Like every figure held from a budget, it leaves out the fixed buffers of a few MiB
   that reading and writing any image takes. */
uint64_t WriteMemoryBytes(ImageFormat format, const ImageShape& shape, OutputKind output);

#endif
