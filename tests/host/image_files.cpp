// SPDX-License-Identifier: MIT
/* Making and reading test images with libtiff and libpng. */
#include "image_files.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <string.h>

#include <png.h>
#include <tiffio.h>

#include "host/formats/image_file.h"
#include "tool_runner.h"

namespace {

// A Picture holds one number per sample, free of any file's packing, and the code here turns it
// into files and back. PackedRows does the packing for PnmOf, PageOf and PngOf, which differ only
// in polarity, padding and byte order. The TIFF and PNG writers then pass those rows to libtiff
// and libpng directly, and the matching readers report what a file really contains. PngChunk,
// ExifBlock and the two functions at the end build and take apart bytes by hand, without either
// library. Failures are reported through GoogleTest, so the functions have to be called from a
// running test.
uint32_t SamplesPerPixel(uint32_t bitsPerPixel) { return bitsPerPixel >= 24 ? 3 : 1; }
// These are the two depths with 16 bits a sample: one grey sample, or three colours.
bool TwoBytes(uint32_t bitsPerPixel) { return bitsPerPixel == 16 || bitsPerPixel == 48; }

size_t RowBytes(const Picture& picture) {
    // Bilevel rows are rounded up to whole bytes, so a width of 10 takes 2 bytes and leaves 6 bits
    // of padding. The other depths always fill their bytes: 3 pixels of 24 bits are 9.
    if (picture.bitsPerPixel == 1) return (picture.width + 7) / 8;
    return static_cast<size_t>(picture.width) * picture.bitsPerPixel / 8;
}

} // namespace

// GoogleTest calls this when a comparison fails. It stops after 48 samples, so that a large
// picture does not flood the output, and marks the cut with dots.
void PrintTo(const Picture& picture, std::ostream* os) {
    *os << picture.width << "x" << picture.height << "x" << picture.bitsPerPixel << " {";
    for (size_t i = 0; i < picture.samples.size() && i < 48; ++i) *os << (i ? " " : "") << picture.samples[i];
    *os << (picture.samples.size() > 48 ? " ...}" : "}");
}

Picture PictureOf(const Image& image) {
    Picture picture{image.width, image.height, image.bitsPerPixel, {}};
    // This counts samples, not pixels: an RGB row of 4 pixels has 12.
    const uint32_t perRow = image.width * SamplesPerPixel(image.bitsPerPixel);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        for (uint32_t i = 0; i < perRow; ++i) {
            if (image.bitsPerPixel == 1) {
                // The leftmost pixel is the highest bit. Sample 10 is in byte 1, shifted down by 7
                // - 2 = 5. Padding bits are never reached, as i stops at the width.
                picture.samples.push_back((row[i / 8] >> (7 - i % 8)) & 1u);
            } else if (TwoBytes(image.bitsPerPixel)) {
                // An Image keeps 16-bit samples low byte first, so the bytes are joined by hand
                // and not read through a wider pointer.
                picture.samples.push_back(row[2 * i] | (uint32_t{row[2 * i + 1]} << 8));
            } else {
                picture.samples.push_back(row[i]);
            }
        }
    }
    return picture;
}

Picture PictureInFile(const std::string& path) {
    // An unreadable file becomes a test failure and an empty picture, so the caller's comparison
    // can still run and the test goes on.
    try {
        return PictureOf(ReadImageFile(path).image);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        return Picture();
    }
}

