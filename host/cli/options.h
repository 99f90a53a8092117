// SPDX-License-Identifier: MIT
/* The command line: every command declares its options once, in tables of OptionDef
   (name, short form, kind of value, help, default, named choices), and from those
   tables come the parsing, each command's --help, the manual page and the shell
   completion. Values are read once, by their kind's parser (host/core/value_text.h),
   as they are parsed, and land in the settings fields that commands bind their
   options to (Binding), each option named by its definition, never by its text.
   Options take their value as "--name VALUE" or "--name=VALUE", a short form as
   "-j 4" or "-j4"; "--" ends the options and "-" is an operand. Problems throw
   UsageError. A setting's field ("source_dpi") is spelt as the option bound to it
   ("--source-dpi"). */
#ifndef SCANFX_HOST_CLI_OPTIONS_H
#define SCANFX_HOST_CLI_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/core/problem.h"
#include "host/core/value_text.h"
#include "host/core/values.h"

/* What an option's value is, each kind with one parser. */
enum class ValueKind {
    kFlag,    /* no value */
    kText,    /* any non-empty text: a name or a path */
    kPixels,  /* a size in pixels, 1 to 2^31 - 1 */
    kPercent, /* above 0 and up to 100000, three decimals at most: thousandths */
    kBox,     /* WxH, two sizes in pixels */
    kDensity, /* N or XxY: dots per inch above 0, up to 1000000, three decimals */
    kMemory,  /* bytes, with K, M, G or T for binary multiples */
    kCount,   /* a whole number from 1 to the option's limit */
    kChoice,  /* one of the option's choices */
    kPages,   /* page numbers and ranges from 1: "3", "2-5,8", "4-" (to the last) */
    kArea,    /* LEFT,TOP,WIDTHxHEIGHT in millimetres, three decimals at most */
    kPaper,   /* a paper size by name (a4, a5, letter, legal) or WxH in millimetres */
    kSetting, /* NAME=VALUE, the name not empty */
};

struct OptionDef {
    const char* name;      /* "--width" */
    const char* shortName; /* "-j", or null */
    ValueKind kind;
    const char* valueName;   /* "W" in "--width W"; null for a flag */
    const char* help;        /* one or more lines */
    const char* defaultText; /* shown after the help, or null */
    const ChoiceList* choices = nullptr;
    uint32_t limit = 0;                        /* kCount's largest value */
    bool repeats = false;                      /* may be given again, every value kept in order */
    std::string (*currentDefault)() = nullptr; /* the default on this machine, for --help */
    /* The value may be left out, and is then given only as "--name=VALUE"; left out,
       it is read as "". */
    bool optionalValue = false;
    /* The setting's field the option fills, as problems name it, when it is not the
       name without "--" and with '_' for '-' ("--source-dpi": source_dpi). */
    const char* field = nullptr;
};

/* Options that go together, in order: a table's, or one option. */
struct OptionSpan {
    const OptionDef* options = nullptr;
    size_t count = 0;
};
template <size_t N> constexpr OptionSpan Span(const OptionDef (&options)[N]) { return OptionSpan{options, N}; }
constexpr OptionSpan Span(const OptionDef& option) { return OptionSpan{&option, 1}; }

/* A titled part of a command's options ("Files"), shared by the commands that take
   it, made of spans that commands compose (scan's files are the writing options of
   the others' and --max-memory); a null title lists the options with the command's
   own. */
struct OptionGroup {
    static constexpr size_t kMaxSpans = 6;
    const char* title;
    OptionSpan spans[kMaxSpans];

    /* Every option of the group, in order. */
    std::vector<const OptionDef*> Options() const;
};

template <size_t N> constexpr OptionGroup Group(const char* title, const OptionDef (&options)[N]) {
    return OptionGroup{title, {Span(options)}};
}
constexpr OptionGroup Group(const char* title, OptionSpan a, OptionSpan b, OptionSpan c = {}, OptionSpan d = {},
                            OptionSpan e = {}, OptionSpan f = {}) {
    return OptionGroup{title, {a, b, c, d, e, f}};
}
template <size_t N> constexpr ChoiceList Choices(const Choice (&items)[N]) { return ChoiceList{items, N}; }

struct ParsedArguments;

/* A subcommand: its tables and texts, and what it does with what was parsed. */
struct CommandDef {
    const char* name;        /* "scale" */
    const char* synopsis;    /* for the tool's list: "scale INPUT OUTPUT" */
    const char* summary;     /* one line */
    const char* usage;       /* the lines after "Usage: ", each starting "scanfx NAME" */
    const char* description; /* paragraphs, before the options */
    std::vector<OptionGroup> groups;
    const char* notes;   /* paragraphs after the options, or null */
    const char* example; /* lines, each a command as typed */
    int (*run)(const ParsedArguments& parsed);
};

/* A value as its option's kind reads it: nothing for a flag (or a value that may be
   left out and was), the text, a size or count (kPixels, kCount), thousandths or
   bytes (kPercent, kMemory), a box, a resolution, a choice's value, pages, a
   rectangle (kArea, kPaper) or NAME=VALUE. */
