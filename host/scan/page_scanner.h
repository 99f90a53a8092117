// SPDX-License-Identifier: MIT
/* The page loop of a scan, apart from the files its pages go to: the device set up as
   the settings ask, and each page read, its memory judged as it comes, converted,
   cleaned up, scaled, reduced and recognised. Internal to scan/: scan_job.cpp writes
   the pages, and RunScan and RunScanIn (scan_job.h) run both. */
#ifndef SCANFX_HOST_SCAN_PAGE_SCANNER_H
#define SCANFX_HOST_SCAN_PAGE_SCANNER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/progress.h"
#include "host/formats/output_file.h"
#include "host/library/colour.h"
#include "host/scan/scan_job.h"

/* The profiles of a scan's colour conversion, resolved before the scan. */
struct ColourPlan {
    bool convert = false;
    ConversionProfiles profiles;
    std::vector<uint8_t> destination; /* embedded in every page */
    uint64_t sourceBytes = 0;
    std::vector<uint8_t> embedded; /* --embed-profile's, embedded unconverted */
};

/* Progress on a terminal: one line per page, redrawn in place as it is read, with the
   bytes read of those expected and the rate. */
class ScanProgress {
  public:
    explicit ScanProgress(bool quiet) : line_(quiet) {}

    void Start(uint32_t page);
    void Update(uint64_t done, uint64_t expected);
    /* Ends the page's line with its final figures. */
    void End();
    /* Ends the line where it is, before a message. */
    void Break() { line_.End(); }

  private:
    void Draw();

    ProgressLine line_;
    uint32_t page_ = 0;
    uint64_t done_ = 0;
    uint64_t expected_ = 0;
};

/* A scan's device, as set up, and what it does to every page. */
class PageScanner {
  public:
    PageScanner(const ScanSettings& settings, SaneDevice& device, const ScanHooks& hooks, const ScannerInfo& listing)
        : settings_(settings), device_(device), hooks_(hooks), listing_(listing) {}

    /* Sets the device's source, mode, depth and resolution, its own options and the
       area, and resolves the colour profiles, before anything is scanned. Throws
       ToolError. */
    void SetUp();

    /* Reads page number page into scanned and makes it what is written as output, an
       output of that kind (its text recognised into details with --ocr), its memory
       judged against limit (the need recorded in need). False when the feeder is
       empty. *blank is set when the clean-up leaves the page out. Throws ToolError,
       and ScanInterrupted when the scan is to stop. */
    bool ScanPage(uint32_t page, const std::string& output, OutputKind kind, uint64_t limit, ScannedPage& scanned,
                  ImageDetails& details, uint64_t& need, bool* blank);

    /* Whether the scan is to stop (SIGINT on the command line, a cancel in the
       server), and a message, as the hooks take them. */
    bool Interrupted() const { return hooks_.cancelled && hooks_.cancelled(); }
    void PrintLine(const std::string& text) const { hooks_.note(text); }
    /* Whether page number page is to be scanned: always, but in a prompted batch
       after the first, where the user is asked. Throws ScanInterrupted on SIGINT. */
    bool Wanted(uint32_t page);

  private:
    void SetSource();
    void SetDeviceOptions();
    void SetModeAndDepth();
    void SetResolution();
    void SetArea();
    void PlanColour();
    void CheckOutputDepth() const;
    /* Whether grey is reduced to 1 bit by error diffusion (--bilevel dither). */
    bool Dithers() const { return settings_.bilevel == BilevelScale::kDither; }

    /* What a page of width x height at bitsPerPixel needs at most at once, for
       output format into an output of that kind: as scanned, converted, scaled and
       written; what is the step that needs it, as a phrase ("to write it"). */
    uint64_t NeedOf(uint32_t width, uint64_t height, uint32_t bitsPerPixel, ImageFormat format, OutputKind kind,
                    const std::string& name, std::string& what) const;

    const ScanSettings& settings_;
    SaneDevice& device_;
    const ScanHooks& hooks_;
    const ScannerInfo listing_; /* its vendor and model, when SANE lists it */
    ScanProgress progress_{settings_.quiet};
    double resolution_ = 0; /* dpi as the device scans; 0 when it states none */
    ColourPlan colour_;
};

#endif