// With zeroIsBlack false a bilevel sample goes out as it is, a 1 as a set bit; with true it is
// inverted. Grey and colour samples are not affected by it. setPadding also matters only at 1 bit.
// With bigEndian false, 16-bit samples are in the host's order.
std::vector<uint8_t> PackedRows(const Picture& picture, bool zeroIsBlack, bool setPadding, bool bigEndian) {
    const size_t rowBytes = RowBytes(picture);
    // The rows start out as zeros, and at 1 bit the loop only ever sets bits. Pixels and padding
    // that are not touched stay clear.
    std::vector<uint8_t> rows(rowBytes * picture.height, 0);
    const uint32_t perRow = picture.width * SamplesPerPixel(picture.bitsPerPixel);
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = rows.data() + rowBytes * y;
        for (uint32_t i = 0; i < perRow; ++i) {
            const uint32_t value = picture.samples[static_cast<size_t>(y) * perRow + i];
            if (picture.bitsPerPixel == 1) {
                // The comparison of two truth values acts as an exclusive or: sample 1 sets its
                // bit when zeroIsBlack is false, and sample 0 does when it is true.
                if ((value != 0) != zeroIsBlack) row[i / 8] = static_cast<uint8_t>(row[i / 8] | (0x80u >> (i % 8)));
            } else if (TwoBytes(picture.bitsPerPixel)) {
                const uint16_t sample = static_cast<uint16_t>(value);
                if (bigEndian) {
                    row[2 * i] = static_cast<uint8_t>(sample >> 8);
                    row[2 * i + 1] = static_cast<uint8_t>(sample);
                } else {
                    // Copying the value itself gives the host's byte order, which is the order
                    // libtiff expects for samples in memory.
                    memcpy(row + 2 * i, &sample, 2);
                }
            } else {
                row[i] = static_cast<uint8_t>(value);
            }
        }
        // The bits after the last pixel are set so that a reader that takes them for pixels gives
        // itself away. For a width of 10 the mask is 0xFF >> 2 = 0x3F, the low six bits of the
        // last byte. A width that fills its last byte has no such bits and is left alone.
        if (picture.bitsPerPixel == 1 && setPadding && picture.width % 8 != 0) {
            row[rowBytes - 1] = static_cast<uint8_t>(row[rowBytes - 1] | (0xFFu >> (picture.width % 8)));
        }
    }
    return rows;
}

std::string PnmOf(const Picture& picture) {
    const char* magic = picture.bitsPerPixel == 1 ? "P4" : picture.bitsPerPixel >= 24 ? "P6" : "P5";
    std::string text =
        std::string(magic) + "\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n";
    // A P4 file has no maxval line, as its samples can only be 0 or 1. Writing one would shift all
    // the pixels.
    if (picture.bitsPerPixel != 1) text += TwoBytes(picture.bitsPerPixel) ? "65535\n" : "255\n";
    // In P4 a set bit is black, so bilevel samples are stored without inverting them. PNM wants
    // 16-bit samples high byte first.
    const std::vector<uint8_t> rows = PackedRows(picture, false, false, true);
    return text + std::string(rows.begin(), rows.end());
}

TiffPage PageOf(const Picture& picture, uint16_t photometric) {
    TiffPage page;
    page.width = picture.width;
    page.height = picture.height;
    page.samplesPerPixel = static_cast<uint16_t>(SamplesPerPixel(picture.bitsPerPixel));
    // The depth is shared among the samples: 48 / 3 is 16, and 1 / 1 is 1.
    page.bitsPerSample = static_cast<uint16_t>(picture.bitsPerPixel / page.samplesPerPixel);
    // A photometric of 0 asks for the usual one: RGB for colour, zero as white for bilevel and
    // zero as black for grey.
    if (photometric == 0) {
        photometric = picture.bitsPerPixel >= 24  ? PHOTOMETRIC_RGB
                      : picture.bitsPerPixel == 1 ? PHOTOMETRIC_MINISWHITE
                                                  : PHOTOMETRIC_MINISBLACK;
    }
    page.photometric = photometric;
    // This has to come after the choice above, because the final photometric decides whether
    // bilevel samples are inverted. Inverting them for zero as black keeps the same pixels black
    // in either kind of file. The samples stay in the host's order, and libtiff swaps them when
    // the file's order is different.
    page.rows = PackedRows(picture, photometric == PHOTOMETRIC_MINISBLACK, true, false);
    return page;
}