using OptionValue =
    std::variant<std::monostate, std::string, uint32_t, uint64_t, Box, Density, int, PageList, Rectangle, Setting>;

/* An option bound to the settings field its value lands in, as git's OPT_* macros bind
   one to a variable: ParsedArguments::Bind sets the field from the option's values
   as its kind read them. Fields by kind: a flag's bool (true when given); a text's
   std::string, or std::vector<std::string> for one that repeats; a number's or a
   choice's integer or enumeration; Box, Density, PageList, Rectangle; a setting's
   std::vector<Setting>; any of these in a std::optional, set only when the option is
   given (an optional value left out sets 0). A field of another kind's type is a
   compile error when no kind has it, an internal error (std::logic_error) when another
   kind has it. */
class Binding {
  public:
    template <typename Field>
    Binding(const OptionDef& option, Field& field)
        : option_(&option), store_([&option, &field](const OptionValue& value) { Assign(option, value, field); }) {}

    const OptionDef& Option() const { return *option_; }
    void Store(const OptionValue& value) const { store_(value); }

  private:
    static void Assign(const OptionDef& option, const OptionValue& value, bool& field);
    static void Assign(const OptionDef& option, const OptionValue& value, std::string& field);
    static void Assign(const OptionDef& option, const OptionValue& value, std::vector<std::string>& field);
    static void Assign(const OptionDef& option, const OptionValue& value, std::vector<Setting>& field);
    static void Assign(const OptionDef& option, const OptionValue& value, Box& field);
    static void Assign(const OptionDef& option, const OptionValue& value, Density& field);
    static void Assign(const OptionDef& option, const OptionValue& value, PageList& field);
    static void Assign(const OptionDef& option, const OptionValue& value, Rectangle& field);
    /* A number's or a choice's value, of an integer or enumeration type. */
    static uint64_t Number(const OptionDef& option, const OptionValue& value);
    template <typename Field>
    static auto Assign(const OptionDef& option, const OptionValue& value, Field& field)
        -> std::enable_if_t<std::is_integral_v<Field> || std::is_enum_v<Field>> {
        field = static_cast<Field>(Number(option, value));
    }
    template <typename Field>
    static void Assign(const OptionDef& option, const OptionValue& value, std::optional<Field>& field) {
        Assign(option, value, field.emplace());
    }

    const OptionDef* option_;
    std::function<void(const OptionValue&)> store_;
};

struct ParsedArguments {
    const CommandDef* command = nullptr;
    std::string commandName;           /* "scanfx scale", for messages */
    bool help = false;                 /* -h or --help was given */
    bool quiet = false;                /* --quiet was given */
    std::vector<std::string> operands; /* in order */
    /* The values given, by long name, in order: as typed, and as their kinds read them. */
    struct Given {
        std::string text;
        OptionValue value;
    };
    std::map<std::string, std::vector<Given>> given;

    /* Sets each binding's field from its option's values (none when not given).
       Throws std::logic_error for an option that is not the command's. */
    void Bind(std::initializer_list<Binding> bindings) const;
    /* Whether option was given. Throws std::logic_error for an option that is not
       the command's. */
    bool Has(const OptionDef& option) const;
    /* The text of option's last value as given, for a message that quotes it; empty
       when not given. Throws std::logic_error as Has does. */
    std::string GivenText(const OptionDef& option) const;
    /* Whether option is the command's (a shared reading asking about an option that
       only some commands take). */
    bool Takes(const OptionDef& option) const;

    /* Throws UsageError unless there are exactly count operands; names lists what
       they are, for the message ("INPUT", "OUTPUT"). */
    void ExpectOperands(size_t count, const std::vector<const char*>& names) const;
    /* A UsageError of this command. */
    [[noreturn]] void Refuse(const std::string& problem) const;
    /* error as this command spells it: a UsageError, or a ToolError about error's
       subject when it has one. */
    [[noreturn]] void Refuse(const FieldError& error) const;
};

/* --quiet, which every command takes (a script may pass it to all of them): no
   progress lines on standard error. It may be given more than once. */
extern const OptionDef kQuietOption;

/* Parses args (the words after the command's name) by command's tables and
   kQuietOption. Stops at -h or --help with help set. Throws UsageError for an
   unknown option, a missing or bad value, or an option that does not repeat given
   twice. */
ParsedArguments ParseArguments(const CommandDef& command, const std::vector<std::string>& args);

/* The option of that long name in command's tables, or null. */
const OptionDef* FindOption(const CommandDef& command, const std::string& name);

/* The setting's field that def fills. */
std::string FieldOf(const OptionDef& def);

/* The text of error as the command line spells it: each field as the option bound to
   it ("source_dpi" as --source-dpi), each value form as that option's value as its help
   shows it (" N (or XxY)" for a resolution, " W" for --width). */
std::string CommandLineText(const CommandDef& command, const FieldError& error);

#endif
