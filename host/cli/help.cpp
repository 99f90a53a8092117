// SPDX-License-Identifier: MIT
/* The tool's help, manual page and completion from the command tables. */
#include "host/cli/help.h"

#include "host/cli/commands/commands.h"
#include "host/core/problem.h"
#include "host/formats/formats.h"

namespace {

// Builds the tool's help, manual page and bash completion as strings from kCommands and the option
// tables; nothing is printed here. ToolHelp and CommandHelp make plain text, in which OptionLines
// joins an option's spelling to its help wrapped by Wrap. ManualPage takes the same tables and
// texts and turns them into roff through the Roff functions, and BashCompletion writes a shell
// script. A command or option added to the tables appears in these outputs without a change here,
// while the constant texts below are broken into lines by hand.
constexpr size_t kWidth = 86;      /* the longest line of --help */
// The lines for --help and --version in ToolHelp and CommandHelp are typed out with their spaces
// for this column, so they must be changed along with it.
constexpr size_t kHelpColumn = 24; /* where an option's help starts */

const char kToolDescription[] = "Resizes scanned images and converts their colours with the scanfx library, as a\n"
                                "scanner driver does.\n";

// Printed as it stands by ToolHelp and turned into a filled paragraph by RoffParagraphs for the
// manual. The exit statuses are not written here, because ToolNotes adds their line from
// kExitStatuses.
const char kToolNotes[] = "Images are PNM (P4, P5, P6 read and written, P1, P2, P3 read), TIFF (every page),\n"
                          "PNG and JPEG files, and PDF documents written, of 1 bit per pixel (black and\n"
                          "white), 8 or 16 (grey), 24 or 48 (RGB). An input's format is found from its\n"
                          "content, an output's from its extension (.pbm .pgm .ppm .pnm, .tif .tiff, .png,\n"
                          ".jpg .jpeg, .pdf). \"-\" is standard input or output. On any failure no output\n"
                          "file is left behind and an existing one is kept.\n";

/* The exit statuses: what the notes' line says of each, and the manual's entry after
   "STATUS: " (its lines wrapped for that). */
struct ExitStatusText {
    int status;
    const char* brief;
    const char* entry;
};
// An entry's later lines must not begin with a single word followed by a colon and a space, or
// RoffEntries takes them for a new entry.
const ExitStatusText kExitStatuses[] = {
    {kExitOk, "done", "done."},
    {kExitFailed, "failed",
     "failed: a file could not be read or written, or a device failed; in a batch or\n"
     "with several files for info, one of them failed and the others were done."},
    {kExitUsage, "wrong usage", "wrong usage: an unknown command or option, or a bad value."},
    {kExitInterrupted, "a scan cancelled",
     "a scan cancelled with Ctrl-C (SIGINT). The other commands end on SIGINT,\n"
     "SIGTERM or SIGHUP by the signal, leaving no partial output."},
};

/* The tool's notes, ending in the line of its exit statuses. */
std::string ToolNotes() {
    std::string line;
    for (const ExitStatusText& exit : kExitStatuses) {
        // The first status is preceded by "Exit status: " and the later ones by a comma. Nothing
        // wraps the finished line, so the brief texts have to stay short enough together for
        // kWidth.
        line += (line.empty() ? "Exit status: " : ", ") + std::to_string(exit.status) + " " + exit.brief;
    }
    return kToolNotes + line + ".\n";
}

/* The exit statuses, for the manual: "STATUS: ENTRY" each. */
std::string ExitStatusEntries() {
    std::string text;
    for (const ExitStatusText& exit : kExitStatuses) text += std::to_string(exit.status) + ": " + exit.entry + "\n";
    return text;
}

/* What the tool reads from the environment, and the files it uses. */
const char kEnvironment[] = "TMPDIR: where convert makes its private colour directory\n"
                            "(scanfx-colour-PID-XXXXXX, removed at the end); /tmp when unset or not an\n"
                            "absolute path.\n"
                            "SANE_CONFIG_DIR: the folders where SANE looks for its configuration (dll.conf\n"
                            "and the backends' files), separated by colons; a trailing colon adds the\n"
                            "system's folder after them. SANE's backends read their own variables too\n"
                            "(SANE_DEBUG_BACKEND, for instance).\n"
                            "TERM: progress lines are drawn only on a terminal, and not when TERM is unset or\n"
                            "dumb.\n";

// Read by RoffEntries: a line that starts with a name without spaces and ": " opens an entry, and
// the other lines continue the one before.
const char kFiles[] = "<prefix>/share/color/icc/scanfx: the colour directory the library uses by\n"
                      "default once installed (the build tree's color/icc before); --colour-dir\n"
                      "chooses another.\n"
                      "$TMPDIR/scanfx-colour-PID-XXXXXX: the private copy of the profiles convert uses,\n"
                      "readable by the user alone, removed at the end.\n"
                      ".NAME.XXXXXX: an output being written, beside its target NAME (where the file\n"
                      "system cannot hold it unnamed), put in place when complete, removed on failure.\n"
                      "/etc/sane.d/dll.conf: the SANE backends scan and devices may load, unless\n"
                      "SANE_CONFIG_DIR names other folders.\n";

// Already roff, with its requests and escapes, so ManualPage adds it without calling Roff, which
// would turn the leading dots into printed text.
const char kSeeAlso[] = ".BR sane (7),\n.BR sane\\-dll (5),\n.BR scanimage (1),\n.BR tiffinfo (1)\n";

const char kToolExample[] = "scanfx chart scan.tif\n"
                            "scanfx scale scan.tif preview.png --percent 25\n";

/* " W" of "--width W", or "[=PERCENT]" of an optional value. */
std::string ValueSpelling(const OptionDef& option) {
    // A flag has no value name and gets an empty spelling. An optional value is shown attached,
    // since it is taken only after '=' and not from the next word.
    if (option.valueName == nullptr) return std::string();
    return option.optionalValue ? std::string("[=") + option.valueName + "]" : std::string(" ") + option.valueName;
}

/* "--width W", "-j N, --jobs N", "--skip-blank[=PERCENT]". */
std::string Spelling(const OptionDef& option) {
    const std::string value = ValueSpelling(option);
    std::string text = std::string(option.name) + value;
    if (option.shortName != nullptr) text = std::string(option.shortName) + value + ", " + text;
    return text;
}

/* The help of an option with its default, as one paragraph. */
std::string HelpText(const OptionDef& option, bool here) {
    std::string text = option.help;
    if (option.defaultText != nullptr) {
        text += std::string(" (default: ") + option.defaultText;
        // The default worked out on the running machine is added for --help, as in "(default: X,
        // here Y)". The manual passes false for here, so that the page does not carry the value of
        // the machine it was made on.
        if (here && option.currentDefault != nullptr) text += ", here " + option.currentDefault();
        text += ")";
    }
    return text;
}

/* text broken into lines of at most width characters at spaces. */
std::vector<std::string> Wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 stands for the space that would join the word to the line. A word longer than
        // width gets a line of its own and is not split, so a line can exceed width in that case
        // only.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

/* Lines of text, each indented. */
std::string Indented(const char* text, const char* indent) {
    std::string out;
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            out += indent + line + "\n";
            line.clear();
        } else {
            line += *c;
        }
    }
    // Text that does not end in a newline still has its last line written, and the newline is
    // supplied.
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

