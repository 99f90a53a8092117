// SPDX-License-Identifier: MIT
/* A conversion's profiles read, checked and placed where the library finds them. */
#include "host/library/conversion.h"

#include "host/core/problem.h"
#include "host/core/text.h"

ConversionSetUp::ConversionSetUp(const ColourOptions& options) {
    // The library resolves the destination first, and writes it even when it finds no
    // source; a path is not a name it could find.
    ColourOptions lookup = options;
    if (IsProfilePath(lookup.profile)) lookup.profile.clear();
    const ProfileChoice choice = ChooseProfiles(lookup);
    if (choice.result != kIcmOk && (!lookup.profile.empty() || choice.result != kIcmNotAccepted)) {
        FailChoice(lookup, choice);
    }

    destinationPath_ = choice.destination;
    destination_ = ReadColourFile(destinationPath_, destinationPath_);
    std::string problem = RgbProfileProblem(destination_);
    if (!problem.empty()) throw ToolError(destinationPath_, "the destination profile is " + problem);

    std::vector<uint8_t> given;
    if (!options.profile.empty()) {
        const std::string& file = lookup.profile.empty() ? options.profile : choice.source;
        given = ReadColourFile(file, options.profile);
        problem = RgbProfileProblem(given);
        if (!problem.empty()) throw ToolError(options.profile, problem);
        sourceBytes_ = given.size();
    }

    directory_.emplace();
    destinationName_ = BaseName(destinationPath_);
    directory_->Add(destinationName_, destination_);
    if (!given.empty()) sourceName_ = directory_->Place(given);
    directory_->UseForTheLibrary();
    // Only the destination the library picked is there, so it picks it again: the
    // device's profiles before it were not input profiles, and any after it lose.
    ColourOptions device;
    device.device = options.device;
    const ProfileChoice again = ChooseProfiles(device);
    if (again.destination != directory_->Path() + "/" + destinationName_) {
        throw ToolError(destinationPath_,
                        "the library resolves another destination in the tool's private colour directory (" +
                            again.destination + ")",
                        ProblemKind::kLibrary);
    }
}