void WriteTiffFile(const std::string& path, const std::vector<TiffPage>& pages, bool bigEndian) {
    // The second letter sets the file's byte order, 'b' for big-endian and 'l' for little-endian,
    // whatever the host's is.
    TIFF* tiff = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tiff, nullptr) << path;
    for (const TiffPage& page : pages) {
        // Each page sets all its tags again, because libtiff starts an empty directory after
        // writing one. The size, depth and layout must be known before any pixel data is written.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
        // This marks a further channel as alpha or unspecified. The tag takes a count and an
        // array, so the single value is put into an array first.
        if (page.extraSample != 0) {
            const uint16_t types[] = {page.extraSample};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
        }
        if (page.photometric == PHOTOMETRIC_PALETTE) {
            // The map needs an entry for each value a sample can have, 256 at 8 bits. All three
            // colours share one table of zeros.
            std::vector<uint16_t> map(size_t{1} << page.bitsPerSample, 0);
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        // An orientation of 0 leaves the tag out, so a test can have a file that does not say.
        if (page.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
        // The three resolution tags go in together or not at all, and the horizontal resolution
        // alone decides.
        if (page.xResolution > 0) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.xResolution);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.yResolution);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
        }
        if (!page.iccProfile.empty()) {
            // TIFFSetField takes variable arguments, which are not converted to the type libtiff
            // reads, so the count has to be cast to 32 bits here.
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(page.iccProfile.size()),
                         page.iccProfile.data());
        }
        // Bits are rounded up to whole bytes, which is how page.rows is laid out. It must hold
        // this many bytes for each row of the page.
        const size_t rowBytes = (static_cast<size_t>(page.width) * page.bitsPerSample * page.samplesPerPixel + 7) / 8;
        // A tile size other than 0 gives square tiles in place of strips. It should be a multiple
        // of 16, as TIFF requires, and then each tile also starts on a whole byte.
        if (page.tileSize != 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileSize);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileSize);
            const size_t tileRowBytes =
                (static_cast<size_t>(page.tileSize) * page.bitsPerSample * page.samplesPerPixel + 7) / 8;
            std::vector<uint8_t> tile(tileRowBytes * page.tileSize);
            for (uint32_t y = 0; y < page.height; y += page.tileSize) {
                for (uint32_t x = 0; x < page.width; x += page.tileSize) {
                    // The buffer is used for every tile, so it is cleared first. Otherwise a tile
                    // reaching past the page's edge would carry pixels of the one before.
                    std::fill(tile.begin(), tile.end(), 0);
                    const size_t offset = static_cast<size_t>(x) * page.bitsPerSample * page.samplesPerPixel / 8;
                    // At the right edge only the rest of the row is copied. With 8-bit grey, a
                    // width of 20 and tiles of 16, the second tile starts at byte 16 and gets
                    // min(16, 20 - 16) = 4 bytes.
                    const size_t bytes = std::min(tileRowBytes, rowBytes - offset);
                    // The second condition stops at the page's last row, and the remaining rows of
                    // the tile stay zero.
                    for (uint32_t r = 0; r < page.tileSize && y + r < page.height; ++r) {
                        memcpy(tile.data() + tileRowBytes * r, page.rows.data() + rowBytes * (y + r) + offset, bytes);
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), x, y, 0, 0), 0);
                }
            }
        } else {
            // With 0 the whole page becomes a single strip.
            const uint32_t rowsPerStrip = page.rowsPerStrip != 0 ? page.rowsPerStrip : page.height;
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            for (uint32_t y = 0, strip = 0; y < page.height; y += rowsPerStrip, ++strip) {
                // The last strip may be shorter: 10 rows in strips of 4 are written as 4, 4 and 2.
                const uint32_t rows = std::min(rowsPerStrip, page.height - y);
                // The strip is copied because libtiff may swap the bytes of 16-bit samples in the
                // buffer it is given, and the page is const.
                std::vector<uint8_t> data(page.rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                                          page.rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + rows)));
                ASSERT_GE(TIFFWriteEncodedStrip(tiff, strip, data.data(), static_cast<tmsize_t>(data.size())), 0);
            }
        }
        // This finishes the page. What is set afterwards belongs to the next one.
        ASSERT_TRUE(TIFFWriteDirectory(tiff));
    }
    TIFFClose(tiff);
}

TiffFacts ReadTiffFacts(const std::string& path) {
    TiffFacts facts;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return facts;
    }
    // A tag that the file lacks leaves its field as TiffFacts was created, since the results of
    // these calls are not looked at.
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &facts.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.yResolution);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &facts.resolutionUnit);
    uint32_t count = 0;
    void* data = nullptr;
    // The profile's bytes belong to libtiff and last only while the file is open, so they are
    // copied before TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data)) facts.iccProfile.assign(static_cast<char*>(data), count);
    // The row is as libtiff decodes it, with the photometric not applied, so a test can see the
    // stored polarity of bilevel pixels.
    facts.firstRow.resize(static_cast<size_t>(TIFFScanlineSize(tiff)));
    if (TIFFReadScanline(tiff, facts.firstRow.data(), 0, 0) < 0) ADD_FAILURE() << "cannot read a row of " << path;
    TIFFClose(tiff);
    return facts;
}

PngFile PngOf(const Picture& picture) {
    PngFile png;
    png.width = picture.width;
    png.height = picture.height;
    // PNG gives the depth of a sample, not of a pixel: 48 bits of RGB are a bit depth of 16.
    png.bitDepth = static_cast<int>(picture.bitsPerPixel / SamplesPerPixel(picture.bitsPerPixel));
    png.colourType = picture.bitsPerPixel >= 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    // In PNG grey 0 is black, so bilevel samples are inverted, and 16-bit samples are stored high
    // byte first. Padding bits are set, as in the TIFF pages.
    png.rows = PackedRows(picture, true, true, true);
    return png;
}

