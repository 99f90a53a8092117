// SPDX-License-Identifier: MIT
/* The options of searchable archives that scale and scan share: text recognition
   (--ocr, --ocr-text, --rotate-pages) and PDF/A (--pdfa). */
#ifndef SCANFX_HOST_CLI_OCR_OPTIONS_H
#define SCANFX_HOST_CLI_OCR_OPTIONS_H

#include <memory>
#include <optional>
#include <string>

#include "host/cli/options.h"
#include "host/formats/image_file.h"
#include "host/ocr/ocr.h"
#include "host/ocr/ocr_request.h"

/* --ocr LANG, --ocr-text FILE, --rotate-pages, --pdfa. */
extern const OptionGroup kOcrOptionGroup;
/* --ocr LANG alone, which the file options ask about. */
extern const OptionDef kOcrOption;

/* The options of parsed, for an output of format (unset: each input's own, a batch's).
   Throws FieldError as CheckOcrRequest does. */
OcrRequest ReadOcrOptions(const ParsedArguments& parsed, const std::optional<ImageFormat>& format);

/* Sets up what request asks before any page is read: the recogniser (null without
   --ocr; its engine made on the calling thread, so that missing language data is
   refused first), recognising on threads threads, and write's PDF/A mark and text
   font. Throws ToolError. */
std::shared_ptr<const PageRecogniser> StartOcr(const OcrRequest& request, unsigned threads, WriteOptions& write);

#endif
