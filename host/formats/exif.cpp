// SPDX-License-Identifier: MIT
/* EXIF blocks through libexif. A block is loaded with libexif's own edits turned off
   (dropping the tags it does not know, adding and correcting entries of its accord),
   so that what the tool does not set comes out as it went in; libexif lays the block
   out again when saving it. */
#include "host/formats/exif.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libexif/exif-data.h>

#include "unicode/utf.h"

namespace {

const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

/* block loaded by libexif; empty when block is empty, larger than kMostExifBytes or
   not EXIF. */
ExifDataPtr Load(const std::vector<uint8_t>& block) {
    ExifDataPtr data(exif_data_new());
    if (!data) throw std::bad_alloc();
    // libexif's options are single bits, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE the
    // last: every one of them off, the two a new block starts with among them.
    exif_data_unset_option(data.get(), static_cast<ExifDataOption>((EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE << 1) - 1));
    if (block.empty() || block.size() > kMostExifBytes) return data;
    // libexif takes the block as a JPEG's APP1 data holds it.
    std::vector<uint8_t> marker(kExifHeader, kExifHeader + sizeof kExifHeader);
    marker.insert(marker.end(), block.begin(), block.end());
    exif_data_load_data(data.get(), marker.data(), static_cast<unsigned int>(marker.size()));
    return data;
}

/* The entry of tag in ifd holding one value of format, or null. */
const ExifEntry* Single(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format) {
    const ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (entry == nullptr || entry->components != 1 || entry->data == nullptr) return nullptr;
    if (entry->format != format) return nullptr;
    return entry->size >= exif_format_get_size(format) ? entry : nullptr;
}

uint16_t ShortOf(ExifData* data, ExifTag tag) {
    const ExifEntry* entry = Single(data, EXIF_IFD_0, tag, EXIF_FORMAT_SHORT);
    return entry != nullptr ? exif_get_short(entry->data, exif_data_get_byte_order(data)) : 0;
}

/* A rational's value; 0 when the entry is missing or divides by 0. */
double RationalOf(ExifData* data, ExifTag tag) {
    const ExifEntry* entry = Single(data, EXIF_IFD_0, tag, EXIF_FORMAT_RATIONAL);
    if (entry == nullptr) return 0;
    const ExifRational value = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    return value.denominator == 0 ? 0 : double(value.numerator) / value.denominator;
}

/* The text of an ASCII entry, as UTF-8; empty when there is none. */
std::string TextOf(ExifData* data, ExifTag tag) {
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr) return std::string();
    return TagText(reinterpret_cast<const char*>(entry->data), entry->size);
}

void Remove(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (entry != nullptr) exif_content_remove_entry(data->ifd[ifd], entry);
}

/* Sets tag in ifd to components values of format, whose size bytes write fills in the
   block's byte order; any entry of tag before is replaced. */
template <typename Fill>
void Put(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned int components, unsigned int size,
         Fill fill) {
    Remove(data, ifd, tag);
    ExifMem* mem = exif_mem_new_default();
    if (mem == nullptr) throw std::bad_alloc();
    ExifEntry* entry = exif_entry_new_mem(mem);
    unsigned char* bytes = static_cast<unsigned char*>(exif_mem_alloc(mem, size));
    exif_mem_unref(mem);
    if (entry == nullptr || bytes == nullptr) {
        if (entry != nullptr) exif_entry_unref(entry);
        free(bytes);
        throw std::bad_alloc();
    }
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    entry->data = bytes;
    entry->size = size;
    fill(bytes, exif_data_get_byte_order(data));
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
    // The directory grows by a reallocation, which libexif does not report failing.
    if (exif_content_get_entry(data->ifd[ifd], tag) != entry) throw std::bad_alloc();
}

void PutShort(ExifData* data, ExifIfd ifd, ExifTag tag, uint16_t value) {
    Put(data, ifd, tag, EXIF_FORMAT_SHORT, 1, 2,
        [value](unsigned char* bytes, ExifByteOrder order) { exif_set_short(bytes, order, value); });
}

