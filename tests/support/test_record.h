// SPDX-License-Identifier: MIT
/* A host image record for tests: SetData copies the rows and adopts them, and the
   record counts its calls, so a test can tell whether and how Scale handed over. */
#ifndef SCANFX_TESTS_SUPPORT_TEST_RECORD_H
#define SCANFX_TESTS_SUPPORT_TEST_RECORD_H

#include <stdint.h>

#include <vector>

#include "scanfx/scanfx.h"

class TestRecord : public CS_ImageData {
public:
    TestRecord(int32_t w, int32_t h, int32_t bpp, std::vector<uint8_t> rows, int32_t lineBytes = -1)
        : data(std::move(rows)) {
        width = w;
        height = h;
        bitsPerPixel = bpp;
        bytesPerLine = lineBytes;
        hostField16 = 0x1616;
        hostField24 = 0x2424;
        pixels = data.data();
    }
    void HostOperation() override { ++hostCalls; }
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t flag) override {
        ++setDataCalls;
        lastFlag = flag;
        data.assign(rows, rows + byteCount);
        pixels = data.data();
        if (depthAfterSetData != 0) bitsPerPixel = depthAfterSetData;
        return 1;
    }
    /* The fields the library may touch, for comparing before and after a call. */
    std::vector<int64_t> Fields() const {
        return {width, height, bytesPerLine, hostField16, bitsPerPixel, hostField24,
                reinterpret_cast<int64_t>(pixels)};
    }

    std::vector<uint8_t> data;
    int setDataCalls = 0;
    int hostCalls = 0;
    uint32_t lastFlag = 0;
    /* When not 0, SetData re-labels the adopted rows to this depth, as a host may. */
    int32_t depthAfterSetData = 0;
};

#endif
