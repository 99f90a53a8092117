// SPDX-License-Identifier: MIT
/* TIFF files through libtiff. Read: bilevel (min-is-white or min-is-black), 2-, 4-, 8-
   and 16-bit grey (2 and 4 bits stretched to 8), 8- and 16-bit RGB, contiguous or in
   separate planes, palette images of 1 to 8 bits (as 24-bit RGB, or 8-bit grey when
   every colour of the map is grey), and JPEG-compressed YCbCr (as RGB), in strips or
   tiles, with any compression libtiff decodes. Written in strips, a page per
   directory: LZW by default, CCITT G4 for bilevel pages; none, Deflate, G3 and G4
   (bilevel) or JPEG (8-bit grey, 24-bit RGB as YCbCr) when asked. The text fields
   Make, Model, Software, DateTime, ImageDescription, Artist and Copyright, the
   orientation and the XMP packet are read and written. libtiff's messages become the
   tool's: nothing of it prints. */
#ifndef SCANFX_HOST_FORMATS_TIFF_IO_H
#define SCANFX_HOST_FORMATS_TIFF_IO_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/formats/image_file.h"
#include "host/formats/output_file.h"

class InputFile;
class MemoryBudget;

/* True when bytes start as a TIFF file does ("II*\0" or "MM\0*", BigTIFF too). */
bool LooksLikeTiff(const uint8_t* bytes, size_t size);

/* Reads the page options.page of the TIFF in `in` into loaded: pixels with 1 = black
   for bilevel images and min-is-black grey, the resolution, the ICC profile, the
   metadata and how bilevel bits were stored. Without a page, reads the first and adds
   a note when there are more. Throws ToolError naming the file for a layout scanfx
   does not take (saying what the file holds), a page that is not there, a damaged
   file or more memory than the budget allows. A strip or tile is damaged when its
   stored bytes cannot decode to what it declares; so is a file whose pages, read
   one after another, declare more than its bytes can decode to, each stored byte
   counted once for every page that reads it (pages that share one strip). */
void ReadTiff(InputFile& in, const ReadOptions& options, LoadedImage& loaded);

/* The pages of the TIFF in `in`, read in turn as ReadTiff reads one, through one
   libtiff handle kept open between them: the next page is found from the one
   before, so reading a document's pages is linear in their number, and the bytes
   its pages declare are bounded over the whole file. A page before the last one read
   is found from the first. A pipe's input gives one page. in must outlive it. */
class TiffPages : public FormatReader {
  public:
    explicit TiffPages(InputFile& in);
    ~TiffPages() override;
    TiffPages(const TiffPages&) = delete;
    TiffPages& operator=(const TiffPages&) = delete;

    /* Reads the page options.page into loaded, as ReadTiff does. */
    void Read(const ReadOptions& options, LoadedImage& loaded) override;

    /* After a Read, the shape of page (from 1) from its directory alone: size, depth,
       maxval, resolution and the profile's size. Throws ToolError as Read does for a
       page that is not there or a layout scanfx does not take. */
    ImageShape Shape(uint32_t page) override;

    /* Describes the pages as DescribeTiff does. */
    void Describe(const ReadOptions& options, std::vector<LoadedImage>& pages) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/* The reader of the TIFF in `in` (a TiffPages), for the format's row. */
std::unique_ptr<FormatReader> OpenTiffReader(InputFile& in);

/* Reads the directories of the TIFF in `in` and not its pixels: page options.page, or
   every page when it is 0, each pushed onto pages as ReadTiff would read it (its
   details, compression and the file's page count) with an image of its sizes and
   depth without pixels. Nothing is held from options.budget but a pipe's bytes.
   Throws ToolError as ReadTiff does for a page scanfx does not take or that is not
   there; the strips are neither read nor checked. */
void DescribeTiff(InputFile& in, const ReadOptions& options, std::vector<LoadedImage>& pages);

/* The most bytes that writing a page of shape as TIFF into an output of that kind
   takes beside the image, with any compression its depth can be written with: the
   encoder's buffers, and for a stream (standard output, a pipe or a device) the
   encoded file, which is built in memory for it; a file is written into its temporary
   as it is encoded. */
uint64_t TiffWriteBytes(const ImageShape& shape, OutputKind output);

/* Empty when a TIFF page of bitsPerPixel can be written with compression; otherwise
   the writer's refusal: "--compress g4 is for bilevel (1-bit) pages, not 8-bit grey",
   or a codec libtiff here is built without. */
std::string TiffDepthProblem(Compression compression, uint32_t bitsPerPixel);

/* Writes image as a one-page TIFF, as a writer from OpenTiffWriter writes its page,
   adding to notes (when not null) what TIFF could not keep. Throws ToolError for a
   compression the depth has not or on a write error. */
void WriteTiff(const Image& image, const ImageDetails& details, const WriteOptions& options, OutputFile& out,
               std::vector<std::string>* notes = nullptr);

/* A TIFF of one or more pages being written into out, one directory per AddPage, each
   page with its own size, depth, compression (options.compression, with
   options.jpeg for JPEG), resolution, profile, bilevel storage (min-is-white unless it
   came min-is-black) and metadata, its samples spanning their whole range (maxval 1,
   255 or 65535). The pages of a file of several are marked so (SubfileType page,
   PageNumber from 0). The file is written into out's temporary as it is encoded, or
   for a stream built in memory and written to out by Finish: when budget is not null,
   a page whose encoding would take what is held (for a stream, the pages before it
   too) past the budget's limit is refused. The file is a BigTIFF when its first page may
   pass 4 GiB; later pages that may take a classic file past 4 GiB are refused. */
std::unique_ptr<PageWriter> OpenTiffWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);

/* The bits of image (1 bit per pixel, 1 black) as the CCITT G4 data of one strip, as
   libtiff encodes a bilevel TIFF page's (min-is-white, so that 1 stays black), for
   the formats that hold G4 data of their own (a PDF's CCITTFax images). Throws
   ToolError naming name when libtiff fails, std::bad_alloc. */
std::vector<uint8_t> G4Strip(const Image& image, const std::string& name);

#endif
