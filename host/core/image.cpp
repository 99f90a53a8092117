// SPDX-License-Identifier: MIT
/* Sizes and allocation of the tool's in-memory images. */
#include "host/core/image.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

/* Sizes are signed 32-bit counts inside the library. */
constexpr uint64_t kMaxExtent = INT32_MAX;

} // namespace

PixelBuffer::PixelBuffer(size_t size) {
    // A size of zero keeps the null pointer and allocates nothing, since calloc may return null
    // for zero bytes and that would pass for a failure.
    if (size == 0) return;
    data_ = static_cast<uint8_t*>(calloc(size, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = size;
}

PixelBuffer::PixelBuffer(const uint8_t* data, size_t size) {
    // Copying an empty buffer comes here with a null data and returns before memcpy sees it.
    if (size == 0) return;
    data_ = static_cast<uint8_t*>(malloc(size));
    if (data_ == nullptr) throw std::bad_alloc();
    memcpy(data_, data, size);
    size_ = size;
}

PixelBuffer::~PixelBuffer() { free(data_); }

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) {
        // The copy is made before anything is given up: if its allocation throws, this buffer
        // keeps its bytes. After the swap the old bytes are freed with the local copy.
        PixelBuffer copy(other);
        swap(copy);
    }
    return *this;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    // Without this test a self-move would free the bytes it is about to keep.
    if (this != &other) {
        free(data_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void PixelBuffer::swap(PixelBuffer& other) noexcept {
    uint8_t* data = data_;
    const size_t size = size_;
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = data;
    other.size_ = size;
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
    // Two empty buffers are equal without memcmp being handed their null pointers.
    return size_ == other.size_ && (size_ == 0 || memcmp(data_, other.data_, size_) == 0);
}

std::string ImageSizeProblem(uint64_t width, uint64_t height, uint32_t bitsPerPixel) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) return "size " + size + " is zero";
    if (width > kMaxExtent || height > kMaxExtent) {
        return "size " + size + " is too large (width and height must be below 2^31)";
    }
    // The library computes the row's bits and the image's bytes in 32 bits.
    const uint64_t rowBits = width * bitsPerPixel + 31;
    // Width is below 2^31 here, so the 64-bit sum cannot wrap. At 48 bits, 89478484 pixels give
    // 4294967263 and pass; one pixel more gives 4294967311 and is refused.
    if (rowBits > UINT32_MAX) {
        return "size " + size + " is too large to hold (a row of " + std::to_string(width) + " pixels at " +
               std::to_string(bitsPerPixel) + " bits does not fit in 32 bits)";
    }
    // Narrowing width is harmless after the checks above. 40000 x 40000 at 24 bits has a stride of
    // 120000 and needs 4800000000 bytes, which is refused; at 8 bits it needs 1600000000 and
    // passes.
    const uint64_t bytes = static_cast<uint64_t>(StrideBytes(static_cast<uint32_t>(width), bitsPerPixel)) * height;
    if (bytes > UINT32_MAX) {
        return "size " + size + " at " + std::to_string(bitsPerPixel) + " bits per pixel is too large to hold (" +
               std::to_string(bytes) + " bytes, more than 4 GiB)";
    }
    return std::string();
}

Image ImageWithoutPixels(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t maxval) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.maxval = maxval;
    image.stride = StrideBytes(width, bitsPerPixel);
    return image;
}

Image MakeImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t maxval) {
    Image image = ImageWithoutPixels(width, height, bitsPerPixel, maxval);
    image.pixels = PixelBuffer(static_cast<size_t>(image.stride) * height);
    return image;
}

uint32_t DefaultMaxval(uint32_t bitsPerPixel) {
    // 8 and 24 bits take the default, as does a depth not listed.
    switch (bitsPerPixel) {
    case 1: return 1;
    case 16:
    case 48: return 65535;
    default: return 255;
    }
}
