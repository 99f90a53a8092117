// SPDX-License-Identifier: MIT
/* Text recognition through libtesseract: the words of a page and their boxes, read from
   the pixels about to be written, and the turn that makes a page upright. Pages are
   recognised on threads of their own while the next pages are read and written, one
   engine per thread, made on its first page and kept for the pages after it. */
#ifndef SCANFX_HOST_OCR_OCR_H
#define SCANFX_HOST_OCR_OCR_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"

/* What --ocr and --rotate-pages ask. */
struct OcrSettings {
    std::string languages; /* tesseract's names joined by '+', "eng+deu"; empty: no OCR */
    bool rotatePages = false;
};

/* The Debian package that holds tesseract's data for language: "tesseract-ocr-deu"
   for "deu", "tesseract-ocr-chi-sim" for "chi_sim". */
std::string LanguagePackage(const std::string& language);

/* Recognises pages as settings say, for any thread that hands it pages, on threads of
   its own. */
class PageRecogniser {
  public:
    /* Makes the calling thread's engine, so that missing language data is found before
       any page is read, and starts threads to recognise pages on (at least one).
       Throws ToolError for a language name tesseract has no data for, naming the
       Debian package to install (and osd's, with rotatePages). */
    PageRecogniser(const OcrSettings& settings, unsigned threads);
    /* Recognises the pages still waiting, then ends its threads. */
    ~PageRecogniser();
    PageRecogniser(const PageRecogniser&) = delete;
    PageRecogniser& operator=(const PageRecogniser&) = delete;

    /* tesseract's glyph-less TrueType font (pdf.ttf, beside its language data), which
       a PDF's text layer is set in; null when its data has none. */
    const std::shared_ptr<const std::vector<uint8_t>>& Font() const { return font_; }

    /* What Recognise holds beside a page of shape: its grey copy for tesseract, and
       with rotatePages the turned page and its grey copy too. The grey copy then
       waits for its thread beyond the page (one per thread at most, and one in the
       work of each), which is not counted. */
    uint64_t MemoryBytes(const ImageShape& shape) const;

    /* With rotatePages, turns image upright when tesseract's orientation detection is
       sure of it (an exact quarter turn, the resolution's axes swapped with it and the
       orientation the file stated dropped), with a note naming page. Then starts
       recognising it (from a grey copy, so that the page goes on at once),
       details.text its text to come, whose get() throws ToolError naming name when
       tesseract fails. Waits while each thread has a page waiting. */
    void Recognise(Image& image, ImageDetails& details, const std::string& name, const std::string& page,
                   std::vector<std::string>& notes) const;

  private:
    struct Pool;
    OcrSettings settings_;
    std::shared_ptr<const std::vector<uint8_t>> font_;
    std::unique_ptr<Pool> pool_;
};

/* The recognised text of a document's pages in a file of its own: UTF-8, the pages
   in order, separated by form feeds. */
class OcrTextFile {
  public:
    /* Makes the file's temporary, so that a place it cannot be written is found before
       any work. Throws ToolError. */
    explicit OcrTextFile(const std::string& path) : out_(path) {}
    /* Adds the text of the next page, once recognised; a page without text adds an
       empty one. */
    void Add(const ImageDetails& details) { pages_.push_back(details.text); }
    /* Writes the text and puts the file in place. Throws ToolError. */
    void Commit();

  private:
    OutputFile out_;
    std::vector<PendingText> pages_;
};

/* Sets write's PDF/A mark (pdfa), and the text font of recogniser (null: no text). */
void SetArchiveWriting(bool pdfa, const PageRecogniser* recogniser, WriteOptions& write);

/* image as 8-bit grey, a byte per pixel and rows packed, for tesseract: black 0 and
   white 255 whatever the depth and maxval; colour by its luma (Rec. 601). */
std::vector<uint8_t> GreyView(const Image& image);

/* image turned clockwise by quarterTurns quarter turns (0 to 3), its pixels moved
   exactly. */
Image TurnedImage(const Image& image, unsigned quarterTurns);

#endif
