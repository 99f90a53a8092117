/* The tool's CS_ImageData. */
#include "host/library/image_record.h"

#include <new>

ImageRecord::ImageRecord(const Image& source) {
    width = static_cast<int32_t>(source.width);
    height = static_cast<int32_t>(source.height);
    bytesPerLine = static_cast<int32_t>(source.stride);
    bitsPerPixel = static_cast<int32_t>(source.bitsPerPixel);
    // The library reads through this pointer and never writes.
    pixels = const_cast<uint8_t*>(source.pixels.data());
}

int32_t ImageRecord::SetData(uint8_t* rows, uint32_t byteCount, uint32_t /*flag*/) {
    ++setDataCalls_;
    lastByteCount_ = byteCount;
    // An exception must not unwind through the library, which would leak its buffer.
    try {
        PixelBuffer copy(rows, byteCount);
        rows_.swap(copy);
        pixels = rows_.data();
    } catch (const std::bad_alloc&) {
        copyFailed_ = true;
    }
    return 1;
}

Image ImageRecord::TakeImage(uint32_t maxval) {
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.bitsPerPixel = static_cast<uint32_t>(bitsPerPixel);
    image.maxval = maxval;
    image.stride = StrideBytes(image.width, image.bitsPerPixel);
    image.pixels.swap(rows_);
    pixels = nullptr;
    return image;
}
