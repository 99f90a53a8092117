/* PDF documents through qpdf: one page per image, sized from the image's resolution,
   each image lossless (Flate, or CCITT G4 when bilevel) or DCT, with its ICC profile as
   an ICCBased colour space. */
#ifndef SCANFX_HOST_FORMATS_PDF_WRITER_H
#define SCANFX_HOST_FORMATS_PDF_WRITER_H

#include <memory>
#include <string>

#include "host/formats/image_file.h"

class OutputFile;
class MemoryBudget;

/* Why a one-page PDF of an image of shape cannot be written with compression ("page
   1 is 16-bit grey: JPEG (DCT) holds 8-bit grey and 24-bit RGB; ..."); empty when it
   can. */
std::string PdfWriteProblem(const ImageShape& shape, Compression compression);

/* A PDF being written into out, a page per AddPage, the document written by Finish.
   The encoded pages are held until then; their bytes are held from budget (when not
   null) as they come, so a document past the limit is refused at the page that
   passes it. */
std::unique_ptr<PageWriter> OpenPdfWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget);

#endif