namespace {

size_t PngRowBytes(const PngFile& png) {
    const int channels = png.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : png.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : png.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                       : 1;
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, and 3 pixels of 16-bit
    // RGBA take 24. A palette image has one channel, the index.
    return (static_cast<size_t>(png.width) * static_cast<size_t>(channels * png.bitDepth) + 7) / 8;
}

/* No objects with destructors here: libpng leaves by longjmp. */
bool WritePngInto(FILE* file, const PngFile* png, png_bytepp rows) {
    png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(write);
    // setjmp returns 0 when it is called. When libpng meets an error, it jumps back here with
    // another value, and the structures are freed before failure is reported. It has to stand
    // before the first call that can fail in this way.
    if (setjmp(png_jmpbuf(write))) {
        png_destroy_write_struct(&write, &info);
        return false;
    }
    png_init_io(write, file);
    png_set_IHDR(write, info, png->width, png->height, png->bitDepth, png->colourType,
                 png->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    // A palette image must have its PLTE chunk before the pixels. The two entries make index 0
    // black and index 1 white.
    if (png->colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(write, info, palette, 2);
    if (png->xPixelsPerUnit != 0) png_set_pHYs(write, info, png->xPixelsPerUnit, png->yPixelsPerUnit, png->unit);
    if (!png->iccProfile.empty()) {
        png_set_iCCP(write, info, "test", 0, reinterpret_cast<png_const_bytep>(png->iccProfile.data()),
                     static_cast<png_uint_32>(png->iccProfile.size()));
    }
    // The header, palette, resolution and profile are written here, so they all have to be set by
    // now.
    png_write_info(write, info);
    // The whole image is handed over at once, so libpng itself makes the passes of an interlaced
    // file.
    png_write_image(write, rows);
    png_write_end(write, info);
    png_destroy_write_struct(&write, &info);
    return true;
}

// The rows go into a vector that belongs to the caller, so a jump out of libpng does not skip its
// destructor. False means that libpng gave up, and png may then be only partly filled.
bool ReadPngFrom(FILE* file, PngFile* png, std::vector<uint8_t>* rows) {
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    if (setjmp(png_jmpbuf(read))) {
        png_destroy_read_struct(&read, &info, nullptr);
        return false;
    }
    png_init_io(read, file);
    png_read_info(read, info);
    png_get_IHDR(read, info, &png->width, &png->height, &png->bitDepth, &png->colourType, nullptr, nullptr, nullptr);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    // The resolution and the profile are optional chunks. Without them the fields of png keep the
    // values they came with.
    if (png_get_pHYs(read, info, &x, &y, &png->unit)) {
        png->xPixelsPerUnit = x;
        png->yPixelsPerUnit = y;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(read, info, &name, &compression, &profile, &profileBytes)) {
        // libpng owns the profile it hands out, so it is copied before the read structure is
        // destroyed.
        png->iccProfile.assign(reinterpret_cast<const char*>(profile), profileBytes);
    }
    // No conversions were asked for, so a row has the size and form it has in the file: 16-bit
    // samples high byte first, and small samples still packed.
    rows->resize(png_get_rowbytes(read, info) * png->height);
    for (png_uint_32 r = 0; r < png->height; ++r)
        png_read_row(read, rows->data() + png_get_rowbytes(read, info) * r, nullptr);
    png_destroy_read_struct(&read, &info, nullptr);
    return true;
}

} // namespace

void WritePngFile(const std::string& path, const PngFile& png) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    // png_write_image wants pointers to bytes that are not const, so the rows are copied.
    std::vector<uint8_t> rows = png.rows;
    std::vector<png_bytep> pointers;
    // libpng takes one pointer for each row. Copying and collecting both happen here, outside the
    // function that libpng may jump out of.
    for (uint32_t y = 0; y < png.height; ++y) pointers.push_back(rows.data() + PngRowBytes(png) * y);
    const bool written = WritePngInto(file, &png, pointers.data());
    fclose(file);
    EXPECT_TRUE(written) << path;
}

PngFile ReadPngFile(const std::string& path) {
    PngFile png;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return png;
    }
    const bool read = ReadPngFrom(file, &png, &png.rows);
    // The file is closed before the result is checked, so it is closed for a damaged PNG as well.
    fclose(file);
    EXPECT_TRUE(read) << path;
    return png;
}

