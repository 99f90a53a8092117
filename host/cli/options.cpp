// SPDX-License-Identifier: MIT
/* Command-line parsing by the commands' tables, and options' values into the fields
   they are bound to. */
#include "host/cli/options.h"

#include <stdexcept>

#include "host/core/problem.h"

namespace {

/* A problem of a value given to spelling ("-j" or "--jobs") as a UsageError naming the
   command: its parser names the option as it was given. */
[[noreturn]] void RefuseValue(const std::string& command, const FieldError& error) {
    // Text asks this callback for each piece: a field piece gives its own text, any other piece
    // gives nothing. So value forms are dropped here, where CommandLineText would put the option's
    // value name.
    throw UsageError(command, error.Text([](const FieldPiece& piece) {
        return piece.kind == FieldPiece::Kind::kField ? piece.text : std::string();
    }));
}

/* A value of def's kind, given as spelling, as the kind reads it; throws UsageError
   naming the command. */
OptionValue ReadValue(const std::string& command, const OptionDef& def, const std::string& spelling,
                      const std::string& text) {
    try {
        switch (def.kind) {
        case ValueKind::kFlag: return std::monostate();
        case ValueKind::kText:
            if (text.empty()) throw UsageError(command, spelling + " needs a value");
            return text;
        case ValueKind::kPixels: return ParsePixels(spelling, text);
        case ValueKind::kPercent: return ParsePercent(spelling, text);
        case ValueKind::kBox: return ParseBox(spelling, text);
        case ValueKind::kDensity: return ParseDensity(spelling, text);
        case ValueKind::kMemory: return ParseMemorySize(spelling, text);
        case ValueKind::kCount: return ParseCount(spelling, text, def.limit);
        // The table is dereferenced unchecked, so a kChoice definition must set choices, which is
        // null by default.
        case ValueKind::kChoice: return ParseChoice(spelling, text, *def.choices);
        case ValueKind::kPages: return ParsePages(spelling, text);
        case ValueKind::kArea: return ParseArea(spelling, text);
        case ValueKind::kPaper: return ParsePaper(spelling, text);
        case ValueKind::kSetting: return ParseSetting(spelling, text);
        }
    } catch (const FieldError& error) {
        RefuseValue(command, error);
    }
    // Every kind above returns or throws, so this is reached only by a kind that has no case. A
    // new ValueKind needs one.
    throw std::logic_error(std::string(def.name) + " has no kind");
}

/* A binding's value of the kind it should hold. */
template <typename Value> const Value& ValueOf(const OptionDef& option, const OptionValue& value) {
    // get_if gives null on a mismatch, which becomes an error naming the option. The reference
    // returned points into value and lives no longer than it.
    const Value* held = std::get_if<Value>(&value);
    if (held == nullptr) throw std::logic_error(std::string(option.name) + " is bound to a field of another kind");
    return *held;
}

/* True when -h or --help stands among the options: help wins over what else is wrong. */
bool AsksForHelp(const std::vector<std::string>& args) {
    // Whole words are compared without knowing which are values, so "--ocr-text -h" asks for help
    // too, while a "-h" after "--" is an operand.
    for (const std::string& word : args) {
        if (word == "--") return false;
        if (word == "-h" || word == "--help") return true;
    }
    return false;
}

const OptionDef* FindShort(const CommandDef& command, const std::string& name) {
    for (const OptionGroup& group : command.groups) {
        for (const OptionDef* def : group.Options()) {
            // The null test comes first because comparing a std::string with a null pointer is
            // undefined.
            if (def->shortName != nullptr && name == def->shortName) return def;
        }
    }
    return nullptr;
}

/* The command's option of option's name, which must be option. */
void CheckOwn(const ParsedArguments& parsed, const OptionDef& option) {
    // The match is by long name and kind, not by address. A mismatch is a mistake in the program
    // rather than in the user's input, hence logic_error and not UsageError.
    const OptionDef* def = parsed.command == nullptr ? nullptr : FindOption(*parsed.command, option.name);
    if (def == nullptr || def->kind != option.kind) {
        throw std::logic_error(std::string(option.name) + " is not an option of " + parsed.commandName);
    }
}

} // namespace

// ParseArguments handles this option by name, outside the groups, and records it in quiet rather
// than in given. Has and Bind look only in the groups, so they refuse it unless a group lists it.
const OptionDef kQuietOption = {"--quiet",
                                nullptr,
                                ValueKind::kFlag,
                                nullptr,
                                "show no progress lines (every command takes it, so that a script may always pass it)",
                                nullptr};

