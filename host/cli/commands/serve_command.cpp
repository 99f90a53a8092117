// SPDX-License-Identifier: MIT
/* scanfx serve: the scanners shared through a web page and a JSON API. The body of a
   scan request takes scan's own options as JSON keys, read by scan's tables. */
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/cli/commands/scan_command.h"
#include "host/core/problem.h"
#include "host/serve/server.h"

namespace {

// Reads serve's command line into ServeSettings and passes them to RunServer with two things for
// scan requests: the list of keys a request may use and the function that reads one. The list
// (ScanKeys) and the reader (ReadScanRequest) both work from kScanCommand's tables and both pass
// over the options ServerOwned picks out, so an option of a known kind added to scan needs no
// change here. A request's body is turned into command-line words, which ParseArguments and
// ReadScanSettings then handle. Folders not given on the command line come from the environment
// through StateFolder.
std::string StateFolder() {
    const char* state = getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is treated as if it were unset and HOME is tried instead, so the
    // state folder does not depend on the folder the server is started from.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/scanfx";
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] != '/') throw ToolError("scanfx serve", "HOME is not set; give --data-dir");
    return std::string(home) + "/.local/state/scanfx";
}

// With XDG_STATE_HOME=/var/state the scans go to /var/state/scanfx/scans and the token to
// /var/state/scanfx/token, so the token lies beside the scans' folder and not inside it.
std::string DefaultDataFolder() { return StateFolder() + "/scans"; }
std::string DefaultTokenFile() { return StateFolder() + "/token"; }

constexpr OptionDef kListenOption = {
    "--listen",
    nullptr,
    ValueKind::kText,
    "ADDR:PORT",
    "the address and port to serve on ([::1]:8090 for IPv6, 0.0.0.0:8090 for every address, port 0 for any free "
    "one, which is printed); on an address that is not loopback a token is required",
    "127.0.0.1:8090"};
constexpr OptionDef kTokenFileOption = {
    "--token-file",
    nullptr,
    ValueKind::kText,
    "FILE",
    "require the token in FILE (one line, the file readable by its owner alone); a new one is written there when "
    "it is missing",
    "none on a loopback address, else $XDG_STATE_HOME/scanfx/token (~/.local/state/scanfx/token)"};
constexpr OptionDef kDataDirOption = {
    "--data-dir",
    nullptr,
    ValueKind::kText,
    "DIR",
    "keep the scans in DIR, made with mode 0700 when missing and used only when no one else can enter it",
    "$XDG_STATE_HOME/scanfx/scans (~/.local/state/scanfx/scans)"};
constexpr OptionDef kMaxStorageOption = {
    "--max-storage",
    nullptr,
    ValueKind::kMemory,
    "SIZE",
    "keep at most SIZE of finished scans: the oldest are removed beyond it (the newest is kept whatever its size)",
    "1G"};
constexpr OptionDef kMaxAgeOption = {
    "--max-age", nullptr, ValueKind::kCount, "HOURS", "remove finished scans after HOURS hours", "168",
    nullptr,     100000};

// The table of serve's options, from which its help, manual entry and completion are made. An
// option added here also needs an entry in a Bind call, in ReadListen or RunServeCommand, to have
// an effect.
const OptionDef kServeOptions[] = {kListenOption, kTokenFileOption, kDataDirOption, kMaxStorageOption, kMaxAgeOption};

/* What a request may not set: what names a file or folder of the server's machine,
   and the memory the server grants. */
bool ServerOwned(const OptionDef& def) {
    // The test goes by the value's name as the help shows it. An option of scan that names a file
    // must therefore call its value FILE, DIR or PATH, or be listed here by name as --max-memory
    // is; otherwise a request may set it.
    const std::string value = def.valueName == nullptr ? "" : def.valueName;
    return value == "FILE" || value == "DIR" || value == "PATH" || std::string(def.name) == "--max-memory";
}

/* scan's option for a JSON key: "max_pages" is --max-pages; null when scan has none
   or a request may not set it. */
