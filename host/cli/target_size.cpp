// SPDX-License-Identifier: MIT
/* The size options read into a size request. */
#include "host/cli/target_size.h"

// Binds each size option in the parsed arguments to its field of the request, then has the
// combination checked, so conflicting options throw before the result says whether any was given.
bool ReadSizeRequest(const ParsedArguments& parsed, const SizeOptions& options, SizeRequest& request) {
    parsed.Bind({{options.width, request.width},
                 {options.height, request.height},
                 {options.percent, request.percentThousandths},
                 {options.fit, request.fit},
                 {options.enlarge, request.enlarge},
                 {options.dpi, request.dpi}});
    CheckSizeRequest(request);
    return request.Any();
}
