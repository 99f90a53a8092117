// SPDX-License-Identifier: MIT
/* The tool's CS_ImageData. */
#include "host/library/image_record.h"

#include <string.h>

#include <new>

// Lends an image's rows to the library through the base record's fields and takes new rows back in
// SetData. The pixels pointer moves from the borrowed rows to the caller's destination or to
// rows_, and TakeImage hands on only rows_.
ImageRecord::ImageRecord(const Image& source)
    : ImageRecord(source.pixels.data(), source.width, source.height, source.bitsPerPixel) {}

ImageRecord::ImageRecord(const uint8_t* rows, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourceBits) {
    width = static_cast<int32_t>(sourceWidth);
    height = static_cast<int32_t>(sourceHeight);
    bytesPerLine = static_cast<int32_t>(StrideBytes(sourceWidth, sourceBits));
    bitsPerPixel = static_cast<int32_t>(sourceBits);
    // The library reads through this pointer and never writes.
    pixels = const_cast<uint8_t*>(rows);
}

void ImageRecord::WriteRowsInto(uint8_t* destination, uint64_t byteCount) {
    destination_ = destination;
    destinationBytes_ = byteCount;
}

int32_t ImageRecord::SetData(uint8_t* rows, uint32_t byteCount, uint32_t /*flag*/) {
    ++setDataCalls_;
    lastByteCount_ = byteCount;
    if (giveBack_ != nullptr) {
        // The swap with an empty temporary releases the source's storage before the copy below
        // needs memory.
        PixelBuffer().swap(*giveBack_);
        giveBack_ = nullptr;
    }
    // An exception must not unwind through the library, which would leak its buffer.
    if (destination_ != nullptr && byteCount == destinationBytes_) {
        memcpy(destination_, rows, byteCount);
        // RowsWrittenInto needs rows_ empty, so rows of an earlier call are dropped.
        PixelBuffer().swap(rows_);
        pixels = destination_;
        return 1;
    }
    try {
        // The copy is complete before the swap, so a failed allocation leaves rows_ and pixels as
        // they were.
        PixelBuffer copy(rows, byteCount);
        rows_.swap(copy);
        pixels = rows_.data();
    } catch (const std::bad_alloc&) {
        copyFailed_ = true;
    }
    // Also returned after a failed copy, which only CopyFailed tells.
    return 1;
}

Image ImageRecord::TakeImage(uint32_t maxval) {
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.bitsPerPixel = static_cast<uint32_t>(bitsPerPixel);
    image.maxval = maxval;
    image.stride = StrideBytes(image.width, image.bitsPerPixel);
    // Rows that went to a WriteRowsInto destination are not in rows_, so the image then has no
    // pixels.
    image.pixels.swap(rows_);
    pixels = nullptr;
    return image;
}
