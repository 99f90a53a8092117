// SPDX-License-Identifier: MIT
// The PNG reader under the reader fuzzer, and its seeds: small images at every depth as
// the tool writes them.
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "host/formats/png_io.h"
#include "reader_fuzzer.h"

std::optional<Image> ReadForFuzz(InputFile& in, const ReadOptions& options) {
    // The tool hands this reader only the files that start as its files do.
    uint8_t start[8];
    if (!LooksLikePng(start, in.PeekBytes(start, sizeof start))) return std::nullopt;
    LoadedImage loaded;
    ReadPng(in, options, loaded);
    return std::move(loaded.image);
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    return WrittenSeeds([](const Image& image, OutputFile& out) { WritePng(image, ImageDetails(), Compression::kDefault, out); });
}
