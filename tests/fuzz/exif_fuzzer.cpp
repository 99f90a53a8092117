// SPDX-License-Identifier: MIT
// EXIF blocks of any content, read and written again for an image of any size and
// resolution. What is read holds only what the metadata takes: text fields of the
// tags' names as UTF-8, an orientation from 1 to 8, a positive resolution. A block
// written is within a JPEG marker's size, or none is written and it says so; read
// again, it states the metadata's text fields and orientation, and the image's
// resolution.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/formats/exif.h"
#include "unicode/utf.h"

namespace {

void CheckFields(const ExifFields& fields) {
    for (const auto& [key, value] : fields.text) {
        FUZZ_CHECK(IsTextTag(key));
        FUZZ_CHECK(!value.empty());
        std::u16string unused;
        FUZZ_CHECK(Utf8ToUtf16(value, unused));
        FUZZ_CHECK(strlen(value.c_str()) == value.size());
    }
    FUZZ_CHECK(fields.orientation <= 8);
    if (fields.resolution.present) FUZZ_CHECK(fields.resolution.x > 0 && fields.resolution.y > 0);
}

/* A seed: the image's size and resolution, the orientation to write, whether a block
   is made where there is none, and the block. */
std::vector<uint8_t> Seed(uint32_t width, uint32_t height, uint16_t dpi, uint8_t orientation, bool create,
                          const std::vector<uint8_t>& block) {
    return SeedWriter()
        .U32(width)
        .U32(height)
        .U16(dpi)
        .U16(dpi)
        .Byte(1)
        .Byte(orientation)
        .Byte(create ? 1 : 0)
        .Bytes(block)
        .Take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    ExifImage image;
    image.width = input.U32();
    image.height = input.U32();
    const uint16_t x = input.U16();
    const uint16_t y = input.U16();
    const uint8_t unit = input.Byte();
    image.resolution = Resolution{x != 0 && y != 0, double(x), double(y),
                                  unit % 3 == 0   ? ResolutionUnit::kNone
                                  : unit % 3 == 1 ? ResolutionUnit::kInch
                                                  : ResolutionUnit::kCentimetre};
    const uint8_t orientation = input.Byte() % 9;
    const bool create = (input.Byte() & 1) != 0;
    Metadata metadata;
    metadata.exif.assign(input.Rest(), input.Rest() + input.RestSize());

    CheckFields(ReadExif(metadata.exif));
    ExifHoldsMore(metadata.exif);
    Resolution read;
    TakeExifFields(metadata, &read);
    if (orientation != 0) metadata.orientation = orientation;

    const ExifBlock written = WriteExif(metadata, image, create);
    FUZZ_CHECK(written.bytes.size() <= kMostExifBytes);
    if (written.tooLarge) FUZZ_CHECK(written.bytes.empty());
    if (written.bytes.empty()) return 0;
    const ExifFields again = ReadExif(written.bytes);
    CheckFields(again);
    for (const auto& [key, value] : metadata.text) {
        bool found = false;
        for (const auto& field : again.text) found = found || (field.first == key && field.second == value);
        FUZZ_CHECK(found);
    }
    if (metadata.orientation != 0) FUZZ_CHECK(again.orientation == metadata.orientation);
    FUZZ_CHECK(again.resolution.present == image.resolution.present);
    if (image.resolution.present) {
        FUZZ_CHECK(again.resolution.x == image.resolution.x && again.resolution.y == image.resolution.y);
        FUZZ_CHECK(again.resolution.unit == image.resolution.unit);
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    // A block as scanfx writes one for a TIFF's fields.
    Metadata tiff;
    tiff.Set("Make", "Flatbed Works");
    tiff.Set("Artist", "Zo\xc3\xab");
    tiff.Set("DateTime", "2026:12:25 10:00:00");
    tiff.orientation = 6;
    const ExifImage page{2480, 3508, Resolution{true, 300, 300, ResolutionUnit::kInch}};
    seeds.push_back(Seed(1240, 1754, 150, 0, true, WriteExif(tiff, page, true).bytes));
    // A camera's: big-endian, an EXIF directory with the pixel size and an exposure
    // time, a text field in Latin-1.
    // clang-format off
    const std::vector<uint8_t> camera = {
        'M', 'M', 0, 42, 0, 0, 0, 8,
        0, 3,                                              // three entries
        0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'Z', 'o', 0xEB, 0,   // Make
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0,          // Orientation 8
        0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 50,         // the EXIF directory
        0, 0, 0, 0,
        0, 3,                                              // at 50: three entries
        0x82, 0x9A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 92,         // ExposureTime, at 92
        0xA0, 0x02, 0, 4, 0, 0, 0, 1, 0, 0, 0x0F, 0xA0,    // PixelXDimension 4000
        0xA0, 0x03, 0, 3, 0, 0, 0, 1, 0x0B, 0xB8, 0, 0,    // PixelYDimension 3000
        0, 0, 0, 0,
        0, 0, 0, 1, 0, 0, 0, 60,                           // 1/60
    };
    // clang-format on
    seeds.push_back(Seed(2000, 1500, 72, 1, false, camera));
    seeds.push_back(Seed(1, 1, 0, 0, true, {}));
    return seeds;
}
