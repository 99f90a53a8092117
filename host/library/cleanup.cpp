// SPDX-License-Identifier: MIT
/* Page clean-up through the library's public calls. */
#include "host/library/cleanup.h"

#include <stdio.h>

#include <new>
#include <utility>

#include "host/core/problem.h"

namespace {

// Turns a library result into the tool's exceptions: running out of memory becomes std::bad_alloc,
// the same as a failed allocation here, and any other failure a ToolError. what completes "the
// library refused to ", so it must be a verb phrase such as "crop the page".
void Check(int32_t result, const std::string& name, const char* what) {
    if (result == kScanfxCleanupOk) return;
    if (result == kScanfxCleanupNoMemory) throw std::bad_alloc();
    throw ToolError(name, std::string("the library refused to ") + what, ProblemKind::kLibrary);
}

// Orientations 5 to 8 exchange rows and columns; 1 to 4 only mirror or half-turn the page, so its
// sides stay.
bool TurnsSides(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// Builds the turned page beside the old one and replaces image only after the library succeeds, so
// a throw leaves image as it was. Orientation 0, 1 or above 8 does nothing.
void Orient(Image& image, uint16_t orientation, const std::string& name) {
    if (orientation <= 1 || orientation > 8) return;
    const bool swap = TurnsSides(orientation);
    Image out = MakeImage(swap ? image.height : image.width, swap ? image.width : image.height, image.bitsPerPixel,
                          image.maxval);
    ScanfxImage source = CleanupView(image);
    ScanfxImage destination = CleanupView(out);
    Check(ScanfxOrient(&source, &destination, orientation), name, "apply the orientation");
    image = std::move(out);
}

/* Hundredths of a degree as "1.70°", "-0.05°". */
std::string DegreesText(int32_t hundredths) {
    // The sign is split off first because -5 / 100 is 0 and would lose its minus: -5 is written as
    // "-", 0 and 05.
    const int32_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    char text[32];
    snprintf(text, sizeof(text), "%s%d.%02d\xC2\xB0", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

} // namespace

// The view borrows image's pixels and owns nothing. Once image is assigned a new page the view is
// stale, so each step of CleanPage takes its own.
ScanfxImage CleanupView(Image& image) {
    return ScanfxImage{image.pixels.data(), static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                       static_cast<int32_t>(image.bitsPerPixel)};
}

// Any other angle, 0 included, gives 1, which Orient leaves alone.
uint16_t OrientationOfTurn(uint32_t degrees) { return degrees == 90 ? 6 : degrees == 180 ? 3 : degrees == 270 ? 8 : 1; }

ImageShape OrientedShape(const ImageShape& shape, uint16_t orientation, const CleanupSettings& settings) {
    bool swap = settings.autoOrient && TurnsSides(orientation);
    // A second quarter turn undoes the first swap: orientation 6 with rotate 90 keeps a 100 x 200
    // page at 100 x 200.
    if (settings.rotate == 90 || settings.rotate == 270) swap = !swap;
    ImageShape out = shape;
    if (swap) {
        out.width = shape.height;
        out.height = shape.width;
    }
    return out;
}

uint64_t CleanupMemoryBytes(const ImageShape& shape, const CleanupSettings& settings) {
    const uint64_t page = static_cast<uint64_t>(StrideBytes(shape.width, shape.bitsPerPixel)) * shape.height;
    // Rows start on whole bytes, so the two forms can differ in size: at 1 bit, 1 x 800 takes at
    // least 800 bytes, while 800 x 1 fits in 100.
    const uint64_t turned = static_cast<uint64_t>(StrideBytes(shape.height, shape.bitsPerPixel)) * shape.width;
    const uint64_t larger = page > turned ? page : turned;
    // Each call's work, on the page or its turned form, whichever is more.
    uint64_t work = 0;
    // Asked for whichever steps are switched on, so the sum is an upper bound and not the exact
    // need.
    const int32_t operations[] = {kScanfxCleanupDetectSkew, kScanfxCleanupFindPage, kScanfxCleanupDespeckle,
                                  kScanfxCleanupBlank};
    for (int32_t operation : operations) {
        const int32_t parameter = settings.despeckle > 0 ? settings.despeckle : 1;
        for (int turn = 0; turn < 2; ++turn) {
            const uint32_t w = turn == 0 ? shape.width : shape.height;
            const uint32_t h = turn == 0 ? shape.height : shape.width;
            const uint64_t bytes = ScanfxCleanupWorkBytes(operation, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                                          static_cast<int32_t>(shape.bitsPerPixel), parameter);
            if (bytes > work) work = bytes;
        }
    }
    // The old page and its replacement exist together until the move; work is a maximum because
    // the calls run one after another.
    return 2 * larger + work;
}

// The steps change image, details and notes as they go, so a throw from a later step leaves the
// earlier ones applied.
bool CleanPage(Image& image, ImageDetails& details, const CleanupSettings& settings, const std::string& name,
               const std::string& prefix, std::vector<std::string>& notes) {
    Metadata& metadata = details.metadata;
    bool swapped = false;
    if (settings.autoOrient && metadata.orientation >= 1 && metadata.orientation <= 8) {
        if (metadata.orientation > 1) {
            notes.push_back(prefix + "orientation " + std::to_string(metadata.orientation) + " applied");
        }
        Orient(image, metadata.orientation, name);
        swapped = TurnsSides(metadata.orientation);
        // The pixels are upright now; keeping the old value would make a viewer turn them again.
        metadata.orientation = 1;
    }
    if (settings.rotate != 0) {
        Orient(image, OrientationOfTurn(settings.rotate), name);
        // Two quarter turns cancel, so this is an exclusive or: orientation 6 then rotate 90
        // leaves swapped false and the resolution as it was.
        swapped = swapped != TurnsSides(OrientationOfTurn(settings.rotate));
    }
    if (swapped) std::swap(details.resolution.x, details.resolution.y);
    if (settings.cropBorder) {
        ScanfxImage view = CleanupView(image);
        ScanfxRect page = {};
        int32_t found = 0;
        Check(ScanfxFindPage(&view, &page, &found), name, "look for the page's border");
        if (!found) {
            // A page that fills the whole view needs neither a copy nor a note.
            notes.push_back(prefix + "no page border found");
        } else if (page.width != view.width || page.height != view.height) {
            Image out = MakeImage(static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                                  image.bitsPerPixel, image.maxval);
            ScanfxImage destination = CleanupView(out);
            Check(ScanfxCrop(&view, &page, &destination), name, "crop the page");
            notes.push_back(prefix + "cropped to " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                            " at " + std::to_string(page.x) + "," + std::to_string(page.y));
            image = std::move(out);
        }
    }
    if (settings.deskew) {
        ScanfxImage view = CleanupView(image);
        ScanfxSkew skew = {};
        Check(ScanfxDetectSkew(&view, &skew), name, "look for the skew");
        if (!skew.found) {
            // A skew found with angle 0 is already straight and passes without a note.
            notes.push_back(prefix + "no skew found");
        } else if (skew.angle != 0) {
            Image out = MakeImage(image.width, image.height, image.bitsPerPixel, image.maxval);
            ScanfxImage destination = CleanupView(out);
            // The rotation is the detected angle negated, while the note states the detected angle
            // itself: 170 rotates by -170 and reads "1.70°".
            Check(ScanfxRotate(&view, &destination, -skew.angle), name, "deskew the page");
            notes.push_back(prefix + "deskewed by " + DegreesText(skew.angle));
            image = std::move(out);
        }
    }
    if (settings.despeckle > 0) {
        ScanfxImage view = CleanupView(image);
        int64_t removed = 0;
        // There is no destination here: the view gives the call image's own pixels to change.
        Check(ScanfxDespeckle(&view, settings.despeckle, &removed), name, "despeckle the page");
        if (removed > 0) notes.push_back(prefix + "despeckled, " + std::to_string(removed) + " pixels removed");
    }
    if (settings.skipBlank) {
        ScanfxImage view = CleanupView(image);
        ScanfxBlank blank = {};
        // Judged last, so the test sees the page after the crop and the despeckle, without the
        // border or specks they took away.
        Check(ScanfxIsBlank(&view, settings.blankMillionths, &blank), name, "judge whether the page is blank");
        if (blank.blank) {
            notes.push_back(prefix + "blank, skipped");
            return false;
        }
    }
    return true;
}
