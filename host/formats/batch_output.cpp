// SPDX-License-Identifier: MIT
/* The names, refusals and output folder of batches. */
#include "host/formats/batch_output.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <set>

#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/output_file.h"

namespace {

// Names a batch's outputs, finds inputs whose outputs would clash, makes the output folder and
// reads file identities. Names are worked out from text alone; only MakeOutputFolder and IdOf
// touch the file system, and no state is shared. Stem cuts at the last dot, except a leading one:
// "a.b.png" gives "a.b", ".png" stays whole.
std::string Stem(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

/* name without the extension of its file name: "sub/a.png" is "sub/a". */
std::string PathStem(const std::string& name) {
    // The folder part is split off first, so that a dot in it is not taken for an extension:
    // "v1.2/a" stays "v1.2/a".
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? Stem(name) : name.substr(0, slash + 1) + Stem(name.substr(slash + 1));
}

} // namespace

std::string ReplacesInputText(const std::string& overwrite) {
    return "would replace its own input (" + overwrite + " allows it)";
}

std::string BatchOutputPath(const std::string& folder, const std::string& input, ImageFormat format,
                            uint32_t bitsPerPixel) {
    const std::string base = BaseName(input);
    const std::string name =
        HasExtensionOf(base, format, bitsPerPixel) ? base : Stem(base) + ExtensionFor(format, bitsPerPixel);
    // folder must not be empty, since back() needs a character.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string SameOutputProblem(const std::vector<std::string>& names) {
    std::set<std::string> stems;
    for (const std::string& name : names) {
        const std::string stem = PathStem(name);
        // insert reports false for a stem already seen: "a.png" then "a.tif" stops at the second
        // "a".
        if (!stems.insert(stem).second) {
            return "two inputs are named '" + stem + "': their outputs in the output folder would be the same file";
        }
    }
    return "";
}

void MakeOutputFolder(const std::string& folder) {
    // Workers of one batch make it at the same time: one made by another is as good.
    struct stat status;
    // A failed mkdir other than EEXIST skips stat, which keeps its errno for the message. stat
    // follows links, so a link to a folder passes.
    if ((mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) || stat(folder.c_str(), &status) != 0) {
        throw ToolError(folder, std::string("cannot make the output folder: ") + strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) throw ToolError(folder, kNotAFolder);
}

bool IdOf(const std::string& path, bool follow, FileId& id) {
    struct stat status;
    // Without follow, a link gives its own identity, not its target's. On failure id is left as it
    // was.
    if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) return false;
    id = FileId{status.st_dev, status.st_ino};
    return true;
}
