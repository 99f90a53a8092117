// SPDX-License-Identifier: MIT
// Scale on a host record: refusals, strides, hand-over, 1-bit images, allocation
// failures, and results against the reference at every depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "scaling/scale.h"
#include "support/reference_resampler.h"
#include "support/rows.h"
#include "support/test_cpu_level.h"
#include "support/test_heap.h"
#include "support/test_record.h"

namespace {

// Scale with the kernels of the level the test run asks for.
int32_t ScaleAtTestLevel(TestRecord* record, uint32_t newWidth, uint32_t newHeight) {
    // The tests that check resampled pixels come through here; the refusal, allocation failure and
    // exception tests call ScaleImage, which takes no level.
    return ScaleImageAtLevel(record, newWidth, newHeight, test_cpu_level::Chosen());
}

// A record of random bytes at the given size and depth, rows exactly S(w, b) apart.
TestRecord RandomRecord(int32_t width, int32_t height, int32_t depth, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(rows::Stride(width, static_cast<uint32_t>(depth)) * static_cast<size_t>(height));
    // The random bytes fill the padding at the row ends too, so a Scale that copied or averaged
    // padding would show in the tests. Size, depth and seed fix the bytes, as std::mt19937 gives
    // the same sequence everywhere.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return TestRecord(width, height, depth, bytes);
}

// The old sizes are signed, as in the record, and the new ones unsigned, as in Scale's arguments,
// so a case can hold -4 for one and 2^31 for the other.
struct RefusalCase {
    const char* name;
    int32_t width, height, depth;
    uint32_t newWidth, newHeight;
    bool allocates = false; /* refused by the resampler after its first blocks */
};

class ScaleRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(ScaleRefuses, LeavingTheRecordAndHeapAsTheyWere) {
    const RefusalCase& c = GetParam();
    // The buffer is 64 bytes whatever size the case claims, so a refusal has to come before the
    // rows are read: 65537 pixels at 16 bits would need 131076 bytes. The bytesPerLine of 1234 is
    // no multiple of 4, so a stride written by Scale could not equal it.
    TestRecord record(c.width, c.height, c.depth, std::vector<uint8_t>(64, 0x5A), 1234);
    const auto before = record.Fields();
    const auto bytes = record.data;
    const int64_t outstanding = test_heap::OutstandingBlocks();
    test_heap::Reset();
    EXPECT_EQ(ScaleImage(&record, c.newWidth, c.newHeight), kScaleFailed);
    // A case marked allocates may take blocks before it is refused, but must still give them back,
    // which the last check covers.
    if (!c.allocates) {
        EXPECT_EQ(test_heap::AllocationCount(), 0);
    }
    EXPECT_EQ(record.Fields(), before);
    EXPECT_EQ(record.data, bytes);
    EXPECT_EQ(record.setDataCalls, 0);
    EXPECT_EQ(record.hostCalls, 0);
    EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding);
}

