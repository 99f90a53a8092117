// SPDX-License-Identifier: MIT
/* Resizing through the library's public interface. */
#include "host/library/scaler.h"

#include <algorithm>
#include <memory>
#include <new>

#include "host/core/problem.h"
#include "host/library/bilevel.h"
#include "host/library/image_record.h"
#include "scanfx/scale_memory.h"
#include "scanfx/scanfx.h"

namespace {

// Hands the object back through the library's own call, as it came from the library's factory;
// held by a unique_ptr, that happens on each throw in ScaleRecord too.
struct EnhancerDeleter {
    void operator()(CSImageEnhance* object) const { DeleteImgEnhObj(object); }
};

std::string SizeText(uint32_t width, uint32_t height) { return std::to_string(width) + " x " + std::to_string(height); }

/* True when a source of that depth goes through grey. */
bool ThroughGrey(uint32_t bitsPerPixel, BilevelScale bilevel) {
    // kGrey and kDither take the same path up to the scaled grey image and part only afterwards.
    // Deeper sources, and 1-bit ones by kThreshold, go to the library directly.
    return bitsPerPixel == 1 && bilevel != BilevelScale::kThreshold;
}

// Turns ScaleSizeProblem's text into an exception. The sizes are still 64-bit here, so callers run
// it before they narrow them.
void CheckSizes(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, BilevelScale bilevel,
                const std::string& name) {
    const std::string problem = ScaleSizeProblem(source, newWidth, newHeight, bilevel);
    if (!problem.empty()) throw ToolError(name, problem);
}

/* source resized by the library at its own depth; giveBack, when not null, holds
   source's pixels, given back once the library has read them, before their new rows
   are copied. */
Image ScaleWithLibrary(const Image& source, uint32_t newWidth, uint32_t newHeight, const std::string& name,
                       PixelBuffer* giveBack) {
    ImageRecord record(source);
    // Has to be set before ScaleRecord, since the pixels are released during the library's Scale
    // call.
    if (giveBack != nullptr) record.GiveBackSourceOnData(*giveBack);
    ScaleRecord(record, newWidth, newHeight, name);
    // Giving back empties only the pixel buffer, so source.maxval can still be read here.
    return record.TakeImage(source.maxval);
}

} // namespace

void ScaleRecord(ImageRecord& record, uint32_t newWidth, uint32_t newHeight, const std::string& name) {
    CSImageEnhance* raw = nullptr;
    CreateImgEnhObj(&raw);
    std::unique_ptr<CSImageEnhance, EnhancerDeleter> enhancer(raw);
    // The record is both input and output: Scale replaces its width and height, so the old values
    // are kept now for the refusal message.
    const uint32_t bits = static_cast<uint32_t>(record.bitsPerPixel);
    const uint32_t sourceWidth = static_cast<uint32_t>(record.width);
    const uint32_t sourceHeight = static_cast<uint32_t>(record.height);
    if (enhancer->Scale(&record, newWidth, newHeight) != 0) {
        throw ToolError(name,
                        "the library refused to scale " + SizeText(sourceWidth, sourceHeight) + " to " +
                            SizeText(newWidth, newHeight) + " at " + std::to_string(bits) + " bits per pixel",
                        ProblemKind::kLibrary);
    }
    // Tested before the rows are, so that a failed copy is reported as memory running out and not
    // as a mismatch by the library.
    if (record.CopyFailed()) throw std::bad_alloc();
    // Multiplied in 64 bits: a stride of 100000 bytes by 50000 rows is 5000000000, which would
    // wrap in 32.
    const uint64_t expected = static_cast<uint64_t>(StrideBytes(newWidth, bits)) * newHeight;
    // The rows must have come in exactly one call, with the full byte count and the new
    // dimensions; otherwise the image taken from the record would have pixels that disagree with
    // its shape.
    if (record.SetDataCalls() != 1 || record.LastByteCount() != expected ||
        record.width != static_cast<int32_t>(newWidth) || record.height != static_cast<int32_t>(newHeight)) {
        throw ToolError(name, "the library handed back rows that do not match " + SizeText(newWidth, newHeight),
                        ProblemKind::kLibrary);
    }
}

