// SPDX-License-Identifier: MIT
/* A scan from the command line into files: the device found and set up by the tool's
   names for modes and sources, each page read, its colours converted and its size
   scaled as asked (page_scanner.*, with DeviceModeFor and DeviceSourceFor), and the
   pages written as one file, one document or numbered files (scan_job.cpp). */
#ifndef SCANFX_HOST_SCAN_SCAN_JOB_H
#define SCANFX_HOST_SCAN_SCAN_JOB_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/size_request.h"
#include "host/formats/image_file.h"
#include "host/formats/page_names.h"
#include "host/formats/sheet_order.h"
#include "host/library/cleanup.h"
#include "host/library/scaler.h"
#include "host/ocr/ocr.h"
#include "host/scan/sane_device.h"

/* What --mode asks: the device's own mode unless given. */
enum class ScanMode { kAsSet, kLineart, kGrey, kColour };

/* What --source asks: the device's own source unless given. */
enum class ScanSource { kAsSet, kFlatbed, kFeeder, kDuplex };

struct ScanSettings {
    std::string output; /* OUTPUT, perhaps with a page number pattern */
    std::string device; /* empty: the first device found */
    ScanMode mode = ScanMode::kAsSet;
    uint32_t depth = 0;      /* bits per sample; 0: 8 for --mode gray or color, else the device's */
    uint32_t resolution = 0; /* dpi; 0: the device's */
    ScanSource source = ScanSource::kAsSet;
    std::vector<Setting> deviceOptions; /* the device's own, by its names, before the above */
    /* The area scanned, from the device's top left corner; areaFlag is the option that
       gave it, as typed ("--page-size a4"), empty for the device's own area. */
    Rectangle area;
    std::string areaFlag;
    bool resize = false; /* size holds a request */
    SizeRequest size;
    BilevelScale bilevel = BilevelScale::kThreshold;
    CleanupSettings cleanup;   /* before the scale; a blank page left out */
    std::string deviceProfile; /* a file of the colour directory; empty: no conversion */
    /* An RGB profile embedded in every page with its pixels as scanned: a path (with a
       '/') or a file of the colour directory; empty: none. Not with deviceProfile. */
    std::string embedProfile;
    std::string colourDirectory; /* empty: the library's */
    bool batch = false;          /* every page of the feeder */
    /* With batch, a page at a time from the source as set (a flatbed), the user asked
       on standard error for the next and answering on standard input. */
    bool prompt = false;
    /* With batch, two passes of a single-sided feeder: the fronts, the stack turned
       over (the user asked), the backs, then each front followed by its back. */
    bool manualDuplex = false;
    BacksOrder backs = BacksOrder::kReversed; /* how the backs of manualDuplex come */
    uint32_t maxPages =
        0; /* with batch: at most this many (per pass with manualDuplex); 0: until the feeder is empty */
    WriteOptions write;
    /* Text fields set on every page ("Artist"), after those of the scan (Make, Model,
       DateTime). */
    std::vector<std::pair<std::string, std::string>> fields;
    uint32_t outputDepth = 0; /* bits per pixel each page is written at (ReduceDepth); 0: as scanned and scaled */
    uint64_t maxMemory = 0;
    bool quiet = false;                        /* no progress lines */
    std::shared_ptr<const PageRecogniser> ocr; /* recognises each page as it is written; null: none */
    std::string ocrText;                       /* the file of the recognised text; empty: none */
};

/* The device's mode for --mode mode among the device's names: "Lineart" or "Binary",
   "Gray" or "Grey", "Color" or "Colour", without regard to case; empty when it has
   none. */
std::string DeviceModeFor(const DeviceOption& modes, ScanMode mode);

/* The device's first source for --source source: one whose name holds "Flatbed", or
   "ADF" or "Automatic Document Feeder" (and not "Duplex"), or "Duplex", without regard
   to case; empty when none does. */
std::string DeviceSourceFor(const DeviceOption& sources, ScanSource source);

/* Scans as settings say. Returns 0 when done, 1 when the device failed after earlier
   pages were kept (the message printed), kExitInterrupted on SIGINT (the scan
   cancelled, nothing partial written, the message printed). Throws ToolError for
   every other failure, before anything is written. */
int RunScan(const ScanSettings& settings);

/* What a scan tells and asks the program that runs it, for a scan run by another part
   of the tool than the command line (the server). */
struct ScanHooks {
    std::function<bool()> cancelled;                             /* true once the scan is to stop; may be empty */
    std::function<void(const std::string& text)> note;           /* a message for the user */
    std::function<void(uint32_t page, const Image& image)> page; /* each page as it is written; may be empty */
    std::function<void(SaneDevice& device)>
        prepare; /* sets the device up once open, before the settings; may be empty */
    /* Asks the user to go on (the next page on a flatbed, the turned stack): true to
       go on, false to finish. Needed for a prompted batch and a manual duplex. */
    std::function<bool(const std::string& question)> ask;
};

/* Scans as settings say with a device of session, as RunScan does but without its
   SIGINT handler and messages: notes go to hooks.note, and when hooks.cancelled
   says so the scan is cancelled, nothing partial is written and ScanInterrupted is
   thrown. Returns 0 when done, 1 when the device failed after earlier pages were
   kept (the message noted). Throws ToolError for every other failure. */
int RunScanIn(SaneSession& session, const ScanSettings& settings, const ScanHooks& hooks);

#endif
