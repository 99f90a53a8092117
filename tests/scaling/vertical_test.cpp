// SPDX-License-Identifier: MIT
// The vertical pass: the ready counts of each source row, the rows handed out, the
// output formats, and calls outside the order of the contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scaling/kernels.h"
#include "scaling/resample.h"
#include "support/rows.h"
#include "support/test_cpu_level.h"

namespace {

// Streams a one-pixel-wide depth 8 column through the resampler, recording the ready
// count after every put and every get, and the values handed out.
struct Trace {
    // One entry per source row, 0 where the row finished nothing.
    std::vector<int32_t> putCounts;
    // One entry per row handed out, the count of rows still waiting after it, so each drained
    // batch ends in 0.
    std::vector<int32_t> getCounts;
    std::vector<uint32_t> values;
};

// Every put is followed by gets until the count is 0, because a put is refused while finished rows
// wait. The caller compares the returned trace; only the call statuses and the final counters are
// checked here.
Trace StreamColumn(const std::vector<uint32_t>& column, int32_t dstHeight) {
    Trace trace;
    ResampleContext* context = nullptr;
    EXPECT_EQ(ResampleOpenAtLevel(&context, 1, dstHeight, 1, static_cast<int32_t>(column.size()), 8,
                                  test_cpu_level::Chosen()),
              kResampleOk);
    for (uint32_t value : column) {
        const std::vector<uint8_t> row = rows::Pack(8, 1, {value}, 0);
        int32_t ready = -1;
        EXPECT_EQ(ResamplePutRow(context, row.data(), &ready), kResampleOk);
        trace.putCounts.push_back(ready);
        // The get itself lowers the count that ends this loop: after a put reporting 3, the gets
        // report 2, 1 and 0.
        while (ready != 0) {
            uint8_t out[4] = {0, 0, 0, 0};
            EXPECT_EQ(ResampleGetRow(context, out, &ready), kResampleOk);
            trace.getCounts.push_back(ready);
            trace.values.push_back(out[0]);
        }
    }
    // Read before the close, which frees the context and nulls the handle. Together the two checks
    // say that the whole column gave exactly the requested rows and left none waiting.
    EXPECT_EQ(context->rowsOut, dstHeight);
    EXPECT_EQ(context->readyCount, 0);
    ResampleClose(&context);
    return trace;
}

// For a consistent case putCounts is as long as column, while getCounts and values each have
// dstHeight entries. The putCounts also add up to dstHeight.
struct ColumnCase {
    const char* name;
    std::vector<uint32_t> column;
    int32_t dstHeight;
    std::vector<int32_t> putCounts, getCounts;
    std::vector<uint32_t> values;
};

class VerticalPass : public testing::TestWithParam<ColumnCase> {};

TEST_P(VerticalPass, ReportsAndHandsOutRowsAsWorkedOut) {
    const ColumnCase& c = GetParam();
    const Trace trace = StreamColumn(c.column, c.dstHeight);
    EXPECT_EQ(trace.putCounts, c.putCounts);
    EXPECT_EQ(trace.getCounts, c.getCounts);
    EXPECT_EQ(trace.values, c.values);
}

// In reduce5to3 each source row weighs 3 and each output row takes 5: (3*10 + 2*20) / 5 = 14, then
// (20 + 3*30 + 40) / 5 = 30, then (2*40 + 3*50) / 5 = 46. The second, fourth and fifth puts finish
// a row, giving 0, 1, 0, 1, 1. reduceToOneRow shows truncation, 11 / 4 = 2. In enlarge3to5 the
// first put finishes nothing, as interpolation needs the next row; the second releases 10, 15 and
// 20, the third 25 and 30.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, VerticalPass,
    testing::Values(ColumnCase{"reduce5to3", {10, 20, 30, 40, 50}, 3, {0, 1, 0, 1, 1}, {0, 0, 0}, {14, 30, 46}},
                    ColumnCase{"reduce5to4", {10, 20, 30, 40, 50}, 4, {0, 1, 1, 1, 1}, {0, 0, 0, 0}, {12, 24, 36, 48}},
                    ColumnCase{"reduceToOneRow", {1, 2, 3, 5}, 1, {0, 0, 0, 1}, {0}, {2}},
                    ColumnCase{"enlarge3to5", {10, 20, 30}, 5, {0, 3, 2}, {2, 1, 0, 1, 0}, {10, 15, 20, 25, 30}},
                    ColumnCase{"enlargeOneRow", {77}, 4, {4}, {3, 2, 1, 0}, {77, 77, 77, 77}},
                    ColumnCase{"equal", {9, 8, 7}, 3, {1, 1, 1}, {0, 0, 0}, {9, 8, 7}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VerticalPass, TruncatesOnceAfterAFold) {
    // 3 x 2 to 2 x 2: the horizontal sums (40, 80) and (130, 170) are divided by 3 only
    // when handed out; 80 / 3 gives 26.
    ResampleContext* context = nullptr;
    ASSERT_EQ(ResampleOpenAtLevel(&context, 2, 2, 3, 2, 8, test_cpu_level::Chosen()), kResampleOk);
    // The height is unchanged, so the 3 is the horizontal divisor carried over to the vertical
    // step.
    EXPECT_EQ(context->yDivisor, 3u);
    std::vector<std::vector<uint32_t>> out;
    for (const std::vector<uint32_t>& values : {std::vector<uint32_t>{10, 20, 30}, std::vector<uint32_t>{40, 50, 60}}) {
        const auto row = rows::Pack(8, 3, values, 0);
        int32_t ready = 0;
        ASSERT_EQ(ResamplePutRow(context, row.data(), &ready), kResampleOk);
        // With equal heights each source row finishes one output row, which must be taken before
        // the next put.
        ASSERT_EQ(ready, 1);
        uint8_t bytes[4] = {};
        ASSERT_EQ(ResampleGetRow(context, bytes, &ready), kResampleOk);
        out.push_back(rows::Unpack(8, bytes, 2));
    }
    // The second row follows the same way: 130 / 3 = 43 and 170 / 3 = 56, both truncated.
    EXPECT_EQ(out, (std::vector<std::vector<uint32_t>>{{13, 26}, {43, 56}}));
    ResampleClose(&context);
}

TEST(VerticalPass, WritesSamplesAndNothingAfterThem) {
    struct Format {
        uint32_t depth;
        std::vector<uint32_t> samples;
        std::vector<uint8_t> bytes;
    };
    // One pixel in each format. The 16-bit samples are expected low byte first, so 0x1234 becomes
    // 0x34, 0x12, and the channels keep their order.
    const Format formats[] = {
        {8, {0x12}, {0x12}},
        {24, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
        {16, {0x1234}, {0x34, 0x12}},
        {48, {0x1234, 0xABCD, 0x00FF}, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}},
    };
    // A 1 x 1 to 1 x 1 stream leaves the values unchanged, so only the output layout is under
    // test.
    for (const Format& f : formats) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, 1, 1, 1, 1, f.depth, test_cpu_level::Chosen()), kResampleOk);
        const auto row = rows::Pack(f.depth, 1, f.samples, 0);
        int32_t ready = 0;
        ASSERT_EQ(ResamplePutRow(context, row.data(), &ready), kResampleOk);
        // The four extra 0xEE bytes are guards: a row padded to a multiple of four bytes, or a
        // wide store past the last sample, would change them.
        std::vector<uint8_t> out(f.bytes.size() + 4, 0xEE);
        ASSERT_EQ(ResampleGetRow(context, out.data(), &ready), kResampleOk);
        std::vector<uint8_t> expected = f.bytes;
        expected.resize(out.size(), 0xEE);
        EXPECT_EQ(out, expected) << "depth " << f.depth;
        ResampleClose(&context);
    }
}