void PutLong(ExifData* data, ExifIfd ifd, ExifTag tag, uint32_t value) {
    Put(data, ifd, tag, EXIF_FORMAT_LONG, 1, 4,
        [value](unsigned char* bytes, ExifByteOrder order) { exif_set_long(bytes, order, value); });
}

void PutRational(ExifData* data, ExifTag tag, ExifRational value) {
    Put(data, EXIF_IFD_0, tag, EXIF_FORMAT_RATIONAL, 1, 8,
        [value](unsigned char* bytes, ExifByteOrder order) { exif_set_rational(bytes, order, value); });
}

void PutText(ExifData* data, ExifTag tag, const std::string& text) {
    const size_t length = strlen(text.c_str()); // as far as TIFF's tags hold it
    Put(data, EXIF_IFD_0, tag, EXIF_FORMAT_ASCII, static_cast<unsigned int>(length + 1),
        static_cast<unsigned int>(length + 1),
        [&text, length](unsigned char* bytes, ExifByteOrder) { memcpy(bytes, text.c_str(), length + 1); });
}

/* value as a rational: whole values exactly, others in tenths, hundredths ... up to
   millionths, the first that holds it to float's precision; 0 when it is not positive
   or does not fit. */
ExifRational RationalFor(double value) {
    ExifRational rational = {0, 1};
    if (!(value > 0)) return rational;
    for (uint32_t denominator = 1; denominator <= 1000000; denominator *= 10) {
        const double scaled = value * denominator;
        if (!(scaled < 4294967295.0)) break;
        rational = {static_cast<ExifLong>(llround(scaled)), denominator};
        if (fabs(scaled - round(scaled)) <= scaled * 1e-7) break;
    }
    return rational;
}

/* The resolution fields set to resolution's, or taken out when it has none. */
void PutResolution(ExifData* data, const Resolution& resolution) {
    const ExifRational x = RationalFor(resolution.x);
    const ExifRational y = RationalFor(resolution.y);
    if (!resolution.present || x.numerator == 0 || y.numerator == 0) {
        for (ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT}) {
            Remove(data, EXIF_IFD_0, tag);
        }
        return;
    }
    PutRational(data, EXIF_TAG_X_RESOLUTION, x);
    PutRational(data, EXIF_TAG_Y_RESOLUTION, y);
    PutShort(data, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT,
             resolution.unit == ResolutionUnit::kNone         ? 1
             : resolution.unit == ResolutionUnit::kCentimetre ? 3
                                                              : 2);
}

/* The image sizes a block states, by where they are. */
const struct {
    ExifIfd ifd;
    ExifTag tag;
    bool width;
} kSizeTags[] = {
    {EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, true},
    {EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, false},
    {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, true},
    {EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, false},
};

/* True when libexif found no entry and no thumbnail in data. */
bool HoldsNothing(const ExifData* data) {
    if (data->size != 0) return false;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
        if (data->ifd[ifd]->count != 0) return false;
    }
    return true;
}

/* True when the entry of tag in ifd is one that WriteExif sets. */
bool IsWritten(ExifIfd ifd, ExifTag tag) {
    for (const auto& size : kSizeTags) {
        if (size.ifd == ifd && size.tag == tag) return true;
    }
    if (ifd != EXIF_IFD_0) return false;
    for (const TextTag& text : kTextTags) {
        if (text.tag == tag) return true;
    }
    return tag == EXIF_TAG_ORIENTATION || tag == EXIF_TAG_X_RESOLUTION || tag == EXIF_TAG_Y_RESOLUTION ||
           tag == EXIF_TAG_RESOLUTION_UNIT;
}

} // namespace

bool IsTextTag(const std::string& key) {
    for (const TextTag& text : kTextTags) {
        if (key == text.name) return true;
    }
    return false;
}