// At 48 bits 100000000 pixels take 4800000000 bits, past the 4294967295 that 32 bits hold. For
// outputOverflow c is 196608 bytes, and 65536 such rows alone are 12884901888. For workRow, 2 *
// 2147483647 + 128 is 4294967422, which is 127 too many, and 65537 source pixels are one more than
// the 16-bit divisor limit of 65536.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleRefuses,
                         testing::Values(RefusalCase{"depth4", 4, 4, 4, 2, 2}, RefusalCase{"depth32", 4, 4, 32, 2, 2},
                                         RefusalCase{"depth0", 4, 4, 0, 2, 2}, RefusalCase{"depth2", 4, 4, 2, 2, 2},
                                         RefusalCase{"newWidth0", 4, 4, 8, 0, 2},
                                         RefusalCase{"newHeight0", 4, 4, 8, 2, 0}, RefusalCase{"width0", 0, 4, 8, 2, 2},
                                         RefusalCase{"height0", 4, 0, 24, 2, 2},
                                         RefusalCase{"negativeWidth", -4, 4, 8, 2, 2},
                                         RefusalCase{"newWidth2pow31", 4, 4, 8, 0x80000000u, 2},
                                         RefusalCase{"newHeight2pow31", 4, 4, 1, 2, 0x80000000u},
                                         // Byte counts past 32 bits: width * depth, then 2 * (c * H + c).
                                         RefusalCase{"rowBitsOverflow", 100000000, 1, 48, 2, 2},
                                         RefusalCase{"newRowBitsOverflow", 4, 4, 48, 100000000, 1},
                                         RefusalCase{"outputOverflow", 4, 4, 24, 65536, 65536},
                                         // The resampler's table past 32 bits, its output not:
                                         // refused before the output is allocated.
                                         RefusalCase{"resamplerTable", 4, 4, 8, 268435456, 1},
                                         // A 1-bit work row of 2 x width + 128 bytes.
                                         RefusalCase{"workRow", 4, 4, 1, 0x7FFFFFFFu, 1},
                                         // A horizontal reduction from more pixels than the 16-bit limit.
                                         RefusalCase{"divisorTooLarge", 65537, 1, 16, 2, 1, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Scale, RefusesANullRecordOrNullPixels) {
    EXPECT_EQ(ScaleImage(nullptr, 2, 2), kScaleFailed);
    TestRecord record(4, 4, 8, {});
    record.pixels = nullptr;
    EXPECT_EQ(ScaleImage(&record, 2, 2), kScaleFailed);
    EXPECT_EQ(record.setDataCalls, 0);
}

TEST(Scale, EqualSizeKeepsEveryPixelAndResetsTheStride) {
    for (int32_t depth : kScanfxScaleDepths) {
        // At width 7 a row has unused bits at its end, 8 of them at 8 bits per pixel and 25 at 1
        // bit, and RandomRecord fills them with noise.
        TestRecord record = RandomRecord(7, 3, depth, 11);
        const size_t stride = rows::Stride(7, static_cast<uint32_t>(depth));
        const std::vector<uint8_t> before = record.data;
        // A stale stride of 999 must neither steer the reading of rows nor survive the call.
        record.bytesPerLine = 999;
        ASSERT_EQ(ScaleAtTestLevel(&record, 7, 3), kScaleOk) << depth;
        EXPECT_EQ(record.setDataCalls, 1);
        EXPECT_EQ(record.lastFlag, 1u);
        EXPECT_EQ(record.bytesPerLine, static_cast<int32_t>(stride));
        ASSERT_EQ(record.data.size(), stride * 3);
        // Every pixel bit is kept; the row ends after the last pixel come back clear.
        const size_t bits = 7 * static_cast<size_t>(depth);
        for (size_t y = 0; y < 3; ++y) {
            for (size_t bit = 0; bit < stride * 8; ++bit) {
                const size_t byte = y * stride + bit / 8;
                // Bits count from the most significant: bit 10 of a row is in byte 1 under the
                // mask 0x20.
                const int mask = 0x80 >> (bit % 8);
                const bool got = record.data[byte] & mask;
                const bool want = bit < bits ? (before[byte] & mask) != 0 : false;
                ASSERT_EQ(got, want) << "depth " << depth << " row " << y << " bit " << bit;
            }
        }
    }
}

TEST(Scale, HandsOverRowsOfTheNewStride) {
    struct StrideCase {
        int32_t depth;
        uint32_t newWidth, newHeight;
        int32_t bytesPerLine;
        size_t byteCount;
    };
    // Rows round up to whole 4-byte words: 5 pixels of 24 bits are 15 bytes, so 16, and three rows
    // make 48. At 1 bit, 32 pixels just fill 4 bytes and the 33rd takes the row to 8.
    const StrideCase cases[] = {{24, 5, 3, 16, 48}, {1, 33, 2, 8, 16}, {1, 32, 2, 4, 8}, {1, 1, 2, 4, 8},
                                {16, 3, 1, 8, 8},   {48, 1, 4, 8, 32}, {8, 4, 2, 4, 8}};
    for (const StrideCase& c : cases) {
        TestRecord record = RandomRecord(10, 6, c.depth, 3);
        ASSERT_EQ(ScaleAtTestLevel(&record, c.newWidth, c.newHeight), kScaleOk);
        EXPECT_EQ(record.width, static_cast<int32_t>(c.newWidth));
        EXPECT_EQ(record.height, static_cast<int32_t>(c.newHeight));
        EXPECT_EQ(record.bytesPerLine, c.bytesPerLine) << "depth " << c.depth << " width " << c.newWidth;
        EXPECT_EQ(record.data.size(), c.byteCount) << "depth " << c.depth << " width " << c.newWidth;
        EXPECT_EQ(record.bitsPerPixel, c.depth);
        EXPECT_EQ(record.hostField16, 0x1616);
        EXPECT_EQ(record.hostField24, 0x2424);
    }
}

// bytesPerLine follows the depth the record holds after SetData, which may re-label
// its rows; the rows handed over keep the stride they were made at.
TEST(Scale, SetsTheStrideOfTheDepthTheRecordHoldsAfterSetData) {
    struct RelabelCase {
        int32_t depth, depthAfter;
        uint32_t newWidth;
        int32_t bytesPerLine;
        size_t byteCount;
    };
    // The first case hands over 3 rows of 16 bytes, 48 in all, yet ends with a stride of 8, as 5
    // pixels at 8 bits round up from 5 bytes. In the last, 33 pixels give rows of 8 bytes at 1 bit
    // and a stride of 100 at 24 bits, up from 99.
    const RelabelCase cases[] = {{24, 8, 5, 8, 48}, {24, 1, 5, 4, 48}, {8, 48, 5, 32, 24}, {1, 24, 33, 100, 24}};
    for (const RelabelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " to " << c.depthAfter << " bits, width " << c.newWidth);
        TestRecord record = RandomRecord(static_cast<int32_t>(c.newWidth), 3, c.depth, 5);
        // The record changes its own bitsPerPixel inside SetData, so a stride computed from a
        // depth read before that call would fail here.
        record.depthAfterSetData = c.depthAfter;
        ASSERT_EQ(ScaleAtTestLevel(&record, c.newWidth, 3), kScaleOk);
        EXPECT_EQ(record.bitsPerPixel, c.depthAfter);
        EXPECT_EQ(record.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(record.data.size(), c.byteCount);
        EXPECT_EQ(record.width, static_cast<int32_t>(c.newWidth));
        EXPECT_EQ(record.height, 3);
    }
}

TEST(Scale, ReadsRowsByTheStrideRuleWhateverBytesPerLineHolds) {
    // Two rows of 3 bytes, 4 apart by the rule; bytesPerLine claims 3.
    TestRecord record(3, 2, 8, {10, 20, 30, 0, 40, 50, 60, 0}, 3);
    ASSERT_EQ(ScaleAtTestLevel(&record, 2, 2), kScaleOk);
    // Each new pixel covers one and a half old ones: (2 * 10 + 20) / 3 gives 13 and (20 + 2 * 30)
    // / 3 gives 26, rounded down. Rows read 3 bytes apart would make the second one 0, 40, 50 and
    // give 13 and 46 instead of 43 and 56.
    EXPECT_EQ(record.data, (std::vector<uint8_t>{13, 26, 0, 0, 43, 56, 0, 0}));
}

TEST(Scale, BilevelImagesOfOneValueKeepIt) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        // Widths sit on both sides of the 8-pixel byte and the 32-pixel word, where packing may
        // have to stop partway through a byte.
        for (uint32_t w : {1u, 7u, 8u, 9u, 31u, 33u, 100u}) {
            for (uint32_t h : {1u, 5u, 40u}) {
                // A 29-pixel row has 3 spare bits, set like the rest at 0xFF, and yet the spare
                // bits of the result have to be clear.
                TestRecord record(29, 17, 1, std::vector<uint8_t>(rows::Stride(29, 1) * 17, fill));
                ASSERT_EQ(ScaleAtTestLevel(&record, w, h), kScaleOk);
                const size_t stride = rows::Stride(w, 1);
                for (size_t y = 0; y < h; ++y) {
                    for (size_t x = 0; x < stride * 8; ++x) {
                        const bool bit = record.data[y * stride + x / 8] & (0x80 >> (x % 8));
                        // Inside the row the fill; after its last pixel, clear.
                        ASSERT_EQ(bit, x < w && fill == 0xFF) << w << "x" << h << " row " << y << " x " << x;
                    }
                }
            }
        }
    }
}