const OptionDef* OptionOfKey(const std::string& key) {
    std::string name = "--";
    for (char c : key) {
        // Only lower-case letters, digits and '_' pass. A key spelled with dashes ("max-pages") is
        // refused, so an option has one spelling in JSON, and a key cannot smuggle in a '=' and a
        // value of its own.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return nullptr;
        name.push_back(c == '_' ? '-' : c);
    }
    const OptionDef* def = FindOption(kScanCommand, name);
    return def != nullptr && !ServerOwned(*def) ? def : nullptr;
}

// The reverse of OptionOfKey: --max-pages gives max_pages. The first two characters are skipped
// unread, so the name must start with "--".
std::string KeyOf(const OptionDef& def) {
    std::string key;
    for (const char* c = def.name + 2; *c != '\0'; ++c) key.push_back(*c == '-' ? '_' : *c);
    return key;
}

// These words go out to the API's clients as a key's "kind", so changing one changes the API. The
// switch has no default, which lets the compiler warn about a kind that is added to ValueKind but
// not here; such a kind would be listed with an empty name.
const char* KindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::kFlag: return "flag";
    case ValueKind::kText: return "text";
    case ValueKind::kPixels: return "pixels";
    case ValueKind::kPercent: return "percent";
    case ValueKind::kBox: return "box";
    case ValueKind::kDensity: return "density";
    case ValueKind::kMemory: return "memory";
    case ValueKind::kCount: return "count";
    case ValueKind::kChoice: return "choice";
    case ValueKind::kPages: return "pages";
    case ValueKind::kArea: return "area";
    case ValueKind::kPaper: return "paper";
    case ValueKind::kSetting: return "setting";
    }
    return "";
}

/* The keys a request takes, from scan's tables, in their order and groups. */
nlohmann::json ScanKeys() {
    // Made an array explicitly, because a default-constructed json is null and an empty list would
    // then be sent as null instead of [].
    nlohmann::json keys = nlohmann::json::array();
    for (const OptionGroup& group : kScanCommand.groups) {
        for (const OptionDef* each : group.Options()) {
            const OptionDef& def = *each;
            if (ServerOwned(def)) continue;
            nlohmann::json key = {{"key", KeyOf(def)},
                                  {"kind", KindName(def.kind)},
                                  {"group", group.title == nullptr ? "" : group.title},
                                  {"help", def.help},
                                  {"repeats", def.repeats}};
            // A field without a value is left out and not sent as null, so clients must test for
            // its presence. The checks are also needed because a JSON string cannot be made from a
            // null pointer.
            if (def.valueName != nullptr) key["value"] = def.valueName;
            if (def.defaultText != nullptr) key["default"] = def.defaultText;
            if (def.kind == ValueKind::kCount) key["limit"] = def.limit;
            if (def.choices != nullptr) {
                nlohmann::json choices = nlohmann::json::array();
                for (size_t c = 0; c < def.choices->count; ++c) {
                    const Choice& choice = def.choices->items[c];
                    // A choice without help is not listed, just as RoffOption leaves it out of the
                    // manual.
                    if (choice.help != nullptr) choices.push_back({{"name", choice.name}, {"help", choice.help}});
                }
                key["choices"] = choices;
            }
            keys.push_back(key);
        }
    }
    return keys;
}

/* A JSON value of key as the word an option takes: a string as it is, a whole number
   in decimal. */
std::string WordOf(const std::string& key, const nlohmann::json& value) {
    // A string that looks like a number is as good as the number: "2" and 2 both give the word 2.
    // Fractions (2.5, and 2.0 as well, which JSON parsing stores as a floating-point number),
    // true, null and nested lists are refused.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    throw std::invalid_argument("'" + key + "' takes a string or a whole number, not " + value.dump());
}

/* The scan a request's body asks for, read as scan reads its command line: each key
   becomes its option ("batch": true is --batch, "max_pages": 2 is --max-pages 2, a
   list gives a repeating option once per item, and an object such as device_option's
   {"NAME": VALUE} once per entry as NAME=VALUE), the format PDF unless given. */
