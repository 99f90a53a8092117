// SPDX-License-Identifier: MIT
/* PDF documents through qpdf: one page per image, sized from the image's resolution,
   each image lossless (Flate, or CCITT G4 when bilevel) or DCT, with its ICC profile as
   an ICCBased colour space. */
#ifndef SCANFX_HOST_FORMATS_PDF_WRITER_H
#define SCANFX_HOST_FORMATS_PDF_WRITER_H

#include <stdint.h>

#include <memory>
#include <string>

#include "host/formats/image_file.h"

class OutputFile;
class MemoryBudget;

/* Empty when a PDF page of bitsPerPixel can be written with compression; otherwise
   what follows "page N is " in the writer's refusal: "16-bit grey: JPEG (DCT) holds
   8-bit grey and 24-bit RGB; ...", "8-bit grey: CCITT G4 is for bilevel images". */
std::string PdfDepthProblem(Compression compression, uint32_t bitsPerPixel);

/* A PDF being written into out, a page per AddPage, the document written by Finish
   (qpdf writes a document whole, at the end). The encoded pages' images are put aside
   until then in out's scratch file (OutputFile::OpenScratch), or for a direct output
   held in memory; what writing the document takes in memory is held from budget (when
   not null) as the pages come: the streams held and two copies of the largest, which
   qpdf makes of each stream as it writes it. A document past the limit is refused at
   the page that passes it. */
std::unique_ptr<PageWriter> OpenPdfWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);

#endif