// The help text starts at column 24 and has the remaining 62 characters of a line.
std::string OptionLines(const OptionDef& option) {
    const std::string spelling = "  " + Spelling(option);
    const std::vector<std::string> lines = Wrap(HelpText(option, true), kWidth - kHelpColumn);
    std::string out;
    size_t first = 0;
    // A spelling of at most 22 characters, its two leading spaces included, shares its line with
    // the start of the help and leaves at least two spaces between them. From 23 on it stands
    // alone, and all of the help goes on the lines below.
    if (spelling.size() + 1 < kHelpColumn) {
        out = spelling + std::string(kHelpColumn - spelling.size(), ' ') + (lines.empty() ? "" : lines[0]) + "\n";
        first = 1;
    } else {
        out = spelling + "\n";
    }
    for (size_t i = first; i < lines.size(); ++i) out += std::string(kHelpColumn, ' ') + lines[i] + "\n";
    return out;
}

/* The manual's markup of plain text: backslashes, and a dot or quote at a line's start. */
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // A line that starts with a dot or an apostrophe would be read as a roff request and
        // vanish from the page. kToolNotes has one that begins with ".jpg .jpeg"; the zero-width
        // \& in front makes it text.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare '-' may be set as a hyphen, which cannot be pasted into a shell as an
            // option's dash; \- gives the minus sign. Text should pass through here once only, as
            // a second pass would turn \- into \e\- and print the backslash.
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