Resolution ScaleSourceResolution(const ScaleRequest& request, const Resolution& file) {
    return request.sourceDpi ? ResolutionOfDensity(*request.sourceDpi, file) : file;
}

TargetSize ScaleTargetSize(const ScaleRequest& request, const ImageShape& shape, const Resolution& resolution,
                           const std::string& subject) {
    Density source;
    // A zero xThousandths means that no dpi was asked for. The resolution is then not looked at,
    // so an image without one can still be scaled by another kind of size.
    if (request.size.dpi.xThousandths != 0 && !DensityOfResolution(resolution, source)) {
        // The order matters: the last text is right only once a missing resolution and a bare
        // aspect ratio have been ruled out.
        const std::vector<FieldPiece> problem =
            !resolution.present ? std::vector<FieldPiece>{"has no resolution to scale to ", Field("dpi"), " from"}
            : resolution.unit == ResolutionUnit::kNone
                ? std::vector<FieldPiece>{"states only the aspect ratio of its pixels, not a resolution to scale to ",
                                          Field("dpi"), " from"}
                : std::vector<FieldPiece>{"has a resolution out of the range that ", Field("dpi"), " scales from"};
        std::vector<FieldPiece> pieces = problem;
        for (const FieldPiece& piece : {FieldPiece("; give it with "), Field("source_dpi"), ValueForm("source_dpi")}) {
            pieces.push_back(piece);
        }
        throw FieldError(pieces, subject);
    }
    return ComputeTargetSize(shape.width, shape.height, request.size, source);
}

BilevelScale ScaleBilevel(const ScaleRequest& request, uint32_t bitsPerPixel, bool anyDepth,
                          const std::string& subject) {
    // For example, kDither asked of an 8-bit image throws when anyDepth is false and becomes
    // kThreshold when it is true.
    if (bitsPerPixel == 1) return request.bilevel;
    if (request.bilevel != BilevelScale::kThreshold && !anyDepth) {
        throw FieldError({Field("bilevel"),
                          " is for 1-bit images (this one has " + std::to_string(bitsPerPixel) + " bits per pixel)"},
                         subject);
    }
    return BilevelScale::kThreshold;
}

void CheckBilevelOutputDepth(BilevelScale bilevel, uint32_t outputDepth) {
    // kDither passes, as its result is 1-bit again.
    if (outputDepth == 1 && bilevel == BilevelScale::kGrey) {
        throw FieldError({Field("bilevel"), " grey writes grey, and ", Field("output_depth"),
                          " 1 black and white: give threshold or dither"});
    }
}

std::string ScaleSizeProblem(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, BilevelScale bilevel) {
    // Through grey, the grey copy and the new size at 8 bits, which holds the 1-bit
    // result too.
    const bool throughGrey = ThroughGrey(source.bitsPerPixel, bilevel);
    // The source's own size is checked too, because a small target does not make the grey copy
    // smaller: 40000 x 40000 pixels take 200000000 bytes at 1 bit but 1600000000 at 8.
    if (throughGrey) {
        const std::string problem = ImageSizeProblem(source.width, source.height, 8);
        if (!problem.empty()) return "cannot scale as grey: the grey copy's " + problem;
    }
    const std::string problem = ImageSizeProblem(newWidth, newHeight, throughGrey ? 8 : source.bitsPerPixel);
    // An empty text stays empty; with the prefix it would read as a problem.
    return problem.empty() ? problem : "cannot scale: the new " + problem;
}

// The sizes are narrowed without a check, so they must have passed ScaleSizeProblem: 4294967297
// would become 1.
ImageShape ResizedShape(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, BilevelScale bilevel) {
    ImageShape shape = source;
    shape.width = static_cast<uint32_t>(newWidth);
    shape.height = static_cast<uint32_t>(newHeight);
    if (source.bitsPerPixel == 1 && bilevel == BilevelScale::kGrey) {
        shape.bitsPerPixel = 8;
        shape.maxval = 255;
    }
    return shape;
}