TEST(Scale, BilevelImagesAreResampledAsGreyAndThresholded) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t sw = 1 + static_cast<int32_t>(random() % 70), sh = 1 + static_cast<int32_t>(random() % 30);
        const int32_t dw = 1 + static_cast<int32_t>(random() % 70), dh = 1 + static_cast<int32_t>(random() % 30);
        TestRecord record = RandomRecord(sw, sh, 1, static_cast<uint32_t>(trial));
        reference::Samples grey;
        grey.width = sw;
        grey.height = sh;
        const size_t srcStride = rows::Stride(sw, 1);
        // The grey image has to be read from the record before Scale runs, as Scale replaces the
        // record's pixels.
        for (int32_t y = 0; y < sh; ++y) {
            for (int32_t x = 0; x < sw; ++x) {
                const bool set = record.data[y * srcStride + x / 8] & (0x80 >> (x % 8));
                grey.values.push_back(set ? 255 : 0);
            }
        }
        // The limit is that of 8-bit samples, since the bits are widened to bytes of 0 or 255
        // first.
        const reference::Samples want = reference::Resample(grey, dw, dh, 16777216);
        ASSERT_EQ(ScaleAtTestLevel(&record, static_cast<uint32_t>(dw), static_cast<uint32_t>(dh)), kScaleOk);
        const size_t stride = rows::Stride(dw, 1);
        for (int32_t y = 0; y < dh; ++y) {
            for (int32_t x = 0; x < dw; ++x) {
                const bool bit = record.data[y * stride + x / 8] & (0x80 >> (x % 8));
                // Thresholding comes after the averaging. Three pixels 0, 255, 0 cut to two give
                // 255 / 3 = 85 each, so both bits are clear; 255, 0, 255 give 510 / 3 = 170, and
                // both are set.
                ASSERT_EQ(bit, want.At(x, y, 0) >= 128) << sw << "x" << sh << " to " << dw << "x" << dh;
            }
        }
    }
}