ScanSettings ReadScanRequest(const nlohmann::json& body) {
    // The body {"max_pages": 2, "batch": true} becomes scan, --batch, --max-pages=2, --format=pdf.
    // The keys come out sorted by name, since nlohmann::json keeps an object's members in a sorted
    // map, so the order in which the client wrote them has no effect.
    std::vector<std::string> words = {"scan"};
    for (const auto& item : body.items()) {
        const std::string& key = item.key();
        const nlohmann::json& value = item.value();
        const OptionDef* def = OptionOfKey(key);
        if (def == nullptr) throw std::invalid_argument("'" + key + "' is not an option of scan that a request takes");
        if (def->kind == ValueKind::kFlag) {
            if (!value.is_boolean()) throw std::invalid_argument("'" + key + "' takes true or false");
            // False adds no word and so means the same as leaving the key out; there is no word
            // that would turn a flag off.
            if (value.get<bool>()) words.push_back(def->name);
            continue;
        }
        std::vector<std::string> given;
        // Only a repeating option may take a list or an object. For any other option they reach
        // WordOf, which refuses them. An empty list or object gives no words, as if the key were
        // absent.
        if (def->repeats && value.is_array()) {
            for (const nlohmann::json& each : value) given.push_back(WordOf(key, each));
        } else if (def->repeats && value.is_object()) {
            for (const auto& entry : value.items()) given.push_back(entry.key() + "=" + WordOf(key, entry.value()));
        } else {
            given.push_back(WordOf(key, value));
        }
        for (const std::string& word : given) {
            // Joined, so that a value starting with '-' is taken as the value it is.
            words.push_back(std::string(def->name) + "=" + word);
        }
    }
    // Added only when the key is absent, so that --format is not given twice.
    if (!body.contains("format")) words.push_back("--format=pdf");
    // The words after the first all start with an option's name, so a request cannot supply an
    // operand and thereby choose the OUTPUT. Limits and combinations of values are left to these
    // two calls.
    return ReadScanSettings(ParseArguments(kScanCommand, words));
}

/* ADDR:PORT, [V6]:PORT. */
void ReadListen(const ParsedArguments& parsed, ServeSettings& settings) {
    // The address used when --listen is not given. The default text in kListenOption is what the
    // help shows, so the two must be changed together.
    std::string text = "127.0.0.1:8090";
    parsed.Bind({{kListenOption, text}});
    // The last colon is the separator, because an IPv6 address holds colons itself: "[::1]:8090"
    // splits at index 5 into "[::1]" and "8090", and the brackets are then removed to leave "::1".
    const size_t colon = text.rfind(':');
    const std::string wanted =
        "--listen needs ADDR:PORT (127.0.0.1:8090, [::1]:8090; port 0 for any free one), not '" + text + "'";
    // A colon at index 0 means an empty address, which has to be refused before front() and back()
    // are called on it below.
    if (colon == std::string::npos || colon == 0) parsed.Refuse(wanted);
    std::string address = text.substr(0, colon);
    if (address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    const std::string port = text.substr(colon + 1);
    // The address is tested again because "[]" is empty once its brackets are gone. The order of
    // the port's tests matters: with one to five digits and nothing else, stoul can neither throw
    // nor overflow, and it does not get to accept "+80" or "80x", which it would read as 80. 99999
    // converts and is then refused as above 65535.
    if (address.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        parsed.Refuse(wanted);
    }
    settings.address = address;
    settings.port = static_cast<int>(std::stoul(port));
}

// What is wrong with the values checked here is refused before RunServer is called, so no server
// is started for a bad command line.
int RunServeCommand(const ParsedArguments& parsed) {
    parsed.ExpectOperands(0, {});
    ServeSettings settings;
    ReadListen(parsed, settings);
    // Optionals tell an option that was not given from one given with any value, so the defaults
    // can be filled in afterwards.
    std::optional<std::string> dataFolder;
    std::optional<uint64_t> maxStorage;
    std::optional<uint32_t> maxAge;
    parsed.Bind({{kTokenFileOption, settings.tokenFile},
                 {kDataDirOption, dataFolder},
                 {kMaxStorageOption, maxStorage},
                 {kMaxAgeOption, maxAge}});
    // The environment is consulted only for what was not given: with both --data-dir and
    // --token-file StateFolder is not called. Trailing slashes are then dropped, "/srv/scans//"
    // becoming "/srv/scans", while "/" alone stays as it is.
    settings.dataFolder = dataFolder ? *dataFolder : DefaultDataFolder();
    while (settings.dataFolder.size() > 1 && settings.dataFolder.back() == '/') settings.dataFolder.pop_back();
    // Tested after the default is filled in, so a '%' that comes from XDG_STATE_HOME or HOME is
    // refused as well.
    if (settings.dataFolder.find('%') != std::string::npos) {
        parsed.Refuse("--data-dir cannot hold a '%' (a scan's output names a page number with it)");
    }
    // The default goes into a field of its own, which keeps a token file the user asked for
    // distinct from the fallback; the two differ on a loopback address, where only the first makes
    // a token required.
    if (settings.tokenFile.empty()) settings.tokenFileDefault = DefaultTokenFile();
    // The values behind the default texts "1G" and "168": 1073741824 bytes, and 168 hours or
    // 604800 seconds. The 64-bit types keep the shift and the product from being computed in int.
    settings.limits.maxBytes = maxStorage ? *maxStorage : uint64_t{1} << 30;
    settings.limits.maxAgeSeconds = int64_t{3600} * (maxAge ? *maxAge : 168);
    ScanRequests requests;
    // The list of keys is built once, before the server starts. ReadScanRequest keeps nothing
    // between its calls.
    requests.keys = ScanKeys();
    requests.read = ReadScanRequest;
    return RunServer(settings, requests);
}

} // namespace

