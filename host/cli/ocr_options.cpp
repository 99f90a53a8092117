// SPDX-License-Identifier: MIT
/* The table of the archive options and their reading. */
#include "host/cli/ocr_options.h"

namespace {} // namespace

// Stands outside the unnamed namespaces because ReadFileOptions in image_job.cpp asks whether it
// was given, to decide if -j makes sense for a single document.
constexpr OptionDef kOcrOption = {
    "--ocr",
    nullptr,
    ValueKind::kText,
    "LANG",
    "recognise the text of every page as written (after scaling) with tesseract, in LANG (tesseract's language "
    "names, eng+deu for several; the data of a language is the Debian package tesseract-ocr-LANG): a PDF gets an "
    "invisible text layer on the page image, word by word, so that its text can be searched, selected and copied; "
    "the image stays as it is",
    nullptr};

namespace {

constexpr OptionDef kOcrTextOption = {
    "--ocr-text",
    nullptr,
    ValueKind::kText,
    "FILE",
    "with --ocr, also write the recognised text to FILE: UTF-8, the pages separated by form feeds (the one place "
    "the text of a TIFF, PNG, JPEG or PNM output is kept)",
    nullptr};
constexpr OptionDef kRotatePagesOption = {
    "--rotate-pages",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "with --ocr, turn a page scanned sideways or upside down upright (an exact quarter or half turn of its pixels) "
    "when tesseract's orientation detection is sure of it, with a note naming the page",
    nullptr};
constexpr OptionDef kPdfaOption = {
    "--pdfa",
    nullptr,
    ValueKind::kFlag,
    nullptr,
    "write the PDF as PDF/A-2b, for archives: XMP metadata stating it, an sRGB (or grey) output intent, every font "
    "embedded",
    nullptr};

const OptionDef kOcrOptions[] = {kOcrOption, kOcrTextOption, kRotatePagesOption, kPdfaOption};

} // namespace

const OptionGroup kOcrOptionGroup = Group("Searchable archives", kOcrOptions);

// Binds all four options before CheckOcrRequest, which judges them together with the format.
// Languages left empty mean that no recognition was asked for.
OcrRequest ReadOcrOptions(const ParsedArguments& parsed, const std::optional<ImageFormat>& format) {
    OcrRequest request;
    parsed.Bind({{kOcrOption, request.settings.languages},
                 {kOcrTextOption, request.textFile},
                 {kRotatePagesOption, request.settings.rotatePages},
                 {kPdfaOption, request.pdfa}});
    CheckOcrRequest(request, format);
    return request;
}

// The recogniser is made before SetArchiveWriting, which is handed a bare pointer to it. Ownership
// stays with the returned shared_ptr, so the caller should hold on to it while pages are being
// written.
std::shared_ptr<const PageRecogniser> StartOcr(const OcrRequest& request, unsigned threads, WriteOptions& write) {
    std::shared_ptr<const PageRecogniser> recogniser;
    // Without --ocr the pointer stays null, and null is also what the caller gets back.
    if (!request.settings.languages.empty())
        recogniser = std::make_shared<const PageRecogniser>(request.settings, threads);
    // Called with or without a recogniser, so --pdfa takes effect on write even when no text is
    // recognised.
    SetArchiveWriting(request.pdfa, recogniser.get(), write);
    return recogniser;
}
