// SPDX-License-Identifier: MIT
/* Scanning into files: the pages page_scanner.* reads written as one file, a document or
   numbered files, and the scan run from the command line or another part of the tool. */
#include "host/scan/scan_job.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/core/text.h"
#include "host/formats/document_writer.h"
#include "host/formats/output_file.h"
#include "host/scan/page_scanner.h"

namespace {

/* SIGINT during a scan: the first sets the flag, which the scan polls after every
   read and between steps, so that the device is cancelled and nothing partial is
   written; a second one goes to the handler there was before (which removes the
   outputs' temporary files and ends the process), for a device that does not return. */
volatile sig_atomic_t interruptedFlag = 0;
struct sigaction previousAction;

void OnInterrupt(int signalNumber) {
    if (interruptedFlag != 0) {
        sigaction(signalNumber, &previousAction, nullptr);
        raise(signalNumber);
        return;
    }
    interruptedFlag = 1;
}

bool Interrupted() { return interruptedFlag != 0; }

/* The SIGINT handler of a scan, for as long as the object lives. Without SA_RESTART,
   so that a read the device blocks in returns when the user presses Ctrl-C. */
class InterruptGuard {
  public:
    InterruptGuard() {
        interruptedFlag = 0;
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousAction);
    }
    ~InterruptGuard() { sigaction(SIGINT, &previousAction, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

/* The pages of one pass of a two-pass duplex, held until both passes are scanned:
   their pixels in a file of a folder of their own (unnamed where the file system has
   such files, else removed at once), so that nothing of them stays once the scan ends
   however it ends, and their details in memory. */
class HeldPages {
  public:
    /* Makes the file in folder; throws ToolError naming folder when it cannot. */
    explicit HeldPages(const std::string& folder) : folder_(folder) {
        fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string path = folder + "/.scanfx-sides.XXXXXX";
            fd_ = mkostemp(&path[0], O_CLOEXEC);
            if (fd_ >= 0) unlink(path.c_str());
        }
        if (fd_ < 0) Fail("cannot make a file to hold the scanned sides in");
    }
    ~HeldPages() { close(fd_); }
    HeldPages(const HeldPages&) = delete;
    HeldPages& operator=(const HeldPages&) = delete;

    uint32_t Count() const { return static_cast<uint32_t>(held_.size()); }

    /* Holds image with details; a blank side (left out by the clean-up) is only counted. */
    void Add(const Image& image, const ImageDetails& details, bool blank) {
        Held held;
        held.blank = blank;
        if (!blank) {
            held.offset = end_;
            held.image.width = image.width;
            held.image.height = image.height;
            held.image.bitsPerPixel = image.bitsPerPixel;
            held.image.maxval = image.maxval;
            held.image.stride = image.stride;
            held.details = details;
            const uint8_t* data = image.pixels.data();
            size_t left = image.pixels.size();
            while (left > 0) {
                const ssize_t written = pwrite(fd_, data, left, static_cast<off_t>(end_));
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) Fail("cannot hold a scanned side");
                data += written;
                left -= static_cast<size_t>(written);
                end_ += static_cast<uint64_t>(written);
            }
        }
        held_.push_back(std::move(held));
    }

    /* Whether side number (from 1) was left out as blank. */
    bool Blank(uint32_t number) const { return held_[number - 1].blank; }

    /* Side number (from 1) as it was held. */
    void Take(uint32_t number, Image& image, ImageDetails& details) const {
        const Held& held = held_[number - 1];
        image = held.image;
        image.pixels = PixelBuffer(static_cast<size_t>(held.image.height) * held.image.stride);
        uint8_t* data = image.pixels.data();
        size_t left = image.pixels.size();
        uint64_t at = held.offset;
        while (left > 0) {
            const ssize_t got = pread(fd_, data, left, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) Fail("cannot read a scanned side back");
            data += got;
            left -= static_cast<size_t>(got);
            at += static_cast<uint64_t>(got);
        }
        details = held.details;
    }

  private:
    struct Held {
        bool blank = false;
        uint64_t offset = 0;
        Image image; /* its shape; no pixels */
        ImageDetails details;
    };

    [[noreturn]] void Fail(const std::string& what) const {
        throw ToolError(DisplayName(folder_, true), what + ": " + strerror(errno ? errno : EIO));
    }

    const std::string folder_;
    int fd_ = -1;
    uint64_t end_ = 0;
    std::vector<Held> held_;
};

/* The folder the sides of a two-pass duplex into output are held in: the output's
   own, or for standard output TMPDIR's (else /tmp). */
std::string HoldingFolder(const std::string& output) {
    if (output == "-") {
        const char* tmpdir = getenv("TMPDIR");
        return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    }
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : output.substr(0, slash);
}

/* A scan's pages into their files: one file, a document, numbered files, or the sides
   of a manual duplex in reading order. */
class ScanJob {
  public:
    ScanJob(const ScanSettings& settings, PageScanner& scanner, const std::string& device, const ScanHooks& hooks)
        : settings_(settings), scanner_(scanner), device_(device), hooks_(hooks) {}