TEST(Scale, MatchesTheReferenceAtEveryDepth) {
    std::mt19937 random(5);
    for (uint32_t depth : {8u, 16u, 24u, 48u}) {
        const int32_t channels = depth >= 24 ? 3 : 1;
        // A full sample times its limit still fits 32 bits: 65535 * 65536 is 4294901760 and 255 *
        // 16777216 is 4278190080.
        const uint32_t limit = (depth == 16 || depth == 48) ? 65536 : 16777216;
        for (int trial = 0; trial < 40; ++trial) {
            const int32_t sw = 1 + static_cast<int32_t>(random() % 50), sh = 1 + static_cast<int32_t>(random() % 30);
            const int32_t dw = 1 + static_cast<int32_t>(random() % 50), dh = 1 + static_cast<int32_t>(random() % 30);
            TestRecord record = RandomRecord(sw, sh, static_cast<int32_t>(depth), static_cast<uint32_t>(trial));
            reference::Samples source;
            source.width = sw;
            source.height = sh;
            source.channels = channels;
            const size_t srcStride = rows::Stride(sw, depth);
            for (int32_t y = 0; y < sh; ++y) {
                const auto samples =
                    rows::Unpack(depth, record.data.data() + y * srcStride, static_cast<size_t>(sw) * channels);
                source.values.insert(source.values.end(), samples.begin(), samples.end());
            }
            const reference::Samples want = reference::Resample(source, dw, dh, limit);
            ASSERT_EQ(ScaleAtTestLevel(&record, static_cast<uint32_t>(dw), static_cast<uint32_t>(dh)), kScaleOk);
            const size_t stride = rows::Stride(dw, depth);
            for (int32_t y = 0; y < dh; ++y) {
                const auto got =
                    rows::Unpack(depth, record.data.data() + y * stride, static_cast<size_t>(dw) * channels);
                // The reference holds its rows back to back without padding: with 4 pixels of 3
                // channels got has 12 samples, and row 2 is samples 24 to 35.
                const std::vector<uint32_t> expected(want.values.begin() + static_cast<ptrdiff_t>(got.size()) * y,
                                                     want.values.begin() +
                                                         static_cast<ptrdiff_t>(got.size()) * (y + 1));
                ASSERT_EQ(got, expected) << "depth " << depth << " " << sw << "x" << sh << " to " << dw << "x" << dh
                                         << " row " << y;
            }
        }
    }
}

