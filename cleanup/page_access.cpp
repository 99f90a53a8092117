// SPDX-License-Identifier: MIT
/* The checks, row access, background and working memory that every clean-up
   operation shares. */
#include "cleanup/page_access.h"

#include "heap/heap.h"

// Turns rows of each accepted depth into 8-bit brightness, finds the background from the image's
// border, and holds working memory that is planned first and allocated in one go. The readers
// check nothing and take a depth they do not list as 48-bit, so an image must pass IsUsableImage
// first. FindBackground walks the border twice, once for the brightness peak and once to average
// the colours near it. WorkBlocks needs its Plan calls before AllocateAll, and Block's pointers
// last until the set is destroyed.
bool IsUsableImage(const ScanfxImage* image) {
    if (image == nullptr || image->pixels == nullptr) return false;
    if (image->width < 1 || image->height < 1) return false;
    if (!ScanfxIsScaleDepth(image->bitsPerPixel)) return false;
    if (!ScanfxStrideFits(static_cast<uint64_t>(image->width), static_cast<uint32_t>(image->bitsPerPixel)))
        return false;
    const uint64_t stride = ScanfxStrideBytes(static_cast<uint64_t>(image->width), image->bitsPerPixel);
    // A stride within 32 bits times a height below 2^31 cannot wrap 64 bits. The limit matters
    // where size_t is 32 bits, as RowOf computes its offsets in size_t.
    return stride * static_cast<uint64_t>(image->height) <= SIZE_MAX;
}

namespace {

template <int32_t kChannels, int32_t kSampleBytes>
void ReadGreyRowOf(const uint8_t* row, int32_t width, uint8_t* grey) {
    // The high byte of a 16-bit sample in the machine's (little-endian) order.
    constexpr int32_t kHigh = kSampleBytes - 1;
    constexpr int32_t kPixelBytes = kChannels * kSampleBytes;
    for (int32_t x = 0; x < width; ++x) {
        // Widened before multiplying, as a 48-bit row can pass 2^31 bytes.
        const uint8_t* pixel = row + static_cast<size_t>(x) * kPixelBytes;
        if constexpr (kChannels == 1) {
            grey[x] = pixel[kHigh];
        } else {
            // For 16-bit samples the high bytes lie at 1, 3 and 5. The weights add up to 256, so
            // the result is at most 255 and the cast loses nothing.
            grey[x] =
                static_cast<uint8_t>(Luma8(pixel[kHigh], pixel[kSampleBytes + kHigh], pixel[2 * kSampleBytes + kHigh]));
        }
    }
}

void ReadBitRow(const uint8_t* row, int32_t width, uint8_t* grey) {
    for (int32_t x = 0; x < width; ++x) grey[x] = BitAt(row, x) ? 0 : 255;
}

} // namespace

void ReadGreyRow(const ScanfxImage& image, int32_t y, uint8_t* grey) {
    const uint8_t* row = RowOf(image, y);
    switch (image.bitsPerPixel) {
    case 1: ReadBitRow(row, image.width, grey); break;
    case 8: ReadGreyRowOf<1, 1>(row, image.width, grey); break;
    case 16: ReadGreyRowOf<1, 2>(row, image.width, grey); break;
    case 24: ReadGreyRowOf<3, 1>(row, image.width, grey); break;
    default: ReadGreyRowOf<3, 2>(row, image.width, grey); break;
    }
}

// Must give the same values as ReadGreyRow. It needs no row buffer, which suits FindBackground,
// where most rows give only a few pixels at each end.
uint32_t GreyAt(const ScanfxImage& image, const uint8_t* row, int32_t x) {
    const size_t at = static_cast<size_t>(x);
    switch (image.bitsPerPixel) {
    case 1: return BitAt(row, x) ? 0 : 255;
    case 8: return row[at];
    case 16: return row[2 * at + 1];
    case 24: return Luma8(row[3 * at], row[3 * at + 1], row[3 * at + 2]);
    default: return Luma8(row[6 * at + 1], row[6 * at + 3], row[6 * at + 5]);
    }
}

// The result can be a level that is itself empty: a lone spike at 200 fills the windows of 196 to
// 204 equally, and 196 wins. An empty histogram gives 0.
uint32_t HistogramPeak(const uint64_t* histogram) {
    constexpr int32_t kReach = 4;
    uint32_t best = 0;
    uint64_t bestCount = 0;
    for (int32_t level = 0; level < 256; ++level) {
        uint64_t count = 0;
        for (int32_t i = level - kReach; i <= level + kReach; ++i) {
            if (i >= 0 && i < 256) count += histogram[i];
        }
        if (count > bestCount) {
            bestCount = count;
            best = static_cast<uint32_t>(level);
        }
    }
    return best;
}

