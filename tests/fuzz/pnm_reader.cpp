// SPDX-License-Identifier: MIT
// The PNM reader under the reader fuzzer, and its seeds: every form at each of its
// depths, with comments and both kinds of maxval.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/core/memory_budget.h"
#include "host/formats/pnm_io.h"
#include "reader_fuzzer.h"

// Passes the fuzzer's file to ReadPnm without first testing its leading bytes, so input of any
// content reaches the parser, and builds the seeds from images WritePnm writes followed by
// hand-written files.
std::optional<Image> ReadForFuzz(InputFile& in, const ReadOptions& options) {
    std::string format;
    return ReadPnm(in, &format, [&](const ImageShape& shape) {
        // The file's name goes along because CheckRefusal expects a refusal's message to start
        // with it.
        options.budget->Check(ImageBytes(shape.width, shape.height, shape.bitsPerPixel), in.Name(), "the image");
    });
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    // Binary rasters carry an explicit length, since a zero byte would otherwise end the string
    // early. In the P4 text, 9 pixels take two bytes a row, so two rows need 4.
    const std::string texts[] = {
        "P1\n# two by three\n2 3\n0 1\n1 0\n01\n",
        "P2\n3 2\n255\n0 128 255\n1 2 3\n",
        "P2 2 1 65535 65535 0\n",
        "P3\n2 1\n# maxval next\n15\n15 0 7 1 2 3\n",
        "P3 1 1 1000 1000 999 0\n",
        std::string("P4\n9 2\n") + std::string("\xFF\x80\x01\x00", 4),
        std::string("P5\n3 2\n255\n") + std::string("\x00\x7F\xFF\x01\x02\x03", 6),
        std::string("P5\n2 1\n65535\n") + std::string("\x12\x34\xFF\xFF", 4),
        std::string("P6\n2 1\n255\n") + std::string("\x01\x02\x03\xFD\xFE\xFF", 6),
        std::string("P6 1 1 4095\n") + std::string("\x0F\xFF\x00\x00\x08\x00", 6),
    };
    std::vector<std::vector<uint8_t>> seeds =
        WrittenSeeds([](const Image& image, OutputFile& out) { WritePnm(image, out); });
    for (const std::string& text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}
