// SPDX-License-Identifier: MIT
// scanfx scan and scanfx devices against SANE's virtual test scanner, enabled for each
// test through a configuration folder of its own (SANE_CONFIG_DIR): the pixels of every
// mode, depth and frame layout as scanimage gets them for the same device options,
// scaling as 'scanfx scale' does it, colours as 'scanfx convert' converts them, pages
// from the feeder, the device's failures and refusals, and Ctrl-C in the middle of a
// page.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour_files.h"
#include "host/core/memory_budget.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/library/depth.h"
#include "host/scan/scan_job.h"
#include "tool_runner.h"

// Drives the scanning tool against SANE backends that a private configuration folder selects, and
// checks files, messages and exit statuses. The fixtures write that folder and export it through
// the environment, which is why environ is handed to the spawned tool; a test then configures the
// backend, runs the tool and usually compares its decoded output with scanimage's or another
// command's. Runs that hang are repeated by the fixture's helpers, while interrupt tests use a
// pseudo-terminal and one duplex test calls the library in a forked child. A test must configure
// the backend before starting the process that is to read it.
extern char** environ;

namespace {

/* The test backend's settings, as its configuration file spells them: the values
   /etc/sane.d/test.conf gives, with the colour pattern as the picture. */
const std::map<std::string, std::string> kBackendDefaults = {
    {"number_of_devices", "2"},
    {"mode", "Gray"},
    {"depth", "8"},
    {"hand-scanner", "false"},
    {"three-pass", "false"},
    {"three-pass-order", "RGB"},
    {"resolution_min", "1.0"},
    {"resolution_max", "1200.0"},
    {"resolution_quant", "1.0"},
    {"resolution", "50.0"},
    {"test-picture", "\"Color pattern\""},
    {"invert-endianess", "false"},
    {"read-limit", "false"},
    {"read-limit-size", "1"},
    {"read-delay", "false"},
    {"read-delay-duration", "1000"},
    {"read-status-code", "\"Default\""},
    {"fuzzy-parameters", "false"},
    {"ppl-loss", "0"},
    {"non-blocking", "false"},
    {"select-fd", "false"},
    {"enable-test-options", "false"},
    {"geometry_min", "0.0"},
    {"geometry_max", "200.0"},
    {"geometry_quant", "1.0"},
    {"tl_x", "0.0"},
    {"tl_y", "0.0"},
    {"br_x", "80.0"},
    {"br_y", "100.0"},
};

using Settings = std::map<std::string, std::string>;

/* What the tool says of a device that does not answer the cancel of its scan. */
const char kUnanswered[] = "the device did not answer the cancel of its scan";

// Gives true only when the shell ran and found the command: a shell that cannot be started returns
// a nonzero status too. The tests that need reference pixels are then skipped, not failed.
bool HaveScanimage() { return system("command -v scanimage > /dev/null 2>&1") == 0; }

/* Whether OpenPageWriter writes a TIFF of two pages in this build. */
bool WritesTwoTiffPages(const std::string& folder) {
    // The answer comes from trying it: two pages go through a real writer, as a writer that takes
    // one page need not take a second. The probe's file stays in the folder given, so callers pass
    // the parent of Work(), where Outputs() does not look.
    try {
        Image page = MakeImage(4, 4, 8, 255);
        OutputFile out(folder + "/two-pages.tif");
        WriteOptions options;
        options.format = ImageFormat::kTiff;
        std::unique_ptr<PageWriter> writer = OpenPageWriter(out, options, nullptr);
        std::vector<std::string> notes;
        writer->AddPage(page, ImageDetails(), notes);
        writer->AddPage(page, ImageDetails(), notes);
        writer->Finish();
        return true;
    } catch (const std::exception&) {
        // Any standard exception counts as no, one from creating the file included, so a folder
        // that cannot be written makes the dependent tests skip.
        return false;
    }
}

// Sets up a backend configuration for one test and runs the tool or scanimage under it. Both are
// child processes that inherit SANE_CONFIG_DIR from this process, so they see the same virtual
// devices, and a Configure between two runs changes only what the later one finds.
class Scan : public ColourToolTest {
  protected:
    // A fatal failure in here stops the test body from running, but TearDown is still called.
    // Subclasses that want another backend call this first and then overwrite dll.conf.
    void SetUp() override {
        ColourToolTest::SetUp();
        ASSERT_TRUE(std::filesystem::create_directory(Config()));
        // SANE loads the backends named in this file, so with the one word in it a scanner
        // attached to the host cannot turn up in the device lists or be taken as the first device.
        WriteFile(Config() + "/dll.conf", "test\n");
        Configure({});
        // The value does not end in a colon, so SANE searches this folder alone and not its
        // default ones after it. The final 1 replaces a value inherited from the caller's
        // environment.
        setenv("SANE_CONFIG_DIR", Config().c_str(), 1);
    }
    void TearDown() override {
        // The variable is removed, not put back to an earlier value, so a later test in the same
        // process starts without it unless its own SetUp sets it.
        unsetenv("SANE_CONFIG_DIR");
        ColourToolTest::TearDown();
    }

    // A sibling of Work(), not a folder inside it: the captured streams, the answers typed to
    // prompts and the configuration itself then never show up in Outputs(), which many tests
    // compare with an exact list.
    std::string Config() const { return Work() + "/../sane"; }

    /* The test backend's configuration: its defaults with changes. */
    void Configure(const Settings& changes) const {
        // Writes the whole file anew, so changes do not add up: a second call starts from the
        // defaults again. With {"depth", "16"} the depth line becomes "depth 16" and the others
        // keep their defaults. Only keys of kBackendDefaults are looked up, so a setting under
        // another key is dropped without a word; add it to the defaults first. Text values with
        // spaces must bring their own quotes.
        std::string text;
        for (const auto& entry : kBackendDefaults) {
            const auto changed = changes.find(entry.first);
            text += entry.first + " " + (changed != changes.end() ? changed->second : entry.second) + "\n";
        }
        WriteFile(Config() + "/test.conf", text);
    }

    /* The tool run as Run runs it, and run again when it hangs. The test backend ends
       a scan by cancelling its reader thread asynchronously (SANE's thread helper),
       which now and then stops the thread while it holds a lock of the C library,
       and the process waits for that lock for ever (scanimage too). scan pauses
       before a frame's last block so that the thread has ended by then, but a page
       of unknown length or a scan cancelled at its start can still meet it. The tool
       gives up on a cancel that does not return in kCancelSeconds, and so such a run
       ends saying that the device did not answer, and is made again unless
       unanswered says that this is what the test looks for; a run that has not
       ended after half a minute is killed and made again. Three times at most.
       Standard input is the file input. */
    ToolResult Scanfx(const std::vector<std::string>& args, bool unanswered = false,
                      const std::string& input = "/dev/null") {
        // argv holds pointers into these strings, so words must not grow or change once argv is
        // built. The closing null pointer is how the new process finds the end of its arguments.
        std::vector<std::string> words{SCANFX_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Both streams go to files, not pipes, so a tool that prints much cannot block on a full
        // pipe while this process is only polling for its end.
        const std::string out = Config() + "/stdout";
        const std::string err = Config() + "/stderr";
        // Each attempt builds its own file actions: the input is opened again from its start, so
        // prompts get the same answers as before, and O_TRUNC empties both captures, so text of an
        // abandoned run is not mixed into the next.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The actions are carried out in the order added. The three opens before this one
            // resolve their paths from the test's own folder, and the tool then starts in Work(),
            // where relative names in args belong.
            posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
            pid_t pid = 0;
            // posix_spawn returns the error number itself, 0 for success, and does not search
            // PATH, so SCANFX_TOOL has to be a path to the program.
            const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            ToolResult result;
            // A tool that cannot be started is not tried again: another attempt would meet the
            // same error, so the failure is recorded at once.
            if (spawned != 0) {
                ADD_FAILURE() << "cannot run " << words[0];
                return result;
            }
            int status = 0;
            // Taken anew for each attempt, so three hung runs keep a test waiting for about a
            // minute and a half. The steady clock is not moved by changes of the system time.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            pid_t ended = 0;
            // With WNOHANG, 0 means still running, the pid means ended and -1 an error; the last
            // two leave the loop. The process is asked before the clock, so a tool that ended just
            // as the time ran out still counts as ended.
            while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
                usleep(10000);
            }
            // Still 0 only when the time ran out. The second waitpid blocks until the killed
            // process is gone, so it no longer writes to the capture files when the next attempt
            // truncates them.
            if (ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                fprintf(stderr, "note: scanfx hung (attempt %d); run again\n", attempt);
                continue;
            }
            // Set only for a normal exit; a tool ended by a signal leaves the status that
            // ToolResult starts with.
            if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
            result.out = ReadFile(out);
            result.err = ReadFile(err);
            // A run that ended by itself can still be one to repeat: the message shows that the
            // cancel hung and the tool gave up on it. On the third attempt this continue leaves
            // the loop and ends in the failure below.
            if (!unanswered && result.err.find(kUnanswered) != std::string::npos) {
                fprintf(stderr, "note: the test device did not answer its cancel (attempt %d); run again\n", attempt);
                continue;
            }
            // Reached for failed scans as well: an exit status other than 0 is a result for the
            // caller to judge, not a reason to try again.
            return result;
        }
        // Comes here only when all three attempts were given up, whether killed after the time
        // limit or ended by an unanswered cancel. The arguments are put in the message because
        // many tests call this more than once.
        std::string line;
        for (const std::string& arg : args) line += " " + arg;
        ADD_FAILURE() << "scanfx" << line << ": hung three times";
        return ToolResult();
    }

    /* Runs scanimage on the test device with args, its PNM image into name; again
       when it hangs, as Scanfx does. */
    void Scanimage(const std::vector<std::string>& args, const std::string& name) {
        // The command passes through a shell, so each argument is put in single quotes and must
        // not hold one itself. Standard error goes to Config(), away from the image on standard
        // output and from the files that tests list.
        std::string command = "timeout -s KILL 30 scanimage -d test --format=pnm";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " > '" + PathOf(name) + "' 2> '" + Config() + "/scanimage.err'";
        int status = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            status = system(command.c_str());
            // timeout exits with 128 + 9 = 137 when it had to send SIGKILL. Any other outcome,
            // success or error, ends the loop, so a wrong option is reported at once and not run
            // three times.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 128 + SIGKILL) break;
            fprintf(stderr, "note: scanimage hung (attempt %d); run again\n", attempt);
        }
        // A fatal assertion returns only from this helper. The calling test goes on to its next
        // line, so a later error about reading the reference file is a consequence of this one.
        ASSERT_EQ(status, 0) << command << "\n" << ReadFile(Config() + "/scanimage.err");
    }

    /* The names in Work() besides the colour directory. */
    std::vector<std::string> Outputs() const {
        // Keeps the order of List(), since the tests compare the result with a vector in which
        // order counts. The colour directory is left out because it is the fixture's own input.
        std::vector<std::string> names;
        for (const std::string& name : List()) {
            if (name != "colour") names.push_back(name);
        }
        return names;
    }
};

