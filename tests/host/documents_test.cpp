// SPDX-License-Identifier: MIT
// Documents as a feeder scans them: pages joined into a TIFF, the TIFF into a PDF at
// the pages' physical size, and each page's pixels the same all the way through.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"
#include "image_files.h"
#include "tool_runner.h"

namespace {

/* What a command prints, or empty when it fails. */
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    return pclose(pipe) == 0 ? out : std::string();
}

bool Have(const char* tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

class Documents : public ToolTest {};

/* Ten pages of a scan: A4 at 300 dpi shrunk to 24 x 34 pixels to stay small, at each
   depth in turn. */
TEST_F(Documents, TenPagesBecomeOneTiffAndOnePdfAtTheirSize) {
    const char* depths[] = {"1", "8", "16", "24", "48"};
    std::vector<std::string> join = {"scale"};
    for (int page = 1; page <= 10; ++page) {
        const std::string depth = depths[(page - 1) % 5];
        const std::string name = "page" + std::to_string(page) + ".pnm";
        ASSERT_EQ(Run({"chart", name, "--width", "248", "--height", "351", "--depth", depth}).status, 0);
        join.push_back(name);
    }
    for (const char* word : {"--join", "scan.tif", "--percent", "100", "--source-dpi", "30"}) join.push_back(word);
    const ToolResult joined = Run(join);
    ASSERT_EQ(joined.status, 0) << joined.err;
    ASSERT_EQ(ReadImageFile(PathOf("scan.tif")).pages, 10u);

    const ToolResult pdf = Run({"scale", "scan.tif", "book.pdf", "--dpi", "15"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    for (int page = 1; page <= 10; ++page) {
        ReadOptions read;
        read.page = static_cast<uint32_t>(page);
        const LoadedImage tiffPage = ReadImageFile(PathOf("scan.tif"), read);
        EXPECT_EQ(tiffPage.image.bitsPerPixel, static_cast<uint32_t>(atoi(depths[(page - 1) % 5]))) << page;
        EXPECT_EQ(tiffPage.image.width, 248u) << page;
        EXPECT_DOUBLE_EQ(tiffPage.details.resolution.x, 30) << page;
    }
    if (!Have("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    const std::string info = Output("pdfinfo -f 1 -l 10 '" + PathOf("book.pdf") + "'");
    ASSERT_NE(info.find("Pages:           10\n"), std::string::npos) << info;
    // 248 x 351 pixels at 30 dpi, and so 124 x 176 (rounded) at 15: 595.2 x 844.8 pt.
    size_t sized = 0;
    for (size_t at = info.find("size:  595.2 x 844.8 pts"); at != std::string::npos;
         at = info.find("size:  595.2 x 844.8 pts", at + 1)) {
        ++sized;
    }
    EXPECT_EQ(sized, 10u) << info;
}

/* The same pixels through every lossless format, and within JPEG's error through JPEG. */
TEST_F(Documents, EachFormatGivesThePixelsBack) {
    struct Case {
        const char* depth;
        std::vector<const char*> extensions;
    };
    const Case cases[] = {
        {"1", {".pbm", ".tif", ".png", ".pdf"}},  {"8", {".pgm", ".tif", ".png", ".jpg", ".pdf"}},
        {"16", {".pgm", ".tif", ".png", ".pdf"}}, {"24", {".ppm", ".tif", ".png", ".jpg", ".pdf"}},
        {"48", {".ppm", ".tif", ".png", ".pdf"}},
    };
    for (const Case& c : cases) {
        const std::string chart = std::string("chart") + c.depth + ".pnm";
        ASSERT_EQ(Run({"chart", chart, "--width", "64", "--height", "48", "--depth", c.depth}).status, 0);
        const Picture source = PictureInFile(PathOf(chart));
        for (const char* extension : c.extensions) {
            const std::string name = std::string("out") + c.depth + extension;
            const ToolResult written = Run({"scale", chart, name, "--percent", "100", "--source-dpi", "72"});
            ASSERT_EQ(written.status, 0) << name << ": " << written.err;
            if (std::string(extension) == ".pdf") continue; // read back through poppler below
            const ToolResult back = Run({"scale", name, name + ".pnm", "--percent", "100"});
            ASSERT_EQ(back.status, 0) << name << ": " << back.err;
            const Picture result = PictureInFile(PathOf(name + ".pnm"));
            if (std::string(extension) != ".jpg") {
                EXPECT_EQ(result, source) << name;
                continue;
            }
            ASSERT_EQ(result.samples.size(), source.samples.size()) << name;
            double error = 0;
            for (size_t i = 0; i < source.samples.size(); ++i)
                error += abs(int(result.samples[i]) - int(source.samples[i]));
            EXPECT_LT(error / static_cast<double>(source.samples.size()), 4.0) << name;
        }
    }
    // The images in the PDFs, taken out as they are stored (Flate and G4 are lossless).
    if (!Have("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    for (const char* depth : {"1", "8", "24"}) {
        const std::string pdf = PathOf(std::string("out") + depth + ".pdf");
        const std::string prefix = PathOf(std::string("image") + depth);
        ASSERT_EQ(system(("pdfimages -png '" + pdf + "' '" + prefix + "'").c_str()), 0) << depth;
        const ToolResult back = Run({"scale", prefix + "-000.png", prefix + ".pnm", "--percent", "100"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(PictureInFile(prefix + ".pnm"), PictureInFile(PathOf(std::string("chart") + depth + ".pnm")))
            << depth;
    }
}

} // namespace