/* The lines of text, without their line ends. */
std::vector<std::string> LinesOf(const char* text) {
    std::vector<std::string> lines;
    const std::string body = text;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": a blank line is kept as an empty string, which
    // RoffParagraphs relies on, and the final newline does not add one more.
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* Where a command's notes name the extensions the formats are written under. */
const char kExtensionsMarker[] = "{extensions}";

/* text with kExtensionsMarker replaced by the formats' extensions, the paragraph that
   holds it wrapped again to the help's width. */
std::string WithExtensions(const char* text) {
    std::string out = text;
    const size_t at = out.find(kExtensionsMarker);
    if (at == std::string::npos) return out;
    // The paragraph is bounded by the blank lines around the marker, or by the text's start and
    // end. Only this part is wrapped again, so tables and examples elsewhere in the notes keep
    // their line breaks.
    const size_t before = out.rfind("\n\n", at);
    const size_t begin = before == std::string::npos ? 0 : before + 2;
    size_t end = out.find("\n\n", at);
    if (end == std::string::npos) end = out.size();
    std::string paragraph = out.substr(begin, end - begin);
    // sizeof counts the terminating NUL, hence 13 - 1 = 12 characters to replace. The list goes in
    // before the wrapping, so that its length counts when the lines are broken. Only the first
    // marker in a text is replaced.
    paragraph.replace(paragraph.find(kExtensionsMarker), sizeof(kExtensionsMarker) - 1, ExtensionList());
    for (char& c : paragraph) {
        if (c == '\n') c = ' ';
    }
    std::string wrapped;
    for (const std::string& line : Wrap(paragraph, kWidth)) wrapped += (wrapped.empty() ? "" : "\n") + line;
    return out.replace(begin, end - begin, wrapped);
}

/* Paragraphs of a text (blank lines between them) as the manual's paragraphs. */
std::string RoffParagraphs(const char* text) {
    std::string out = ".PP\n";
    // Each line is escaped by itself, so Roff sees it as the start of a line and protects a
    // leading dot. The .PP for a blank line is added outside Roff, which would otherwise make it
    // text.
    for (const std::string& line : LinesOf(text)) out += line.empty() ? ".PP\n" : Roff(line) + "\n";
    return out;
}

std::string RoffLiteral(const char* text) {
    std::string body = Roff(text);
    if (!body.empty() && body.back() != '\n') body += '\n';
    return ".PP\n.nf\n" + body + ".fi\n";
}

/* An option's entry in the manual, with its choices. */
std::string RoffOption(const OptionDef& option) {
    std::string out = ".TP\n\\fB" +
                      Roff(option.shortName != nullptr ? std::string(option.shortName) + "\\fR, \\fB" : std::string()) +
                      Roff(option.name) + "\\fR";
    if (option.valueName != nullptr && option.optionalValue) {
        out += std::string("[=\\fI") + option.valueName + "\\fR]";
    } else if (option.valueName != nullptr) {
        out += std::string(" \\fI") + option.valueName + "\\fR";
    }
    out += "\n" + Roff(HelpText(option, false)) + "\n";
    if (option.choices != nullptr) {
        for (size_t c = 0; c < option.choices->count; ++c) {
            const Choice& choice = option.choices->items[c];
            // Roff takes a std::string, which cannot be made from a null pointer. Such a choice is
            // still offered by BashCompletion.
            if (choice.help == nullptr) continue;
            out += ".RS\n.TP\n.B " + Roff(choice.name) + "\n" + Roff(choice.help) + "\n.RE\n";
        }
    }
    return out;
}

/* Lines of "NAME: TEXT" entries, each starting where the line before ended with a
   full stop or where a name and colon start it, as the manual's tagged paragraphs. */
std::string RoffEntries(const char* text) {
    std::string out;
    for (const std::string& line : LinesOf(text)) {
        const size_t colon = line.find(": ");
        // The line alone decides: it opens an entry when its first ": " comes before any other
        // space. "TMPDIR: where convert" does, while "wrong usage: an unknown" would not, having a
        // space before its colon. ExitStatusEntries puts the number first, so each status opens an
        // entry.
        const bool entry = colon != std::string::npos && line.find(' ') > colon;
        if (entry) {
            out += ".TP\n.B " + Roff(line.substr(0, colon)) + "\n" + Roff(line.substr(colon + 2)) + "\n";
        } else {
            out += Roff(line) + "\n";
        }
    }
    return out;
}

/* Shell words: the long and short spellings of a command's options. */
std::string OptionWords(const CommandDef& command) {
    // --help and the quiet option are put in by hand because CommandHelp, too, adds them outside a
    // command's groups.
    std::string words = std::string("--help ") + kQuietOption.name;
    for (const OptionGroup& group : command.groups) {
        for (const OptionDef* option : group.Options()) {
            words += std::string(" ") + option->name;
            if (option->shortName != nullptr) words += std::string(" ") + option->shortName;
        }
    }
    return words;
}

} // namespace

