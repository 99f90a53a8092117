/* scanfx: a command-line host of the scanfx library. Picks the subcommand, answers
   --help and --version, and turns failures into one line on standard error and the
   exit status: 2 for wrong usage, 1 for everything else. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "host/cli/commands/commands.h"
#include "host/errors.h"
#include "host/formats/output_file.h"

namespace {

void PrintHelp() {
    fputs("Usage: scanfx COMMAND [ARGUMENTS] [OPTIONS]\n"
          "       scanfx COMMAND --help\n"
          "\n"
          "Resizes scanned images and converts their colours with the scanfx library, as a\n"
          "scanner driver does.\n"
          "\n"
          "Commands:\n",
          stdout);
    for (size_t i = 0; i < kCommandCount; ++i) printf("  %-22s %s\n", kCommands[i].synopsis, kCommands[i].summary);
    fputs("\n"
          "Options:\n"
          "  -h, --help             show this help\n"
          "  --version              show the version\n"
          "\n"
          "Images are PNM (P4, P5, P6 read and written, P1, P2, P3 read), TIFF and PNG files\n"
          "of 1 bit per pixel (black and white), 8 or 16 (grey), 24 or 48 (RGB). An input's\n"
          "format is found from its content, an output's from its extension (.tif .tiff .png,\n"
          "else PNM). \"-\" is standard input or output. On any failure no output file is\n"
          "left behind and an existing one is kept.\n"
          "Exit status: 0 done, 1 failed, 2 wrong usage.\n"
          "\n"
          "Example:\n"
          "  scanfx scale scan.tif preview.png --percent 25\n",
          stdout);
}

int Run(const std::vector<std::string>& words) {
    if (words.empty()) throw UsageError("scanfx", "missing command");
    const std::string& first = words[0];
    if (first == "-h" || first == "--help") {
        PrintHelp();
        return kExitOk;
    }
    if (first == "--version") {
        printf("scanfx %s\n", SCANFX_VERSION);
        return kExitOk;
    }
    for (size_t i = 0; i < kCommandCount; ++i) {
        if (first == kCommands[i].name) return kCommands[i].run(Arguments(words.begin() + 1, words.end()));
    }
    if (!first.empty() && first[0] == '-') throw UsageError("scanfx", "unknown option '" + first + "'");
    throw UsageError("scanfx", "unknown command '" + first + "'");
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread: reading the umask sets it for a moment.
    ReadCreationMask();
    RemoveOutputOnSignals();
    int status;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        fprintf(stderr, "%s\n", Printable(error.what()).c_str());
        return kExitUsage;
    } catch (const ToolError& error) {
        PrintError(error);
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        fputs("scanfx: out of memory\n", stderr);
        return kExitFailed;
    }
    // What the commands print goes through stdio; a failed write shows only here.
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    if (!flushed || ferror(stdout)) {
        const int reason = flushed ? 0 : errno;
        fprintf(stderr, "scanfx: standard output: write error%s%s\n", reason != 0 ? ": " : "",
                reason != 0 ? strerror(reason) : "");
        return kExitFailed;
    }
    return status;
}
