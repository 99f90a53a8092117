/* Command-line parsing. */
#include "host/cli/options.h"

#include "host/errors.h"

namespace {

constexpr uint64_t kMaxExtent = INT32_MAX;
constexpr uint64_t kMaxPercentThousandths = 100000ull * 1000;

const OptionSpec* Find(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

} // namespace

ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& specs) {
    ParsedArguments parsed;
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
        if (word == "-h" || word == "--help") {
            parsed.help = true;
            return parsed;
        }
        if (word.compare(0, 2, "--") != 0) {
            // A short option with a value, as "-j 4" or "-j4".
            const std::string name = word.substr(0, 2);
            const OptionSpec* spec = Find(specs, name);
            if (spec == nullptr || !spec->takesValue) throw UsageError(command, "unknown option '" + word + "'");
            if (parsed.Has(name)) throw UsageError(command, name + " is given twice");
            if (word.size() > 2) {
                parsed.values[name] = word.substr(2);
            } else {
                if (i + 1 == args.size()) throw UsageError(command, name + " needs a value");
                parsed.values[name] = args[++i];
            }
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* spec = Find(specs, name);
        if (spec == nullptr) throw UsageError(command, "unknown option '" + name + "'");
        if (!spec->repeats && parsed.Has(name)) throw UsageError(command, name + " is given twice");
        std::string value;
        if (!spec->takesValue) {
            if (equals != std::string::npos) throw UsageError(command, name + " takes no value");
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else {
            if (i + 1 == args.size()) throw UsageError(command, name + " needs a value");
            value = args[++i];
        }
        if (spec->repeats) {
            parsed.repeated[name].push_back(value);
        } else {
            parsed.values[name] = value;
        }
    }
    return parsed;
}

uint32_t ParseExtent(const std::string& command, const std::string& option, const std::string& text) {
    const std::string wanted = option + " needs a whole number of pixels from 1 to 2147483647, not '" + text + "'";
    if (!AllDigits(text) || text.size() > 10) throw UsageError(command, wanted);
    const uint64_t value = std::stoull(text);
    if (value == 0 || value > kMaxExtent) throw UsageError(command, wanted);
    return static_cast<uint32_t>(value);
}

uint64_t ParsePercent(const std::string& command, const std::string& option, const std::string& text) {
    const std::string wanted =
        option + " needs a percentage above 0 and up to 100000, with at most three decimals, not '" + text + "'";
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (!AllDigits(whole) || whole.size() > 6) throw UsageError(command, wanted);
    if (point != std::string::npos && (!AllDigits(fraction) || fraction.size() > 3)) {
        throw UsageError(command, wanted);
    }
    uint64_t value = std::stoull(whole) * 1000;
    uint64_t scale = 100;
    for (char c : fraction) {
        value += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    if (value == 0 || value > kMaxPercentThousandths) throw UsageError(command, wanted);
    return value;
}

void ExpectOperands(const std::string& command, const ParsedArguments& parsed, size_t count,
                    const std::vector<const char*>& names) {
    if (parsed.operands.size() < count) {
        throw UsageError(command, std::string("missing ") + names[parsed.operands.size()]);
    }
    if (parsed.operands.size() > count) {
        throw UsageError(command, "unexpected operand '" + parsed.operands[count] + "'");
    }
}