const OptionDef* FindOption(const CommandDef& command, const std::string& name) {
    for (const OptionGroup& group : command.groups) {
        for (const OptionDef* def : group.Options()) {
            if (name == def->name) return def;
        }
    }
    return nullptr;
}

ParsedArguments ParseArguments(const CommandDef& command, const std::vector<std::string>& args) {
    ParsedArguments parsed;
    // Only the address is kept, so command must outlive the result.
    parsed.command = &command;
    parsed.commandName = std::string("scanfx ") + command.name;
    const std::string& name = parsed.commandName;
    // Help is settled before any word is parsed: an unknown option beside it raises no error, and
    // operands and given stay empty.
    if (AsksForHelp(args)) {
        parsed.help = true;
        return parsed;
    }
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Operands and options may be mixed in any order. The empty test stands before word[0],
        // and an empty word counts as an operand. After "--" even a second "--" is an operand.
        if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::string spelling;
        std::string value;
        bool hasValue = false;
        if (word.compare(0, 2, "--") != 0) {
            // A short form, its value the next word or joined to it: "-j 4", "-j4".
            spelling = word.substr(0, 2);
            def = FindShort(command, spelling);
            // Short flags cannot be joined: a flag with anything after its letter is refused, the
            // whole word quoted.
            if (def == nullptr || (def->kind == ValueKind::kFlag && word.size() > 2)) {
                throw UsageError(name, "unknown option '" + word + "'");
            }
            // Everything after the letter is the value: "-j4" gives "4", and "-j=4" gives "=4",
            // since only long forms are split at '='.
            if (word.size() > 2) {
                value = word.substr(2);
                hasValue = true;
            }
        } else {
            // The split is at the first '=', so later ones stay in the value: "--name=a=b" gives
            // "a=b". Without one, equals is npos and substr takes the whole word.
            const size_t equals = word.find('=');
            spelling = word.substr(0, equals);
            // This comes before the lookup and the check for duplicates, so it works for every
            // command and may be repeated.
            if (spelling == kQuietOption.name) {
                if (equals != std::string::npos) throw UsageError(name, spelling + " takes no value");
                parsed.quiet = true;
                continue;
            }
            def = FindOption(command, spelling);
            if (def == nullptr) throw UsageError(name, "unknown option '" + word.substr(0, equals) + "'");
            if (equals != std::string::npos) {
                if (def->kind == ValueKind::kFlag) throw UsageError(name, std::string(def->name) + " takes no value");
                // "--name=" sets hasValue with an empty text, so the next word is not taken as the
                // value; the kind's parser gets the empty text.
                value = word.substr(equals + 1);
                hasValue = true;
            }
        }
        // given is keyed by long name, so a short and a long form of one option count as the same:
        // "-j 4 --jobs 8" is refused, quoting "--jobs".
        if (!def->repeats && parsed.given.count(def->name) != 0) throw UsageError(name, spelling + " is given twice");
        if (def->kind != ValueKind::kFlag && !hasValue && !def->optionalValue) {
            if (i + 1 == args.size()) throw UsageError(name, spelling + " needs a value");
            // The next word is taken whatever it looks like, even "--" or another option's name,
            // and advancing i keeps the loop from parsing it again.
            value = args[++i];
        }
        // False only for an optional value left out, which skips the parser and is stored as
        // monostate. A flag goes through ReadValue and gets monostate there.
        const bool read = hasValue || !def->optionalValue;
        parsed.given[def->name].push_back({value, read ? ReadValue(name, *def, spelling, value) : OptionValue()});
    }
    return parsed;
}

std::vector<const OptionDef*> OptionGroup::Options() const {
    std::vector<const OptionDef*> options;
    for (const OptionSpan& span : spans) {
        // The pointers lead into the definitions' own tables, which must outlive the list. Unused
        // spans have a count of 0 and add nothing.
        for (size_t i = 0; i < span.count; ++i) options.push_back(&span.options[i]);
    }
    return options;
}

void Binding::Assign(const OptionDef& option, const OptionValue& value, bool& field) {
    // Called only for its check of the kind. The field is never set to false, so the caller must
    // initialise it.
    ValueOf<std::monostate>(option, value);
    field = true;
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, std::string& field) {
    field = ValueOf<std::string>(option, value);
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, std::vector<std::string>& field) {
    // Values are added to what the field already holds, so a default placed there stays in front
    // of them.
    field.push_back(ValueOf<std::string>(option, value));
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, std::vector<Setting>& field) {
    field.push_back(ValueOf<Setting>(option, value));
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, Box& field) {
    field = ValueOf<Box>(option, value);
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, Density& field) {
    field = ValueOf<Density>(option, value);
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, PageList& field) {
    field = ValueOf<PageList>(option, value);
}
void Binding::Assign(const OptionDef& option, const OptionValue& value, Rectangle& field) {
    // kArea and kPaper both arrive as a Rectangle, so this check cannot tell one from the other.
    field = ValueOf<Rectangle>(option, value);
}

