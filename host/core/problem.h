// SPDX-License-Identifier: MIT
/* The problems of every layer, typed: what kind of thing went wrong, what it is about
   and what it is, so that each caller decides what to do with a kind (the tool's exit
   status, Python's exception class) and adds its own spellings, never by reading the
   text. */
#ifndef SCANFX_HOST_CORE_PROBLEM_H
#define SCANFX_HOST_CORE_PROBLEM_H

#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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
/* A piece of a FieldError's text: words as they are, a setting named by its field
   ("source_dpi"), or the form of a field's value where a front end shows one. */
struct FieldPiece {
    enum class Kind { kWords, kField, kValueForm };
    FieldPiece(const char* words) : kind(Kind::kWords), text(words) {}
    FieldPiece(const std::string& words) : kind(Kind::kWords), text(words) {}
    FieldPiece(Kind pieceKind, const std::string& pieceText) : kind(pieceKind), text(pieceText) {}
    Kind kind;
    std::string text; /* the words, or the field's name */
};

/* The setting of a field, named in a FieldError's text. */
inline FieldPiece Field(const std::string& name) { return FieldPiece(FieldPiece::Kind::kField, name); }
/* The form its value takes, after the field's name: " N (or XxY)" on the command line,
   nothing in Python. */
inline FieldPiece ValueForm(const std::string& name) { return FieldPiece(FieldPiece::Kind::kValueForm, name); }

/* A setting that is wrong, or settings that do not go together, whoever filled them:
   the text names each setting by its field, and each front end spells the fields its
   own way (the command line as its options, "--width", with the pointer to its help;
   Python as its keywords, "width"). The subject, when not empty, is what the problem
   is about (an image's name). what() is the text with the fields' own names and no
   value forms, after "SUBJECT: " when there is a subject. */
class FieldError : public std::runtime_error {
  public:
    explicit FieldError(const std::vector<FieldPiece>& pieces, const std::string& subject = std::string())
        : std::runtime_error((subject.empty() ? std::string() : subject + ": ") + Spell(pieces, Plain)),
          pieces_(pieces), subject_(subject) {}
    const std::string& Subject() const { return subject_; }
    /* The text with each field and value form replaced by what spelling gives it
       (words stay as they are). */
    std::string Text(const std::function<std::string(const FieldPiece&)>& spelling) const {
        return Spell(pieces_, spelling);
    }

  private:
    static std::string Plain(const FieldPiece& piece) {
        return piece.kind == FieldPiece::Kind::kField ? piece.text : std::string();
    }
    static std::string Spell(const std::vector<FieldPiece>& pieces,
                             const std::function<std::string(const FieldPiece&)>& spelling) {
        std::string text;
        for (const FieldPiece& piece : pieces)
            text += piece.kind == FieldPiece::Kind::kWords ? piece.text : spelling(piece);
        return text;
    }
    std::vector<FieldPiece> pieces_;
    std::string subject_;
};

/* The command line is wrong: "COMMAND: PROBLEM", with a pointer to the help. */
class UsageError : public std::runtime_error {
  public:
    UsageError(const std::string& command, const std::string& problem)
        : std::runtime_error(command + ": " + problem + " (see '" + command + " --help')") {}
};

#endif
