// SPDX-License-Identifier: MIT
/* Command-line parsing by the commands' tables, and the parsers of every kind of value. */
#include "host/cli/options.h"

#include "host/core/problem.h"

namespace {

/* A problem of a value given to spelling ("-j" or "--jobs") as a UsageError naming the
   command: its parser names the option as it was given. */
[[noreturn]] void RefuseValue(const std::string& command, const FieldError& error) {
    throw UsageError(command, error.Text([](const FieldPiece& piece) {
        return piece.kind == FieldPiece::Kind::kField ? piece.text : std::string();
    }));
}

/* Checks a value of def's kind, given as spelling; throws UsageError naming the
   command. */
void CheckValue(const std::string& command, const OptionDef& def, const std::string& spelling,
                const std::string& text) {
    try {
        switch (def.kind) {
        case ValueKind::kFlag: break;
        case ValueKind::kText:
            if (text.empty()) throw UsageError(command, spelling + " needs a value");
            break;
        case ValueKind::kPixels: ParsePixels(spelling, text); break;
        case ValueKind::kPercent: ParsePercent(spelling, text); break;
        case ValueKind::kBox: ParseBox(spelling, text); break;
        case ValueKind::kDensity: ParseDensity(spelling, text); break;
        case ValueKind::kMemory: ParseMemorySize(spelling, text); break;
        case ValueKind::kCount: ParseCount(spelling, text, def.limit); break;
        case ValueKind::kChoice: ParseChoice(spelling, text, *def.choices); break;
        case ValueKind::kPages: ParsePages(spelling, text); break;
        case ValueKind::kArea: ParseArea(spelling, text); break;
        case ValueKind::kPaper: ParsePaper(spelling, text); break;
        case ValueKind::kSetting: ParseSetting(spelling, text); break;
        }
    } catch (const FieldError& error) {
        RefuseValue(command, error);
    }
}

/* True when -h or --help stands among the options: help wins over what else is wrong. */
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        if (word == "--") return false;
        if (word == "-h" || word == "--help") return true;
    }
    return false;
}

const OptionDef* FindShort(const CommandDef& command, const std::string& name) {
    for (const OptionGroup& group : command.groups) {
        for (size_t i = 0; i < group.count; ++i) {
            const OptionDef& def = group.options[i];
            if (def.shortName != nullptr && name == def.shortName) return &def;
        }
    }
    return nullptr;
}

const OptionDef& Defined(const CommandDef* command, const std::string& name) {
    const OptionDef* def = command == nullptr ? nullptr : FindOption(*command, name);
    if (def == nullptr) throw std::logic_error("no option " + name);
    return *def;
}

} // namespace

const OptionDef kQuietOption = {"--quiet",
                                nullptr,
                                ValueKind::kFlag,
                                nullptr,
                                "show no progress lines (every command takes it, so that a script may always pass it)",
                                nullptr};

const OptionDef* FindOption(const CommandDef& command, const std::string& name) {
    for (const OptionGroup& group : command.groups) {
        for (size_t i = 0; i < group.count; ++i) {
            if (name == group.options[i].name) return &group.options[i];
        }
    }
    return nullptr;
}

ParsedArguments ParseArguments(const CommandDef& command, const std::vector<std::string>& args) {
    ParsedArguments parsed;
    parsed.command = &command;
    parsed.commandName = std::string("scanfx ") + command.name;
    const std::string& name = parsed.commandName;
    if (AsksForHelp(args)) {
        parsed.help = true;
        return parsed;
    }
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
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
            if (def == nullptr || (def->kind == ValueKind::kFlag && word.size() > 2)) {
                throw UsageError(name, "unknown option '" + word + "'");
            }
            if (word.size() > 2) {
                value = word.substr(2);
                hasValue = true;
            }
        } else {
            const size_t equals = word.find('=');
            spelling = word.substr(0, equals);
            if (spelling == kQuietOption.name) {
                if (equals != std::string::npos) throw UsageError(name, spelling + " takes no value");
                parsed.quiet = true;
                continue;
            }
            def = FindOption(command, spelling);
            if (def == nullptr) throw UsageError(name, "unknown option '" + word.substr(0, equals) + "'");
            if (equals != std::string::npos) {
                if (def->kind == ValueKind::kFlag) throw UsageError(name, std::string(def->name) + " takes no value");
                value = word.substr(equals + 1);
                hasValue = true;
            }
        }
        if (!def->repeats && parsed.Has(def->name)) throw UsageError(name, spelling + " is given twice");
        if (def->kind != ValueKind::kFlag && !hasValue && !def->optionalValue) {
            if (i + 1 == args.size()) throw UsageError(name, spelling + " needs a value");
            value = args[++i];
        }
        if (hasValue || !def->optionalValue) CheckValue(name, *def, spelling, value);
        parsed.given[def->name].push_back(value);
    }
    return parsed;
}

