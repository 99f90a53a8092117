// SPDX-License-Identifier: MIT
/* What a searchable archive asks, whoever asks it (the command line's --ocr, --ocr-text,
   --rotate-pages and --pdfa, Python's write), and the checks of it. */
#ifndef SCANFX_HOST_OCR_OCR_REQUEST_H
#define SCANFX_HOST_OCR_OCR_REQUEST_H

#include <optional>
#include <string>

#include "host/formats/formats.h"
#include "host/ocr/ocr.h"

struct OcrRequest {
    OcrSettings settings; /* languages empty: no recognition */
    std::string textFile; /* the file of the recognised text; empty: none */
    bool pdfa = false;
};

/* Throws FieldError, naming the settings by their fields (ocr, ocr_text, rotate_pages,
   pdfa), for a text file or rotated pages without recognition, or PDF/A for an output
   of format that is not PDF (unset: each input's own, a batch's). */
void CheckOcrRequest(const OcrRequest& request, const std::optional<ImageFormat>& format);

#endif
