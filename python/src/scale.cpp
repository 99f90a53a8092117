// SPDX-License-Identifier: MIT
/* Scaling arrays with the library, as the tool's scale does it: the size asked read
   and checked by the shared rules, and the image's rows handed to the library where
   they are when they are laid out as its rows. */
#include <optional>
#include <utility>

#include "host/core/size_request.h"
#include "host/core/value_text.h"
#include "host/library/depth.h"
#include "host/library/image_record.h"
#include "host/library/scaler.h"
#include "python/src/arrays.h"

namespace {

const char kScaleCall[] = "scanfx.scale";

BilevelScale BilevelOf(const std::string& mode) {
    if (mode == "threshold") return BilevelScale::kThreshold;
    if (mode == "grey" || mode == "gray") return BilevelScale::kGrey;
    if (mode == "dither") return BilevelScale::kDither;
    throw ArgumentFailure("bilevel must be 'threshold', 'grey' or 'dither', not '" + mode + "'");
}

/* What scale was asked, its values read by the tool's parsers and checked by the
   rules every front end shares. */
ScaleRequest ReadScaleRequest(py::handle width, py::handle height, py::handle percent, py::handle fit, bool enlarge,
                              py::handle dpi, py::handle sourceDpi, const std::string& bilevel) {
    ScaleRequest request;
    try {
        if (!width.is_none()) request.size.width = ParsePixels("width", PixelsText(width, "width"));
        if (!height.is_none()) request.size.height = ParsePixels("height", PixelsText(height, "height"));
        if (!percent.is_none()) {
            request.size.percentThousandths = ParsePercent("percent", NumberText(percent, "percent", "needs a number"));
        }
        if (!fit.is_none()) request.size.fit = ParseBox("fit", PairText(fit, "fit", "needs 'WxH' or (W, H)", true));
        request.size.enlarge = enlarge;
        if (!dpi.is_none()) request.size.dpi = ParseDensity("dpi", PairText(dpi, "dpi", "needs a number", false));
        if (!sourceDpi.is_none()) {
            request.sourceDpi = ParseDensity("source_dpi", PairText(sourceDpi, "source_dpi", "needs a number", false));
        }
    } catch (const FieldError& error) {
        RefuseSetting(error, kScaleCall);
    }
    if (!request.size.Any()) {
        throw ArgumentFailure(
            "give the new size with width, height or percent, a box with fit or a resolution with dpi");
    }
    try {
        CheckSizeRequest(request.size);
    } catch (const FieldError& error) {
        RefuseSetting(error);
    }
    request.bilevel = BilevelOf(bilevel);
    return request;
}

/* scale(pixels, maxval, resolution, width, height, percent, fit, enlarge, dpi,
   source_dpi, bilevel) -> (pixels, maxval, resolution): the work of scanfx.scale, as
   `scanfx scale` does it to a file's image. */
py::tuple Scale(py::handle pixels, py::handle maxval, py::handle resolutionObject, py::handle width, py::handle height,
                py::handle percent, py::handle fit, bool enlarge, py::handle dpi, py::handle sourceDpi,
                const std::string& bilevel) {
    const ScaleRequest request = ReadScaleRequest(width, height, percent, fit, enlarge, dpi, sourceDpi, bilevel);
    const Resolution fileResolution = ResolutionOf(resolutionObject, "resolution");
    const ImageArray source = CheckedImageArray(pixels, MaxvalOf(maxval), "image");

    const Resolution resolution = ScaleSourceResolution(request, fileResolution);
    ImageShape shape;
    shape.width = source.width;
    shape.height = source.height;
    shape.bitsPerPixel = source.bitsPerPixel;
    shape.maxval = source.maxval;
    TargetSize size;
    BilevelScale scaling = BilevelScale::kThreshold;
    try {
        size = ScaleTargetSize(request, shape, resolution, "image");
        scaling = ScaleBilevel(request, source.bitsPerPixel, false, "image");
    } catch (const FieldError& error) {
        RefuseSetting(error);
    }
    const bool throughGrey = scaling != BilevelScale::kThreshold;
    const std::string problem = ScaleSizeProblem(shape, size.width, size.height, scaling);
    if (!problem.empty()) throw ArgumentFailure(problem);

    // The library reads the array's rows where they are when it can, and writes the
    // new rows straight into the result when theirs are laid out as the array's.
    const uint32_t newWidth = static_cast<uint32_t>(size.width);
    const uint32_t newHeight = static_cast<uint32_t>(size.height);
    const uint32_t bits = source.bitsPerPixel;
    const bool inPlace = !throughGrey && LaidOutAsLibraryRows(source.width, bits);
    const Image copied = inPlace ? Image() : ImageOfArray(source);
    std::optional<py::array> result;
    if (inPlace && LaidOutAsLibraryRows(newWidth, bits)) result = NewImageArray(newWidth, newHeight, bits);
    uint8_t* const resultRows = result ? static_cast<uint8_t*>(result->mutable_data()) : nullptr;
    Image scaled;
    bool written = false;
    try {
        py::gil_scoped_release unlocked;
        if (!throughGrey) {
            ImageRecord record(inPlace ? source.Data() : copied.pixels.data(), source.width, source.height, bits);
            if (resultRows != nullptr)
                record.WriteRowsInto(resultRows, uint64_t{StrideBytes(newWidth, bits)} * newHeight);
            ScaleRecord(record, newWidth, newHeight, "image");
            written = record.RowsWrittenInto();
            if (!written) scaled = record.TakeImage(source.maxval);
        } else {
            scaled = ResizeImage(std::move(copied), newWidth, newHeight, "image", scaling);
        }
    } catch (const ToolError& error) {
        Rethrow<LibraryFailure>(error);
    }
    return py::make_tuple(written ? *result : ArrayFromImage(scaled), written ? source.maxval : scaled.maxval,
                          ResolutionObject(ScaledResolution(resolution, request.size, size)));
}

/* reduce_depth(pixels, maxval, bits, bilevel) -> (pixels, maxval): the image written at
   fewer bits per pixel, as `scanfx scale --output-depth bits` does it. */
py::tuple ReduceDepthOf(py::handle pixels, py::handle maxval, uint32_t bits, const std::string& bilevel) {
    const BilevelScale mode = BilevelOf(bilevel);
    try {
        CheckBilevelOutputDepth(mode, bits);
    } catch (const FieldError& error) {
        RefuseSetting(error);
    }
    if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 48) {
        throw ArgumentFailure("output_depth must be 1, 8, 16, 24 or 48 bits per pixel, not " + std::to_string(bits));
    }
    const Image source = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    const std::string problem = OutputDepthProblem(source.bitsPerPixel, bits);
    if (!problem.empty()) throw ArgumentFailure(problem);
    Image reduced;
    {
        py::gil_scoped_release unlocked;
        reduced = ReduceDepth(source, bits, mode == BilevelScale::kDither);
    }
    return py::make_tuple(ArrayFromImage(reduced), reduced.maxval);
}

} // namespace

void DeclareScale(py::module_& module) {
    module.attr("SCALE_DEPTHS") = py::make_tuple(1, 8, 16, 24, 48);
    module.def("scale", &Scale, py::arg("pixels"), py::arg("maxval"), py::arg("resolution"), py::arg("width"),
               py::arg("height"), py::arg("percent"), py::arg("fit"), py::arg("enlarge"), py::arg("dpi"),
               py::arg("source_dpi"), py::arg("bilevel"));
    module.def("reduce_depth", &ReduceDepthOf, py::arg("pixels"), py::arg("maxval"), py::arg("bits"),
               py::arg("bilevel"));
}
