// SPDX-License-Identifier: MIT
// The streaming resampler against the slow reference, sample for sample, and the
// invariants every image keeps at every depth.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "scaling/depth.h"
#include "support/reference_resampler.h"
#include "support/stream_image.h"

namespace {

// Random or constant images go through stream::Resample, and the result must equal what
// reference::Resample computes from the same source, or the constant itself. The typed tests run
// once for each type in Depths: the type supplies the sample type, channel count and divisor
// limit, and DepthOf the bit count that the streaming side takes as a plain number.
// FirstDifference turns a comparison into text, so an empty string means equal images and anything
// else is the failure message.
template <class D>
struct DepthOf;
template <>
struct DepthOf<Depth8> { static constexpr uint32_t kBits = 8; };
template <>
struct DepthOf<Depth16> { static constexpr uint32_t kBits = 16; };
template <>
struct DepthOf<Depth24> { static constexpr uint32_t kBits = 24; };
template <>
struct DepthOf<Depth48> { static constexpr uint32_t kBits = 48; };

// Consumes the caller's generator sample by sample, so the image depends on everything drawn
// before it; a trial can be replayed only by running the ones ahead of it from the seed.
template <class D>
reference::Samples RandomImage(std::mt19937& random, int32_t width, int32_t height) {
    reference::Samples image;
    image.width = width;
    image.height = height;
    image.channels = D::kSamplesPerPixel;
    // Converting ~0u to the sample type keeps the low bits, so an unsigned one-byte sample tops
    // out at 255 and a two-byte one at 65535. The distribution works on uint32_t because the
    // standard library does not define it for uint8_t.
    const uint32_t top = static_cast<uint32_t>(static_cast<typename D::Sample>(~0u));
    std::uniform_int_distribution<uint32_t> sample(0, top);
    // Extremes are likelier than in uniform noise: they show wrapped sums.
    std::uniform_int_distribution<int> pick(0, 3);
    image.values.resize(static_cast<size_t>(width) * height * image.channels);
    for (uint32_t& v : image.values) {
        const int kind = pick(random);
        // Kinds 0 and 1 give the two extremes a quarter of the samples each; kinds 2 and 3 leave
        // half to the uniform draw.
        v = kind == 0 ? top : kind == 1 ? 0 : sample(random);
    }
    return image;
}

// Describes the first sample where two images differ.
std::string FirstDifference(const reference::Samples& want, const reference::Samples& got) {
    // Sizes are compared first because the loop below indexes both vectors by want's count.
    if (want.height != got.height || want.values.size() != got.values.size()) {
        return "rows handed out: " + std::to_string(got.height) + ", expected " + std::to_string(want.height);
    }
    for (size_t i = 0; i < want.values.size(); ++i) {
        if (want.values[i] != got.values[i]) {
            // With rows of 5 pixels and 3 channels, index 37 is row 37 / 15 = 2, column (37 % 15)
            // / 3 = 2, sample 37 % 3 = 1.
            const size_t perRow = static_cast<size_t>(want.width) * want.channels;
            std::ostringstream text;
            text << "row " << i / perRow << " column " << (i % perRow) / want.channels << " sample "
                 << i % want.channels << ": " << got.values[i] << ", expected " << want.values[i];
            return text.str();
        }
    }
    return "";
}

template <class D>
class Resampler : public testing::Test {};
using Depths = testing::Types<Depth8, Depth16, Depth24, Depth48>;
TYPED_TEST_SUITE(Resampler, Depths);

TYPED_TEST(Resampler, MatchesTheReferenceOnRandomImages) {
    constexpr uint32_t depth = DepthOf<TypeParam>::kBits;
    const uint32_t seed = 20261222u + depth;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> size(1, 40);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t srcWidth = size(random), srcHeight = size(random);
        // Every combination of reduce, enlarge and equal on each axis turns up.
        const int mode = trial % 9;
        // Mode 0 keeps both sizes, 1 and 2 keep the height, 3 and 6 the width, and 4, 5, 7 and 8
        // draw both. Trial 12 has mode 3, so its width stays and its height is drawn.
        const int32_t dstWidth = mode % 3 == 0 ? srcWidth : size(random);
        const int32_t dstHeight = mode / 3 == 0 ? srcHeight : size(random);
        const reference::Samples source = RandomImage<TypeParam>(random, srcWidth, srcHeight);
        const stream::Result got = stream::Resample(depth, source, dstWidth, dstHeight);
        ASSERT_EQ(got.openStatus, 0);
        ASSERT_TRUE(got.contractKept);
        const reference::Samples want = reference::Resample(source, dstWidth, dstHeight, TypeParam::kDivisorLimit);
        ASSERT_EQ(FirstDifference(want, got.image), "")
            << "seed " << seed << " trial " << trial << ": " << srcWidth << "x" << srcHeight << " to " << dstWidth
            << "x" << dstHeight;
        ASSERT_EQ(got.readyTotal, dstHeight);
    }
}

TYPED_TEST(Resampler, MatchesTheReferenceWhereTheDivisorsDoNotFold) {
    // Wide reductions at 16 bits and enlargements on both axes keep two divisions.
    constexpr uint32_t depth = DepthOf<TypeParam>::kBits;
    std::mt19937 random(7u + depth);
    // Each entry is source width, source height, new width, new height.
    const int32_t sizes[][4] = {{300, 3, 7, 2}, {3, 3, 40, 37}, {257, 2, 3, 9}, {2, 257, 3, 7}, {1, 1, 33, 2}};
    for (const auto& s : sizes) {
        const reference::Samples source = RandomImage<TypeParam>(random, s[0], s[1]);
        const stream::Result got = stream::Resample(depth, source, s[2], s[3]);
        ASSERT_EQ(got.openStatus, 0);
        const reference::Samples want = reference::Resample(source, s[2], s[3], TypeParam::kDivisorLimit);
        EXPECT_EQ(FirstDifference(want, got.image), "") << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3];
    }
}

TYPED_TEST(Resampler, KeepsFlatImagesFlat) {
    constexpr uint32_t depth = DepthOf<TypeParam>::kBits;
    const uint32_t top = static_cast<uint32_t>(static_cast<typename TypeParam::Sample>(~0u));
    const int32_t sizes[] = {1, 2, 3, 5, 17, 64};
    // An average of equal samples is that sample, so no reference is needed: a weight lost to
    // rounding or a wrapped sum shows as a changed value.
    for (uint32_t value : {0u, 1u, top / 3, top}) {
        for (int32_t sw : sizes) {
            for (int32_t dw : sizes) {
                for (int32_t sh : {1, 4, 9}) {
                    for (int32_t dh : {1, 4, 13}) {
                        reference::Samples source;
                        source.width = sw;
                        source.height = sh;
                        source.channels = TypeParam::kSamplesPerPixel;
                        source.values.assign(static_cast<size_t>(sw) * sh * source.channels, value);
                        const stream::Result got = stream::Resample(depth, source, dw, dh);
                        // Without the height check an image with no samples would pass, since the
                        // loop over its values would not run.
                        ASSERT_EQ(got.image.height, dh);
                        ASSERT_EQ(got.readyTotal, dh);
                        for (uint32_t v : got.image.values) {
                            ASSERT_EQ(v, value) << sw << "x" << sh << " to " << dw << "x" << dh;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