    /* Scans into the output as the settings say; see RunScan. */
    int Run();

  private:
    /* The document of path, written as the settings say. */
    DocumentTarget TargetOf(const std::string& path) const { return DocumentTarget{path, settings_.write, false}; }
    /* Scans page number page as ScanPage does, the page's recognised text kept for
       --ocr-text when it is not left out. */
    bool ScanPage(uint32_t page, const std::string& output, OutputKind kind, uint64_t limit, ScannedPage& scanned,
                  ImageDetails& details, uint64_t& need, bool* blank);
    /* Writes image with details as page number of document, with the notes of its
       writer. */
    void WritePage(DocumentWriter& document, const Image& image, const ImageDetails& details, uint32_t number);
    bool Interrupted() const { return scanner_.Interrupted(); }
    void PrintLine(const std::string& text) const { scanner_.PrintLine(text); }
    bool Wanted(uint32_t page) { return scanner_.Wanted(page); }

    int ScanOne();
    int ScanDocument();
    int ScanNumbered(const PagePattern& pattern);
    /* --duplex manual: the fronts, the stack turned, the backs, then the sides in
       reading order into the output or numbered files. */
    int ScanManualDuplex(const std::optional<PagePattern>& pattern);
    /* Scans a pass of the feeder into sides until it is empty (or --max-pages), the
       pages numbered on from page, for an output of that kind; need becomes the most a
       page needed. */
    void ScanPass(HeldPages& sides, OutputKind kind, uint32_t& page, uint64_t& need);

