// SPDX-License-Identifier: MIT
// Writes the Windows host's scaling cases: for every depth and a set of resizes, a
// source image of pseudo-random bytes and what libscanfx.so's Scale made of it (status,
// new size, stride and rows). The Windows DLL must reproduce every byte.
//
// File layout, all 32-bit little-endian: "SFXC", case count, then per case: depth,
// source width, source height, new width, new height, source byte count, the source
// rows, status, width, height, bytesPerLine after the call, SetData calls, output
// byte count, the output rows.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "scanfx/scanfx.h"

namespace {

class Record : public CS_ImageData {
  public:
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        data.assign(rows, rows + byteCount);
        pixels = data.data();
        ++setDataCalls;
        return 1;
    }
    std::vector<uint8_t> data;
    uint32_t setDataCalls = 0;
};

struct Resize {
    int32_t srcWidth, srcHeight;
    uint32_t newWidth, newHeight;
};

// Shrinks, enlargements, mixed axes, unchanged sizes, single pixels, the 1-bit edge
// of a byte and a refused size.
const Resize kResizes[] = {
    {37, 23, 17, 11}, {13, 7, 29, 19},  {40, 9, 15, 20},     {8, 8, 8, 8},    {1, 1, 5, 3},
    {5, 3, 1, 1},     {64, 48, 32, 24}, {301, 203, 123, 77}, {9, 17, 33, 16}, {17, 5, 0, 4},
};

void Put(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void PutBytes(std::string& out, const std::vector<uint8_t>& bytes) {
    Put(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes.begin(), bytes.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: scale_cases OUTPUT\n");
        return 2;
    }
    CSImageEnhance* scaler = nullptr;
    CreateImgEnhObj(&scaler);

    std::string out = "SFXC";
    Put(out, static_cast<uint32_t>(kScanfxScaleDepthCount * std::size(kResizes)));
    uint32_t seed = 12345;
    for (int32_t depth : kScanfxScaleDepths) {
        for (const Resize& resize : kResizes) {
            Record record;
            record.width = resize.srcWidth;
            record.height = resize.srcHeight;
            record.bitsPerPixel = depth;
            record.data.resize(static_cast<size_t>(ScanfxStrideBytes(static_cast<uint32_t>(resize.srcWidth),
                                                                     static_cast<uint32_t>(depth))) *
                               static_cast<size_t>(resize.srcHeight));
            for (uint8_t& byte : record.data) {
                seed = seed * 1664525u + 1013904223u;
                byte = static_cast<uint8_t>(seed >> 24);
            }
            record.pixels = record.data.data();
            const std::vector<uint8_t> source = record.data;

            const int32_t status = scaler->Scale(&record, resize.newWidth, resize.newHeight);
            for (uint32_t value : {static_cast<uint32_t>(depth), static_cast<uint32_t>(resize.srcWidth),
                                   static_cast<uint32_t>(resize.srcHeight), resize.newWidth, resize.newHeight}) {
                Put(out, value);
            }
            PutBytes(out, source);
            for (int32_t value : {status, record.width, record.height, record.bytesPerLine}) {
                Put(out, static_cast<uint32_t>(value));
            }
            Put(out, record.setDataCalls);
            PutBytes(out, record.setDataCalls > 0 ? record.data : std::vector<uint8_t>());
        }
    }
    DeleteImgEnhObj(scaler);

    // Written whole to a temporary name and renamed, so a failed run leaves nothing.
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    FILE* file = fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "scale_cases: cannot create %s\n", partial.c_str());
        return 1;
    }
    const bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
    if (fclose(file) != 0 || !written || rename(partial.c_str(), path.c_str()) != 0) {
        remove(partial.c_str());
        fprintf(stderr, "scale_cases: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
