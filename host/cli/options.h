// SPDX-License-Identifier: MIT
/* The command line: every command declares its options once, in tables of OptionDef
   (name, short form, kind of value, help, default, named choices), and from those
   tables come the parsing, each command's --help, the manual page and the shell
   completion. Values are checked by their kind's parser as they are parsed; the
   parsers are here and nowhere else. Options take their value as "--name VALUE" or
   "--name=VALUE", a short form as "-j 4" or "-j4"; "--" ends the options and "-" is
   an operand. Problems throw UsageError. A setting's field ("source_dpi") is spelt as
   the option bound to it ("--source-dpi"). */
#ifndef SCANFX_HOST_CLI_OPTIONS_H
#define SCANFX_HOST_CLI_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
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

/* A titled part of a command's options ("Files"), shared by the commands that take
   it; a null title lists the options with the command's own. */
struct OptionGroup {
    const char* title;
    const OptionDef* options;
    size_t count;
};

template <size_t N> constexpr OptionGroup Group(const char* title, const OptionDef (&options)[N]) {
    return OptionGroup{title, options, N};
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

struct ParsedArguments {
    const CommandDef* command = nullptr;
    std::string commandName;                               /* "scanfx scale", for messages */
    bool help = false;                                     /* -h or --help was given */
    bool quiet = false;                                    /* --quiet was given */
    std::vector<std::string> operands;                     /* in order */
    std::map<std::string, std::vector<std::string>> given; /* by long name; "" for flags */

    bool Has(const std::string& name) const { return given.count(name) != 0; }
    /* The value of an option given once; every value of a repeating one. */
    const std::string& Text(const std::string& name) const { return given.at(name).back(); }
    std::vector<std::string> Texts(const std::string& name) const;
    /* The value as its kind reads it; the option must have been given. */
    uint32_t Pixels(const std::string& name) const;
    uint64_t Percent(const std::string& name) const;
    Box BoxOf(const std::string& name) const;
    Density DensityOf(const std::string& name) const;
    uint64_t Memory(const std::string& name) const;
    uint32_t Count(const std::string& name) const;
    int ChoiceOf(const std::string& name) const;
    PageList PagesOf(const std::string& name) const;
    Rectangle AreaOf(const std::string& name) const;
    Rectangle PaperOf(const std::string& name) const;
    std::vector<Setting> SettingsOf(const std::string& name) const; /* every value, in order */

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