// CommandHelp prints the description and notes line for line, so they are wrapped by hand, start
// right after the opening parenthesis and end in a newline. A blank line in them starts a new
// paragraph in the manual.
const CommandDef kServeCommand = {
    "serve",
    "serve",
    "share the scanners through a web page and a JSON API",
    "scanfx serve [--listen ADDR:PORT] [--token-file FILE] [--data-dir DIR]\n"
    "scanfx serve ... [--max-storage SIZE] [--max-age HOURS]",
    R"(Serves a web page at / from which the scanners SANE finds are used: a preview of the
bed on which the scan's area is chosen, the options of 'scanfx scan', and the
finished scans with their thumbnails, to download or delete. The page uses the JSON
API, which scripts use as well:

  GET  /api/devices                  the devices: name, vendor, model, type
  GET  /api/devices/NAME/options     what a device offers (NAME percent-encoded)
  GET  /api/preview?device=NAME      a PNG of the whole bed, at a low resolution
  GET  /api/scan-options             the keys POST /api/scans takes
  POST /api/scans                    a scan, as a JSON object of scan's options
  GET  /api/scans, /api/scans/ID     the scans: id, state, pages, error
  POST /api/scans/ID/cancel          stops a scan queued or running
  GET  /api/scans/ID/file            the scan's file
  GET  /api/scans/ID/pages/N/thumbnail  a PNG of page N, at most 256 pixels a side
  DELETE /api/scans/ID               removes a finished scan and its files

The keys of POST /api/scans are scan's long options without their dashes, inner
dashes as '_': {"device": "test", "mode": "gray", "resolution": 100, "batch": true,
"max_pages": 2, "format": "pdf"}; a flag is true or false, a value a string or a
whole number. The values are checked as the command line checks them, and a bad one
is answered 400 with the reason. Options that name a file or folder, and
--max-memory, are the server's. The format is PDF unless given.
)",
    {Group(nullptr, kServeOptions)},
    R"(Each device scans one job at a time; the others wait in its queue. Scans are written
into the data folder as the tool writes its outputs (complete or not at all), named
by their random id alone; a failed device fails its job, and the server goes on.

On a loopback address no token is needed (unless --token-file is given), and the
Host header must name the server, so that a page that points a name of its own at
127.0.0.1 is refused. On any other address a token is required, written into the
token file when it is missing (mode 0600) and printed once: scripts send it as
'Authorization: Bearer TOKEN', a browser opens /?token=TOKEN once and keeps it as a
cookie. A request that changes something from another site's page is refused (403).
Bodies are at most 64 KiB.

SIGTERM, SIGINT or SIGHUP stop the server: scans in progress are cancelled, leaving
nothing partial (a second one stops it at once, for a device that does not answer);
the exit status is then 0. The example serves for a second on a free port:
'scanfx serve' alone serves on 127.0.0.1:8090 until stopped, and 'scanfx serve
--listen 0.0.0.0:8090' to the network, with a token.
)",
    "timeout -s TERM --preserve-status 1 scanfx serve --listen 127.0.0.1:0 --data-dir scans\n",
    RunServeCommand,
};
