// SPDX-License-Identifier: MIT
/* The names of pages written a file each. */
#include "host/formats/page_names.h"

#include <stdexcept>

// Turns page numbers into file names. A pattern is either parsed from a name holding a '%' or
// split from an output path, and NameOf then joins its parts the same way for both.
std::string PagePattern::NameOf(uint32_t page) const {
    std::string number = std::to_string(page);
    // The size test keeps the unsigned subtraction from wrapping: at width 3, 7 becomes 007 and
    // 1234 stays whole.
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return prefix + number + suffix;
}

std::optional<PagePattern> ReadPagePattern(const std::string& name) {
    const size_t percent = name.find('%');
    if (percent == std::string::npos) return std::nullopt;
    const char kProblem[] = "takes one page number, %d or %0Nd (scan-%03d.png: scan-001.png, scan-002.png ...), "
                            "and no other '%'";
    PagePattern pattern;
    size_t at = percent + 1;
    if (at < name.size() && name[at] == '0') {
        size_t digits = 0;
        ++at;
        // Stops after two digits, so in %0123d the 3 is left where the 'd' must stand and the name
        // is refused below.
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 2) {
            pattern.width = pattern.width * 10 + static_cast<uint32_t>(name[at] - '0');
            ++at;
            ++digits;
        }
        if (pattern.width == 0 || pattern.width > 20) throw std::invalid_argument(kProblem);
    }
    if (at >= name.size() || name[at] != 'd' || name.find('%', at + 1) != std::string::npos) {
        throw std::invalid_argument(kProblem);
    }
    pattern.prefix = name.substr(0, percent);
    pattern.suffix = name.substr(at + 1);
    return pattern;
}

PagePattern SplitPagePattern(const std::string& output) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    // A dot in a directory's name (out.d/scan) or one that starts the file's name after a slash
    // (out/.scan) begins no extension.
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!extension) return PagePattern{output + "-", 3, ""};
    return PagePattern{output.substr(0, dot) + "-", 3, output.substr(dot)};
}
