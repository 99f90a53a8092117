// SPDX-License-Identifier: MIT
// Sheets scanned one side at a time, put back together (--join --collate): each front
// before its back, the backs as a turned stack gives them or in order, pages of
// distinct widths showing the order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"
#include "tool_runner.h"

namespace {

// Builds documents of several pages and checks the page order that scale gives when it joins
// fronts with backs. Document makes one chart for each width and joins them into a TIFF, so that a
// page's width serves as its label; Widths reads the labels back from a result. One test covers
// backs in reversed and in given order, the other inputs and option combinations that have to be
// refused without an output file.
class Collate : public ToolTest {
  protected:
    /* A TIFF of pages of these widths, each 6 pixels high. */
    void Document(const std::string& name, const std::vector<uint32_t>& widths) {
        std::vector<std::string> args{"scale"};
        for (size_t i = 0; i < widths.size(); ++i) {
            // The document's name is part of the page's name, as in fronts.tif-0.pgm, so that
            // fronts and backs do not overwrite each other's pages.
            const std::string page = name + "-" + std::to_string(i) + ".pgm";
            // A failed ASSERT returns from Document only; the calling test goes on.
            ASSERT_EQ(
                Run({"chart", page, "--width", std::to_string(widths[i]), "--height", "6", "--depth", "8"}).status, 0);
            args.push_back(page);
        }
        // At 100 percent the pages keep their widths, which the order checks rely on.
        args.insert(args.end(), {"--join", name, "--percent", "100"});
        const ToolResult joined = Run(args);
        ASSERT_EQ(joined.status, 0) << joined.err;
    }
    std::vector<uint32_t> Widths(const std::string& name) {
        std::vector<uint32_t> widths;
        for (const LoadedImage& page : DescribeImageFile(PathOf(name))) widths.push_back(page.image.width);
        return widths;
    }
};

TEST_F(Collate, PutsEachFrontBeforeItsBack) {
    Document("fronts.tif", {10, 20, 30});
    Document("backs.tif", {33, 22, 11});
    // The PDF run is checked for success only; the page order is read from the TIFF made with the
    // same options.
    const ToolResult reversed =
        Run({"scale", "fronts.tif", "backs.tif", "--join", "book.pdf", "--collate", "--percent", "100", "--quiet"});
    ASSERT_EQ(reversed.status, 0) << reversed.err;
    const ToolResult tiff =
        Run({"scale", "fronts.tif", "backs.tif", "--join", "book.tif", "--collate", "--percent", "100"});
    ASSERT_EQ(tiff.status, 0) << tiff.err;
    // Without --backs the second input is taken from its end: 11 goes behind 10, 22 behind 20 and
    // 33 behind 30.
    EXPECT_EQ(Widths("book.tif"), (std::vector<uint32_t>{10, 11, 20, 22, 30, 33}));
    const ToolResult scaled = Run({"scale", "fronts.tif", "backs.tif", "--join", "odd.tif", "--collate", "--backs",
                                   "in-order", "--percent", "100"});
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    // In order, the first back, 33, goes behind the first front, 10. The middle pair is the same
    // either way.
    EXPECT_EQ(Widths("odd.tif"), (std::vector<uint32_t>{10, 33, 20, 22, 30, 11}));
}

TEST_F(Collate, RefusesWhatIsNotFrontsAndBacks) {
    Document("fronts.tif", {10, 20});
    Document("backs.tif", {11});
    const ToolResult uneven =
        Run({"scale", "fronts.tif", "backs.tif", "--join", "book.tif", "--collate", "--percent", "100"});
    EXPECT_EQ(uneven.status, 1);
    EXPECT_EQ(uneven.err, "scanfx: backs.tif: has 1 page and fronts.tif 2: --collate takes a back for every front (a "
                          "blank one left out with --skip-blank)\n");
    // Each entry holds the arguments after "scale" and the message without its prefix and help
    // hint. These are usage errors with status 2, unlike the uneven page counts above with status
    // 1.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"fronts.tif", "--join", "book.tif", "--collate"},
         "--collate takes --join and two inputs: the fronts, then the backs"},
        {{"fronts.tif", "backs.tif", "book.tif", "--collate"},
         "--collate takes --join and two inputs: the fronts, then the backs"},
        {{"fronts.tif", "-", "--join", "book.tif", "--collate"},
         "--collate reads its inputs twice, and standard input only once: name the files"},
        {{"fronts.tif", "backs.tif", "--join", "book.tif", "--backs", "reversed"}, "--backs is for --collate"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> args{"scale"};
        args.insert(args.end(), refusal.first.begin(), refusal.first.end());
        args.insert(args.end(), {"--percent", "100"});
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 2) << refusal.second;
        EXPECT_EQ(result.err, "scanfx scale: " + refusal.second + " (see 'scanfx scale --help')\n");
    }
    // Every refused command names book.tif, so this one check covers them all.
    EXPECT_FALSE(Exists("book.tif"));
}

} // namespace
