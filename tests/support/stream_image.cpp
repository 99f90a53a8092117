// SPDX-License-Identifier: MIT
#include "support/stream_image.h"

#include <memory>

#include "scaling/kernels.h"
#include "support/rows.h"
#include "support/test_cpu_level.h"

namespace stream {

// Opens a context for the image's size and depth, then handles one source row at a time: its
// samples are cut out of the flat vector, packed to bytes and put, and the rows that become ready
// are got and unpacked onto the end of the result. A failed open returns early with an empty
// image. A failed put or get only clears contractKept, and the run goes on to the next source row.
Result Resample(uint32_t depth, const reference::Samples& source, int32_t dstWidth, int32_t dstHeight,
                int32_t cpuLevel) {
    Result result;
    ResampleContext* context = nullptr;
    const int32_t level = cpuLevel < 0 ? test_cpu_level::Chosen() : cpuLevel;
    result.openStatus = ResampleOpenAtLevel(&context, dstWidth, dstHeight, source.width, source.height, depth, level);
    if (result.openStatus != kResampleOk) return result;
    const size_t rowSamples = static_cast<size_t>(source.width) * source.channels;
    const size_t dstSamples = static_cast<size_t>(dstWidth) * source.channels;
    result.image.width = dstWidth;
    result.image.height = 0;
    result.image.channels = source.channels;
    const size_t dstStride = rows::Stride(dstWidth, depth);
    for (int32_t y = 0; y < source.height; ++y) {
        // With 4 pixels of 3 channels rowSamples is 12, so row 2 takes values 24 up to, not
        // including, 36.
        const std::vector<uint32_t> samples(source.values.begin() + static_cast<ptrdiff_t>(y * rowSamples),
                                            source.values.begin() + static_cast<ptrdiff_t>((y + 1) * rowSamples));
        const std::vector<uint8_t> packed = rows::Pack(depth, source.width, samples, 0);
        // An allocation of exactly the stride, so a read past it is caught.
        std::unique_ptr<uint8_t[]> row(new uint8_t[packed.size()]);
        std::copy(packed.begin(), packed.end(), row.get());
        int32_t ready = 0;
        if (ResamplePutRow(context, row.get(), &ready) != kResampleOk) result.contractKept = false;
        // Added before the loop below, whose gets overwrite ready.
        result.readyTotal += ready;
        // The height bound keeps the image to dstHeight rows even if more are reported ready;
        // readyTotal still shows the excess.
        while (ready != 0 && result.image.height < dstHeight) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[dstStride]);
            if (ResampleGetRow(context, out.get(), &ready) != kResampleOk) {
                result.contractKept = false;
                break;
            }
            const auto got = rows::Unpack(depth, out.get(), dstSamples);
            result.image.values.insert(result.image.values.end(), got.begin(), got.end());
            ++result.image.height;
        }
    }
    ResampleClose(&context);
    return result;
}

} // namespace stream
