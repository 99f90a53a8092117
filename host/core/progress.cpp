// SPDX-License-Identifier: MIT
/* Messages and the progress line on standard error. */
#include "host/core/progress.h"

#include <stdio.h>

#include "host/core/text.h"

// Writes to standard error and keeps the text last drawn, so that a message can wipe the progress
// line, print itself and have the line put back beneath it. Only Draw sets shown_, and only on a
// terminal, so elsewhere Message and End send no control bytes.
void PrintMessage(const std::string& text) { fprintf(stderr, "scanfx: %s\n", Printable(text).c_str()); }

ProgressLine::ProgressLine(bool quiet)
    : terminal_(!quiet && ShowsProgress()), start_(std::chrono::steady_clock::now()) {}

double ProgressLine::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool ProgressLine::Due() const {
    return !shown_ || std::chrono::steady_clock::now() - drawn_ >= std::chrono::milliseconds(200);
}

void ProgressLine::Restart() {
    End();
    start_ = std::chrono::steady_clock::now();
}

void ProgressLine::Draw(const std::string& text) {
    if (!terminal_) return;
    text_ = text;
    fprintf(stderr, "\r\033[Kscanfx: %s", text_.c_str());
    fflush(stderr);
    drawn_ = std::chrono::steady_clock::now();
    shown_ = true;
}

void ProgressLine::Message(const std::string& text) {
    if (shown_) fputs("\r\033[K", stderr);
    PrintMessage(text);
    // The redraw also renews drawn_, so a message puts off the next Due by 200 ms.
    if (shown_) Draw(text_);
}

void ProgressLine::End() {
    if (shown_) fputs("\n", stderr);
    shown_ = false;
}