std::string ToolHelp() {
    std::string out = "Usage: scanfx COMMAND [ARGUMENTS] [OPTIONS]\n"
                      "       scanfx COMMAND --help\n"
                      "       scanfx help COMMAND\n\n";
    out += kToolDescription;
    out += "\nCommands:\n";
    for (size_t index = 0; index < kCommandCount; ++index) {
        const CommandDef* command = kCommands[index];
        std::string line = std::string("  ") + command->synopsis;
        // "  serve" has 7 characters and gets 17 spaces to reach column 24. A synopsis that
        // reaches or passes the column is followed by one space, since the subtraction would wrap
        // around to a huge count.
        line += std::string(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
        out += line + command->summary + "\n";
    }
    out += "\nOptions:\n"
           "  -h, --help            show this help\n"
           "  -V, --version         show the version\n";
    out += OptionLines(kQuietOption) + "\n";
    out += ToolNotes();
    out += "\nExample:\n";
    out += Indented(kToolExample, "  ");
    return out;
}

// Puts together the usage, description, option groups, notes and example of one command. The notes
// may be null, but the usage, description and example may not, as they are read without a check.
std::string CommandHelp(const CommandDef& command) {
    std::string out = "Usage: ";
    bool first = true;
    // Usage lines after the first are aligned under the first.
    std::string usage = command.usage;
    size_t start = 0;
    while (start < usage.size()) {
        size_t end = usage.find('\n', start);
        if (end == std::string::npos) end = usage.size();
        out += (first ? "" : "       ") + usage.substr(start, end - start) + "\n";
        first = false;
        start = end + 1;
    }
    out += "\n";
    out += command.description;
    bool ownPrinted = false;
    for (const OptionGroup& group : command.groups) {
        if (group.title == nullptr) {
            out += "\nOptions:\n";
            ownPrinted = true;
        } else {
            out += std::string("\n") + group.title + ":\n";
        }
        for (const OptionDef* option : group.Options()) out += OptionLines(*option);
    }
    // When every group has a title, no "Options:" heading has been written yet, and the quiet and
    // help lines would read as part of the last titled group.
    if (!ownPrinted) out += "\nOptions:\n";
    out += OptionLines(kQuietOption);
    out += "  -h, --help            show this help\n";
    if (command.notes != nullptr) out += "\n" + WithExtensions(command.notes);
    out += "\nExample:\n";
    out += Indented(command.example, "  ");
    return out;
}

// Writes the sections in the usual order of a manual page. SCANFX_VERSION must be a string
// literal, because the compiler joins it to the literals on either side.
std::string ManualPage() {
    std::string out = ".TH SCANFX 1 \"\" \"scanfx " SCANFX_VERSION "\" \"User Commands\"\n";
    out += ".SH NAME\nscanfx \\- resize scanned images and convert their colours with the scanfx library\n";
    out += ".SH SYNOPSIS\n.B scanfx\n.I COMMAND\n.RI [ ARGUMENTS ]\n.RI [ OPTIONS ]\n";
    // The string ToolNotes returns lives until the end of this statement, and RoffParagraphs
    // copies what it needs into its result, so passing c_str() of a temporary is sound here. The
    // same holds for the calls below with WithExtensions and ExitStatusEntries.
    out += ".SH DESCRIPTION\n" + RoffParagraphs(kToolDescription) + RoffParagraphs(ToolNotes().c_str());
    out += ".SH OPTIONS\n"
           ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nshow the help, or after a command that command's\n"
           ".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nshow the version\n" +
           RoffOption(kQuietOption) + ".PP\nEvery command takes \\fB\\-\\-help\\fR and \\fB\\-\\-quiet\\fR.\n";
    out += ".SH COMMANDS\n";
    for (size_t index = 0; index < kCommandCount; ++index) {
        const CommandDef* command = kCommands[index];
        out += std::string(".SS ") + command->name + "\n" + Roff(command->summary) + "\n";
        // Usage and example go through RoffLiteral to keep their lines apart; description and
        // notes are filled as paragraphs.
        out += RoffLiteral(command->usage);
        out += RoffParagraphs(command->description);
        for (const OptionGroup& group : command->groups) {
            if (group.title != nullptr) out += std::string(".PP\n") + group.title + ":\n";
            for (const OptionDef* option : group.Options()) out += RoffOption(*option);
        }
        if (command->notes != nullptr) out += RoffParagraphs(WithExtensions(command->notes).c_str());
        out += ".PP\nExample:\n" + RoffLiteral(command->example);
    }
    out += ".SH ENVIRONMENT\n" + RoffEntries(kEnvironment);
    out += ".SH FILES\n" + RoffEntries(kFiles);
    out += ".SH EXIT STATUS\n" + RoffEntries(ExitStatusEntries().c_str());
    out += std::string(".SH SEE ALSO\n") + kSeeAlso;
    return out;
}

// Writes a shell function with one case per command. The first word after scanfx is completed from
// the commands' names; later on, the word before the cursor selects a value's completion, and
// failing that, options or files are offered.
std::string BashCompletion() {
    std::string commands;
    for (size_t index = 0; index < kCommandCount; ++index)
        commands += (commands.empty() ? "" : " ") + std::string(kCommands[index]->name);
    std::string out = "# bash completion for scanfx, made by 'scanfx help --bash-completion'\n"
                      "_scanfx() {\n"
                      "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                      "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
                      "        COMPREPLY=($(compgen -W \"" +
                      commands +
                      " --help --version --quiet\" -- \"$cur\"))\n"
                      "        return\n"
                      "    fi\n"
                      "    local options=\"\"\n"
                      "    case ${COMP_WORDS[1]} in\n";
    for (size_t index = 0; index < kCommandCount; ++index) {
        const CommandDef* command = kCommands[index];
        out += std::string("    ") + command->name + ")\n";
        // The names go into the script between double quotes as they are, so a command, option or
        // choice must not contain a space, a quote or a dollar sign.
        out += "        options=\"" + OptionWords(*command) + "\"\n";
        std::string values;
        for (const OptionGroup& group : command->groups) {
            for (const OptionDef* each : group.Options()) {
                const OptionDef& option = *each;
                // An optional value comes only after '=': the next word is not one.
                if (option.kind == ValueKind::kFlag || option.optionalValue) continue;
                std::string reply;
                // Choices come before the kind, so an option that has them offers their names
                // whatever its kind.
                if (option.choices != nullptr) {
                    std::string names;
                    for (size_t c = 0; c < option.choices->count; ++c) {
                        names += (names.empty() ? "" : " ") + std::string(option.choices->items[c].name);
                    }
                    reply = "COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))";
                } else if (option.kind == ValueKind::kText) {
                    const std::string name = option.name;
                    // A text option whose name ends in "-dir" completes folders only: --data-dir
                    // does, while --token-file gets files. The size is tested first because size()
                    // - 4 would wrap around for a shorter name.
                    const bool folder = name.size() > 4 && name.compare(name.size() - 4, 4, "-dir") == 0;
                    reply = folder ? "COMPREPLY=($(compgen -d -- \"$cur\"))" : "COMPREPLY=($(compgen -f -- \"$cur\"))";
                } else {
                    // A number, size or the like has nothing to offer. The empty reply, with the
                    // return after it, keeps file names from being suggested instead.
                    reply = "COMPREPLY=()";
                }
                std::string spellings = option.name;
                if (option.shortName != nullptr) spellings += std::string("|") + option.shortName;
                // One branch of the script's case on the previous word, for instance "--data-dir)
                // ...; return ;;". The return is what keeps the general completion at the end from
                // replacing the value's own.
                values += "            " + spellings + ") " + reply + "; return ;;\n";
            }
        }
        if (!values.empty()) out += "        case $prev in\n" + values + "        esac\n";
        out += "        ;;\n";
    }
    // Reached when the word before the cursor takes no separate value. A word starting with '-' is
    // completed from the command's options, another from file names. For a command that is not in
    // the table options stays empty, so no option is suggested.
    out += "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _scanfx scanfx\n";
    return out;
}