    const ScanSettings& settings_;
    PageScanner& scanner_;
    const std::string device_; /* the device's name */
    const ScanHooks& hooks_;
    std::unique_ptr<OcrTextFile> text_; /* --ocr-text's file */
};

bool ScanJob::ScanPage(uint32_t page, const std::string& output, OutputKind kind, uint64_t limit, ScannedPage& scanned,
                       ImageDetails& details, uint64_t& need, bool* blank) {
    if (!scanner_.ScanPage(page, output, kind, limit, scanned, details, need, blank)) return false;
    // The sides of a manual duplex are added in reading order, as they are written.
    if (text_ && settings_.ocr && !*blank && !settings_.manualDuplex) text_->Add(details);
    return true;
}

void ScanJob::WritePage(DocumentWriter& document, const Image& image, const ImageDetails& details, uint32_t number) {
    std::vector<std::string> notes;
    document.Add(image, details, number, notes);
    for (const std::string& note : notes) PrintLine(note);
}

int ScanJob::ScanOne() {
    // The output is made first, so that a place it cannot be written is found before
    // the scan; it appears only at the commit.
    DocumentWriter document(TargetOf(settings_.output), nullptr, std::make_unique<OutputFile>(settings_.output));
    ScannedPage page;
    ImageDetails details;
    uint64_t need = 0;
    bool blank = false;
    if (!ScanPage(1, settings_.output, document.Output(), settings_.maxMemory, page, details, need, &blank)) {
        throw ToolError(device_, "no document to scan: the document feeder is empty");
    }
    if (blank) throw ToolError(DisplayName(settings_.output, true), kEveryPageBlank);
    WritePage(document, page.image, details, 1);
    document.Finish();
    if (Interrupted()) throw ScanInterrupted(device_);
    document.Commit();
    return kExitOk;
}

int ScanJob::ScanDocument() {
    auto out = std::make_unique<OutputFile>(settings_.output);
    const std::string name = out->Name();
    const OutputKind kind = out->Kind();
    // The document's pages are held from a budget of their own: what --max-memory
    // leaves beside the first page's need, which every later page must keep to.
    std::unique_ptr<MemoryBudget> documentBudget;
    std::unique_ptr<DocumentWriter> document;
    uint64_t pageLimit = settings_.maxMemory;
    uint32_t pages = 0;
    uint32_t scanned = 0; /* the pages left out as blank too */
    for (;;) {
        if (settings_.maxPages != 0 && scanned == settings_.maxPages) break;
        if (!Wanted(scanned + 1)) break;
        ScannedPage page;
        ImageDetails details;
        uint64_t need = 0;
        bool got = false;
        bool blank = false;
        try {
            got = ScanPage(scanned + 1, settings_.output, kind, pageLimit, page, details, need, &blank);
        } catch (const ScanInterrupted&) {
            throw;
        } catch (const ToolError& error) {
            if (pages == 0) throw;
            // The pages before the failure make a document of their own.
            document->Commit();
            PrintLine(std::string(error.what()) + " (page " + std::to_string(pages + 1) + "; " + name + " holds the " +
                      std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + " before it)");
            return kExitFailed;
        }
        if (!got) break;
        ++scanned;
        if (blank) continue;
        if (!document) {
            pageLimit = need;
            documentBudget = std::make_unique<MemoryBudget>(settings_.maxMemory - need);
            document =
                std::make_unique<DocumentWriter>(TargetOf(settings_.output), documentBudget.get(), std::move(out));
        }
        WritePage(*document, page.image, details, pages + 1);
        ++pages;
        if (Interrupted()) throw ScanInterrupted(device_);
    }
    if (pages == 0 && scanned > 0) throw ToolError(name, kEveryPageBlank);
    if (pages == 0) throw ToolError(device_, "no document to scan: the document feeder is empty");
    document->Finish();
    if (Interrupted()) throw ScanInterrupted(device_);
    document->Commit();
    PrintLine(std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + " scanned into " + name);
    return kExitOk;
}

int ScanJob::ScanNumbered(const PagePattern& pattern) {
    uint32_t written = 0;
    // "scan-001.png" or "scan-001.png to scan-004.png".
    const auto files = [&] {
        const std::string first = DisplayName(pattern.NameOf(1), true);
        return written == 1 ? first : first + " to " + DisplayName(pattern.NameOf(written), true);
    };
    const auto kept = [&] {
        return written == 0 ? std::string("nothing written") : files() + (written == 1 ? " is kept" : " are kept");
    };
    uint32_t blanks = 0;
    for (uint32_t page = 1; settings_.maxPages == 0 || page <= settings_.maxPages; ++page) {
        // Numbered by the pages written: a blank one left out takes no number.
        const std::string output = pattern.NameOf(written + 1);
        ScannedPage scanned;
        ImageDetails details;
        uint64_t need = 0;
        bool blank = false;
        try {
            if (!Wanted(page)) break;
            // A numbered name is made, not given: a link under it is replaced, as in a
            // batch's folder, never followed.
            DocumentWriter file(TargetOf(output), nullptr,
                                std::make_unique<OutputFile>(output, OutputPlace::kFolderEntry));
            if (!ScanPage(page, output, file.Output(), settings_.maxMemory, scanned, details, need, &blank)) break;
            if (blank) {
                ++blanks;
                continue;
            }
            WritePage(file, scanned.image, details, written + 1);
            file.Finish();
            if (Interrupted()) throw ScanInterrupted(device_);
            file.Commit();
            ++written;
        } catch (const ScanInterrupted& error) {
            PrintLine(std::string(error.what()) + " at page " + std::to_string(page) + "; " + kept());
            return kExitInterrupted;
        } catch (const ToolError& error) {
            if (written == 0) throw;
            PrintLine(std::string(error.what()) + " (page " + std::to_string(page) + "; " + kept() + ")");
            return kExitFailed;
        }
    }
    if (written == 0 && blanks > 0) {
        throw ToolError(DisplayName(pattern.NameOf(1), true), kEveryPageBlank);
    }
    if (written == 0) throw ToolError(device_, "no document to scan: the document feeder is empty");
    PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " scanned into " + files());
    return kExitOk;
}

