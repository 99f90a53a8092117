// SPDX-License-Identifier: MIT
/* The size options read into a size request. */
#include "host/cli/target_size.h"

bool ReadSizeRequest(const ParsedArguments& parsed, SizeRequest& request) {
    if (parsed.Has("--width")) request.width = parsed.Pixels("--width");
    if (parsed.Has("--height")) request.height = parsed.Pixels("--height");
    if (parsed.Has("--percent")) request.percentThousandths = parsed.Percent("--percent");
    if (parsed.Has("--fit")) request.fit = parsed.BoxOf("--fit");
    request.enlarge = parsed.Has("--enlarge");
    if (parsed.Has("--dpi")) request.dpi = parsed.DensityOf("--dpi");
    CheckSizeRequest(request);
    return request.Any();
}