TEST(Scale, EachFailedAllocationLeavesTheRecordAndHeapAsTheyWere) {
    // Each axis mode: mixed, both reduced (rows summed first), both enlarged, kept.
    const struct {
        int32_t width, height;
        uint32_t newWidth, newHeight;
    } sizes[] = {{9, 5, 4, 11}, {9, 5, 4, 2}, {3, 2, 10, 7}, {6, 4, 6, 4}};
    for (int32_t depth : kScanfxScaleDepths) {
        for (const auto& s : sizes) {
            // One record serves all runs of the callback: a failed one has to leave it untouched,
            // or the next would start from different data.
            TestRecord record = RandomRecord(s.width, s.height, depth, 1);
            const auto before = record.Fields();
            const auto bytes = record.data;
            const int64_t outstanding = test_heap::OutstandingBlocks();
            const int64_t allocations = test_heap::ForEachFailedAllocation(
                [&] { return ScaleImage(&record, s.newWidth, s.newHeight); },
                [&](int64_t k, int32_t result) {
                    // k numbers the allocation that fails, from 1; 0 is the run in which none
                    // does. That run changes the record, so the comparisons with before do not
                    // apply to it.
                    if (k == 0) {
                        EXPECT_EQ(result, kScaleOk);
                        return;
                    }
                    const std::string where = "depth " + std::to_string(depth) + " to " +
                                              std::to_string(s.newWidth) + "x" + std::to_string(s.newHeight) +
                                              " allocation " + std::to_string(k);
                    EXPECT_EQ(result, kScaleFailed) << where;
                    EXPECT_EQ(record.Fields(), before) << where;
                    EXPECT_EQ(record.data, bytes) << where;
                    EXPECT_EQ(record.setDataCalls, 0) << where;
                    EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding) << where;
                });
            // 9x5 to 4x11: the output buffer, the resampler's six blocks (with the
            // horizontal taps of 9 to 4), and the work row for 1 bit.
            if (s.newHeight == 11 && depth != 16 && depth != 24) {
                // An allocation added to or dropped from this path changes the count, and these
                // numbers have to follow.
                EXPECT_EQ(allocations, depth == 1 ? 8 : 7);
            }
            EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding);
        }
    }
}

// A host record whose SetData throws, as a host out of memory for its copy does.
class ThrowingRecord : public TestRecord {
  public:
    using TestRecord::TestRecord;
    // The call is counted before the throw, so a test can tell that Scale got as far as the
    // hand-over. Nothing is copied, and the record's pixels stay as they were.
    int32_t SetData(uint8_t*, uint32_t, uint32_t) override {
        ++setDataCalls;
        throw std::bad_alloc();
    }
};

TEST(Scale, AnExceptionFromSetDataLeavesNothingAllocatedAndTheRecordAsItWas) {
    // Mixed, both reduced (rows summed first), both enlarged: each holds other blocks.
    const struct {
        int32_t width, height;
        uint32_t newWidth, newHeight;
    } sizes[] = {{9, 5, 4, 11}, {9, 5, 4, 2}, {3, 2, 10, 7}};
    for (int32_t depth : kScanfxScaleDepths) {
        for (const auto& s : sizes) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " to " + std::to_string(s.newWidth) + "x" +
                         std::to_string(s.newHeight));
            // The stride of 77 must outlive the failed hand-over, so Scale may not leave a new
            // size or stride in the record when SetData throws.
            ThrowingRecord record(s.width, s.height, depth,
                                  std::vector<uint8_t>(rows::Stride(s.width, static_cast<uint32_t>(depth)) *
                                                           static_cast<size_t>(s.height),
                                                       0xA5),
                                  77);
            const auto before = record.Fields();
            const auto bytes = record.data;
            const int64_t outstanding = test_heap::OutstandingBlocks();
            // The exception has to reach the caller as it is, unlike Scale's own failed
            // allocations, which come back as kScaleFailed. Blocks held at that moment must be
            // released on the way out.
            EXPECT_THROW(ScaleImage(&record, s.newWidth, s.newHeight), std::bad_alloc);
            EXPECT_EQ(record.setDataCalls, 1);
            EXPECT_EQ(record.Fields(), before);
            EXPECT_EQ(record.data, bytes);
            EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding);
        }
    }
}