TEST(VerticalPass, GetAfterTheLastRowDoesNothing) {
    ResampleContext* context = nullptr;
    ASSERT_EQ(ResampleOpenAtLevel(&context, 1, 1, 1, 1, 8, test_cpu_level::Chosen()), kResampleOk);
    const uint8_t row[4] = {5, 0, 0, 0};
    int32_t ready = 0;
    ASSERT_EQ(ResamplePutRow(context, row, &ready), kResampleOk);
    uint8_t out[4] = {};
    ASSERT_EQ(ResampleGetRow(context, out, &ready), kResampleOk);
    // Marker values that the resampler would not produce here, so any write to the count or the
    // buffer shows. The call still returns kResampleOk, unlike a get made before a row is
    // finished.
    ready = 42;
    out[0] = 0xEE;
    EXPECT_EQ(ResampleGetRow(context, out, &ready), kResampleOk);
    EXPECT_EQ(ready, 42);
    EXPECT_EQ(out[0], 0xEE);
    ResampleClose(&context);
}

TEST(VerticalPass, RefusesCallsOutsideTheContract) {
    // A row too many, and a row taken before it is finished: refused, nothing written.
    ResampleContext* context = nullptr;
    ASSERT_EQ(ResampleOpenAtLevel(&context, 1, 1, 1, 3, 8, test_cpu_level::Chosen()), kResampleOk);
    const uint8_t row[4] = {5, 0, 0, 0};
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t ready = 42;
    EXPECT_EQ(ResampleGetRow(context, out, &ready), kResampleBadArgument);
    EXPECT_EQ(ready, 42);
    EXPECT_EQ(out[0], 0xEE);
    // Three rows reduce to one, so only the last put makes a row ready.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ResamplePutRow(context, row, &ready), kResampleOk);
    ASSERT_EQ(ready, 1);
    ready = 42;
    EXPECT_EQ(ResamplePutRow(context, row, &ready), kResampleBadArgument);
    EXPECT_EQ(ready, 42);
    EXPECT_EQ(context->rowsIn, 3);
    // The handle is null again after this, and the second half opens a new context in it. The
    // finished row was never taken, which does not hinder the close.
    ResampleClose(&context);

    // The same early get on an enlargement, 3 rows to 5, where the first source row finishes
    // nothing.
    ASSERT_EQ(ResampleOpenAtLevel(&context, 1, 5, 1, 3, 8, test_cpu_level::Chosen()), kResampleOk);
    ASSERT_EQ(ResamplePutRow(context, row, &ready), kResampleOk);
    ASSERT_EQ(ready, 0);
    EXPECT_EQ(ResampleGetRow(context, out, &ready), kResampleBadArgument);
    EXPECT_EQ(out[0], 0xEE);
    // The weight stream starts with the first row's count, 0, which the accepted put has consumed.
    // A refused get must leave the cursor there, or the following groups would be read out of
    // step.
    EXPECT_EQ(context->streamCursor, 1);
    ResampleClose(&context);
}