// Size and depth are fatal checks because the row loop relies on them: with other dimensions the
// rows of the two images could not be paired. Rows are compared over their full stride, so unused
// bits in a last byte count too, and the loop stops at the first row that differs instead of
// printing them all.
void ExpectSameImage(const Image& actual, const Image& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.bitsPerPixel, expected.bitsPerPixel);
    EXPECT_EQ(actual.maxval, expected.maxval);
    for (uint32_t y = 0; y < actual.height; ++y) {
        // Hex text lets a failure show the differing bytes in readable form; raw samples can hold
        // zeros and control characters.
        ASSERT_EQ(Hex(std::string(actual.Row(y), actual.Row(y) + actual.stride)),
                  Hex(std::string(expected.Row(y), expected.Row(y) + expected.stride)))
            << "row " << y;
    }
}

/* A scan compared with scanimage's for the same device settings. */
struct PixelCase {
    // Used as the last part of the test's name, so it must be unique in the list and made of
    // characters that a test name may hold.
    const char* name;
    std::vector<std::string> tool;      /* scanfx scan's options */
    std::vector<std::string> scanimage; /* scanimage's, for the same pixels */
    Settings backend;                   /* the test backend's settings for both */
    // Checked on its own, beside the comparison, so a case cannot pass when both programs deliver
    // the same wrong depth.
    uint32_t bitsPerPixel;
    // Empty means that scanimage runs under backend as well. That is not the same as Settings{},
    // which holds no changes but is present, and so puts the backend back to its defaults for the
    // reference scan, as ThreePass16 needs.
    std::optional<Settings> reference = std::nullopt; /* other settings for scanimage */
};
// googletest finds this overload by the argument's type and uses it in failure messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class ScanPixels : public Scan, public testing::WithParamInterface<PixelCase> {};

// Scans once with the tool and once with scanimage, then compares the decoded images, so the
// difference between a PNG and a PNM file plays no part.
TEST_P(ScanPixels, AreScanimagesForTheSameOptions) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const PixelCase& c = GetParam();
    // Must come before the first scan, as the tool is a new process that reads the file when it
    // starts. The same file serves scanimage too unless the case has a reference of its own.
    Configure(c.backend);
    std::vector<std::string> args{"scan", "out.png", "--device", "test"};
    args.insert(args.end(), c.tool.begin(), c.tool.end());
    const ToolResult result = Scanfx(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // A successful single scan has to be silent; the batch tests are where a closing summary is
    // expected.
    EXPECT_EQ(result.err, "");
    // The tool has ended by now, so changing the configuration can only affect scanimage.
    if (c.reference) Configure(*c.reference);
    Scanimage(c.scanimage, "reference.pnm");

    // The file is decoded by the project's own reader, as is the reference below, so both arrive
    // as Image values with the same layout.
    const LoadedImage scanned = ReadImageFile(PathOf("out.png"));
    EXPECT_EQ(scanned.image.bitsPerPixel, c.bitsPerPixel);
    ExpectSameImage(scanned.image, ReadImageFile(PathOf("reference.pnm")).image);
    // The resolution the device scanned at, and no profile.
    ASSERT_TRUE(scanned.details.resolution.present);
    // PNG keeps dots per metre.
    EXPECT_NEAR(scanned.details.resolution.x, 50, 0.02);
    // Without a profile option the scan must not claim a colour space, even for colour scans.
    EXPECT_TRUE(scanned.details.iccProfile.empty());
}

// A case may change modes, frames, reads and the area, but not the resolution, because the test
// expects the backend's 50 dpi. A case with no options for either program checks that both follow
// the device's settings. Where the tool sets a device option that scanimage is not given, as in
// DeviceSwitch, the last member supplies the matching configuration.
INSTANTIATE_TEST_SUITE_P(
    ModesAndFrames, ScanPixels,
    testing::Values(
        PixelCase{"Lineart", {"--mode", "lineart"}, {"--mode", "Gray", "--depth", "1"}, {}, 1},
        PixelCase{"LineartGrid",
                  {"--mode", "lineart"},
                  {"--mode", "Gray", "--depth", "1"},
                  {{"test-picture", "\"Grid\""}},
                  1},
        PixelCase{"Gray8", {"--mode", "gray"}, {"--mode", "Gray", "--depth", "8"}, {}, 8},
        PixelCase{"Gray16", {"--mode", "gray", "--depth", "16"}, {"--mode", "Gray", "--depth", "16"}, {}, 16},
        PixelCase{"Color8", {"--mode", "color"}, {"--mode", "Color", "--depth", "8"}, {}, 24},
        PixelCase{"Color16", {"--mode", "colour", "--depth", "16"}, {"--mode", "Color", "--depth", "16"}, {}, 48},
        // The device's own mode and depth when none is asked for.
        PixelCase{"AsSet", {}, {}, {{"mode", "Color"}, {"depth", "16"}}, 48},
        // Three frames of one colour each, in the order green, blue, red.
        PixelCase{"ThreePass8",
                  {"--mode", "color"},
                  {"--mode", "Color"},
                  {{"three-pass", "true"}, {"three-pass-order", "GBR"}},
                  24},
        // scanimage takes three 16-bit frames as no image: the same pixels in one.
        PixelCase{"ThreePass16",
                  {"--mode", "color", "--depth", "16"},
                  {"--mode", "Color", "--depth", "16"},
                  {{"three-pass", "true"}, {"three-pass-order", "BRG"}},
                  48,
                  Settings{}},
        // A hand-held scanner: the length is known only when the page ends.
        PixelCase{"HandScanner", {"--mode", "gray"}, {"--mode", "Gray"}, {{"hand-scanner", "true"}}, 8},
        PixelCase{"HandScannerThreePass",
                  {"--mode", "color"},
                  {"--mode", "Color"},
                  {{"hand-scanner", "true"}, {"three-pass", "true"}},
                  24},
        // Reads of 7 bytes: lines and 16-bit samples split across reads.
        PixelCase{"SmallReads",
                  {"--mode", "color", "--depth", "16"},
                  {"--mode", "Color", "--depth", "16"},
                  {{"read-limit", "true"}, {"read-limit-size", "7"}},
                  48},
        PixelCase{"SmallReadsLineart",
                  {"--mode", "lineart"},
                  {"--mode", "Gray", "--depth", "1"},
                  {{"read-limit", "true"}, {"read-limit-size", "3"}},
                  1},
        // The area scanned, in millimetres from the device's top left corner.
        PixelCase{"Area",
                  {"--mode", "color", "--area", "10,20,30.5x40"},
                  {"--mode", "Color", "-l", "10", "-t", "20", "-x", "30.5", "-y", "40"},
                  {},
                  24},
        PixelCase{"PageSize", {"--page-size", "50x60"}, {"-x", "50", "-y", "60"}, {}, 8},
        PixelCase{"PageSizeByName", {"--page-size", "A5"}, {"-x", "148", "-y", "210"}, {{"geometry_max", "300.0"}}, 8},
        // The device's own options: a text from its list (in any case), a number and
        // a switch made active by --mode.
        PixelCase{"DeviceOptions",
                  {"--device-option", "test-picture=grid", "--device-option", "br-y=30"},
                  {"--test-picture", "Grid", "-y", "30"},
                  {{"test-picture", "\"Solid black\""}},
                  8},
        PixelCase{"DeviceSwitch",
                  {"--mode", "color", "--device-option", "three-pass=yes", "--device-option", "three-pass-order=BGR"},
                  {"--mode", "Color"},
                  {},
                  24,
                  Settings{{"three-pass", "true"}, {"three-pass-order", "BGR"}}}),
    [](const testing::TestParamInfo<PixelCase>& p) { return std::string(p.param.name); });

/* Lines longer than their pixels: the device says ppl-loss pixels fewer than it sends. */
struct LossCase {
    const char* name;
    std::vector<std::string> tool;
    std::vector<std::string> scanimage;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class ScanPixelLoss : public Scan, public testing::WithParamInterface<LossCase> {};

// The scan under ppl-loss must equal the left part of a scan without it: the surplus bytes at the
// end of each line have to be skipped, or every following row would start too early and the
// picture would slant.
TEST_P(ScanPixelLoss, DropsTheBytesPastTheLinesPixels) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const LossCase& c = GetParam();
    // The picture without the loss, whose first columns the scan with it must be.
    Scanimage(c.scanimage, "whole.pnm");
    // Only now, after the reference scan, which needs the defaults that SetUp wrote.
    Configure({{"ppl-loss", "5"}});
    std::vector<std::string> args{"scan", "out.tif", "--device", "test"};
    args.insert(args.end(), c.tool.begin(), c.tool.end());
    const ToolResult result = Scanfx(args);
    ASSERT_EQ(result.status, 0) << result.err;

    const Image scanned = ReadImageFile(PathOf("out.tif")).image;
    const Image whole = ReadImageFile(PathOf("whole.pnm")).image;
    // Ties the width to the configured loss of 5 pixels; both this and the height must hold before
    // rows of the wider image are cut to the narrower one.
    ASSERT_EQ(scanned.width + 5, whole.width);
    ASSERT_EQ(scanned.height, whole.height);
    // Given the narrower width, so the rows may have another stride than those of the whole
    // picture; that is why the copy goes row by row and not in one block.
    Image expected = MakeImage(scanned.width, whole.height, whole.bitsPerPixel, whole.maxval);
    for (uint32_t y = 0; y < whole.height; ++y) {
        // Counts bits, not bytes, so one loop serves every depth: three pixels are 3 bits of line
        // art, 24 bits of grey and 144 bits of 16-bit colour.
        const uint32_t bits = scanned.width * whole.bitsPerPixel;
        memcpy(expected.Row(y), whole.Row(y), bits / 8);
        // Reached only when a 1-bit row ends inside a byte. For 13 pixels, 13 / 8 copies one byte
        // and leaves 5 bits; the mask 0xFF << 3 keeps the upper five of the next byte and clears
        // the other three, which belong to dropped pixels. ExpectSameImage compares those bits
        // too.
        if (bits % 8 != 0) {
            expected.Row(y)[bits / 8] = static_cast<uint8_t>(whole.Row(y)[bits / 8] & (0xFF << (8 - bits % 8)));
        }
    }
    ExpectSameImage(scanned, expected);
}