std::vector<std::string> ParsedArguments::Texts(const std::string& name) const {
    const auto found = given.find(name);
    return found == given.end() ? std::vector<std::string>() : found->second;
}

uint32_t ParsedArguments::Pixels(const std::string& name) const { return ParsePixels(name, Text(name)); }
uint64_t ParsedArguments::Percent(const std::string& name) const { return ParsePercent(name, Text(name)); }
Box ParsedArguments::BoxOf(const std::string& name) const { return ParseBox(name, Text(name)); }
Density ParsedArguments::DensityOf(const std::string& name) const { return ParseDensity(name, Text(name)); }
uint64_t ParsedArguments::Memory(const std::string& name) const { return ParseMemorySize(name, Text(name)); }
uint32_t ParsedArguments::Count(const std::string& name) const {
    return ParseCount(name, Text(name), Defined(command, name).limit);
}
int ParsedArguments::ChoiceOf(const std::string& name) const {
    return ParseChoice(name, Text(name), *Defined(command, name).choices);
}
PageList ParsedArguments::PagesOf(const std::string& name) const { return ParsePages(name, Text(name)); }
Rectangle ParsedArguments::AreaOf(const std::string& name) const { return ParseArea(name, Text(name)); }
Rectangle ParsedArguments::PaperOf(const std::string& name) const { return ParsePaper(name, Text(name)); }
std::vector<Setting> ParsedArguments::SettingsOf(const std::string& name) const {
    std::vector<Setting> settings;
    for (const std::string& text : Texts(name)) settings.push_back(ParseSetting(name, text));
    return settings;
}

void ParsedArguments::ExpectOperands(size_t count, const std::vector<const char*>& names) const {
    if (operands.size() < count) throw UsageError(commandName, std::string("missing ") + names[operands.size()]);
    if (operands.size() > count) throw UsageError(commandName, "unexpected operand '" + operands[count] + "'");
}

void ParsedArguments::Refuse(const std::string& problem) const { throw UsageError(commandName, problem); }

void ParsedArguments::Refuse(const FieldError& error) const {
    const std::string text = CommandLineText(*command, error);
    if (!error.Subject().empty()) throw ToolError(error.Subject(), text);
    throw UsageError(commandName, text);
}

std::string FieldOf(const OptionDef& def) {
    if (def.field != nullptr) return def.field;
    std::string field = std::string(def.name).substr(2);
    for (char& c : field) c = c == '-' ? '_' : c;
    return field;
}

std::string CommandLineText(const CommandDef& command, const FieldError& error) {
    return error.Text([&command](const FieldPiece& piece) {
        const OptionDef* bound = nullptr;
        for (const OptionGroup& group : command.groups) {
            for (size_t i = 0; i < group.count && bound == nullptr; ++i) {
                if (FieldOf(group.options[i]) == piece.text) bound = &group.options[i];
            }
        }
        if (piece.kind == FieldPiece::Kind::kField) {
            if (bound != nullptr) return std::string(bound->name);
            std::string option = "--" + piece.text; // a setting of another command's
            for (char& c : option) c = c == '_' ? '-' : c;
            return option;
        }
        if (bound == nullptr) return std::string();
        return bound->kind == ValueKind::kDensity ? std::string(" ") + bound->valueName + " (or XxY)"
                                                  : std::string(" ") + bound->valueName;
    });
}
