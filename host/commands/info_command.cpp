/* scanfx info: what the tool sees in image files. */
#include <stdio.h>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/image_file.h"
#include "host/options.h"

namespace {

// Reads the files one after another and prints what was loaded, keeping a failure local to its
// file. The exit status gathers the outcome: it starts as success and one unreadable file is
// enough to turn it into failure.
const char kCommand[] = "scanfx info";

const char kHelp[] = R"(Usage: scanfx info FILE...

Reads each FILE whole and prints one line for it: its format, width, height, bits per
pixel, the stride of its rows in memory (bytes per row, rounded up to whole 32-bit
words) and its maxval. A file that cannot be read gets an error line instead, and the
others are still shown. "-" is standard input.

Options:
  -h, --help    show this help

Example:
  scanfx info scan.ppm preview.pgm
)";

} // namespace

int RunInfo(const Arguments& args) {
    const ParsedArguments parsed = ParseArguments(kCommand, args, {});
    if (parsed.help) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (parsed.operands.empty()) throw UsageError(kCommand, "missing FILE");
    int status = kExitOk;
    for (const std::string& path : parsed.operands) {
        try {
            const LoadedImage loaded = ReadImageFile(path);
            const Image& image = loaded.image;
            // The stride includes the padding of a row: 10 pixels at 24 bits take 30 bytes, which
            // become 32.
            printf("%s: format %s, width %u, height %u, bits per pixel %u, stride %u, maxval %u\n",
                   DisplayName(path, false).c_str(), loaded.format.c_str(), image.width, image.height,
                   image.bitsPerPixel, image.stride, image.maxval);
        } catch (const ToolError& error) {
            // Pushes out the lines already printed, so that the error appears after them when both
            // streams end up in the same place.
            fflush(stdout);
            PrintError(error);
            // Never set back, so a later file that reads well does not hide this failure.
            // Exceptions other than ToolError are not caught and end the loop.
            status = kExitFailed;
        }
    }
    return status;
}
