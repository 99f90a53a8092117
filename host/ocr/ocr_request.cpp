// SPDX-License-Identifier: MIT
/* The checks of what a searchable archive asks. */
#include "host/ocr/ocr_request.h"

#include "host/core/problem.h"

// Refuses settings that lack what they depend on, stopping at the first: text file, then rotation,
// then PDF/A.
void CheckOcrRequest(const OcrRequest& request, const std::optional<ImageFormat>& format) {
    if (request.settings.languages.empty()) {
        if (!request.textFile.empty()) {
            throw FieldError(
                {Field("ocr_text"), " writes the text that ", Field("ocr"), ValueForm("ocr"), " recognises"});
        }
        if (request.settings.rotatePages) {
            throw FieldError({Field("rotate_pages"), " is for ", Field("ocr"), ValueForm("ocr")});
        }
    }
    // An unset optional compares unequal to kPdf, so PDF/A is refused too when no single format is
    // given.
    if (request.pdfa && format != ImageFormat::kPdf) throw FieldError({Field("pdfa"), " is for PDF outputs"});
}