void ScanJob::ScanPass(HeldPages& sides, OutputKind kind, uint32_t& page, uint64_t& need) {
    while (settings_.maxPages == 0 || sides.Count() < settings_.maxPages) {
        ScannedPage scanned;
        ImageDetails details;
        uint64_t pageNeed = 0;
        bool blank = false;
        if (!ScanPage(page + 1, settings_.output, kind, settings_.maxMemory, scanned, details, pageNeed, &blank)) {
            return;
        }
        ++page;
        need = std::max(need, pageNeed);
        sides.Add(scanned.image, details, blank);
        if (Interrupted()) throw ScanInterrupted(device_);
    }
}

int ScanJob::ScanManualDuplex(const std::optional<PagePattern>& pattern) {
    // A single output is made first, so that a place it cannot be written is found
    // before the scan.
    std::unique_ptr<OutputFile> out = pattern ? nullptr : std::make_unique<OutputFile>(settings_.output);
    const std::string folder = HoldingFolder(pattern ? pattern->NameOf(1) : settings_.output);
    HeldPages fronts(folder);
    HeldPages backs(folder);
    uint32_t page = 0;
    uint64_t need = 0;
    // Numbered files are entries of their folder: files.
    const OutputKind kind = out ? out->Kind() : OutputKind::kFile;
    ScanPass(fronts, kind, page, need);
    const uint32_t sheets = fronts.Count();
    if (sheets == 0) throw ToolError(device_, "no document to scan: the document feeder is empty");
    const std::string scannedFronts = std::to_string(sheets) + (sheets == 1 ? " front" : " fronts");
    const bool turned = hooks_.ask(scannedFronts + " scanned: turn the stack over, put it back in the feeder and "
                                                   "press Enter (q and Enter, or end of input, to stop)");
    if (Interrupted()) throw ScanInterrupted(device_);
    if (!turned) throw ToolError(device_, "stopped before the backs were scanned: nothing written");
    ScanPass(backs, kind, page, need);
    if (backs.Count() != sheets) {
        throw ToolError(device_, "the second pass gave " + std::to_string(backs.Count()) +
                                     (backs.Count() == 1 ? " back" : " backs") + " for " + scannedFronts +
                                     ": --duplex manual takes a back for every front (the same stack "
                                     "turned over); nothing written");
    }

    const std::vector<SheetSide> order = SheetOrder(sheets, settings_.backs);
    uint32_t written = 0;
    if (out) {
        const std::string name = out->Name();
        // The document's pages are held beside the one page read back at a time.
        MemoryBudget documentBudget(settings_.maxMemory - std::min(need, settings_.maxMemory));
        DocumentWriter document(TargetOf(settings_.output), &documentBudget, std::move(out));
        for (const SheetSide& side : order) {
            const HeldPages& sides = side.back ? backs : fronts;
            if (sides.Blank(side.number)) continue;
            ScannedPage held;
            ImageDetails details;
            sides.Take(side.number, held.image, details);
            if (text_) text_->Add(details);
            WritePage(document, held.image, details, written + 1);
            ++written;
            if (Interrupted()) throw ScanInterrupted(device_);
        }
        if (written == 0) throw ToolError(name, kEveryPageBlank);
        document.Finish();
        if (Interrupted()) throw ScanInterrupted(device_);
        document.Commit();
        PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " of " + std::to_string(sheets) +
                  (sheets == 1 ? " sheet" : " sheets") + " scanned into " + name);
        return kExitOk;
    }
    for (const SheetSide& side : order) {
        const HeldPages& sides = side.back ? backs : fronts;
        if (sides.Blank(side.number)) continue;
        if (Interrupted()) {
            PrintLine(ScanInterrupted(device_).what() + std::string("; ") + std::to_string(written) +
                      " of the numbered files kept");
            return kExitInterrupted;
        }
        const std::string name = pattern->NameOf(written + 1);
        DocumentWriter file(TargetOf(name), nullptr, std::make_unique<OutputFile>(name, OutputPlace::kFolderEntry));
        ScannedPage held;
        ImageDetails details;
        sides.Take(side.number, held.image, details);
        if (text_) text_->Add(details);
        WritePage(file, held.image, details, written + 1);
        file.Commit();
        ++written;
    }
    if (written == 0) throw ToolError(DisplayName(pattern->NameOf(1), true), kEveryPageBlank);
    PrintLine(std::to_string(written) + " page" + (written == 1 ? "" : "s") + " of " + std::to_string(sheets) +
              (sheets == 1 ? " sheet" : " sheets") + " scanned into " + DisplayName(pattern->NameOf(1), true) +
              (written == 1 ? "" : " to " + DisplayName(pattern->NameOf(written), true)));
    return kExitOk;
}