TEST(VerticalPass, RefusesARowWhileFinishedRowsWait) {
    // Found by fuzzing: an enlargement that took a row before the waiting ones read its
    // ready count from a weight and ran off its table. Whenever rows are ready a further
    // row is refused with nothing touched, and the stream then hands out what it would
    // have without the attempt.
    const std::vector<uint32_t> column = {0, 200, 40, 90, 255, 7, 130};
    // From 7 source rows these heights cover a reduction, an unchanged height and an enlargement.
    for (int32_t dstHeight : {3, 7, 16}) {
        const Trace expected = StreamColumn(column, dstHeight);
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, 1, dstHeight, 1, static_cast<int32_t>(column.size()), 8,
                                      test_cpu_level::Chosen()),
                  kResampleOk);
        std::vector<uint32_t> values;
        int refused = 0;
        for (size_t i = 0; i < column.size(); ++i) {
            const std::vector<uint8_t> row = rows::Pack(8, 1, {column[i]}, 0);
            int32_t ready = -1;
            ASSERT_EQ(ResamplePutRow(context, row.data(), &ready), kResampleOk);
            // After the last source row there is no next one to offer, so the attempt is skipped.
            if (ready != 0 && i + 1 < column.size()) {
                const std::vector<uint8_t> next = rows::Pack(8, 1, {column[i + 1]}, 0);
                int32_t untouched = 42;
                // The row offered is the real next one. It is put again, and accepted, in the next
                // pass once the waiting rows are drained, so a refused put that had added it to
                // the sums would change the later values.
                EXPECT_EQ(ResamplePutRow(context, next.data(), &untouched), kResampleBadArgument);
                EXPECT_EQ(untouched, 42);
                EXPECT_EQ(context->rowsIn, static_cast<int32_t>(i + 1));
                ++refused;
            }
            while (ready != 0) {
                uint8_t out[4] = {0, 0, 0, 0};
                ASSERT_EQ(ResampleGetRow(context, out, &ready), kResampleOk);
                values.push_back(out[0]);
            }
        }
        // Makes sure the refusal was really exercised. Reducing 7 rows to 3, for instance,
        // finishes rows at the third, fifth and seventh puts, which gives two attempts.
        EXPECT_GT(refused, 0) << "to " << dstHeight;
        EXPECT_EQ(values, expected.values) << "to " << dstHeight;
        ResampleClose(&context);
    }
}

TEST(VerticalPass, TallFlatColumnsDoNotWrap) {
    // 65536 rows of 65535 reduced at depth 16: the sums reach 65535 * 65536 exactly.
    for (int32_t dstHeight : {1, 3, 65535}) {
        ResampleContext* context = nullptr;
        ASSERT_EQ(ResampleOpenAtLevel(&context, 1, dstHeight, 2, 65536, 16, test_cpu_level::Chosen()), kResampleOk);
        const auto row = rows::Pack(16, 2, {65535, 65535}, 0);
        int32_t handedOut = 0;
        for (int32_t y = 0; y < 65536; ++y) {
            int32_t ready = 0;
            ASSERT_EQ(ResamplePutRow(context, row.data(), &ready), kResampleOk);
            while (ready != 0) {
                uint8_t out[4] = {};
                ASSERT_EQ(ResampleGetRow(context, out, &ready), kResampleOk);
                // The weights of an output row add up to its divisor, so a flat input must come
                // back exactly; a wrapped sum would give a smaller value.
                ASSERT_EQ(rows::Unpack(16, out, 1)[0], 65535u) << dstHeight << " row " << handedOut;
                ++handedOut;
            }
        }
        EXPECT_EQ(handedOut, dstHeight);
        ResampleClose(&context);
    }
}

} // namespace