// One case for each way a row can end: within a byte, after one-byte samples and after six-byte
// pixels. The first two references give no mode, as the backend's default is already Gray.
INSTANTIATE_TEST_SUITE_P(
    Depths, ScanPixelLoss,
    testing::Values(LossCase{"Lineart", {"--mode", "lineart"}, {"--depth", "1"}},
                    LossCase{"Gray8", {"--mode", "gray"}, {"--depth", "8"}},
                    LossCase{"Color16", {"--mode", "color", "--depth", "16"}, {"--mode", "Color", "--depth", "16"}}),
    [](const testing::TestParamInfo<LossCase>& p) { return std::string(p.param.name); });

/* A scan scaled as it is read, compared with scanimage's scan scaled by 'scanfx scale'. */
struct ScaleCase {
    const char* name;
    // One list for two commands: the scan gets all of it, and the test takes out the words about
    // mode and depth before passing the rest to scale.
    std::vector<std::string> tool;      /* scan's and scale's options */
    std::vector<std::string> scanimage; /* for the same pixels */
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScanScaled : public Scan, public testing::WithParamInterface<ScaleCase> {};

// Makes the same picture in two ways: scanned and scaled in one run, and scanned by scanimage and
// then scaled from its file. Equal results show that scaling row by row during a scan loses
// nothing against scaling a complete image.
TEST_P(ScanScaled, IsScanimagesScanScaledByScale) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const ScaleCase& c = GetParam();
    // Both scans are made at 120 dpi, so the --dpi values of the cases stand for a real change of
    // size: 45 makes the image smaller, while 200x75 enlarges it across and shrinks it down.
    std::vector<std::string> scan{"scan", "scanned.png", "--device", "test", "--resolution", "120"};
    scan.insert(scan.end(), c.tool.begin(), c.tool.end());
    const ToolResult result = Scanfx(scan);
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> reference = c.scanimage;
    reference.insert(reference.end(), {"--resolution", "120"});
    Scanimage(reference, "reference.pnm");
    // A PNM file has no field for its resolution, so scale has to be told the 120 dpi that the
    // scan path learns from the device.
    std::vector<std::string> scale{"scale", "reference.pnm", "scaled.png", "--source-dpi", "120"};
    // Drops words one at a time, not options with their values. From --mode color --depth 16 --dpi
    // 200x75 only --dpi 200x75 is left. A scaling option whose value is itself one of these words,
    // such as a width of 16, would lose that value, so new cases must avoid them.
    for (const std::string& word : c.tool) {
        if (word != "--mode" && word != "lineart" && word != "gray" && word != "color" && word != "--depth" &&
            word != "16") {
            scale.push_back(word);
        }
    }
    // Run is enough here: scale works on files and never opens the device, so the backend's hangs
    // cannot occur.
    const ToolResult scaled = Run(scale);
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    // The same file but for what the scan records of itself: the device and the time.
    const LoadedImage scanned = ReadImageFile(PathOf("scanned.png"));
    const LoadedImage expected = ReadImageFile(PathOf("scaled.png"));
    ExpectSameImage(scanned.image, expected.image);
    // Compared exactly, unlike in ScanPixels: both values come from PNG files, so they went
    // through the same rounding to dots per metre.
    EXPECT_EQ(scanned.details.resolution.x, expected.details.resolution.x);
    EXPECT_EQ(scanned.details.resolution.y, expected.details.resolution.y);
    // The scan's own fields are taken out and the rest must agree in names, values and order, as
    // the vectors are compared element by element.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : scanned.details.metadata.text) {
        if (field.first != "Make" && field.first != "Model" && field.first != "DateTime") fields.push_back(field);
    }
    EXPECT_EQ(fields, expected.details.metadata.text);
}

// The line art cases take both ways back to one bit: the default one and --bilevel dither. A
// percentage with a fraction is there because its sizes do not divide evenly.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ScanScaled,
    testing::Values(ScaleCase{"GrayDpi", {"--mode", "gray", "--dpi", "45"}, {"--mode", "Gray"}},
                    ScaleCase{"Color16Dpi",
                              {"--mode", "color", "--depth", "16", "--dpi", "200x75"},
                              {"--mode", "Color", "--depth", "16"}},
                    ScaleCase{"LineartDpi", {"--mode", "lineart", "--dpi", "50"}, {"--mode", "Gray", "--depth", "1"}},
                    ScaleCase{"LineartDither",
                              {"--mode", "lineart", "--dpi", "50", "--bilevel", "dither"},
                              {"--mode", "Gray", "--depth", "1"}},
                    ScaleCase{"ColorFit", {"--mode", "color", "--fit", "100x100"}, {"--mode", "Color"}},
                    ScaleCase{"GrayPercent", {"--mode", "gray", "--percent", "33.3"}, {"--mode", "Gray"}}),
    [](const testing::TestParamInfo<ScaleCase>& p) { return std::string(p.param.name); });

// The device scans at 300 dpi and the file is made at 100, so the recorded resolution must be that
// of the scaled image. TIFF holds it per inch, so the values can be compared exactly.
TEST_F(Scan, WritesTheResolutionAskedFor) {
    const ToolResult result =
        Scanfx({"scan", "out.tif", "--device", "test", "--mode", "gray", "--resolution", "300", "--dpi", "100"});
    ASSERT_EQ(result.status, 0) << result.err;
    const LoadedImage scanned = ReadImageFile(PathOf("out.tif"));
    EXPECT_EQ(scanned.details.resolution.x, 100);
    EXPECT_EQ(scanned.details.resolution.y, 100);
    // 80 x 100 mm.
    EXPECT_EQ(scanned.image.width, 315u);
    EXPECT_EQ(scanned.image.height, 394u);
}