int ScanJob::Run() {
    if (!settings_.ocrText.empty()) text_ = std::make_unique<OcrTextFile>(settings_.ocrText);
    const std::optional<PagePattern> pattern = settings_.batch ? ReadPagePattern(settings_.output) : std::nullopt;
    const int status = settings_.manualDuplex ? ScanManualDuplex(pattern)
                       : !settings_.batch     ? ScanOne()
                       : pattern              ? ScanNumbered(*pattern)
                                              : ScanDocument();
    // The text of the pages kept is kept with them.
    if (text_ && status != kExitInterrupted) text_->Commit();
    return status;
}

} // namespace

namespace {

/* The device of that name as SANE lists it, for its vendor and model: a backend's name
   alone ("test") is its first device ("test:0"). Empty when it is not listed, or the
   listing fails (the device was opened all the same). */
ScannerInfo ListingOf(SaneSession& session, const std::string& name) {
    try {
        for (const ScannerInfo& device : session.Devices()) {
            if (device.name == name || device.name.rfind(name + ":", 0) == 0) return device;
        }
    } catch (const ToolError&) {
    }
    return ScannerInfo();
}

} // namespace

namespace {

/* The user's answer to question on standard input: false for q or the end of input,
   or when Ctrl-C comes first. */
bool AskOnStandardInput(const std::string& question) {
    PrintMessage(question);
    std::string line;
    for (;;) {
        const int c = fgetc(stdin);
        if (Interrupted() || c == EOF) return false;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return LowerAscii(line) != "q";
}

} // namespace

int RunScan(const ScanSettings& settings) {
    InterruptGuard guard;
    SaneSession session;
    ScanHooks hooks;
    hooks.cancelled = Interrupted;
    hooks.note = PrintMessage;
    hooks.ask = AskOnStandardInput;
    try {
        return RunScanIn(session, settings, hooks);
    } catch (const ScanInterrupted& error) {
        PrintMessage(std::string(error.what()) + "; nothing written");
        return kExitInterrupted;
    }
}

int RunScanIn(SaneSession& session, const ScanSettings& settings, const ScanHooks& hooks) {
    std::string name = settings.device;
    ScannerInfo listing;
    if (name.empty()) {
        const std::vector<ScannerInfo> devices = session.Devices();
        if (devices.empty()) throw ToolError("SANE", "no scanner found");
        listing = devices[0];
        name = listing.name;
    }
    SaneDevice device(session, name);
    if (listing.name.empty()) listing = ListingOf(session, name);
    if (hooks.prepare) hooks.prepare(device);
    PageScanner scanner(settings, device, hooks, listing);
    scanner.SetUp();
    ScanJob job(settings, scanner, device.Name(), hooks);
    return job.Run();
}