namespace {

/* Calls visit(row, x) for every pixel of the image's outer frame, each once. */
template <class Visit> void VisitFrame(const ScanfxImage& image, Visit visit) {
    const int32_t shorter = image.width < image.height ? image.width : image.height;
    // A shorter side of 2480 gives a band of 24 pixels, one of 150 gives 1.
    const int32_t band = shorter / 100 > 1 ? shorter / 100 : 1;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = RowOf(image, y);
        const bool wholeRow = y < band || y >= image.height - band;
        // Side bands that meet or overlap become one whole row; at width 1 the two loops below
        // would visit pixel 0 twice.
        if (wholeRow || 2 * band >= image.width) {
            for (int32_t x = 0; x < image.width; ++x) visit(row, x);
            continue;
        }
        for (int32_t x = 0; x < band; ++x) visit(row, x);
        for (int32_t x = image.width - band; x < image.width; ++x) visit(row, x);
    }
}

} // namespace

Background FindBackground(const ScanfxImage& image) {
    uint64_t histogram[256] = {};
    VisitFrame(image, [&](const uint8_t* row, int32_t x) { ++histogram[GreyAt(image, row, x)]; });
    Background background = {};
    background.grey = HistogramPeak(histogram);
    // An all-white frame peaks at 251, the lowest window holding 255, so the level is snapped to a
    // real pixel value.
    if (image.bitsPerPixel == 1) {
        background.sample[0] = background.grey < 128 ? 1 : 0;
        background.grey = background.grey < 128 ? 0 : 255;
        return background;
    }
    // The mean colour of the frame's pixels within 8 levels of the peak.
    const int32_t channels = ChannelsOf(image.bitsPerPixel);
    const int32_t sampleBytes = SampleBytesOf(image.bitsPerPixel);
    uint64_t sums[3] = {};
    uint64_t count = 0;
    VisitFrame(image, [&](const uint8_t* row, int32_t x) {
        const uint32_t grey = GreyAt(image, row, x);
        // Adding on both sides avoids unsigned wrap for a peak below 8. The peak's window reaches
        // 4 levels, so some pixel always passes and count is at least 1.
        if (grey + 8 < background.grey || grey > background.grey + 8) return;
        const uint8_t* pixel = row + static_cast<size_t>(x) * static_cast<size_t>(channels * sampleBytes);
        for (int32_t c = 0; c < channels; ++c) {
            sums[c] += sampleBytes == 2 ? Load16(pixel + 2 * c) : pixel[c];
        }
        ++count;
    });
    // Half the count is added to round to nearest: a sum of 7 over 2 pixels gives 4.
    for (int32_t c = 0; c < channels; ++c) background.sample[c] = static_cast<uint32_t>((sums[c] + count / 2) / count);
    return background;
}

WorkBlocks::~WorkBlocks() {
    for (int32_t i = 0; i < count_; ++i) ReleaseBlock(blocks_[i]);
}

// Only records the size. Indices follow the order of the calls, at most kMaxBlocks of them, and
// callers fetch their buffers by that order.
int32_t WorkBlocks::Plan(uint64_t byteCount) {
    sizes_[count_] = byteCount;
    return count_++;
}

uint64_t WorkBlocks::HeldBytes() const {
    // The heap's cost, and the C runtime's bookkeeping and page rounding of a malloc
    // block (a sixteenth at most, as the resampler counts it).
    constexpr uint64_t kRuntimeBytesPerBlock = 64;
    uint64_t bytes = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const uint64_t held = HeldBlockBytes(sizes_[i]);
        // A held size of 1600 counts as 1600 + 100 + 64 = 1764.
        bytes += held + held / 16 + kRuntimeBytesPerBlock;
    }
    return bytes;
}

bool WorkBlocks::AllocateAll() {
    for (int32_t i = 0; i < count_; ++i) {
        // Compared before the cast, which would cut 2^32 + 16 down to 16 in a 32-bit size_t.
        void* block = sizes_[i] <= SIZE_MAX / 2 ? AllocateBlock(static_cast<size_t>(sizes_[i])) : nullptr;
        if (block == nullptr) {
            for (int32_t j = 0; j < i; ++j) {
                ReleaseBlock(blocks_[j]);
                blocks_[j] = nullptr;
            }
            // With the plan emptied, the destructor does not release the same blocks again.
            count_ = 0;
            return false;
        }
        blocks_[i] = block;
    }
    return true;
}