// A consumed source is gone before the new rows are copied, so the larger of the two is counted,
// not their sum: from 1000 x 1000 to 500 x 500 at 8 bits, about 1000000 bytes beside the library's
// bound.
uint64_t ScaleMemoryBytes(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                          BilevelScale bilevel) {
    CheckSizes(source, newWidth, newHeight, bilevel, name);
    if (ThroughGrey(source.bitsPerPixel, bilevel)) {
        // The recursive call sees an 8-bit shape and the default kThreshold, so it takes the
        // direct path below and goes no deeper.
        ImageShape grey = source;
        grey.bitsPerPixel = 8;
        grey.maxval = 255;
        // The 1-bit source stays beside its grey copy, which the library scales.
        const uint64_t bytes =
            ImageBytes(source.width, source.height, 1) + ScaleMemoryBytes(grey, newWidth, newHeight, name);
        // Dithering starts after the library has finished, so adding its bytes to the scaling peak
        // gives an upper bound.
        return bilevel == BilevelScale::kDither ? bytes + DitherMemoryBytes(newWidth, newHeight) : bytes;
    }
    // The source while the library resizes it, then the copy of the new rows.
    return ScanfxScaleMemoryBound(source.width, source.height, static_cast<uint32_t>(newWidth),
                                  static_cast<uint32_t>(newHeight), source.bitsPerPixel) +
           std::max(ImageBytes(source.width, source.height, source.bitsPerPixel),
                    ImageBytes(newWidth, newHeight, source.bitsPerPixel));
}

namespace {

/* ResizeImage, source's pixels given back once read when giveBack (which holds them)
   is not null. */
Image Resize(const Image& source, uint64_t requestedWidth, uint64_t requestedHeight, const std::string& name,
             BilevelScale bilevel, PixelBuffer* giveBack) {
    const bool throughGrey = ThroughGrey(source.bitsPerPixel, bilevel);
    // Size and depth are both checked before any pixels are released, so a request refused here
    // leaves even a consumed source whole.
    CheckSizes(ShapeOf(source), requestedWidth, requestedHeight, bilevel, name);
    const uint32_t newWidth = static_cast<uint32_t>(requestedWidth);
    const uint32_t newHeight = static_cast<uint32_t>(requestedHeight);
    if (!IsScalableDepth(source.bitsPerPixel)) {
        throw ToolError(name, std::to_string(source.bitsPerPixel) + " bits per pixel is not a depth the library takes");
    }
    // Catches memory running out in the grey copy, the library's rows or the dithering alike, and
    // names the target size.
    try {
        if (!throughGrey) return ScaleWithLibrary(source, newWidth, newHeight, name, giveBack);
        Image grey = BilevelToGrey(source);
        // Swapping with an empty temporary frees the 1-bit pixels at the end of the statement. It
        // must follow BilevelToGrey, which reads them.
        if (giveBack != nullptr) PixelBuffer().swap(*giveBack);
        // The grey copy is local, so its pixels are given back even when the caller keeps its
        // source.
        Image scaled = ScaleWithLibrary(grey, newWidth, newHeight, name, &grey.pixels);
        return bilevel == BilevelScale::kDither ? DitherToBilevel(scaled) : scaled;
    } catch (const std::bad_alloc&) {
        throw ToolError(name, "not enough memory to scale to " + SizeText(newWidth, newHeight), ProblemKind::kMemory);
    }
}

} // namespace

Image ResizeImage(Image&& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                  BilevelScale bilevel) {
    // Resize reads source through a const reference and empties its pixels through the pointer;
    // width, height, depth and maxval stay readable.
    return Resize(source, newWidth, newHeight, name, bilevel, &source.pixels);
}

Image ResizeImage(const Image& source, uint64_t newWidth, uint64_t newHeight, const std::string& name,
                  BilevelScale bilevel) {
    // The null pointer is what keeps source's pixels in place throughout.
    return Resize(source, newWidth, newHeight, name, bilevel, nullptr);
}