// The device's make and model as SANE lists them, the time of the scan and the
// user's fields, read back by libtiff's tiffinfo.
TEST_F(Scan, RecordsTheDeviceTheTimeAndTheFieldsAsked) {
    // Only the three text fields are asked for; make, model, software and time have to appear
    // without an option.
    const ToolResult result = Scanfx({"scan", "master.tif", "--device", "test", "--artist", "Ann Ek", "--copyright",
                                      "© 2027 Ann Ek", "--description", "Letter"});
    ASSERT_EQ(result.status, 0) << result.err;
    const LoadedImage scanned = ReadImageFile(PathOf("master.tif"));
    const Metadata& metadata = scanned.details.metadata;
    ASSERT_NE(metadata.Find("DateTime"), nullptr);
    const std::string& date = *metadata.Find("DateTime");
    // The TIFF form is "YYYY:MM:DD HH:MM:SS": 4 + 2 + 2 + 2 + 2 + 2 digits and five separators
    // make 19 characters.
    EXPECT_EQ(date.size(), 19u) << date;
    // Picks the characters at 4, 7, 10 and 13, which are two colons of the date, the space and the
    // first colon of the time. Checking the form and not the value keeps the test independent of
    // the clock.
    EXPECT_EQ(date.substr(4, 1) + date.substr(7, 1) + date.substr(10, 1) + date.substr(13, 1), ":: :") << date;
    // Placed after the checks made through the project's own reader, so those still count where
    // the program is not installed.
    if (system("command -v tiffinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "tiffinfo is not installed";
    ASSERT_EQ(system(("tiffinfo '" + PathOf("master.tif") + "' > '" + PathOf("info.txt") + "'").c_str()), 0);
    const std::string info = ReadFile("info.txt");
    // Each entry has its indentation and its line end, so a value with something added after it
    // does not match. The date is the one read above, which makes both readers agree on it.
    for (const std::string& line : std::vector<std::string>{
             "  Make: Noname\n", "  Model: frontend-tester\n", "  Artist: Ann Ek\n", "  Copyright: © 2027 Ann Ek\n",
             "  ImageDescription: Letter\n", "  Software: scanfx " SCANFX_VERSION "\n", "  DateTime: " + date + "\n",
             "  Resolution: 50, 50 pixels/inch\n"}) {
        EXPECT_NE(info.find(line), std::string::npos) << line << info;
    }
}

// A page larger than a pipe holds, into a pipe whose reader ends at once: the backend's
// reading thread sets SIGPIPE's default action, which must not kill the tool.
TEST_F(Scan, IntoAClosedPipeIsAWriteError) {
    // Two shells are at work. The outer one, from system, must leave PIPESTATUS alone, hence the
    // backslash that keeps its dollar sign for bash; bash then exits with the status of the
    // pipeline's first command, the tool, and not with that of true.
    const std::string command = "cd '" + Work() +
                                "' && timeout -s KILL 30 bash -c \"'" SCANFX_TOOL
                                "' scan - --device test --resolution 300 2> '" +
                                Config() + "/stderr' | true; exit \\${PIPESTATUS[0]}\"";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A tool killed by SIGPIPE would show as 128 + 13 = 141 here, so 1 proves that the write
    // returned an error and the tool ended by its own decision.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(Config() + "/stderr"), "scanfx: standard output: write error: Broken pipe\n");
}

// The expected images are made in this process: scanimage's 16-bit pixels go through ReduceDepth,
// called with 24 bits and with 1 bit and its last argument true, the counterpart of --bilevel
// dither. The scans must have applied the same arithmetic to rows as they arrived.
TEST_F(Scan, WritesTheDepthAskedForAsReduceDepthDoes) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const ToolResult result =
        Scanfx({"scan", "preview.png", "--device", "test", "--mode", "color", "--depth", "16", "--output-depth", "24"});
    ASSERT_EQ(result.status, 0) << result.err;
    const ToolResult grey = Scanfx({"scan", "bits.png", "--device", "test", "--mode", "gray", "--depth", "16",
                                    "--output-depth", "1", "--bilevel", "dither"});
    ASSERT_EQ(grey.status, 0) << grey.err;
    Scanimage({"--mode", "Color", "--depth", "16"}, "colour.pnm");
    Scanimage({"--mode", "Gray", "--depth", "16"}, "grey.pnm");
    ExpectSameImage(ReadImageFile(PathOf("preview.png")).image,
                    ReduceDepth(ReadImageFile(PathOf("colour.pnm")).image, 24, false));
    ExpectSameImage(ReadImageFile(PathOf("bits.png")).image,
                    ReduceDepth(ReadImageFile(PathOf("grey.pnm")).image, 1, true));
}

// The reference takes the long way: a raw scan by scanimage, then convert with the same profile
// named as the picture's and as the device's. Since a PNM file carries no profile, --profile
// supplies it there.
TEST_F(Scan, ConvertsColoursAsConvertDoesWithTheDevice) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const ToolResult result = Scanfx({"scan", "scanned.tif", "--device", "test", "--mode", "color", "--depth", "16",
                                      "--device-profile", kWideName, "--colour-dir", "colour"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    Scanimage({"--mode", "Color", "--depth", "16"}, "reference.pnm");
    const ToolResult converted = Run({"convert", "reference.pnm", "converted.tif", "--profile", kWideName, "--device",
                                      "test", "--device-profile", kWideName, "--colour-dir", "colour"});
    ASSERT_EQ(converted.status, 0) << converted.err;

    const LoadedImage scanned = ReadImageFile(PathOf("scanned.tif"));
    const LoadedImage expected = ReadImageFile(PathOf("converted.tif"));
    ExpectSameImage(scanned.image, expected.image);
    EXPECT_EQ(scanned.details.iccProfile, expected.details.iccProfile);
    // Converted pixels are sRGB and the file must say so: embedding the device's profile would
    // make a viewer convert them a second time.
    EXPECT_EQ(std::string(scanned.details.iccProfile.begin(), scanned.details.iccProfile.end()), SrgbProfileBytes());
    // And the colours did change.
    const Image raw = ReadImageFile(PathOf("reference.pnm")).image;
    // Without this check, two runs that both left the pixels alone would agree with each other and
    // pass.
    EXPECT_FALSE(raw.pixels == scanned.image.pixels);
}

// The archival master: the device's profile byte for byte, the pixels as scanned.
TEST_F(Scan, EmbedsTheDevicesProfileWithThePixelsAsScanned) {
    // Three runs: a 16-bit TIFF with the profile named in the colour directory, an 8-bit PNG with
    // the profile given by its path and no --colour-dir, and a grey scan that has to be refused.
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    const ToolResult result = Scanfx({"scan", "master.tif", "--device", "test", "--mode", "color", "--depth", "16",
                                      "--embed-profile", kWideName, "--colour-dir", "colour"});
    ASSERT_EQ(result.status, 0) << result.err;
    const ToolResult byPath = Scanfx({"scan", "master.png", "--device", "test", "--mode", "color", "--embed-profile",
                                      ColourDir() + "/" + kWideName});
    ASSERT_EQ(byPath.status, 0) << byPath.err;
    Scanimage({"--mode", "Color", "--depth", "16"}, "master.pnm");
    // No depth is given, as for the PNG scan it is compared with; both then use the backend's 8
    // bits.
    Scanimage({"--mode", "Color"}, "png.pnm");
    const LoadedImage master = ReadImageFile(PathOf("master.tif"));
    EXPECT_EQ(Hex(std::string(master.details.iccProfile.begin(), master.details.iccProfile.end())),
              Hex(WideProfileBytes()));
    ExpectSameImage(master.image, ReadImageFile(PathOf("master.pnm")).image);
    const LoadedImage png = ReadImageFile(PathOf("master.png"));
    EXPECT_EQ(Hex(std::string(png.details.iccProfile.begin(), png.details.iccProfile.end())), Hex(WideProfileBytes()));
    ExpectSameImage(png.image, ReadImageFile(PathOf("png.pnm")).image);
    const ToolResult grey = Scanfx({"scan", "grey.tif", "--device", "test", "--mode", "gray", "--embed-profile",
                                    kWideName, "--colour-dir", "colour"});
    // Status 1, not the 2 of a wrong command line: the options are valid together, and only the
    // device's mode shows that an RGB profile does not fit.
    EXPECT_EQ(grey.status, 1);
    EXPECT_EQ(grey.err, std::string("scanfx: --embed-profile ") + kWideName +
                            ": is an RGB profile for colour scans, and device test scans in grey as it is set (--mode "
                            "color)\n");
    EXPECT_FALSE(Exists("grey.tif"));
}

// Covers three reasons to refuse a profile: the device's mode, the profile's class and a name that
// the colour directory does not hold. The first depends on the device, so a device has to be given
// although no page is scanned.
TEST_F(Scan, RefusesAColourProfileItCannotConvertFrom) {
    // A copy of the wide profile with only its class set to 'scnr', so the refusal can be traced
    // to the class and not to other contents.
    AddToColourDir("scanner.icc", WithClass(WideProfileBytes(), "scnr"));
    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {{"--mode", "gray", "--device-profile", kWideName},
         "scanfx: --device-profile scanfx Wide RGB.icm: converts colour scans, and device test scans in grey as it "
         "is set (--mode color)\n"},
        {{"--mode", "color", "--device-profile", "scanner.icc"},
         "scanfx: scanner.icc: the library takes an input-class ('scnr') profile of the device as the destination, "
         "so the scan would be converted from it to itself; give the device's profile of another class (display or "
         "colour space)\n"},
        {{"--mode", "color", "--device-profile", "missing.icc"},
         "scanfx: missing.icc: not a file of the colour directory " + std::filesystem::canonical(ColourDir()).string() +
             "\n"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args{"scan", "out.png", "--device", "test", "--colour-dir", "colour"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const ToolResult result = Scanfx(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal.message);
        // Checked in each round, so a file left behind is put down to the refusal that left it.
        EXPECT_EQ(Outputs(), std::vector<std::string>{});
    }
}

// One run empties the feeder and shows where a batch ends by itself; a second stops at --max-pages
// and meets a name that is already taken by a link.
TEST_F(Scan, NumbersThePagesOfTheFeeder) {
    // The test backend's feeder holds 10 pages.
    const ToolResult result = Scanfx({"scan", "page-%03d.png", "--device", "test", "--batch", "--mode", "gray"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "scanfx: 10 pages scanned into page-001.png to page-010.png\n");
    std::vector<std::string> expected;
    // Builds the expected names with the same pattern in printf, one per page. Zero padding makes
    // the alphabetical order of the names the order of the pages as well.
    for (int page = 1; page <= 10; ++page) {
        char name[32];
        snprintf(name, sizeof(name), "page-%03d.png", page);
        expected.push_back(name);
    }
    EXPECT_EQ(Outputs(), expected);
    const Image first = ReadImageFile(PathOf("page-001.png")).image;
    // The backend draws the same picture for each sheet, so the last page can be checked against
    // the first; a state carried over from page to page would show here.
    ExpectSameImage(ReadImageFile(PathOf("page-010.png")).image, first);

    // A numbered name is made, not given: a link left under one is replaced.
    WriteFile("victim", "kept");
    // The link's target is relative and so means Work()/victim. An output named outright is
    // written through such a link by scale; a name made from a page number must not be, or a batch
    // could overwrite a file that nobody named.
    ASSERT_EQ(symlink("victim", PathOf("few-2.tif").c_str()), 0);
    const ToolResult limited =
        Scanfx({"scan", "few-%d.tif", "--device", "test", "--batch", "--max-pages", "2", "--source", "adf"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "scanfx: 2 pages scanned into few-1.tif to few-2.tif\n");
    EXPECT_TRUE(Exists("few-2.tif"));
    // Shows that the limit of two stops the batch although the feeder still has sheets.
    EXPECT_FALSE(Exists("few-3.tif"));
    EXPECT_EQ(ReadFile("victim"), "kept");
    struct stat status;
    // lstat describes the name itself. stat would follow a link and report a regular file in both
    // cases.
    ASSERT_EQ(lstat(PathOf("few-2.tif").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

// A flatbed batch: the user presses Enter twice, then answers q (or ends the input).
TEST_F(Scan, AsksForEachPageOfAPromptedBatch) {
    // The prompt comes after a page, not before the first one, so the number of prompts equals the
    // number of pages: the last prompt is the one that is answered with q or with the end of the
    // input.
    const std::string prompt =
        "scanfx: place the next page and press Enter (q and Enter, or end of input, to finish)\n";
    // Page 1, Enter, page 2, Enter, page 3, q: three pages and three prompts.
    WriteFile(Config() + "/answers", "\n\nq\n");
    const ToolResult document =
        Scanfx({"scan", "book.tif", "--device", "test", "--batch-prompt"}, false, Config() + "/answers");
    ASSERT_EQ(document.status, 0) << document.err;
    EXPECT_EQ(document.err, prompt + prompt + prompt + "scanfx: 3 pages scanned into book.tif\n");
    EXPECT_EQ(DescribeImageFile(PathOf("book.tif")).size(), 3u);
    // Page 1, Enter, page 2, then the end of the file: two pages and two prompts, and the end of
    // input is a normal finish that keeps them.
    WriteFile(Config() + "/answers", "\n");
    const ToolResult numbered =
        Scanfx({"scan", "page-%d.png", "--device", "test", "--batch-prompt"}, false, Config() + "/answers");
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    EXPECT_EQ(numbered.err, prompt + prompt + "scanfx: 2 pages scanned into page-1.png to page-2.png\n");
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"book.tif", "page-1.png", "page-2.png"}));
}

// Two passes of the feeder: the fronts, the answer to turn the stack, the backs.
TEST_F(Scan, ScansBothSidesOfTheStackInTwoPasses) {
    // The feeder yields 10 sheets in each pass, so the prompt counts 10 fronts and the summary 20
    // pages of 10 sheets.
    const std::string prompt = "scanfx: 10 fronts scanned: turn the stack over, put it back in the feeder and press "
                               "Enter (q and Enter, or end of input, to stop)\n";
    // One Enter is enough: the question is asked once, between the passes, and not for each sheet.
    WriteFile(Config() + "/answers", "\n");
    const ToolResult numbered = Scanfx(
        {"scan", "side-%02d.png", "--device", "test", "--duplex", "manual", "--backs", "in-order", "--mode", "gray"},
        false, Config() + "/answers");
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    EXPECT_EQ(numbered.err, prompt + "scanfx: 20 pages of 10 sheets scanned into side-01.png to side-20.png\n");
    EXPECT_EQ(Outputs().size(), 20u);
    ExpectSameImage(ReadImageFile(PathOf("side-20.png")).image, ReadImageFile(PathOf("side-01.png")).image);

    // q, or the end of the input, leaves nothing of the fronts.
    for (const char* answer : {"q\n", ""}) {
        WriteFile(Config() + "/answers", answer);
        const ToolResult stopped =
            Scanfx({"scan", "sides.pdf", "--device", "test", "--duplex", "manual", "--max-pages", "2"}, false,
                   Config() + "/answers");
        EXPECT_EQ(stopped.status, 1);
        EXPECT_EQ(stopped.err, "scanfx: 2 fronts scanned: turn the stack over, put it back in the feeder and press "
                               "Enter (q and Enter, or end of input, to stop)\n"
                               "scanfx: test: stopped before the backs were scanned: nothing written\n");
    }
    // Still the 20 files of the first run, so neither stopped run left a document or a part of
    // one.
    EXPECT_EQ(Outputs().size(), 20u);
}

/* A two-pass duplex run as the server runs it, each page taller than the one before
   (the device's area grown after each page), so that the order of the sides shows. */
std::vector<uint32_t> DuplexHeights(const std::string& output, BacksOrder backs, std::vector<uint32_t>& scanned) {
    // Calls the library directly, as only hooks can change the device between pages. scanned
    // receives the heights in the order of scanning, and the return value has them in the order of
    // the finished document; the caller derives one from the other.
    ScanSettings settings;
    settings.output = output;
    settings.device = "test";
    settings.mode = ScanMode::kGrey;
    settings.batch = true;
    settings.manualDuplex = true;
    settings.backs = backs;
    // Counts the sheets of one pass here: three fronts and three backs give the six heights that
    // the caller expects.
    settings.maxPages = 3;
    settings.maxMemory = DefaultMemoryLimit();
    settings.quiet = true;
    SaneDevice* device = nullptr;
    uint32_t asked = 0;
    ScanHooks hooks;
    hooks.note = [](const std::string&) {};
    // prepare hands over the opened device and the page hook uses that pointer, so the hook relies
    // on prepare having run first. The pointer must not be used after RunScanIn returns.
    hooks.prepare = [&](SaneDevice& opened) { device = &opened; };
    // Records the height, then moves the bottom edge of the area for what is scanned next. A call
    // with page 2 sets 10 + 5 x 2 = 20 mm, one with page 3 sets 25 mm, so neighbouring pages can
    // be told apart by height alone.
    hooks.page = [&](uint32_t page, const Image& image) {
        scanned.push_back(image.height);
        device->SetNumber("br-y", 10.0 + 5.0 * page);
    };
    // Says yes to the first question and no to any later one, so a run that asks again stops
    // instead of going on, and the count below shows it.
    hooks.ask = [&](const std::string&) { return ++asked == 1; };
    SaneSession session;
    EXPECT_EQ(RunScanIn(session, settings, hooks), 0);
    EXPECT_EQ(asked, 1u);
    // Read back from the file, page by page, so the order checked is that of the pages as stored
    // and not the order in which the library reports them.
    std::vector<uint32_t> heights;
    for (const LoadedImage& page : DescribeImageFile(output)) heights.push_back(page.image.height);
    return heights;
}

TEST_F(Scan, PutsEachFrontBeforeItsBack) {
    // Both the file written here and its reading back need a TIFF of several pages, so the probe
    // comes first; it writes beside Work().
    if (!WritesTwoTiffPages(Work() + "/..")) GTEST_SKIP() << "needs the multi-page writers";
    // In a child, as the test backend now and then hangs at the end of a scan (see Scanfx).
    for (const BacksOrder backs : {BacksOrder::kReversed, BacksOrder::kInOrder}) {
        const std::string output = PathOf(backs == BacksOrder::kReversed ? "reversed.tif" : "in-order.tif");
        bool done = false;
        for (int attempt = 1; attempt <= 3 && !done; ++attempt) {
            // A hang inside the library cannot be undone in the same process, so each attempt gets
            // its own. The child inherits the configuration and reports back by exit status alone.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // SIGALRM has its default action here and ends the child after 30 seconds; the
                // parent recognises that signal and takes it for a hang.
                alarm(30);
                std::vector<uint32_t> scanned;
                const std::vector<uint32_t> heights = DuplexHeights(output, backs, scanned);
                // Entries 0 to 2 are the fronts and 3 to 5 the backs as scanned. In a reversed
                // stack the back of sheet 3 comes first, so sheet 1 pairs 0 with 5, sheet 2 pairs
                // 1 with 4 and sheet 3 pairs 2 with 3. In order, the pairs are 0 and 3, 1 and 4, 2
                // and 5.
                const std::vector<uint32_t> expected =
                    backs == BacksOrder::kReversed
                        ? std::vector<uint32_t>{scanned[0], scanned[5], scanned[1], scanned[4], scanned[2], scanned[3]}
                        : std::vector<uint32_t>{scanned[0], scanned[3], scanned[1], scanned[4], scanned[2], scanned[5]};
                // With equal heights a wrong order would look right, so the run counts only when
                // neighbouring fronts and neighbouring backs differ.
                const bool distinct = scanned.size() == 6 && scanned[1] != scanned[2] && scanned[4] != scanned[5];
                // HasFailure carries the expectations of DuplexHeights into the status, as
                // failures recorded in the child are unknown to the parent. _exit ends without the
                // exit handlers and buffered output that the child copied from the test program.
                _exit(distinct && heights == expected && !testing::Test::HasFailure() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // Only a hang is repeated. A child that ended with a wrong order sets done further
            // down and fails the test without another attempt.
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) continue;
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << output;
            done = true;
        }
        // Fails when all three attempts hung, which would otherwise pass with nothing checked.
        EXPECT_TRUE(done);
    }
}

// Tests the pairing without a device. The number is the side's place within its own pass: in "f1
// b3" the first sheet's back was the third back scanned, because a stack turned as a whole
// delivers its last sheet first.
TEST(SheetOrder, PutsEachFrontBeforeItsBack) {
    const auto order = [](uint32_t sheets, BacksOrder backs) {
        std::string text;
        for (const SheetSide& side : SheetOrder(sheets, backs)) {
            text += (side.back ? "b" : "f") + std::to_string(side.number) + " ";
        }
        return text;
    };
    EXPECT_EQ(order(3, BacksOrder::kReversed), "f1 b3 f2 b2 f3 b1 ");
    EXPECT_EQ(order(3, BacksOrder::kInOrder), "f1 b1 f2 b2 f3 b3 ");
    EXPECT_EQ(order(1, BacksOrder::kReversed), "f1 b1 ");
    // No sheets give an empty order, not an error.
    EXPECT_EQ(order(0, BacksOrder::kReversed), "");
}

TEST_F(Scan, PutsThePagesOfTheFeederInOneDocument) {
    if (!WritesTwoTiffPages(Work() + "/..")) GTEST_SKIP() << "needs the multi-page writers";
    const ToolResult result =
        Scanfx({"scan", "pages.tif", "--device", "test", "--batch", "--max-pages", "3", "--mode", "color"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "scanfx: 3 pages scanned into pages.tif\n");
    // The single scan uses the same mode but another format and no batch, so it serves as a
    // reference that did not pass through the code for several pages.
    const ToolResult single = Scanfx({"scan", "single.png", "--device", "test", "--mode", "color"});
    ASSERT_EQ(single.status, 0) << single.err;
    const Image expected = ReadImageFile(PathOf("single.png")).image;
    for (uint32_t page = 1; page <= 3; ++page) {
        ReadOptions options;
        // Pages are numbered from 1 when reading, as they are in the output names.
        options.page = page;
        ExpectSameImage(ReadImageFile(PathOf("pages.tif"), options).image, expected);
    }
    ReadOptions fourth;
    fourth.page = 4;
    // Asking for one page more than expected must fail, which proves that the document ends after
    // the third.
    EXPECT_THROW(ReadImageFile(PathOf("pages.tif"), fourth), ToolError);
}

TEST_F(Scan, CleansUpEveryPageAndLeavesBlankSheetsOut) {
    // The test backend's white sheets are blank: none is written.
    Configure({{"test-picture", "\"Solid white\""}});
    // The limit counts sheets scanned, not pages kept: two blank sheets are reported and the batch
    // then ends. With nothing kept the run is a failure with status 1, and no empty document is
    // left.
    const ToolResult blank =
        Scanfx({"scan", "pages.tif", "--device", "test", "--batch", "--max-pages", "2", "--skip-blank"});
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, "scanfx: page 1: blank, skipped\nscanfx: page 2: blank, skipped\nscanfx: pages.tif: has no "
                         "page left to write: every page was left out as blank\n");
    EXPECT_FALSE(Exists("pages.tif"));
    // Its colour pattern is not blank, and turns by a quarter.
    Configure({});
    // An unturned scan of the same picture, from which the expected page is made below by scale
    // with the same --rotate 90.
    const ToolResult single = Scanfx({"scan", "single.png", "--device", "test"});
    ASSERT_EQ(single.status, 0) << single.err;
    const ToolResult turned = Scanfx(
        {"scan", "turned-%d.png", "--device", "test", "--batch", "--max-pages", "2", "--skip-blank", "--rotate", "90"});
    ASSERT_EQ(turned.status, 0) << turned.err;
    EXPECT_EQ(turned.err, "scanfx: 2 pages scanned into turned-1.png to turned-2.png\n");
    const ToolResult expected = Run({"scale", "single.png", "expected.png", "--rotate", "90"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    // The second page is the one compared, so the turning is shown to apply beyond the first page
    // of a batch.
    ExpectSameImage(ReadImageFile(PathOf("turned-2.png")).image, ReadImageFile(PathOf("expected.png")).image);
}

/* What the device does wrong, or refuses: one line, exit status 1, and no output. */
struct FailureCase {
    const char* name;
    std::vector<std::string> args; /* after "scan out.png" */
    // Changes to the backend's defaults that bring about the failure or the limit; empty where the
    // stock device already refuses.
    Settings backend;
    // The whole of standard error, with its final line end, so a second message or a progress line
    // makes the case fail.
    std::string message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ScanFailure : public Scan, public testing::WithParamInterface<FailureCase> {};

// The run is repeated by Scanfx when the cancel after a failure hangs, so the message compared is
// the device's error alone and not the longer one about the cancel.
TEST_P(ScanFailure, SaysWhatAndWritesNothing) {
    const FailureCase& c = GetParam();
    Configure(c.backend);
    std::vector<std::string> args{"scan", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = Scanfx(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

// The numbers in the messages follow from the settings. TooLarge: 80 mm at 600 dpi is 1889.8 and
// 100 mm is 2362.2, cut to 1889 x 2362; at one byte a pixel that is 4461818 bytes, or 4.3 MiB.
// GrowsTooLarge: 5196 x 1614 is 8386344 bytes, shown as 8.0 MiB. Options are applied in the order
// given, so the two read-delay-duration cases fail for different reasons: before read-delay=yes
// the option is inactive, after it the step of 1000 refuses 1500.
INSTANTIATE_TEST_SUITE_P(
    Device, ScanFailure,
    testing::Values(
        // A page larger than a pipe holds, and a descriptor to wait on for its data: the
        // backend's reader is then past its start, where cancelling it can hang it.
        FailureCase{"ReadError",
                    {"--device", "test", "--resolution", "300"},
                    {{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}, {"select-fd", "true"}},
                    "scanfx: test: Error during device I/O\n"},
        FailureCase{"Jammed",
                    {"--device", "test:1", "--resolution", "300"},
                    {{"read-status-code", "\"SANE_STATUS_JAMMED\""}, {"select-fd", "true"}},
                    "scanfx: test:1: Document feeder jammed\n"},
        FailureCase{"NoSuchDevice",
                    {"--device", "test:7"},
                    {},
                    "scanfx: test:7: no such device ('scanfx devices' lists the devices found)\n"},
        FailureCase{"ResolutionOutOfRange",
                    {"--device", "test", "--resolution", "1201"},
                    {},
                    "scanfx: --resolution 1201: device test offers 1-1200 dpi\n"},
        FailureCase{"ResolutionBetweenSteps",
                    {"--device", "test", "--resolution", "75"},
                    {{"resolution_min", "50.0"}, {"resolution_quant", "50.0"}},
                    "scanfx: --resolution 75: device test offers 50-1200 dpi in steps of 50\n"},
        FailureCase{"PageBeyondReach",
                    {"--device", "test", "--page-size", "a4"},
                    {},
                    "scanfx: --page-size a4: the area reaches 210 x 297 mm, and device test scans at most 200 x 200 "
                    "mm\n"},
        FailureCase{"AreaBeyondReach",
                    {"--device", "test", "--area", "150.5,0,50x10"},
                    {{"geometry_max", "150.0"}},
                    "scanfx: --area 150.5,0,50x10: the area reaches 200.5 x 10 mm, and device test scans at most 150 "
                    "x 150 mm\n"},
        FailureCase{"NoSuchDeviceOption",
                    {"--device", "test", "--device-option", "brightness=10"},
                    {},
                    "scanfx: --device-option brightness=10: device test has no option 'brightness' ('scanfx devices "
                    "--device test' lists its options)\n"},
        FailureCase{"DeviceOptionNotListed",
                    {"--device", "test", "--device-option", "test-picture=Stripes"},
                    {},
                    "scanfx: --device-option test-picture=Stripes: device test offers Solid black, Solid white, Color "
                    "pattern, Grid for test-picture\n"},
        FailureCase{"DeviceOptionOutOfRange",
                    {"--device", "test", "--device-option", "ppl-loss=129"},
                    {},
                    "scanfx: --device-option ppl-loss=129: device test offers 0-128 pixels for ppl-loss\n"},
        FailureCase{"DeviceOptionBeforeTheOneThatMakesItActive",
                    {"--device", "test", "--device-option", "read-limit=yes", "--device-option",
                     "read-delay-duration=1500", "--device-option", "read-delay=yes"},
                    {},
                    "scanfx: --device-option read-delay-duration=1500: device test has read-delay-duration inactive "
                    "as it is set\n"},
        FailureCase{
            "DeviceOptionQuantised",
            {"--device", "test", "--device-option", "read-delay=yes", "--device-option", "read-delay-duration=1500"},
            {},
            "scanfx: --device-option read-delay-duration=1500: device test offers 1000-200000 us in steps of "
            "1000 for read-delay-duration\n"},
        FailureCase{"DeviceOptionNotANumber",
                    {"--device", "test", "--device-option", "tl-x=ten"},
                    {},
                    "scanfx: --device-option tl-x=ten: device test offers 0-200 mm for tl-x\n"},
        FailureCase{"DeviceSwitchNotYesOrNo",
                    {"--device", "test", "--device-option", "read-limit=1"},
                    {},
                    "scanfx: --device-option read-limit=1: device test offers yes or no for read-limit\n"},
        FailureCase{"DeviceOptionInactive",
                    {"--device", "test", "--mode", "gray", "--device-option", "three-pass=yes"},
                    {},
                    "scanfx: --device-option three-pass=yes: device test has three-pass inactive as it is set\n"},
        FailureCase{"DeviceOptionNotBySoftware",
                    {"--device", "test", "--device-option", "bool-hard-select=yes"},
                    {{"enable-test-options", "true"}},
                    "scanfx: --device-option bool-hard-select=yes: device test sets bool-hard-select itself, not by "
                    "software\n"},
        FailureCase{"DeviceButton",
                    {"--device", "test", "--device-option", "print-options=yes"},
                    {},
                    "scanfx: --device-option print-options=yes: device test's print-options is a button, which "
                    "takes no value\n"},
        FailureCase{"DeviceOptionList",
                    {"--device", "test", "--device-option", "gamma-table=1"},
                    {},
                    "scanfx: --device-option gamma-table=1: device test's gamma-table takes a list of numbers, which "
                    "scanfx does not set\n"},
        FailureCase{"NoDuplexSource",
                    {"--device", "test", "--source", "duplex"},
                    {},
                    "scanfx: --source duplex: device test offers Flatbed, Automatic Document Feeder\n"},
        FailureCase{"ColourAtOneBit",
                    {"--device", "test", "--mode", "color", "--depth", "1"},
                    {},
                    "scanfx: test: sends 1-bit RGB frames, which scanfx does not take (scanfx takes grey at 1, 8 "
                    "or 16 bits, and colour at 8 or 16)\n"},
        FailureCase{"TooLarge",
                    {"--device", "test", "--resolution", "600", "--max-memory", "1M"},
                    {},
                    "scanfx: out.png: a page of 1889 x 2362 pixels at 8 bits needs 4.3 MiB of memory to write it, "
                    "more than the limit of 1.0 MiB (--max-memory)\n"},
        // A page of unknown length is judged as it grows.
        FailureCase{"GrowsTooLarge",
                    {"--device", "test", "--resolution", "1200", "--max-memory", "6M"},
                    {{"hand-scanner", "true"}},
                    "scanfx: out.png: a page of 5196 x 1614 pixels at 8 bits so far needs 8.0 MiB of memory to "
                    "write it, more than the limit of 6.0 MiB (--max-memory)\n"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

/* An output the scan cannot be written to, and its refusal. */
struct OutputRefusalCase {
    // Names the case in the test list; the output path itself is the first entry of args.
    const char* name;
    std::vector<std::string> args; /* after "scan" */
    // All of standard error again. Where the output is acceptable this is the device's read error,
    // which shows that the scan was started.
    std::string message;
};
void PrintTo(const OutputRefusalCase& c, std::ostream* os) { *os << c.name; }

class ScanOutputRefusal : public Scan, public testing::WithParamInterface<OutputRefusalCase> {};

// Refused before the scan starts: the device fails its first read, so a refusal that
// came only after the scan would be its error instead.
TEST_P(ScanOutputRefusal, ComesBeforeTheScan) {
    // Turns the order of events into something visible: once the tool reads from the device, its
    // message is the I/O error, whatever it would have said about the output later.
    Configure({{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}});
    // A regular file under a name that one case uses as a folder. It is there for all cases, so
    // the list checked at the end always holds it.
    WriteFile("afile", "not a folder");
    std::vector<std::string> args{"scan"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.insert(args.end(), {"--device", "test"});
    const ToolResult result = Scanfx(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(Outputs(), std::vector<std::string>{"afile"});
}

// The common start of the JPEG refusals; the cases add the advice that fits the depth. They wrap
// their first literal in std::string because two character arrays cannot be added.
const char kJpegHolds[] = "JPEG holds 8-bit grey and 24-bit RGB; write ";

// What counts is the page as it would be written, after --output-depth and --bilevel. Line art is
// refused for JPEG, but line art scaled as grey is accepted and meets the device's error; the same
// grey page is then refused for G4. Numbered outputs are checked with the name of page 1, so the
// folder is found wanting before paper moves.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ScanOutputRefusal,
    testing::Values(
        OutputRefusalCase{"LineartIntoJpeg",
                          {"out.jpg", "--mode", "lineart"},
                          std::string("scanfx: out.jpg: ") + kJpegHolds +
                              "bilevel images as PNG, TIFF (G4) or PDF, or scale with --bilevel grey\n"},
        OutputRefusalCase{"LineartIntoNumberedJpegs",
                          {"page-%03d.jpg", "--batch", "--mode", "lineart"},
                          std::string("scanfx: page-%03d.jpg: ") + kJpegHolds +
                              "bilevel images as PNG, TIFF (G4) or PDF, or scale with --bilevel grey\n"},
        OutputRefusalCase{"SixteenBitsIntoJpeg",
                          {"out.jpeg", "--mode", "gray", "--depth", "16"},
                          std::string("scanfx: out.jpeg: ") + kJpegHolds +
                              "16-bit images as PNG, TIFF or PDF, or reduce them with --output-depth 8\n"},
        OutputRefusalCase{"GreyIntoG4Tiff",
                          {"out.tif", "--compress", "g4"},
                          "scanfx: out.tif: --compress g4 is for bilevel (1-bit) pages, not 8-bit grey\n"},
        OutputRefusalCase{"LineartScaledAsGreyIntoG4Pdf",
                          {"out.pdf", "--mode", "lineart", "--dpi", "25", "--bilevel", "grey", "--compress", "g4"},
                          "scanfx: out.pdf: page 1 is 8-bit grey: CCITT G4 is for bilevel images\n"},
        OutputRefusalCase{"SixteenBitColourIntoJpegPdf",
                          {"book.pdf", "--batch", "--mode", "color", "--depth", "16", "--compress", "jpeg"},
                          "scanfx: book.pdf: page 1 is 48-bit RGB: JPEG (DCT) holds 8-bit grey and 24-bit RGB; use "
                          "--compress deflate for this page\n"},
        OutputRefusalCase{"NumberedIntoAMissingFolder",
                          {"missing/page-%03d.png", "--batch"},
                          "scanfx: missing/page-001.png: cannot create: No such file or directory\n"},
        OutputRefusalCase{"DocumentIntoAMissingFolder",
                          {"missing/book.tif", "--batch"},
                          "scanfx: missing/book.tif: cannot create: No such file or directory\n"},
        OutputRefusalCase{
            "IntoAFileTakenForAFolder", {"afile/out.png"}, "scanfx: afile/out.png: cannot create: Not a directory\n"},
        OutputRefusalCase{"ColourReducedToGrey",
                          {"out.png", "--mode", "color", "--output-depth", "8"},
                          "scanfx: out.png: a 24-bit RGB page is never written as grey (--output-depth 8 is for grey "
                          "pages, 24 for colour ones)\n"},
        // 48 bits reduced to 24, which JPEG holds: the device is read.
        OutputRefusalCase{"SixteenBitColourReducedIntoJpeg",
                          {"out.jpg", "--mode", "color", "--depth", "16", "--output-depth", "24"},
                          "scanfx: test: Error during device I/O\n"},
        // Line art scaled as grey is 8-bit grey, which JPEG holds: the device is read.
        OutputRefusalCase{"LineartScaledAsGreyIntoJpeg",
                          {"out.jpg", "--mode", "lineart", "--dpi", "25", "--bilevel", "grey"},
                          "scanfx: test: Error during device I/O\n"}),
    [](const testing::TestParamInfo<OutputRefusalCase>& p) { return std::string(p.param.name); });

TEST_F(Scan, RefusesAFolderItCannotWriteBeforeTheScan) {
    // File permissions do not hold root back, so the refusal could not be provoked.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    Configure({{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}});
    ASSERT_TRUE(std::filesystem::create_directory(PathOf("locked")));
    // 0555 lets the folder be entered and listed but nothing be created in it.
    std::filesystem::permissions(PathOf("locked"), std::filesystem::perms(0555));
    const ToolResult result = Scanfx({"scan", "locked/out.png", "--device", "test"});
    // Opened again before the first check, so that the folder can be cleared away whatever the
    // checks find.
    std::filesystem::permissions(PathOf("locked"), std::filesystem::perms(0755));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "scanfx: locked/out.png: cannot create: Permission denied\n");
    // Looks inside the folder, which the usual list of Work() might show by its name only: the
    // attempt must not leave a temporary file there.
    EXPECT_TRUE(std::filesystem::is_empty(PathOf("locked")));
}

TEST_F(Scan, SaysWhenNoScannerIsFound) {
    // An empty list of backends replaces the one from SetUp, so SANE starts normally and finds no
    // device at all.
    WriteFile(Config() + "/dll.conf", "");
    // Both commands have to treat an empty device list as a failure with the same message; devices
    // must not end successfully with nothing printed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "out.png"}, std::vector<std::string>{"devices"}}) {
        const ToolResult result = Scanfx(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "scanfx: SANE: no scanner found\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

// With no --device the tool takes the first entry of SANE's list. The backend's defaults are Gray
// at 8 bits, hence the 8 bits per pixel.
TEST_F(Scan, TakesTheFirstDeviceFound) {
    const ToolResult result = Scanfx({"scan", "out.pgm"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadImageFile(PathOf("out.pgm")).image.bitsPerPixel, 8u);
}

// These are errors of the command line itself: status 2, the command's name in front and a pointer
// to its help, as opposed to the status 1 of a device or file that refuses.
TEST_F(Scan, RefusesCommandLinesThatCannotWork) {
    // Each entry holds the options added to a fixed command and the text between the common start
    // and end of the message. Several conflicts carry --format tiff because out.png alone would be
    // refused first for having one page, as the first entry shows, and the conflict in question
    // would not be reached.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"--batch"},
         "--batch into one file needs a format of many pages (TIFF or PDF); for files of one page "
         "each, give OUTPUT a page number such as scan-%03d.png"},
        {{"--mode", "lineart", "--depth", "8"}, "--mode lineart scans at 1 bit; --depth 8 is for gray or color"},
        {{"--batch", "--source", "flatbed", "--format", "tiff"},
         "--batch scans from the document feeder, not --source flatbed"},
        {{"--max-pages", "2"}, "--max-pages is for --batch"},
        {{"--batch", "--batch-prompt", "--format", "tiff"},
         "--batch scans the feeder and --batch-prompt a page at a time: give one"},
        {{"--batch-prompt", "--source", "adf", "--format", "tiff"},
         "--batch-prompt asks for each page on the glass, and --source adf feeds them: use --batch"},
        {{"--duplex", "manual", "--batch-prompt", "--format", "tiff"},
         "--duplex manual scans the feeder twice and --batch-prompt a page at a time: give one"},
        {{"--duplex", "manual", "--source", "flatbed", "--format", "tiff"},
         "--duplex manual scans each side from the document feeder: give --source adf or none"},
        {{"--backs", "in-order"}, "--backs is for --duplex manual"},
        {{"--bilevel", "grey"}, "--bilevel is for scaling (--dpi or a size)"},
        {{"--dpi", "100", "--width", "10"}, "--dpi cannot be combined with --width, --height, --percent or --fit"},
        {{"--colour-dir", "colour"}, "--colour-dir is for --device-profile or --embed-profile"},
        {{"--device-profile", "a.icc", "--embed-profile", "b.icc"},
         "--embed-profile keeps the pixels as scanned and --device-profile converts them: give one"},
        {{"--device-profile", "../x.icc"},
         "--device-profile takes the name of a file in the colour directory, not '../x.icc' (the library takes a "
         "name with a '\\', '/' or ':' in it as a path)"},
        {{"--compress", "lzw"}, "PNG is always deflated: --compress none or deflate, not lzw"},
        {{"--page", "2"}, "unknown option '--page'"},
        {{"--area", "0,0,10x10", "--page-size", "a4"}, "--area and --page-size cannot be combined"},
        {{"--area", "10,10,0x5"},
         "--area needs LEFT,TOP,WIDTHxHEIGHT in millimetres (at most three decimals), such as 10,20,100x150, not "
         "'10,10,0x5'"},
        {{"--area", "1,2,3,4x5"},
         "--area needs LEFT,TOP,WIDTHxHEIGHT in millimetres (at most three decimals), such as 10,20,100x150, not "
         "'1,2,3,4x5'"},
        {{"--page-size", "b4"},
         "--page-size needs a4, a5, letter, legal, or WxH in millimetres (at most three decimals), not 'b4'"},
        {{"--page-size", "-5x10"},
         "--page-size needs a4, a5, letter, legal, or WxH in millimetres (at most three decimals), not '-5x10'"},
        {{"--device-option", "test-picture"}, "--device-option needs NAME=VALUE, not 'test-picture'"},
        {{"--device-option", "=Grid"}, "--device-option needs NAME=VALUE, not '=Grid'"},
    };
    // Starts from a command that is valid by itself, so the refusal can only come from the options
    // added.
    for (const auto& refusal : refusals) {
        std::vector<std::string> args{"scan", "out.png", "--device", "test"};
        args.insert(args.end(), refusal.first.begin(), refusal.first.end());
        const ToolResult result = Scanfx(args);
        EXPECT_EQ(result.status, 2) << refusal.second;
        EXPECT_EQ(result.err, "scanfx scan: " + refusal.second + " (see 'scanfx scan --help')\n");
    }
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

/* OUTPUT names with a page number, read strictly: the number's pattern never reaches
   printf. */
struct PatternCase {
    // Serves as the OUTPUT argument as well as for printing, which is why the test names below are
    // made from the index.
    const char* name;
    bool batch;
    std::string problem; /* empty: taken */
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class ScanOutputPattern : public Scan, public testing::WithParamInterface<PatternCase> {};

// Accepted names are really scanned, one page at 10 dpi to keep it quick, while refused ones must
// end before a file exists.
TEST_P(ScanOutputPattern, IsOnePageNumber) {
    const PatternCase& c = GetParam();
    std::vector<std::string> args{"scan", c.name, "--device", "test", "--max-pages", "1", "--resolution", "10"};
    // The list is replaced, not shortened, because --max-pages is itself refused without --batch
    // and would hide what the name does.
    if (!c.batch)
        args = {"scan", c.name, "--device", "test", "--resolution", "10"};
    else
        args.push_back("--batch");
    const ToolResult result = Scanfx(args);
    if (c.problem.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "scanfx scan: " + c.problem + " (see 'scanfx scan --help')\n");
        EXPECT_EQ(Outputs(), std::vector<std::string>{});
    }
}

// One message covers all malformed patterns, so the cases differ only in the name that provokes
// it.
const char kPatternProblem[] = "OUTPUT takes one page number, %d or %0Nd (scan-%03d.png: scan-001.png, "
                               "scan-002.png ...), and no other '%'";

// The edges of the accepted form: %d and a zero with a width, %05d, are taken; a width without the
// zero (%5d), a zero without a width (%0d), a width of 21, a doubled percent sign and a second
// number are not. Names such as "p%d.png" hold characters that test names must not, so the
// generator uses the index.
INSTANTIATE_TEST_SUITE_P(
    Names, ScanOutputPattern,
    testing::Values(PatternCase{"p%d.png", true, ""}, PatternCase{"p%05d.pgm", true, ""},
                    PatternCase{"p%s.png", true, kPatternProblem}, PatternCase{"p%d%d.png", true, kPatternProblem},
                    PatternCase{"p%%d.png", true, kPatternProblem}, PatternCase{"p%5d.png", true, kPatternProblem},
                    PatternCase{"p%0d.png", true, kPatternProblem}, PatternCase{"p%n.png", true, kPatternProblem},
                    PatternCase{"p%021d.png", true, kPatternProblem}, PatternCase{"p%.png", true, kPatternProblem},
                    // One page: a '%' is a character of the name, but a page number is for --batch.
                    PatternCase{"100%.png", false, ""},
                    PatternCase{"p%03d.png", false, "OUTPUT 'p%03d.png' holds a page number, which is for --batch"}),
    [](const testing::TestParamInfo<PatternCase>& p) { return "Case" + std::to_string(p.index); });

// The names real devices give their sources: a feeder's duplex source is no simplex one.
TEST(DeviceSourceFor, PicksTheSourceByItsUsualName) {
    // Filled in by hand, so the choice can be tested with names that the virtual device does not
    // have.
    DeviceOption sources;
    sources.text = true;
    sources.names = {"Flatbed", "ADF Duplex", "ADF Front", "Automatic Document Feeder"};
    EXPECT_EQ(DeviceSourceFor(sources, ScanSource::kFlatbed), "Flatbed");
    // "ADF Duplex" stands earlier in the list and also names a feeder, yet the simplex source is
    // chosen: taking the first match for ADF would scan both sides unasked.
    EXPECT_EQ(DeviceSourceFor(sources, ScanSource::kFeeder), "ADF Front");
    EXPECT_EQ(DeviceSourceFor(sources, ScanSource::kDuplex), "ADF Duplex");
    sources.names = {"Flatbed", "ADF"};
    // No duplex source gives an empty name. Falling back to "ADF" would scan the fronts only and
    // leave the user to find out from the pages.
    EXPECT_EQ(DeviceSourceFor(sources, ScanSource::kDuplex), "");
}

TEST(PagePattern, NumbersAsWritten) {
    const std::optional<PagePattern> padded = ReadPagePattern("scans/a-%03d-b.tif");
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->NameOf(7), "scans/a-007-b.tif");
    // The width is a minimum: a number with more digits is written in full, so page 1234 does not
    // collide with another name.
    EXPECT_EQ(padded->NameOf(1234), "scans/a-1234-b.tif");
    const std::optional<PagePattern> plain = ReadPagePattern("%d");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->NameOf(12), "12");
    // A name without a percent sign is no error but simply no pattern, which is told apart from a
    // malformed one by the exception below.
    EXPECT_FALSE(ReadPagePattern("plain.png"));
    EXPECT_THROW(ReadPagePattern("a%"), std::invalid_argument);
}

TEST_F(Scan, ListsTheDevicesAndWhatOneOffers) {
    // Run suffices, as listing devices starts no scan and so has no cancel that could hang. The
    // two lines follow from number_of_devices 2 in the defaults.
    const ToolResult list = Run({"devices"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "test:0: Noname frontend-tester, virtual device\n"
                        "test:1: Noname frontend-tester, virtual device\n");
    const ToolResult one = Run({"devices", "--device", "test:1"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The options after these are those the backend keeps for testing frontends.
    const std::string shown =
        "test:1\n"
        "  mode: Gray, Color (now Gray)\n"
        "    --mode lineart is Gray at 1 bit, gray is Gray, color is Color\n"
        "  depth: 1, 8, 16 bits (now 8)\n"
        "  resolution: 1-1200 dpi (now 50)\n"
        "  source: Flatbed, Automatic Document Feeder (now Flatbed)\n"
        "    --source flatbed is Flatbed, adf is Automatic Document Feeder\n"
        "  the device's other options, for --device-option NAME=VALUE:\n"
        "    hand-scanner: yes or no (now no)\n"
        "    three-pass: yes or no (inactive as the device is set)\n"
        "    three-pass-order: RGB, RBG, GBR, GRB, BRG, BGR (inactive as the device is set)\n"
        "    test-picture: Solid black, Solid white, Color pattern, Grid (now Color pattern)\n"
        "    invert-endianess: yes or no (inactive as the device is set)\n"
        "    read-limit: yes or no (now no)\n"
        "    read-limit-size: 1-65536 (inactive as the device is set)\n"
        "    read-delay: yes or no (now no)\n"
        "    read-delay-duration: 1000-200000 us in steps of 1000 (inactive as the device is set)\n"
        "    read-return-value: Default, SANE_STATUS_UNSUPPORTED, SANE_STATUS_CANCELLED, "
        "SANE_STATUS_DEVICE_BUSY, SANE_STATUS_INVAL, SANE_STATUS_EOF, SANE_STATUS_JAMMED, "
        "SANE_STATUS_NO_DOCS, SANE_STATUS_COVER_OPEN, SANE_STATUS_IO_ERROR, SANE_STATUS_NO_MEM, "
        "SANE_STATUS_ACCESS_DENIED (now Default)\n"
        "    ppl-loss: 0-128 pixels (now 0)\n"
        "    fuzzy-parameters: yes or no (now no)\n"
        "    non-blocking: yes or no (now no)\n"
        "    select-fd: yes or no (now no)\n"
        "    enable-test-options: yes or no (now no)\n"
        "    print-options: an action, without a value\n"
        "    tl-x: 0-200 mm (now 0)\n"
        "    tl-y: 0-200 mm (now 0)\n"
        "    br-x: 0-200 mm (now 80)\n"
        "    br-y: 0-200 mm (now 100)\n"
        "    bool-soft-select-soft-detect: yes or no (inactive as the device is set)\n";
    // Only the beginning is compared, up to the last option listed above. Were the output shorter,
    // substr would return what there is and the comparison would fail with both texts shown.
    EXPECT_EQ(one.out.substr(0, shown.size()), shown);
    // Looked for on its own because it stands further down, after options that are not compared.
    // The line ends on both sides make it match a complete line.
    EXPECT_NE(one.out.find("\n    gamma-table: 0-255 each, a list of numbers\n"), std::string::npos) << one.out;
    const ToolResult missing = Run({"devices", "--device", "nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "scanfx: nothing: no such device ('scanfx devices' lists the devices found)\n");
}

/* A run of the tool on a pseudo-terminal: what it showed, whether SIGINT was sent and
   its wait status. */
struct TerminalRun {
    // Standard output and error together, in the order shown, since both lead to the same
    // terminal.
    std::string shown;
    // Stays false when the progress never appeared; the tests check it first, as without the
    // signal the rest says nothing about cancelling.
    bool interrupted = false;
    // The raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
    int status = 0;
};

/* Runs the tool in folder with args on a pseudo-terminal, so that it shows its
   progress, and sends it SIGINT once the first page's progress shows; a tool that has
   not ended two minutes later is killed, and the test fails. */
TerminalRun RunInterrupted(const std::string& folder, const std::vector<std::string>& args) {
    // argv is prepared before the fork, so the child has nothing to do but change folder and start
    // the tool. The strings must stay alive until then.
    std::vector<std::string> words{SCANFX_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execv asks for pointers to non-const characters but does not write to them, so the cast
    // changes nothing.
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    TerminalRun run;
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error; the parent keeps
    // the other end in terminal.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        // execv returns only when it fails. That and a failed chdir both end in 127, the shell's
        // status for a command that could not be run, which no test here takes for a result.
        if (chdir(folder.c_str()) == 0) execv(argv[0], argv.data());
        _exit(127);
    }
    // What the tool shows, until it ends; a safety limit against a tool that hangs.
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < limit) {
        pollfd ready{terminal, POLLIN, 0};
        // Wakes at least once a second, so the time limit is noticed even when the tool shows
        // nothing.
        if (poll(&ready, 1, 1000) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        ended = got <= 0; // EIO once the tool has closed the terminal
        if (got > 0) run.shown.append(buffer, static_cast<size_t>(got));
        // Searches all the text so far, not the latest piece, because a read can end in the middle
        // of the words. The flag makes sure that only one signal is sent, and reading goes on
        // afterwards to collect the closing message.
        if (!run.interrupted && run.shown.find("page 1: ") != std::string::npos) {
            kill(pid, SIGINT);
            run.interrupted = true;
        }
    }
    // Without the kill, the waitpid below would wait for the hung tool without a limit.
    if (!ended) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the tool did not end: " << run.shown;
    }
    waitpid(pid, &run.status, 0);
    // Closed only after the tool has ended: closing this end earlier hangs up the terminal, and
    // the tool would get SIGHUP and could end for that reason instead of for SIGINT.
    close(terminal);
    return run;
}

/* SIGINT once the first page's progress shows, while the tool waits in sane_read or,
   where the device offers a descriptor to wait on (the parameter), in poll. */
class ScanInterrupt : public Scan, public testing::WithParamInterface<bool> {};

// The exit status, the message and the empty folder together show a cancelled scan; a scan that
// failed or ran to its end would differ in at least one of them.
TEST_P(ScanInterrupt, CancelsWritingNothing) {
    // A large page that comes slowly: 1000 bytes a read, a tenth of a second apart.
    Configure({{"read-limit", "true"},
               {"read-limit-size", "1000"},
               {"read-delay", "true"},
               {"read-delay-duration", "100000"},
               {"select-fd", GetParam() ? "true" : "false"}});
    // 80 x 100 mm at 300 dpi is 944 x 1181 pixels, about 1.1 MiB. At 1000 bytes every tenth of a
    // second that takes nearly two minutes, so the signal, sent at the first progress line,
    // arrives long before the page is complete.
    const TerminalRun run = RunInterrupted(Work(), {"scan", "out.tif", "--device", "test", "--resolution", "300"});
    const std::string& shown = run.shown;
    ASSERT_TRUE(run.interrupted) << shown;
    ASSERT_TRUE(WIFEXITED(run.status)) << shown;
    EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted) << shown;
    // "page 1: 1000 bytes of 1.1 MiB, 9.8 KiB/s", then the message; now and then the
    // test backend's cancel does not return (see Scanfx), which the tool says too.
    EXPECT_NE(shown.find(" of 1.1 MiB, "), std::string::npos) << shown;
    // Two endings are accepted, because here a run is not repeated as Scanfx would do. Both must
    // leave no file and the same exit status.
    const bool answered = shown.find("scanfx: test: scan cancelled; nothing written") != std::string::npos;
    const bool unanswered =
        shown.find(std::string("scanfx: test: scan cancelled, but ") + kUnanswered) != std::string::npos;
    EXPECT_TRUE(answered || unanswered) << shown;
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

// Both ways of waiting have to be interruptible: false leaves the tool blocked in the read itself,
// true lets it wait on the backend's descriptor.
INSTANTIATE_TEST_SUITE_P(Waits, ScanInterrupt, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "InPoll" : "InRead"; });

/* Scans from the devices of libsane-hang (tests/host/hanging_backend.cpp), whose cancel
   never returns. */
class ScanHanging : public Scan {
  protected:
    // Runs the ordinary setup first, which writes dll.conf for the test backend, and then replaces
    // that with the one line for the hanging one.
    void SetUp() override {
        Scan::SetUp();
        WriteFile(Config() + "/dll.conf", "hang\n");
        // Kept as an optional, so that a variable that was set but empty is told apart from one
        // that was not set and is restored as it was.
        const char* before = getenv("LD_LIBRARY_PATH");
        if (before != nullptr) libraryPathBefore_ = before;
        // The dynamic linker reads this when a program starts, so it takes effect in the tool
        // started later and not in this test program. It replaces the earlier path instead of
        // extending it.
        setenv("LD_LIBRARY_PATH", SCANFX_TEST_BACKENDS, 1);
    }
    // Puts back the library path first, as programs started by later tests would otherwise look
    // for their libraries among the test backends.
    void TearDown() override {
        if (libraryPathBefore_) {
            setenv("LD_LIBRARY_PATH", libraryPathBefore_->c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
        Scan::TearDown();
    }

  private:
    std::optional<std::string> libraryPathBefore_;
};

// Ctrl-C while the device never finishes its frame, and the cancel that follows never
// returns: the tool ends kCancelSeconds later as interrupted, saying why, with nothing
// written.
TEST_F(ScanHanging, EndsWhenTheDeviceDoesNotAnswerTheCancelOfCtrlC) {
    // The device's name tells the backend where to hang. Scanfx would not do here, since it sends
    // no signal and shows the tool no terminal on which to print progress.
    const TerminalRun run = RunInterrupted(Work(), {"scan", "out.tif", "--device", "hang:frame"});
    const std::string& shown = run.shown;
    ASSERT_TRUE(run.interrupted) << shown;
    ASSERT_TRUE(WIFEXITED(run.status)) << shown;
    // The status is that of the interrupt, not the 1 of a failure: the user's Ctrl-C remains the
    // reason for the end although the device never confirmed it.
    EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted) << shown;
    EXPECT_NE(shown.find("scanfx: hang:frame: scan cancelled, but the device did not answer the cancel of its scan "
                         "within 5 seconds; nothing partial written"),
              std::string::npos)
        << shown;
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

// A failure whose cancel never returns: its message, the device's silence and exit
// status 1, with nothing written.
TEST_F(ScanHanging, EndsWhenTheDeviceDoesNotAnswerTheCancelOfAFailure) {
    // The true says that an unanswered cancel is expected. Without it Scanfx would take this very
    // message for the known hang, run the tool three times and report a failure.
    const ToolResult result = Scanfx({"scan", "out.png", "--device", "hang:error"}, true);
    EXPECT_EQ(result.status, 1);
    // The error that began it comes first and the silent device second, in one line, so the second
    // problem does not hide the first.
    EXPECT_EQ(result.err, "scanfx: hang:error: Error during device I/O, and the device did not answer the cancel of "
                          "its scan within 5 seconds\n");
    EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

} // namespace
