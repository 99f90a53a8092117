// SPDX-License-Identifier: MIT
/* Resizing an image with the library, as a driver does: an image-enhancement object
   from the factory, Scale on a record over the image, and the object given back. */
#ifndef SCANFX_HOST_LIBRARY_SCALER_H
#define SCANFX_HOST_LIBRARY_SCALER_H

#include <stdint.h>

#include <optional>
#include <string>

#include "host/core/image.h"
#include "host/core/size_request.h"
#include "host/library/image_record.h"

/* How a 1-bit image is resized; images of other depths are resized alike whatever it
   says. */
enum class BilevelScale {
    kThreshold, /* by the library at 1 bit: the area under each new pixel averaged (or
                   interpolated when enlarging) and thresholded at half, so that a
                   pixel less than half covered by black turns white */
    kGrey,      /* opened out to 8-bit grey (black 0, white 255) in the host, resized as
                   grey by the library and left as grey */
    kDither,    /* as kGrey, then diffused back to 1 bit (DitherToBilevel) */
};

/* What a scale asks, whoever asks it (the command line, Python): the new size, the
   resolution the input is taken to have, and how a 1-bit input is scaled. */
struct ScaleRequest {
    SizeRequest size;
    std::optional<Density> sourceDpi; /* the input's resolution, whatever its file says; unset: the file's */
    BilevelScale bilevel = BilevelScale::kThreshold;
};

/* The resolution a scale by request takes an image whose file states file to have:
   sourceDpi's (in file's unit when that is inches or centimetres), else file. */
Resolution ScaleSourceResolution(const ScaleRequest& request, const Resolution& file);

/* The new size of an image of shape whose resolution (ScaleSourceResolution's) is
   resolution. Throws FieldError about subject when a dpi request has no resolution
   to scale from (none, an aspect ratio only, or one out of range). */
TargetSize ScaleTargetSize(const ScaleRequest& request, const ImageShape& shape, const Resolution& resolution,
                           const std::string& subject);

/* How an image of bitsPerPixel is scaled by request: by its bilevel when it is 1-bit,
   else by kThreshold (which is how other depths are scaled). Throws FieldError about
   subject for grey or dither asked of another depth, unless anyDepth (a batch, whose
   inputs have every depth, or grey dithered on its way to 1 bit). */
BilevelScale ScaleBilevel(const ScaleRequest& request, uint32_t bitsPerPixel, bool anyDepth,
                          const std::string& subject);

/* Throws FieldError when bilevel leaves grey and outputDepth (0: none) asks for
   black and white. */
void CheckBilevelOutputDepth(BilevelScale bilevel, uint32_t outputDepth);

/* The record's rows resized by the library at their depth on an image-enhancement
   object of its own (the factory, Scale, and the object given back); the new rows are
   the record's then. Throws ToolError naming name when the library refuses or hands
   back rows of another size, std::bad_alloc when memory runs out. */
void ScaleRecord(ImageRecord& record, uint32_t newWidth, uint32_t newHeight, const std::string& name);

/* source resized to newWidth x newHeight, at its depth with its maxval, or, for a
   1-bit source by kGrey, at 8 bits and maxval 255. The source given to be consumed
   (an rvalue) has its pixels given back as soon as the library has read them, before
   the new rows are copied, so that the page is not held beside both the library's new
   rows and their copy; the source is then left without pixels, whether the resize
   succeeds or fails past that point. Throws ToolError naming `name` when the new size
   (or the grey copy of a 1-bit source) is zero or too large to hold (checked before
   the library is called), when the library refuses, or when memory runs out. */
Image ResizeImage(Image&& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                  BilevelScale bilevel = BilevelScale::kThreshold);
/* The same, source kept: it is held beside the new rows and their copy. */
Image ResizeImage(const Image& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                  BilevelScale bilevel = BilevelScale::kThreshold);

/* Empty when a source of shape can be resized to newWidth x newHeight by bilevel;
   otherwise why not, for a message: the new size (at 8 bits through grey), or the grey
   copy of a 1-bit source, is zero or too large to hold. */
std::string ScaleSizeProblem(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, BilevelScale bilevel);

/* The shape of ResizeImage's result for a source of that shape. */
ImageShape ResizedShape(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, BilevelScale bilevel);

/* The most bytes that ResizeImage holds at once for an image of shape it consumes:
   what the library holds (its bound for the sizes) beside the source while it reads
   it, then beside the copy of its rows that becomes the new image; for a 1-bit source
   scaled as grey, the 1-bit source beside the grey copy, which is what the library is
   given, and for kDither the result's bits and error rows. A source kept is held
   beside it all (its bytes more). Throws the ToolError that ResizeImage would for a
   size that is zero or too large to hold. */
uint64_t ScaleMemoryBytes(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                          BilevelScale bilevel = BilevelScale::kThreshold);

#endif
