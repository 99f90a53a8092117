// SPDX-License-Identifier: MIT
// The JPEG reader under the reader fuzzer, and its seeds: small grey and RGB images as
// the tool writes them, the other depths' sizes as 4:2:0 RGB with every marker the
// tool writes (JFIF density, EXIF, XMP, ICC), and a progressive file.
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "host/formats/jpeg_io.h"
#include "reader_fuzzer.h"

namespace {

/* A progressive grey JPEG of a ramp, made with libjpeg directly. */
std::vector<uint8_t> ProgressiveSeed() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = 17;
    cinfo.image_height = 9;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPLE row[17];
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < 17; ++x) row[x] = static_cast<JSAMPLE>(15 * x + 7 * cinfo.next_scanline);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

} // namespace

std::optional<Image> ReadForFuzz(InputFile& in, const ReadOptions& options) {
    // The tool hands this reader only the files that start as its files do.
    uint8_t start[8];
    if (!LooksLikeJpeg(start, in.PeekBytes(start, sizeof start))) return std::nullopt;
    LoadedImage loaded;
    ReadJpeg(in, options, loaded);
    return std::move(loaded.image);
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds = WrittenSeeds([](const Image& image, OutputFile& out) {
        if (image.bitsPerPixel == 8 || image.bitsPerPixel == 24) {
            WriteJpeg(image, ImageDetails(), JpegSettings(), out);
            return;
        }
        Image rgb = MakeImage(image.width, image.height, 24, 255);
        for (uint32_t y = 0; y < rgb.height; ++y)
            for (uint32_t i = 0; i < rgb.width * 3; ++i) rgb.Row(y)[i] = static_cast<uint8_t>(29 * i + 53 * y);
        ImageDetails details;
        details.resolution = Resolution{true, 300, 150, ResolutionUnit::kInch};
        // An EXIF block of one directory entry: orientation 6.
        details.metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                 0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
        details.metadata.xmp = {'<', 'x', '/', '>'};
        details.iccProfile.assign(200, 0x5A);
        WriteJpeg(rgb, details, JpegSettings{75, ChromaSubsampling::k420}, out);
    });
    seeds.push_back(ProgressiveSeed());
    return seeds;
}
