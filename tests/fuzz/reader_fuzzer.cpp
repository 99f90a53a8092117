// SPDX-License-Identifier: MIT
// One of the host tool's image readers on a file of any content, within a memory
// budget as the tool reads. The reader either throws ToolError with one line naming
// the file, or returns an image that holds what the library expects: rows of the
// stride rule, zero after each row's last pixel, no sample above maxval. A reader
// target brings ReadForFuzz and its seeds. The same file is then described as info
// describes it, from its headers alone: pages of sizes the library holds, and no
// pixels.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_input.h"
#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "reader_fuzzer.h"
#include "scanfx/scanfx.h"

namespace {

// The memory an image may take, as the tool's --max-memory would allow it.
constexpr uint64_t kBudgetBytes = uint64_t{256} << 20;

std::string* file = nullptr;

void RemoveFile() { unlink(file->c_str()); }

// Bit i of a packed row, most significant first.
uint32_t Bit(const uint8_t* row, uint32_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1u; }

void CheckImage(const Image& image) {
    FUZZ_CHECK(ImageSizeProblem(image.width, image.height, image.bitsPerPixel).empty());
    FUZZ_CHECK(ScanfxIsScaleDepth(static_cast<int32_t>(image.bitsPerPixel)));
    FUZZ_CHECK(image.stride == ScanfxStrideBytes(image.width, image.bitsPerPixel));
    FUZZ_CHECK(image.pixels.size() == size_t{image.stride} * image.height);
    FUZZ_CHECK(image.maxval >= 1 && image.maxval <= 65535);
    const uint32_t rowBits = image.width * image.bitsPerPixel;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        for (uint32_t bit = rowBits; bit < image.stride * 8; ++bit) FUZZ_CHECK(Bit(row, bit) == 0);
        if (image.bitsPerPixel == 1) continue;
        const bool wide = image.bitsPerPixel == 16 || image.bitsPerPixel == 48;
        const uint32_t samples = image.width * (image.bitsPerPixel == 24 || image.bitsPerPixel == 48 ? 3 : 1);
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t sample = wide ? row[2 * i] | row[2 * i + 1] << 8 : row[i];
            FUZZ_CHECK(sample <= image.maxval);
        }
    }
}

/* A reader's refusal: one line, naming the file, saying something. */
void CheckRefusal(const ToolError& error) {
    const std::string message = error.what();
    FUZZ_CHECK(message.rfind(*file + ": ", 0) == 0);
    FUZZ_CHECK(message.find('\n') == std::string::npos);
    FUZZ_CHECK(message.size() > file->size() + 2);
}

void CheckDescription(const std::vector<LoadedImage>& pages) {
    FUZZ_CHECK(!pages.empty());
    for (const LoadedImage& page : pages) {
        const Image& image = page.image;
        FUZZ_CHECK(ImageSizeProblem(image.width, image.height, image.bitsPerPixel).empty());
        FUZZ_CHECK(ScanfxIsScaleDepth(static_cast<int32_t>(image.bitsPerPixel)));
        FUZZ_CHECK(image.stride == ScanfxStrideBytes(image.width, image.bitsPerPixel));
        FUZZ_CHECK(image.pixels.empty());
        FUZZ_CHECK(page.pages >= pages.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanfx-fuzz-image-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) abort();
    close(fd);
    file = new std::string(pattern);
    atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        const int fd = open(file->c_str(), O_WRONLY | O_TRUNC);
        FUZZ_CHECK(fd >= 0);
        size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd, data + written, size - written);
            FUZZ_CHECK(n > 0);
            written += static_cast<size_t>(n);
        }
        close(fd);
    }
    try {
        MemoryBudget budget(kBudgetBytes);
        ReadOptions options;
        options.budget = &budget;
        InputFile in(*file);
        const std::optional<Image> image = ReadForFuzz(in, options);
        if (image) CheckImage(*image);
    } catch (const ToolError& error) {
        CheckRefusal(error);
    }
    try {
        MemoryBudget budget(kBudgetBytes);
        ReadOptions options;
        options.budget = &budget;
        CheckDescription(DescribeImageFile(*file, options));
    } catch (const ToolError& error) {
        CheckRefusal(error);
    }
    return 0;
}

std::vector<std::vector<uint8_t>> WrittenSeeds(const std::function<void(const Image&, OutputFile&)>& write) {
    std::vector<std::vector<uint8_t>> seeds;
    const std::string path =
        (std::filesystem::temp_directory_path() / "scanfx-fuzz-seed").string() + std::to_string(getpid());
    for (int32_t scaleDepth : kScanfxScaleDepths) {
        const uint32_t depth = static_cast<uint32_t>(scaleDepth);
        for (const auto& size : {std::pair<uint32_t, uint32_t>{3, 2}, {9, 5}, {1, 1}}) {
            Image image = MakeImage(size.first, size.second, depth, DefaultMaxval(depth));
            const uint32_t rowBytes = (size.first * depth + 7) / 8;
            for (uint32_t y = 0; y < image.height; ++y)
                for (uint32_t i = 0; i < rowBytes; ++i) image.Row(y)[i] = static_cast<uint8_t>(37 * (y + 1) + 91 * i);
            // Clear the bits after the last pixel of a 1-bit row.
            if (depth == 1 && size.first % 8 != 0)
                for (uint32_t y = 0; y < image.height; ++y)
                    image.Row(y)[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - size.first % 8));
            {
                OutputFile out(path);
                write(image, out);
                out.Commit();
            }
            std::ifstream in(path, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            unlink(path.c_str());
        }
    }
    return seeds;
}