uint64_t Binding::Number(const OptionDef& option, const OptionValue& value) {
    // All integer alternatives are widened to 64 bits, and the Assign template casts the result to
    // the field's type without a range check. The field must therefore be wide enough for the
    // option's values.
    if (const uint32_t* number = std::get_if<uint32_t>(&value)) return *number;
    if (const uint64_t* number = std::get_if<uint64_t>(&value)) return *number;
    if (const int* choice = std::get_if<int>(&value)) return static_cast<uint64_t>(*choice);
    // An optional value left out.
    if (option.optionalValue && std::holds_alternative<std::monostate>(value)) return 0;
    throw std::logic_error(std::string(option.name) + " is bound to a field of another kind");
}

void ParsedArguments::Bind(std::initializer_list<Binding> bindings) const {
    for (const Binding& binding : bindings) {
        // Checked before looking for a value, so a wrong binding fails on every run, not just when
        // the option is given.
        CheckOwn(*this, binding.Option());
        const auto found = given.find(binding.Option().name);
        if (found == given.end()) continue;
        // Values are stored in the order typed: a plain field ends with the last one, a vector
        // gathers them all.
        for (const Given& value : found->second) binding.Store(value.value);
    }
}

std::string ParsedArguments::GivenText(const OptionDef& option) const {
    CheckOwn(*this, option);
    const auto found = given.find(option.name);
    // back() needs a non-empty list, which holds because ParseArguments creates an entry only by
    // adding a value to it.
    return found == given.end() ? std::string() : found->second.back().text;
}

bool ParsedArguments::Takes(const OptionDef& option) const {
    // Compares names only and never throws, so shared code can ask this before Has or Bind, which
    // throw for an option the command lacks.
    return command != nullptr && FindOption(*command, option.name) != nullptr;
}

bool ParsedArguments::Has(const OptionDef& option) const {
    CheckOwn(*this, option);
    return given.count(option.name) != 0;
}

void ParsedArguments::ExpectOperands(size_t count, const std::vector<const char*>& names) const {
    // The number of operands is also the index of the first missing one: with count 2 and one
    // operand, names[1] is reported. names needs at least count entries.
    if (operands.size() < count) throw UsageError(commandName, std::string("missing ") + names[operands.size()]);
    if (operands.size() > count) throw UsageError(commandName, "unexpected operand '" + operands[count] + "'");
}

void ParsedArguments::Refuse(const std::string& problem) const { throw UsageError(commandName, problem); }

void ParsedArguments::Refuse(const FieldError& error) const {
    // command is dereferenced here, so this overload needs arguments that came from
    // ParseArguments.
    const std::string text = CommandLineText(*command, error);
    if (!error.Subject().empty()) throw ToolError(error.Subject(), text);
    throw UsageError(commandName, text);
}

std::string FieldOf(const OptionDef& def) {
    // An explicit field wins; otherwise the name is converted, "--rotate-pages" giving
    // "rotate_pages".
    if (def.field != nullptr) return def.field;
    std::string field = std::string(def.name).substr(2);
    for (char& c : field) c = c == '-' ? '_' : c;
    return field;
}

std::string CommandLineText(const CommandDef& command, const FieldError& error) {
    return error.Text([&command](const FieldPiece& piece) {
        const OptionDef* bound = nullptr;
        for (const OptionGroup& group : command.groups) {
            for (const OptionDef* def : group.Options()) {
                // The first option bound to the field wins, in the order of the groups.
                if (bound == nullptr && FieldOf(*def) == piece.text) bound = def;
            }
        }
        if (piece.kind == FieldPiece::Kind::kField) {
            if (bound != nullptr) return std::string(bound->name);
            std::string option = "--" + piece.text; // a setting of another command's
            for (char& c : option) c = c == '_' ? '-' : c;
            return option;
        }
        // The space belongs to the form, so a field without an option here leaves no gap in the
        // message.
        if (bound == nullptr) return std::string();
        return bound->kind == ValueKind::kDensity ? std::string(" ") + bound->valueName + " (or XxY)"
                                                  : std::string(" ") + bound->valueName;
    });
}
