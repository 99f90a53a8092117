// SPDX-License-Identifier: MIT
// Text recognition through libtesseract end to end: small generated pages of known
// words (ImageMagick with the DejaVu fonts) scaled into PDF with --ocr, the words read
// back with pdftotext where they were drawn, the page images as without OCR, the text
// file, PDF/A's marks and the refusals. Each recognition takes a fraction of a second
// on these cropped pages; the tests run in the plain build only.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/ocr/ocr.h"
#include "host/tool_runner.h"

namespace {

const char* const kLines[] = {"Searchable archives keep every scanned word", "Quick brown foxes jumped over lazy dogs"};

/* The standard output of a shell command run in folder, and its status. */
std::string Shell(const std::string& folder, const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(("cd '" + folder + "' && " + command).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    const int result = pclose(pipe);
    if (status != nullptr) *status = result;
    return output;
}

/* The words of text, split at white space. */
std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

/* How a generated page is drawn: its resolution, the ImageMagick options of its depth,
   and the turn it is given after drawing (for --rotate-pages). */
struct PageCase {
    const char* name;
    int dpi;
    const char* depth; /* ImageMagick's options for the stored image */
    int turn = 0;      /* degrees clockwise */
};

/* The lines a page holds: kLines, three times over on a turned page, whose orientation
   tesseract is sure of only from several lines. */
int LinesOf(const PageCase& page) { return page.turn == 0 ? 2 : 6; }

class Ocr : public ToolTest {
  protected:
    /* Draws kLines at dpi into name, the first line's baseline at (x, y) = (dpi / 2,
       dpi / 2) and each next a third of an inch below, in 14-point DejaVu Sans. */
    void DrawPage(const std::string& name, const PageCase& page) {
        const int x = page.dpi / 2;
        const int y = page.dpi / 2;
        const int size = page.dpi * 14 / 72;
        std::string command = "convert -size " + std::to_string(page.dpi * 11 / 2) + "x" +
                              std::to_string(page.dpi * (LinesOf(page) + 3) / 3) +
                              " xc:white -font DejaVu-Sans -pointsize " + std::to_string(size) + " -fill black";
        for (int line = 0; line < LinesOf(page); ++line) {
            command += " -annotate +" + std::to_string(x) + "+" + std::to_string(y + line * page.dpi / 3) + " '" +
                       kLines[line % 2] + "'";
        }
        if (page.turn != 0) command += " -rotate " + std::to_string(page.turn);
        command += " -alpha off " + std::string(page.depth) + " -density " + std::to_string(page.dpi) +
                   " -units PixelsPerInch " + name;
        int status = 0;
        Shell(Work(), command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << command;
    }

    std::string Text(const std::string& pdf) { return Shell(Work(), "pdftotext -layout " + pdf + " -"); }
};

/* The recall of kLines's words in text: the share of them found, in order. */
double Recall(const std::string& text) {
    std::vector<std::string> expected;
    for (const char* line : kLines) {
        for (const std::string& word : Words(line)) expected.push_back(word);
    }
    const std::vector<std::string> found = Words(text);
    size_t at = 0;
    size_t matched = 0;
    for (const std::string& word : expected) {
        for (size_t i = at; i < found.size(); ++i) {
            if (found[i] == word) {
                ++matched;
                at = i + 1;
                break;
            }
        }
    }
    return static_cast<double>(matched) / static_cast<double>(expected.size());
}

class OcrPages : public Ocr, public testing::WithParamInterface<PageCase> {};

TEST_P(OcrPages, WordsComeBackWhereTheyStandOverTheSameImage) {
    const PageCase page = GetParam();
    DrawPage("page.tif", page);
    const ToolResult plain = Run({"scale", "page.tif", "plain.pdf", "--percent", "100"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> args = {"scale", "page.tif", "ocr.pdf", "--percent", "100", "--ocr", "eng"};
    if (page.turn != 0) args.push_back("--rotate-pages");
    const ToolResult ocr = Run(args);
    ASSERT_EQ(ocr.status, 0) << ocr.err;
    if (page.turn != 0) {
        EXPECT_EQ(ocr.err, "scanfx: page 1 turned by " + std::to_string(360 - page.turn) +
                               " degrees clockwise to stand upright\n");
    } else {
        EXPECT_EQ(ocr.err, "");
    }

    const std::string text = Text("ocr.pdf");
    EXPECT_GE(Recall(text), 0.9) << text;
    EXPECT_EQ(Text("plain.pdf").find_first_not_of(" \n\f"), std::string::npos);

    // "Searchable", the first word, from its box: its left at x and its bottom at the
    // baseline, in points.
    const std::string boxes = Shell(Work(), "pdftotext -bbox ocr.pdf -");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(boxes, match,
                                  std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                             "yMax=\"([0-9.]+)\">Searchable<")))
        << boxes;
    EXPECT_NEAR(std::stod(match[1]), 36, 2);
    EXPECT_NEAR(std::stod(match[4]), 36, 2);
    EXPECT_NEAR(std::stod(match[4]) - std::stod(match[2]), 10.5, 3); // the height of its letters

    // The page image is the one written without OCR, unless it was turned upright.
    Shell(Work(), "pdfimages -all plain.pdf plain && pdfimages -all ocr.pdf ocr");
    const std::vector<std::string> files = List();
    ASSERT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.rfind("ocr-", 0) == 0; }),
              1);
    const std::string plainImage = Shell(Work(), "cat plain-000.*");
    const std::string ocrImage = Shell(Work(), "cat ocr-000.*");
    if (page.turn == 0) {
        EXPECT_TRUE(plainImage == ocrImage);
    } else {
        EXPECT_NE(plainImage, ocrImage);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, OcrPages,
                         testing::Values(PageCase{"Grey300", 300, "-type Grayscale -depth 8"},
                                         PageCase{"Grey200", 200, "-type Grayscale -depth 8"},
                                         PageCase{"LineArt300", 300, "-monochrome"},
                                         PageCase{"Rgb48", 300, "-type TrueColor -depth 16"},
                                         PageCase{"TurnedSideways", 300, "-type Grayscale -depth 8", 90}),
                         [](const testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

TEST_F(Ocr, TextFileHoldsEachPageSeparatedByFormFeedsAndPdfaIsMarked) {
    DrawPage("a.tif", PageCase{"a", 200, "-type Grayscale -depth 8"});
    DrawPage("b.tif", PageCase{"b", 200, "-monochrome"});
    const ToolResult result = Run({"scale", "a.tif", "b.tif", "--join", "book.pdf", "--percent", "100", "--ocr", "eng",
                                   "--ocr-text", "book.txt", "--pdfa"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string text = ReadFile("book.txt");
    const size_t feed = text.find('\f');
    ASSERT_NE(feed, std::string::npos);
    EXPECT_EQ(text.find('\f', feed + 1), std::string::npos);
    EXPECT_GE(Recall(text.substr(0, feed)), 0.9) << text;
    EXPECT_GE(Recall(text.substr(feed + 1)), 0.9) << text;

    int status = 0;
    Shell(Work(), "qpdf --check book.pdf > /dev/null", &status);
    EXPECT_EQ(status, 0);
    // The marks of PDF/A-2b, read back through pikepdf.
    const std::string marks =
        Shell(Work(), "/usr/bin/python3 -c \"\n"
                      "import pikepdf\n"
                      "pdf = pikepdf.open('book.pdf')\n"
                      "meta = pdf.open_metadata()\n"
                      "intent = pdf.Root.OutputIntents[0]\n"
                      "print(meta.pdfa_status, intent.S, intent.DestOutputProfile.N,\n"
                      "      meta['pdf:Producer'] == str(pdf.docinfo.Producer),\n"
                      "      pdf.is_encrypted, len(pdf.trailer.ID),\n"
                      "      all('/FontFile2' in f.DescendantFonts[0].FontDescriptor\n"
                      "          for p in pdf.pages for f in p.Resources.Font.as_dict().values()))\n"
                      "\" 2>&1");
    EXPECT_EQ(marks, "2B /GTS_PDFA1 1 True False 2 True\n");
}

TEST_F(Ocr, AScannedBatchIsOneSearchableArchive) {
    // SANE's virtual scanner, enabled by a configuration folder of the test's own.
    const std::string config = Work() + "/../sane";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    WriteFile(config + "/dll.conf", "test\n");
    setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    const ToolResult result = Run({"scan", "archive.pdf", "--device", "test", "--batch", "--max-pages", "2", "--ocr",
                                   "eng", "--pdfa", "--ocr-text", "archive.txt"});
    unsetenv("SANE_CONFIG_DIR");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string text = ReadFile("archive.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1);
    const std::string marks = Shell(Work(), "/usr/bin/python3 -c \"import pikepdf; pdf = pikepdf.open('archive.pdf'); "
                                            "print(len(pdf.pages), pdf.open_metadata().pdfa_status)\"");
    EXPECT_EQ(marks, "2 2B\n");
}

TEST_F(Ocr, MissingLanguageDataNamesThePackageBeforeAnyPageIsRead) {
    DrawPage("page.tif", PageCase{"page", 200, "-monochrome"});
    const ToolResult missing = Run({"scale", "page.tif", "out.pdf", "--percent", "100", "--ocr", "eng+zzz"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "scanfx: --ocr eng+zzz: tesseract has no data for the language 'zzz': install the Debian "
                           "package tesseract-ocr-zzz\n");
    // Before the input is read: a missing input is not what is reported.
    const ToolResult first = Run({"scale", "none.tif", "out.pdf", "--percent", "100", "--ocr", "chi_zzz"});
    EXPECT_EQ(first.err, "scanfx: --ocr chi_zzz: tesseract has no data for the language 'chi_zzz': install the "
                         "Debian package tesseract-ocr-chi-zzz\n");
    const ToolResult path = Run({"scale", "page.tif", "out.pdf", "--percent", "100", "--ocr", "../eng"});
    EXPECT_EQ(path.status, 1);
    EXPECT_NE(path.err.find("not a language name"), std::string::npos) << path.err;
    EXPECT_EQ(List(), std::vector<std::string>{"page.tif"});
}

TEST_F(Ocr, APagesNeedCountsItsCopiesForRecognition) {
    // Enlarged to 4000 x 4000 at 8 bits (15.3 MiB) into a TIFF: scaling it needs more
    // than writing it and its grey copy, but with --rotate-pages the turned page and
    // its grey copy come too, four times the page in all.
    DrawPage("page.tif", PageCase{"page", 200, "-type Grayscale -depth 8"});
    auto need = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"scale",    "page.tif", "out.tif",      "--width", "4000",
                                         "--height", "4000",     "--max-memory", "1M"};
        args.insert(args.end(), more.begin(), more.end());
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 1);
        std::smatch match;
        EXPECT_TRUE(std::regex_search(result.err, match, std::regex("needs ([0-9.]+) MiB"))) << result.err;
        return match.empty() ? 0.0 : std::stod(match[1]);
    };
    const double plain = need({});
    EXPECT_LT(plain, 55);
    EXPECT_EQ(need({"--ocr", "eng"}), plain);
    EXPECT_EQ(need({"--ocr", "eng", "--rotate-pages"}), 61);
}

TEST_F(Ocr, OptionsThatNeedAnotherAreRefused) {
    struct Refusal {
        std::vector<std::string> args;
        const char* problem;
    };
    const Refusal refusals[] = {
        {{"in.tif", "out.png", "--pdfa"}, "--pdfa is for PDF outputs"},
        {{"in.tif", "out.pdf", "--ocr-text", "t.txt"}, "--ocr-text writes the text that --ocr LANG recognises"},
        {{"in.tif", "out.pdf", "--rotate-pages"}, "--rotate-pages is for --ocr LANG"},
        {{"in.tif", "--output-dir", "d", "--ocr", "eng", "--ocr-text", "t.txt"}, "--ocr-text writes one file"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = {"scale", "--percent", "50"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const ToolResult result = Run(args);
        EXPECT_EQ(result.status, 2) << refusal.problem;
        EXPECT_NE(result.err.find(refusal.problem), std::string::npos) << result.err;
    }
}

/* A 3 x 2 image of bitsPerPixel whose pixels are all different where the depth
   allows: sample i of pixel (x, y) holds 10 * (y * 3 + x) + i + 1. */
Image Numbered(uint32_t bitsPerPixel) {
    Image image = MakeImage(3, 2, bitsPerPixel, bitsPerPixel == 1 ? 1 : bitsPerPixel % 16 == 0 ? 65535 : 255);
    for (uint32_t y = 0; y < 2; ++y) memset(image.Row(y), 0, image.stride);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            const uint32_t n = y * 3 + x;
            if (bitsPerPixel == 1) {
                if (n % 2 == 0) image.Row(y)[0] |= static_cast<uint8_t>(0x80 >> x);
                continue;
            }
            const uint32_t bytes = bitsPerPixel / 8;
            for (uint32_t i = 0; i < bytes; ++i) image.Row(y)[x * bytes + i] = static_cast<uint8_t>(10 * n + i + 1);
        }
    }
    return image;
}

std::vector<uint8_t> Rows(const Image& image) {
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < image.height; ++y) {
        rows.insert(rows.end(), image.Row(y), image.Row(y) + (size_t{image.width} * image.bitsPerPixel + 7) / 8);
    }
    return rows;
}

TEST(TurnedImage, AQuarterTurnMovesEveryPixelExactlyAtEachDepth) {
    for (uint32_t depth : {1u, 8u, 16u, 24u, 48u}) {
        const Image image = Numbered(depth);
        const Image quarter = TurnedImage(image, 1);
        ASSERT_EQ(quarter.width, 2u);
        ASSERT_EQ(quarter.height, 3u);
        // Clockwise: the bottom-left pixel comes to the top left.
        const Image back = TurnedImage(TurnedImage(TurnedImage(quarter, 1), 1), 1);
        EXPECT_EQ(Rows(back), Rows(image)) << depth;
        EXPECT_EQ(Rows(TurnedImage(TurnedImage(image, 2), 2)), Rows(image)) << depth;
        const Image bottomLeft = TurnedImage(TurnedImage(image, 2), 1); // three quarters, then back one
        EXPECT_EQ(Rows(TurnedImage(image, 3)), Rows(bottomLeft)) << depth;
        std::vector<uint8_t> grey = GreyView(image);
        std::vector<uint8_t> turnedGrey = GreyView(quarter);
        EXPECT_EQ(turnedGrey[0], grey[3]) << depth; // (0, 0) of the turn is (0, 1) of the image
        EXPECT_EQ(turnedGrey[1], grey[0]) << depth;
    }
}

TEST(GreyView, BlackIsZeroAndWhiteFullAtEveryDepth) {
    Image bilevel = MakeImage(2, 1, 1, 1);
    bilevel.Row(0)[0] = 0x80; // black, white
    EXPECT_EQ(GreyView(bilevel), (std::vector<uint8_t>{0, 255}));
    Image grey16 = MakeImage(2, 1, 16, 1000);
    grey16.Row(0)[0] = 0xE8; // 1000, the maxval
    grey16.Row(0)[1] = 0x03;
    EXPECT_EQ(GreyView(grey16), (std::vector<uint8_t>{255, 0}));
    Image rgb = MakeImage(1, 1, 24, 255);
    rgb.Row(0)[0] = 255; // red: its luma
    EXPECT_EQ(GreyView(rgb), (std::vector<uint8_t>{76}));
}

} // namespace
