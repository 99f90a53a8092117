// SPDX-License-Identifier: MIT
// scanfx profiles: the colour directory's files with what their headers say, and the
// source and destination profiles the library resolves for a name and a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "colour_files.h"

namespace {

// Runs the tool as a user would and checks its exit status, standard output and standard error.
// Each test plants files in the colour directory or near it, runs a command, and looks for exact
// lines or compares the whole text. Three tables carry most of the cases: names refused because
// the library would read them as paths, the destination chosen for a device, and the failures of
// the profiles command. In those tables status 2 goes with a refused command line and status 1
// with files or directories that cannot be used.
class Profiles : public ColourToolTest {
  protected:
    ToolResult Profile(std::vector<std::string> options) {
        std::vector<std::string> args{"profiles", "--colour-dir", "colour"};
        args.insert(args.end(), options.begin(), options.end());
        return Run(args);
    }
    // The newline at the end makes the match cover the whole line, so a remark after the path,
    // such as "(no such file)", would not pass.
    std::string SourceLine(const std::string& name) const { return "Source profile: " + InColourDir(name) + "\n"; }
    std::string DestinationLine(const std::string& name) const {
        return "Destination profile: " + InColourDir(name) + "\n";
    }
};

TEST_F(Profiles, ListsTheFilesAndResolvesTheNamedSourceToSrgb) {
    AddToColourDir("notes.txt", "hello");
    // The library never picks a directory, even one named like a profile.
    std::filesystem::create_directory(InColourDir("sub.icm"));
    const ToolResult result = Profile({"--profile", kWideName});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& out = result.out;
    EXPECT_EQ(out.rfind("Colour directory: " + ColourDir() + "\n", 0), 0u) << out;
    // The leading newline ties the match to the start of a line. Names are padded to the longest
    // one listed, here the 28 characters of the sRGB name, and two spaces follow: "notes.txt" has
    // 9 characters, so 21 spaces come after it.
    EXPECT_NE(out.find("\n  notes.txt                     not an ICC profile (5 bytes, shorter than a header)\n"),
              std::string::npos)
        << out;
    // Stops before the description, so the test does not depend on the text inside the sRGB
    // profile.
    EXPECT_NE(out.find("\n  sRGB Color Space Profile.icm  RGB  mntr (display)  "), std::string::npos) << out;
    EXPECT_NE(out.find("\n  scanfx Wide RGB.icm           RGB  mntr (display)  scanfx Wide RGB (gamma 2.2)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("sub.icm"), std::string::npos) << out;
    // Joined into one search string, so the two lines must also stand next to each other in this
    // order.
    EXPECT_NE(out.find(SourceLine(kWideName) + DestinationLine(kSrgbName)), std::string::npos) << out;
}

// A file whose name the library would take as a path cannot be given to it by its
// name, whatever it holds.
TEST_F(Profiles, ListsNamesTheLibraryTakesAsPathsAsNotUsable) {
    // Both files hold a valid profile, so only their names can make them unusable.
    AddToColourDir("a\\b.icc", WideProfileBytes());
    AddToColourDir("c:d.icc", WideProfileBytes());
    const ToolResult result = Profile({});
    ASSERT_EQ(result.status, 0) << result.err;
    // Both names have 7 characters, so 28 - 7 = 21 spaces bring them to the width of the sRGB
    // name. The two spaces between the columns are part of the text searched for below.
    const std::string padding(std::string(kSrgbName).size() - 7, ' ');
    for (const char* name : {"a\\b.icc", "c:d.icc"}) {
        EXPECT_NE(result.out.find(std::string("\n  ") + name + padding +
                                  "  not usable: the library takes a name with a '\\', '/' or ':' in it as a path\n"),
                  std::string::npos)
            << result.out;
    }
}

/* A name meant for the colour directory that the library would take as a path, and
   the refusal of the command line that gives it. */
struct ColourNameCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};
void PrintTo(const ColourNameCase& c, std::ostream* os) { *os << c.name; }

class ColourNames : public ColourToolTest, public testing::WithParamInterface<ColourNameCase> {};

// Refused before the library sees them, with a profile waiting wherever such a name
// could lead from the colour directory, the working directory or the private colour
// directory in the temporary one, and nothing written.
TEST_P(ColourNames, ThatTheLibraryTakesAsPathsAreRefused) {
    // The same file name in three places, so that a name which slipped through would find a real
    // profile and the command could succeed instead of failing for want of a file.
    const std::vector<std::string> planted{PathOf("outside.icc"), Work() + "/../outside.icc",
                                           Temporary() + "/outside.icc"};
    for (const std::string& place : planted) WriteFile(place, WideProfileBytes());
    // A complete image of one pixel, so convert has nothing to object to but the name.
    WriteFile("in.ppm", "P6 1 1 255\n" + Bytes({10, 20, 30}));
    const ToolResult result = Run(GetParam().args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(result.out, "");
    // Neither out.ppm nor out.png is there: the refusal comes before any output is made.
    EXPECT_EQ(List(), (std::vector<std::string>{"colour", "in.ppm", "outside.icc"}));
    // No private colour directory remains in the temporary folder either.
    EXPECT_EQ(InTemporary(), std::vector<std::string>{"outside.icc"});
}

// Shared by both refusals below, which differ in what they suggest: --profile also accepts a path
// with a '/', while --device-profile takes names only.
const char kTakenAsPath[] = "(the library takes a name with a '\\', '/' or ':' in it as a path)";

std::string ProfileRefusal(const std::string& command, const std::string& name) {
    return "scanfx " + command + ": --profile takes a file of the colour directory by its name, not '" + name + "' " +
           kTakenAsPath + "; give a file elsewhere by a path with a '/' in it (see 'scanfx " + command + " --help')\n";
}

std::string DeviceProfileRefusal(const std::string& command, const std::string& name) {
    return "scanfx " + command + ": --device-profile takes the name of a file in the colour directory, not '" + name +
           "' " + kTakenAsPath + " (see 'scanfx " + command + " --help')\n";
}

// The same refusal is expected from convert, profiles and scan, each naming itself in the message.
// A backslash and a colon are both tried, the colon also in the form of a drive letter.
// ConvertDeviceProfile gives a good --profile as well, so that only the device's profile can be at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Options, ColourNames,
    testing::Values(
        ColourNameCase{"ConvertProfile",
                       {"convert", "in.ppm", "out.ppm", "--colour-dir", "colour", "--profile", "..\\outside.icc"},
                       ProfileRefusal("convert", "..\\outside.icc")},
        ColourNameCase{"ConvertProfileWithADrive",
                       {"convert", "in.ppm", "out.ppm", "--colour-dir", "colour", "--profile", "C:outside.icc"},
                       ProfileRefusal("convert", "C:outside.icc")},
        ColourNameCase{"ConvertDeviceProfile",
                       {"convert", "in.ppm", "out.ppm", "--colour-dir", "colour", "--profile", kWideName, "--device",
                        "d", "--device-profile", "..\\outside.icc"},
                       DeviceProfileRefusal("convert", "..\\outside.icc")},
        ColourNameCase{"ProfilesProfile",
                       {"profiles", "--colour-dir", "colour", "--profile", "..\\outside.icc"},
                       ProfileRefusal("profiles", "..\\outside.icc")},
        ColourNameCase{"ProfilesDeviceProfile",
                       {"profiles", "--colour-dir", "colour", "--device", "d", "--device-profile", "..:outside.icc"},
                       DeviceProfileRefusal("profiles", "..:outside.icc")},
        ColourNameCase{
            "ScanDeviceProfile",
            {"scan", "out.png", "--device", "test", "--colour-dir", "colour", "--device-profile", "..\\outside.icc"},
            DeviceProfileRefusal("scan", "..\\outside.icc")}),
    [](const auto& p) { return std::string(p.param.name); });

// The '/' in "./elsewhere.icc" makes it a path from the working directory. It is printed as typed,
// not joined to the colour directory, while the destination still comes from there.
TEST_F(Profiles, ShowsAProfileGivenByItsPathAsGiven) {
    WriteFile("elsewhere.icc", WideProfileBytes());
    const ToolResult result = Profile({"--profile", "./elsewhere.icc"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Source profile: ./elsewhere.icc\n" + DestinationLine(kSrgbName)), std::string::npos)
        << result.out;
}

// The destination does not depend on a source being named, so it is resolved and shown all the
// same.
TEST_F(Profiles, WithoutAProfileNameShowsTheDestinationOnly) {
    const ToolResult result = Profile({});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Source profile: none (no --profile given)\n" + DestinationLine(kSrgbName)),
              std::string::npos)
        << result.out;
}

TEST_F(Profiles, MarksADestinationThatIsNotThere) {
    // With these two gone the colour directory is empty, which is what gives "(no files)" below.
    std::filesystem::remove(InColourDir(kSrgbName));
    std::filesystem::remove(InColourDir(kWideName));
    const ToolResult result = Profile({});
    // A missing destination is only marked in the output; the command still succeeds.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Colour directory: " + ColourDir() +
                              "\n  (no files)\nSource profile: none (no --profile given)\nDestination profile: " +
                              InColourDir(kSrgbName) + " (no such file)\n");
}

/* A new directory under base whose path is exactly length characters long. */
std::string LongDirectory(const std::string& base, size_t length) {
    // The base must be at least two characters shorter than length, because the subtractions below
    // are unsigned and would wrap.
    std::string path = base;
    // Parts of 100 characters and a last one of 1 to 101, each after a slash.
    while (length - path.size() > 102) path += "/" + std::string(100, 'd');
    // From a base of 40 and a length of 240, the loop adds one part of 101 with its slash to reach
    // 141, then this adds a slash and 98 letters: 141 + 1 + 98 = 240. The loop leaves at least 2
    // characters to fill, so the last part is never empty.
    path += "/" + std::string(length - path.size() - 1, 'e');
    std::filesystem::create_directories(path);
    return path;
}

// A colour directory the library takes (259 characters at most) but whose sRGB path
// does not fit its 260-character buffers: it resolves no destination.
TEST_F(Profiles, TellsWhenThePathsDoNotFitTheLibrary) {
    // The directory alone is within the limit, but 240 + 1 + 28 = 269 characters for the sRGB file
    // in it are not.
    const std::string fits = LongDirectory(Work(), 240);
    // Stops here if the length is off, since the expectations below would then test something
    // else.
    ASSERT_EQ(fits.size(), 240u);
    const ToolResult none = Run({"profiles", "--colour-dir", fits});
    EXPECT_EQ(none.status, 1);
    // The report is still printed in full before the command fails, so both standard output and
    // the status are checked.
    EXPECT_NE(none.out.find("Source profile: none\nDestination profile: none\n"), std::string::npos) << none.out;
    EXPECT_EQ(none.err, "scanfx: " + fits +
                            ": the library resolves no destination profile (its path would not fit 259 UTF-16 code "
                            "units, or the device's profile list could not be read)\n");

    // One character over the limit of 259. The directory exists, so its length is the only reason
    // left to refuse it.
    const std::string tooLong = LongDirectory(Work(), 260);
    const ToolResult refused = Run({"profiles", "--colour-dir", tooLong});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "scanfx: " + tooLong +
                               ": cannot use as the colour directory: its path is too long for the library (259 "
                               "UTF-16 code units at most)\n");
}

// The device's first associated input-class profile is the destination; profiles of
// other classes are not the device's to pick.
struct DeviceCase {
    const char* name;
    // Added after the --profile option that the test itself gives.
    std::vector<std::string> options;
    // The file name alone; DestinationLine puts the colour directory in front of it.
    std::string destination;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class ProfilesOfADevice : public Profiles, public testing::WithParamInterface<DeviceCase> {};

TEST_P(ProfilesOfADevice, ResolveTheDestination) {
    // These are the wide profile with only the class changed to input, so the class alone
    // separates them from the display profile the fixture provides.
    AddToColourDir("scanner.icm", WithClass(WideProfileBytes(), "scnr"));
    AddToColourDir("scanner 2.icm", WithClass(WideProfileBytes(), "scnr"));
    AddToColourDir("Scänner ü.icm", WithClass(WideProfileBytes(), "scnr"));
    // The source is the same in every case, so only the destination line varies with the device.
    std::vector<std::string> options{"--profile", kSrgbName};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    const ToolResult result = Profile(options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(SourceLine(kSrgbName) + DestinationLine(GetParam().destination)), std::string::npos)
        << result.out;
    // The listing must show the changed class while the description stays that of the wide
    // profile.
    EXPECT_NE(result.out.find("  scanner.icm                   RGB  scnr (input)    scanfx Wide RGB"),
              std::string::npos)
        << result.out;
}

// Without an input-class profile for the device, the destination falls back to sRGB, also when a
// display profile was given for it. In FirstInputProfileWins the display profile comes first and
// is passed over, then "scanner 2.icm" wins because it is given before "scanner.icm". The last
// case takes the device and file names beyond ASCII, so they have to survive the conversion to the
// library's UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Associations, ProfilesOfADevice,
    testing::Values(
        DeviceCase{"NoDevice", {}, kSrgbName}, DeviceCase{"DeviceWithoutProfiles", {"--device", "Scanner"}, kSrgbName},
        DeviceCase{"ScannerProfile", {"--device", "Scanner", "--device-profile", "scanner.icm"}, "scanner.icm"},
        DeviceCase{"DisplayProfileIsNotListed", {"--device", "Scanner", "--device-profile", kWideName}, kSrgbName},
        DeviceCase{"FirstInputProfileWins",
                   {"--device", "Scanner", "--device-profile", kWideName, "--device-profile", "scanner 2.icm",
                    "--device-profile", "scanner.icm"},
                   "scanner 2.icm"},
        DeviceCase{"NonAsciiNames", {"--device", "Scannér ☃", "--device-profile", "Scänner ü.icm"}, "Scänner ü.icm"}),
    [](const auto& p) { return std::string(p.param.name); });

// The arguments follow "profiles" directly and do not pass through Profile(), so a case can leave
// out --colour-dir, repeat it or point it elsewhere.
struct ProfilesFailure {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message; // the whole of standard error
};

// GoogleTest finds this through the argument's namespace and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ProfilesFailure& c, std::ostream* os) { *os << c.name; }

class ProfilesFail : public Profiles, public testing::WithParamInterface<ProfilesFailure> {};

// The colour directory is given as "colour"; messages that name it give its absolute
// path, written COLOUR in the table.
TEST_P(ProfilesFail, WithOneLineAndTheStatus) {
    // Serves two cases: as a colour directory that is not a directory, and as a profile too short
    // for a header. The text is 15 bytes long, the number the second message quotes, so changing
    // it changes that message.
    WriteFile("file", "not a directory");
    std::vector<std::string> args{"profiles"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ToolResult result = Run(args);
    std::string expected = GetParam().message;
    // Only the first COLOUR is replaced, so a message can name the directory once.
    const size_t at = expected.find("COLOUR");
    if (at != std::string::npos) expected.replace(at, 6, ColourDir());
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    // Compares all of standard error, so an extra line or a second message fails the test.
    EXPECT_EQ(result.err, expected);
}

// One more than the 127 UTF-16 code units a device name may have; each 'd' is one unit.
const std::string kLongDevice(128, 'd');

// NameDiffersInCase shows that names must match exactly, in case as well. In PathNotThere the '/'
// makes the value a path from the working directory, where "../colour" does not exist; taken from
// the colour directory it would lead back to the real file. ProfileNotUtf8 holds the byte E9,
// which in UTF-8 opens a sequence of three bytes, followed by a '.' that cannot continue it.
// DeviceProfileWithADirectory shows that a '/' does not turn a device's profile into a path as it
// does for --profile.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProfilesFail,
    testing::Values(
        ProfilesFailure{"UnknownProfile",
                        {"--colour-dir", "colour", "--profile", "missing.icm"},
                        1,
                        "scanfx: missing.icm: no profile of that name in the colour directory COLOUR\n"},
        ProfilesFailure{"NameDiffersInCase",
                        {"--colour-dir", "colour", "--profile", "SRGB Color Space Profile.icm"},
                        1,
                        "scanfx: SRGB Color Space Profile.icm: no profile of that name in the colour directory "
                        "COLOUR\n"},
        ProfilesFailure{"PathNotThere",
                        {"--colour-dir", "colour", "--profile", std::string("../colour/") + kSrgbName},
                        1,
                        std::string("scanfx: ../colour/") + kSrgbName +
                            ": cannot be read: No such file or directory\n"},
        ProfilesFailure{"PathNotAProfile",
                        {"--colour-dir", "colour", "--profile", "./file"},
                        1,
                        "scanfx: ./file: not an ICC profile (15 bytes, shorter than a header)\n"},
        ProfilesFailure{"MissingColourDirectory",
                        {"--colour-dir", "nowhere"},
                        1,
                        "scanfx: nowhere: cannot use as the colour directory: No such file or directory\n"},
        ProfilesFailure{"ColourDirectoryIsAFile",
                        {"--colour-dir", "file"},
                        1,
                        "scanfx: file: cannot use as the colour directory: not a directory\n"},
        ProfilesFailure{"DeviceProfileNotThere",
                        {"--colour-dir", "colour", "--device", "S", "--device-profile", "none.icm"},
                        1,
                        "scanfx: none.icm: not a file of the colour directory COLOUR\n"},
        ProfilesFailure{"DeviceProfileWithoutDevice",
                        {"--colour-dir", "colour", "--device-profile", kWideName},
                        2,
                        "scanfx profiles: --device-profile needs --device (see 'scanfx profiles --help')\n"},
        ProfilesFailure{"DeviceProfileWithADirectory",
                        {"--device", "S", "--device-profile", "colour/x.icm"},
                        2,
                        "scanfx profiles: --device-profile takes the name of a file in the colour directory, not "
                        "'colour/x.icm' (the library takes a name with a '\\', '/' or ':' in it as a path) (see "
                        "'scanfx profiles --help')\n"},
        ProfilesFailure{"DeviceNameTooLong",
                        {"--device", kLongDevice},
                        2,
                        "scanfx profiles: --device takes a name of at most 127 UTF-16 code units (see 'scanfx "
                        "profiles --help')\n"},
        ProfilesFailure{"ProfileNotUtf8",
                        {"--profile", "caf\xE9.icm"},
                        2,
                        "scanfx profiles: --profile needs a name in well-formed UTF-8 without NUL characters (see "
                        "'scanfx profiles --help')\n"},
        ProfilesFailure{"EmptyProfile",
                        {"--profile="},
                        2,
                        "scanfx profiles: --profile needs a value (see 'scanfx profiles --help')\n"},
        ProfilesFailure{"ColourDirGivenTwice",
                        {"--colour-dir", "colour", "--colour-dir", "colour"},
                        2,
                        "scanfx profiles: --colour-dir is given twice (see 'scanfx profiles --help')\n"},
        ProfilesFailure{
            "Operand", {"colour"}, 2, "scanfx profiles: unexpected operand 'colour' (see 'scanfx profiles --help')\n"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
