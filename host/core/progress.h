// SPDX-License-Identifier: MIT
/* The tool's lines on standard error: a message as "scanfx: TEXT", escaped for the
   terminal, and a line of progress redrawn in place beneath the messages, which a
   batch's files and a scan's pages both draw. */
#ifndef SCANFX_HOST_CORE_PROGRESS_H
#define SCANFX_HOST_CORE_PROGRESS_H

#include <chrono>
#include <string>

/* Prints text on standard error as one line, "scanfx: TEXT", made Printable. */
void PrintMessage(const std::string& text);

/* A line of progress on standard error, "scanfx: TEXT", redrawn in place (a carriage
   return, then the line erased) as its figures change. It is drawn only on a terminal
   that shows progress (ShowsProgress) and unless quiet; elsewhere only Message
   prints. One thread at a time: a caller that shares it holds its own lock. */
class ProgressLine {
  public:
    explicit ProgressLine(bool quiet);

    /* Whether the line is drawn at all. */
    bool Drawn() const { return terminal_; }
    /* Whether it shows something now, drawn since it was made or restarted. */
    bool Shown() const { return shown_; }
    /* Seconds since it was made or restarted. */
    double Seconds() const;
    /* Whether figures that changed now are worth drawing: nothing is shown yet, or
       the last drawing is 200 ms old. */
    bool Due() const;

    /* A new line, its clock started again; the one before is ended (End). */
    void Restart();
    /* Draws text as the line, in place of what it shows. */
    void Draw(const std::string& text);
    /* Prints a message as its own line above the progress, which is drawn again
       beneath it as it was. */
    void Message(const std::string& text);
    /* Ends the line where it stands, so that what is printed next starts beneath it. */
    void End();

  private:
    const bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
    std::string text_; /* what the line shows */
    bool shown_ = false;
};

#endif