TEST(BilevelHelpers, ExpandEachBitToAByteMostSignificantFirst) {
    const uint8_t packed[2] = {0xA5, 0x01};
    uint8_t bytes[17];
    // A guard byte just past the 2 * 8 bytes that may be written; the expected list ends with it.
    bytes[16] = 0x77;
    // The last argument counts packed bytes, not pixels. 0xA5 is 10100101, hence FF 0 FF 0 0 FF 0
    // FF.
    ExpandBitsToBytes(packed, bytes, 2);
    const std::vector<uint8_t> want{0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x77};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 17), want);
}

// The table and eight-at-a-time forms against the bit-at-a-time references, on
// random rows of every length up to a few words, in buffers of exactly their size.
TEST(BilevelHelpers, FastFormsMatchTheReferences) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t pixels = 0; pixels <= 200; ++pixels) {
        // Rounds up, so 9 pixels take 2 bytes; expanding them then yields 16 bytes, since it works
        // on whole packed bytes.
        const uint32_t packedBytes = (pixels + 7) / 8;
        std::vector<uint8_t> packed(packedBytes);
        for (uint8_t& b : packed) b = static_cast<uint8_t>(byte(random));
        const std::unique_ptr<uint8_t[]> wide(new uint8_t[8 * packedBytes]), want(new uint8_t[8 * packedBytes]);
        ExpandBitsToBytes(packed.data(), wide.get(), packedBytes);
        ExpandBitsToBytesReference(packed.data(), want.get(), packedBytes);
        ASSERT_TRUE(std::equal(wide.get(), wide.get() + 8 * packedBytes, want.get())) << pixels << " pixels";

        // Bytes around the threshold, and packed rows whose bits past the pixels must
        // stay.
        const std::unique_ptr<uint8_t[]> bytes(new uint8_t[pixels]);
        // About half of the bytes are 127, 128 or 129, chosen by position, since plain noise would
        // seldom land next to the threshold.
        for (uint32_t i = 0; i < pixels; ++i)
            bytes[i] = static_cast<uint8_t>(byte(random) % 2 ? 127 + i % 3 : byte(random));
        std::vector<uint8_t> fast(packedBytes), slow(packedBytes);
        // Both rows start with the same noise, so a difference afterwards, in pixel bits or in
        // those past the pixels, comes from the packing.
        for (uint32_t i = 0; i < packedBytes; ++i) fast[i] = slow[i] = static_cast<uint8_t>(byte(random));
        PackBytesToBits(bytes.get(), fast.data(), pixels);
        PackBytesToBitsReference(bytes.get(), slow.data(), pixels);
        ASSERT_EQ(fast, slow) << pixels << " pixels";
    }
}

TEST(BilevelHelpers, PackThresholdsAt128AndKeepsOtherBits) {
    const uint8_t bytes[10] = {127, 128, 0, 255, 1, 200, 129, 0, 130, 5};
    // Ten pixels reach only the top two bits of byte 1. Its six set low bits must stay, giving
    // 10111111, and byte 2 lies wholly past the pixels.
    uint8_t packed[3] = {0x00, 0x3F, 0x5A};
    PackBytesToBits(bytes, packed, 10);
    // Pixels 0-7: 0 1 0 1 0 1 1 0; pixels 8-9: 1 0, then byte 1's low bits as they were.
    EXPECT_EQ(packed[0], 0x56);
    EXPECT_EQ(packed[1], 0xBF);
    EXPECT_EQ(packed[2], 0x5A);
}

} // namespace