/* A PNG chunk with its length and CRC, after the signature for the first. */
std::string PngChunk(const std::string& type, const std::string& data) {
    // The checksum covers the type and the data but not the length, so these two are joined first.
    const std::string body = type + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
        crc ^= c;
        // This is the bitwise form of CRC-32. Subtracting the low bit from 0 gives all ones when
        // it is set and 0 when it is not, which applies the polynomial or leaves it out without a
        // branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // Numbers in a PNG are stored high byte first: a length of 13 becomes the bytes 0, 0, 0, 13.
    auto be32 = [](uint32_t v) {
        return Bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                      static_cast<int>(v & 255)});
    };
    // The signature goes before IHDR because that must be the first chunk, so a file is made by
    // joining the results in order.
    const std::string signature = type == "IHDR" ? "\x89PNG\r\n\x1a\n" : "";
    return signature + be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

namespace {

/* A directory of fields at offset at of a block, with its values after it; a last
   entry pointing to the EXIF directory when exifAt is not 0. */
std::vector<uint8_t> Directory(bool bigEndian, uint32_t at, const std::vector<ExifField>& fields, uint32_t exifAt) {
    std::vector<uint8_t> bytes;
    auto put16 = [&](std::vector<uint8_t>& to, uint16_t v) {
        to.push_back(static_cast<uint8_t>(bigEndian ? v >> 8 : v));
        to.push_back(static_cast<uint8_t>(bigEndian ? v : v >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& to, uint32_t v) {
        // A 32-bit number is written as two halves, and put16 orders the bytes in each. In
        // little-endian 0x01020304 gives 0x0304 first and then 0x0102, so the bytes are 04 03 02
        // 01.
        put16(to, static_cast<uint16_t>(bigEndian ? v >> 16 : v));
        put16(to, static_cast<uint16_t>(bigEndian ? v : v >> 16));
    };
    // The pointer to the EXIF directory is an entry like the others and has to be counted, or the
    // values would start 12 bytes too early.
    const uint32_t entries = static_cast<uint32_t>(fields.size()) + (exifAt != 0 ? 1 : 0);
    std::vector<uint8_t> values;
    // Values start after the count, the entries and the offset of the next directory. A directory
    // at 8 with two entries has them at 8 + 2 + 24 + 4 = 38. Offsets count from the start of the
    // block, which is why at is needed.
    uint32_t data = at + 2 + 12 * entries + 4;
    put16(bytes, static_cast<uint16_t>(entries));
    for (const ExifField& field : fields) {
        put16(bytes, field.tag);
        put16(bytes, field.type);
        if (field.type == 2) {
            std::vector<uint8_t> text(field.text, field.text + strlen(field.text));
            // An ASCII value includes its closing zero, and the zero is part of the count.
            text.push_back(0);
            put32(bytes, static_cast<uint32_t>(text.size()));
            // Up to four bytes are stored in the entry itself, where an offset would be. "abc"
            // with its zero just fits, while "abcd" takes five bytes and goes after the directory.
            if (text.size() <= 4) {
                text.resize(4);
                bytes.insert(bytes.end(), text.begin(), text.end());
            } else {
                put32(bytes, data + static_cast<uint32_t>(values.size()));
                // The extra byte is added after the count was written, so it is not part of the
                // text. It keeps the next value at an even offset.
                if (text.size() % 2 != 0) text.push_back(0);
                values.insert(values.end(), text.begin(), text.end());
            }
        } else if (field.type == 5) {
            put32(bytes, 1);
            // A field with its own offset points there instead, so a test can aim the entry
            // anywhere. The fraction is still added to the values, and the size of the directory
            // does not change.
            put32(bytes, field.offset != 0 ? field.offset : data + static_cast<uint32_t>(values.size()));
            put32(values, field.value);
            put32(values, field.denominator);
        } else {
            put32(bytes, 1);
            if (field.type == 3) {
                // A 16-bit value takes the first two of the entry's four bytes in both byte
                // orders, and the rest is zero. Writing it as a 32-bit number would put it in the
                // wrong half in big-endian.
                put16(bytes, static_cast<uint16_t>(field.value));
                put16(bytes, 0);
            } else {
                put32(bytes, field.value);
            }
        }
    }
    if (exifAt != 0) {
        put16(bytes, 0x8769);
        put16(bytes, 4);
        put32(bytes, 1);
        put32(bytes, exifAt);
    }
    // An offset of 0 says that no further directory follows.
    put32(bytes, 0);
    bytes.insert(bytes.end(), values.begin(), values.end());
    return bytes;
}

} // namespace

std::vector<uint8_t> ExifBlock(bool bigEndian, const std::vector<ExifField>& fields,
                               const std::vector<ExifField>& exifFields) {
    // The first two bytes name the byte order, the number 42 follows in that order, and then comes
    // the offset of the first directory, 8, right behind this header.
    std::vector<uint8_t> block = bigEndian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                           : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    // The first directory's size does not depend on where the EXIF one is.
    const uint32_t exifAt =
        exifFields.empty() ? 0 : 8 + static_cast<uint32_t>(Directory(bigEndian, 8, fields, 1).size());
    // The directory is built a second time, now with the real offset. With one 16-bit field and
    // the pointer it takes 2 + 24 + 4 = 30 bytes, so the EXIF directory lies at 38.
    const std::vector<uint8_t> first = Directory(bigEndian, 8, fields, exifAt);
    block.insert(block.end(), first.begin(), first.end());
    if (exifAt != 0) {
        const std::vector<uint8_t> exif = Directory(bigEndian, exifAt, exifFields, 0);
        block.insert(block.end(), exif.begin(), exif.end());
    }
    return block;
}

// The first entry with the tag wins, looking in the main directory and then in the EXIF one. A tag
// that is not found, or a block shorter than its header, gives an ExifValue as created.
ExifValue ExifValueOf(const std::vector<uint8_t>& block, uint16_t tag) {
    ExifValue found;
    if (block.size() < 8) return found;
    const bool big = block[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        // Reading past the end gives 0, so a wrong offset ends in an empty value and not in a read
        // outside the block.
        if (at + 2 > block.size()) return 0;
        return big ? block[at] << 8 | block[at + 1] : block[at + 1] << 8 | block[at];
    };
    auto u32 = [&](size_t at) -> uint32_t { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    std::vector<uint32_t> directories = {u32(4)};
    // The list grows while it is being walked, so it is indexed and not iterated. The limit of two
    // keeps to the main directory and one EXIF directory.
    for (size_t d = 0; d < directories.size() && d < 2; ++d) {
        const size_t at = directories[d];
        const uint32_t count = u16(at);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = at + 2 + 12 * size_t{i};
            // The count may claim up to 65535 entries, but the walk stops at the first that does
            // not fit in the block.
            if (entry + 12 > block.size()) break;
            const uint16_t entryTag = static_cast<uint16_t>(u16(entry));
            const uint16_t type = static_cast<uint16_t>(u16(entry + 2));
            const uint32_t components = u32(entry + 4);
            // Only the main directory may add another one, so a directory that points to itself
            // cannot make this loop forever.
            if (entryTag == 0x8769 && d == 0) directories.push_back(u32(entry + 8));
            if (entryTag != tag) continue;
            found.type = type;
            if (type == 3) found.number = u16(entry + 8);
            if (type == 4) found.number = u32(entry + 8);
            if (type == 5) {
                const uint32_t offset = u32(entry + 8);
                // A zero denominator gives 0 instead of a division by zero. Otherwise 300 over 2
                // is 150.
                found.number = u32(offset + 4) == 0 ? 0 : double(u32(offset)) / u32(offset + 4);
            }
            if (type == 2) {
                // The count decides where the text is: up to four bytes are in the entry, and
                // longer text is at the offset stored there, matching how Directory writes it.
                const size_t offset = components <= 4 ? entry + 8 : u32(entry + 8);
                // The text ends at its zero, at its count or at the end of the block, whichever
                // comes first.
                for (size_t k = 0; k < components && offset + k < block.size() && block[offset + k] != 0; ++k) {
                    found.text += static_cast<char>(block[offset + k]);
                }
            }
            return found;
        }
    }
    return found;
}

std::vector<std::string> PngChunkTypes(const std::string& png) {
    std::vector<std::string> types;
    // The walk starts behind the 8-byte signature and needs 8 more bytes for a length and a type.
    // A chunk whose data is cut off is still listed, and the walk then ends.
    for (size_t at = 8; at + 8 <= png.size();) {
        // Each char is made unsigned first, as a byte above 127 could otherwise be negative and
        // spill ones into the higher bits.
        const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
                                static_cast<uint8_t>(png[at + 3]);
        types.push_back(png.substr(at + 4, 4));
        // Length, type and checksum take 12 bytes around the data: an IHDR of 13 bytes at 8 puts
        // the next chunk at 8 + 12 + 13 = 33.
        at += 12 + size_t{length};
    }
    return types;
}
