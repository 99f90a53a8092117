/* Command-line parsing shared by the subcommands: long options with values (given as
   "--name VALUE" or "--name=VALUE"), operands, "--" to end the options, and "-" as an
   operand. Problems throw UsageError. */
#ifndef SCANFX_HOST_CLI_OPTIONS_H
#define SCANFX_HOST_CLI_OPTIONS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

/* An option a command takes, spelled with its dashes ("--width"). An option that
   repeats may be given any number of times, each value kept in order. A one-letter
   option ("-j") takes its value as the next word or joined to it ("-j4"). */
struct OptionSpec {
    const char* name;
    bool takesValue;
    bool repeats = false;
};

struct ParsedArguments {
    bool help = false;                                        /* -h or --help was given */
    std::vector<std::string> operands;                        /* in order */
    std::map<std::string, std::string> values;                /* option name to value; "" for flags */
    std::map<std::string, std::vector<std::string>> repeated; /* values of repeating options */

    bool Has(const std::string& name) const { return values.count(name) != 0 || repeated.count(name) != 0; }
    const std::string& Value(const std::string& name) const { return values.at(name); }
    /* Every value of a repeating option, in order; empty when it was not given. */
    std::vector<std::string> Values(const std::string& name) const {
        const auto found = repeated.find(name);
        return found == repeated.end() ? std::vector<std::string>() : found->second;
    }
};

/* Parses args (the words after the command name) for command ("scanfx scale").
   Stops at -h or --help with help set. Throws UsageError for an unknown option, a
   missing value or an option that does not repeat given twice. */
ParsedArguments ParseArguments(const std::string& command, const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& specs);

/* A size in pixels, 1 to 2^31 - 1, in plain decimal digits. Throws UsageError naming
   the option otherwise. */
uint32_t ParseExtent(const std::string& command, const std::string& option, const std::string& text);

/* A percentage of at most 100000 with up to three decimals ("50", "37.5"), as
   thousandths of a percent, above 0. Throws UsageError otherwise. */
uint64_t ParsePercent(const std::string& command, const std::string& option, const std::string& text);

/* Throws UsageError unless there are exactly count operands; names lists what they
   are, for the message ("INPUT OUTPUT"). */
void ExpectOperands(const std::string& command, const ParsedArguments& parsed, size_t count,
                    const std::vector<const char*>& names);

#endif
