// SPDX-License-Identifier: MIT
// The TIFF reader under the reader fuzzer, and its seeds: small images at every depth as
// the tool writes them.
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "host/formats/tiff_io.h"
#include "reader_fuzzer.h"

std::optional<Image> ReadForFuzz(InputFile& in, const ReadOptions& options) {
    // The tool hands this reader only the files that start as its files do.
    uint8_t start[8];
    if (!LooksLikeTiff(start, in.PeekBytes(start, sizeof start))) return std::nullopt;
    LoadedImage loaded;
    ReadTiff(in, options, loaded);
    return std::move(loaded.image);
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    return WrittenSeeds([](const Image& image, OutputFile& out) { WriteTiff(image, ImageDetails(), WriteOptions(), out); });
}