std::string TagText(const char* value, size_t size) {
    const std::string raw(value, strnlen(value, size));
    std::u16string unused;
    if (Utf8ToUtf16(raw, unused)) return raw;
    std::string text;
    for (const char c : raw) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

ExifFields ReadExif(const std::vector<uint8_t>& block) {
    ExifFields fields;
    const ExifDataPtr data = Load(block);
    for (const TextTag& text : kTextTags) {
        std::string value = TextOf(data.get(), static_cast<ExifTag>(text.tag));
        if (!value.empty()) fields.text.emplace_back(text.name, std::move(value));
    }
    const uint16_t orientation = ShortOf(data.get(), EXIF_TAG_ORIENTATION);
    if (orientation >= 1 && orientation <= 8) fields.orientation = orientation;
    const double x = RationalOf(data.get(), EXIF_TAG_X_RESOLUTION);
    const double y = RationalOf(data.get(), EXIF_TAG_Y_RESOLUTION);
    const bool stated = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT) != nullptr;
    const uint16_t unit = stated ? ShortOf(data.get(), EXIF_TAG_RESOLUTION_UNIT) : 2;
    if (x > 0 && y > 0 && unit >= 1 && unit <= 3) {
        fields.resolution.present = true;
        fields.resolution.x = x;
        fields.resolution.y = y;
        fields.resolution.unit = unit == 1   ? ResolutionUnit::kNone
                                 : unit == 2 ? ResolutionUnit::kInch
                                             : ResolutionUnit::kCentimetre;
    }
    return fields;
}

void TakeExifFields(Metadata& metadata, Resolution* resolution) {
    if (metadata.exif.empty()) return;
    const ExifFields fields = ReadExif(metadata.exif);
    for (const auto& [key, value] : fields.text) {
        if (metadata.Find(key) == nullptr) metadata.Set(key, value);
    }
    metadata.orientation = fields.orientation;
    if (resolution != nullptr && !resolution->present) *resolution = fields.resolution;
}

ExifBlock WriteExif(const Metadata& metadata, const ExifImage& image, bool create) {
    ExifBlock block;
    if (metadata.exif.size() > kMostExifBytes) {
        block.tooLarge = true;
        return block;
    }
    bool stated = metadata.orientation != 0;
    for (const auto& field : metadata.text) {
        if (!IsTextTag(field.first) || field.second.empty()) continue;
        stated = true;
        if (field.second.size() >= kMostExifBytes) {
            block.tooLarge = true;
            return block;
        }
    }
    if (metadata.exif.empty() && !(create && stated)) return block;

    const ExifDataPtr data = Load(metadata.exif);
    if (HoldsNothing(data.get())) {
        block.damaged = !metadata.exif.empty();
        if (!(create && stated)) return block;
        exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    }
    for (const TextTag& text : kTextTags) {
        const std::string* value = metadata.Find(text.name);
        if (value != nullptr && !value->empty()) PutText(data.get(), static_cast<ExifTag>(text.tag), *value);
    }
    if (metadata.orientation != 0) PutShort(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, metadata.orientation);
    PutResolution(data.get(), image.resolution);
    for (const auto& size : kSizeTags) {
        if (exif_content_get_entry(data->ifd[size.ifd], size.tag) != nullptr) {
            PutLong(data.get(), size.ifd, size.tag, size.width ? image.width : image.height);
        }
    }

    unsigned char* saved = nullptr;
    unsigned int savedBytes = 0;
    exif_data_save_data(data.get(), &saved, &savedBytes);
    const std::unique_ptr<unsigned char, decltype(&free)> owner(saved, free);
    if (saved == nullptr || savedBytes < sizeof kExifHeader) throw std::bad_alloc();
    if (savedBytes - sizeof kExifHeader > kMostExifBytes) {
        block.tooLarge = true;
        return block;
    }
    block.bytes.assign(saved + sizeof kExifHeader, saved + savedBytes);
    return block;
}

bool ExifHoldsMore(const std::vector<uint8_t>& block) {
    if (block.empty()) return false;
    const ExifDataPtr data = Load(block);
    if (data->size != 0 || HoldsNothing(data.get())) return true;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
        const ExifContent* content = data->ifd[ifd];
        for (unsigned int i = 0; i < content->count; ++i) {
            if (!IsWritten(static_cast<ExifIfd>(ifd), content->entries[i]->tag)) return true;
        }
    }
    return false;
}
