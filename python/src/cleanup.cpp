// SPDX-License-Identifier: MIT
/* Page clean-up: the library's calls of scanfx/cleanup.h on arrays, and the tool's
   clean-up of a page (host/library/cleanup.h), in its order, for scanfx.clean. */
#include <pybind11/stl.h>

#include <new>

#include "host/library/cleanup.h"
#include "python/src/arrays.h"
#include "scanfx/cleanup.h"

namespace {

/* The library's result as the failure the caller sees. */
void CheckCleanup(int32_t result, const char* what) {
    if (result == kScanfxCleanupOk) return;
    if (result == kScanfxCleanupNoMemory) throw std::bad_alloc();
    throw LibraryFailure(std::string("the library refused to ") + what);
}

/* detect_skew(pixels) -> hundredths of a degree (lines rising to the right are
   positive), or None when no skew is found. */
py::object DetectSkew(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxSkew skew = {};
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxDetectSkew(&view, &skew);
    }
    CheckCleanup(result, "look for the skew");
    return skew.found ? py::object(py::int_(skew.angle)) : py::object(py::none());
}

/* find_page(pixels) -> (x, y, width, height) of the sheet, or None. */
py::object FindPage(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxRect page = {};
    int32_t found = 0;
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxFindPage(&view, &page, &found);
    }
    CheckCleanup(result, "look for the page's border");
    return found ? py::object(py::make_tuple(page.x, page.y, page.width, page.height)) : py::object(py::none());
}

/* blank_share(pixels) -> the dark share of the central area, in millionths, as
   ScanfxIsBlank counts it. */
int32_t BlankShare(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxBlank blank = {};
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxIsBlank(&view, 0, &blank);
    }
    CheckCleanup(result, "judge whether the page is blank");
    return blank.darkMillionths;
}

/* turn(pixels, maxval, hundredths) -> pixels turned counter-clockwise by hundredths
   of a degree (at most 4500 either way) about the centre, the corners filled with the
   page's background. */
py::array Turn(py::handle pixels, py::handle maxval, int32_t hundredths) {
    if (hundredths < -kScanfxRotateLimit || hundredths > kScanfxRotateLimit) {
        throw ArgumentFailure("degrees must be a multiple of 90 or within 45 of 0");
    }
    Image image = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    Image out = MakeImage(image.width, image.height, image.bitsPerPixel, image.maxval);
    ScanfxImage source = CleanupView(image);
    ScanfxImage destination = CleanupView(out);
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxRotate(&source, &destination, hundredths);
    }
    CheckCleanup(result, "turn the page");
    return ArrayFromImage(out);
}

/* clean(pixels, maxval, resolution, orientation, rotate, auto_orient, crop_border,
   deskew, despeckle, blank_millionths) -> None when the page is blank (blank_millionths
   not None), else (pixels, resolution, orientation, notes): `scanfx scale`'s clean-up
   of a page. */
py::object Clean(py::handle pixels, py::handle maxval, py::handle resolutionObject, uint16_t orientation,
                 uint32_t rotate, bool autoOrient, bool cropBorder, bool deskew, int32_t despeckle,
                 py::handle blankMillionths) {
    CleanupSettings settings;
    if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) {
        throw ArgumentFailure("rotate must be 90, 180 or 270");
    }
    if (despeckle < 0 || despeckle > kScanfxDespeckleLimit) {
        throw ArgumentFailure("despeckle must be a number of pixels from 1 to " +
                              std::to_string(kScanfxDespeckleLimit));
    }
    settings.rotate = rotate;
    settings.autoOrient = autoOrient;
    settings.cropBorder = cropBorder;
    settings.deskew = deskew;
    settings.despeckle = despeckle;
    if (!blankMillionths.is_none()) {
        const int64_t millionths = blankMillionths.cast<int64_t>();
        if (millionths < 0 || millionths > 1000000) throw ArgumentFailure("skip_blank must be a percentage up to 100");
        settings.skipBlank = true;
        settings.blankMillionths = static_cast<int32_t>(millionths);
    }
    Image image = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    ImageDetails details;
    details.resolution = ResolutionOf(resolutionObject, "resolution");
    details.metadata.orientation = orientation;
    std::vector<std::string> notes;
    bool kept = true;
    try {
        py::gil_scoped_release unlocked;
        kept = CleanPage(image, details, settings, "image", "", notes);
    } catch (const ToolError& error) {
        Rethrow<LibraryFailure>(error);
    }
    if (!kept) return py::none();
    return py::make_tuple(ArrayFromImage(image), ResolutionObject(details.resolution), details.metadata.orientation,
                          notes);
}

} // namespace

void DeclareCleanup(py::module_& module) {
    module.attr("BLANK_DEFAULT_MILLIONTHS") = py::int_(kScanfxBlankDefaultMillionths);
    module.attr("EVERY_PAGE_BLANK") = py::str(kEveryPageBlank);
    module.def("detect_skew", &DetectSkew, py::arg("pixels"));
    module.def("find_page", &FindPage, py::arg("pixels"));
    module.def("blank_share", &BlankShare, py::arg("pixels"));
    module.def("turn", &Turn, py::arg("pixels"), py::arg("maxval"), py::arg("hundredths"));
    module.def("clean", &Clean, py::arg("pixels"), py::arg("maxval"), py::arg("resolution"), py::arg("orientation"),
               py::arg("rotate"), py::arg("auto_orient"), py::arg("crop_border"), py::arg("deskew"),
               py::arg("despeckle"), py::arg("blank_millionths"));
}
