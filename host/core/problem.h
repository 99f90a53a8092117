// SPDX-License-Identifier: MIT
/* The problems of every layer, typed: what kind of thing went wrong, what it is about
   and what it is, so that each caller decides what to do with a kind (the tool's exit
   status, Python's exception class) and adds its own spellings, never by reading the
   text. */
#ifndef SCANFX_HOST_CORE_PROBLEM_H
#define SCANFX_HOST_CORE_PROBLEM_H

#include <stdint.h>

#include <stdexcept>
#include <string>

/* Exit statuses of the tool. */
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130; /* stopped by SIGINT: 128 + SIGINT, as a shell reports it */

/* What went wrong, which decides what a caller makes of a problem. */
enum class ProblemKind {
    kFile,        /* a file cannot be read or written, or does not hold what it should */
    kMemory,      /* the memory ran out */
    kMemoryLimit, /* more memory than the limit set for the job (the memory budget's) allows */
    kLibrary,     /* the library refused or failed a call */
};

/* A problem with a file, an image or the library: its kind, its subject (a file's name
   as messages show it, "standard input", a device, a page of a file as PageSubject
   names it) and its text. what() is "SUBJECT: TEXT", one line. */
class ToolError : public std::runtime_error {
  public:
    ToolError(const std::string& subject, const std::string& text, ProblemKind kind = ProblemKind::kFile)
        : std::runtime_error(subject + ": " + text), kind_(kind), subject_(subject), text_(text) {}
    ProblemKind Kind() const { return kind_; }
    const std::string& Subject() const { return subject_; }
    const std::string& Text() const { return text_; }

  private:
    ProblemKind kind_;
    std::string subject_;
    std::string text_;
};

/* The subject of a problem with page (from 1) of the file shown as name: "NAME: page N". */
inline std::string PageSubject(const std::string& name, uint32_t page) {
    return name + ": page " + std::to_string(page);
}

/* The command line is wrong: "COMMAND: PROBLEM", with a pointer to the help. */
class UsageError : public std::runtime_error {
  public:
    UsageError(const std::string& command, const std::string& problem)
        : std::runtime_error(command + ": " + problem + " (see '" + command + " --help')") {}
};

#endif
