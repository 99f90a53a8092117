// SPDX-License-Identifier: MIT
/* The size options read into a size request. */
#include "host/cli/target_size.h"

bool ReadSizeRequest(const ParsedArguments& parsed, SizeRequest& request) {
    const bool width = parsed.Has("--width");
    const bool height = parsed.Has("--height");
    const bool percent = parsed.Has("--percent");
    const bool fit = parsed.Has("--fit");
    const bool dpi = parsed.Has("--dpi");
    if (dpi && (width || height || percent || fit)) {
        parsed.Refuse("--dpi cannot be combined with --width, --height, --percent or --fit");
    }
    if (fit && (width || height || percent)) {
        parsed.Refuse("--fit cannot be combined with --width, --height or --percent");
    }
    if (percent && (width || height)) parsed.Refuse("--percent cannot be combined with --width or --height");
    if (parsed.Has("--enlarge") && !fit) parsed.Refuse("--enlarge is for --fit");
    if (width) request.width = parsed.Pixels("--width");
    if (height) request.height = parsed.Pixels("--height");
    if (percent) request.percentThousandths = parsed.Percent("--percent");
    if (fit) request.fit = parsed.BoxOf("--fit");
    request.enlarge = parsed.Has("--enlarge");
    if (dpi) request.dpi = parsed.DensityOf("--dpi");
    return width || height || percent || fit || dpi;
}
