// SPDX-License-Identifier: MIT
/* NumPy arrays checked and copied as images. */
#include "python/src/arrays.h"

#include <string.h>

#include <bit>

namespace {

const char kAcceptedArrays[] =
    "a NumPy array of shape (H, W) of bool (1-bit, True is black), uint8 or uint16 (8- or 16-bit grey), or of "
    "shape (H, W, 3) of uint8 or uint16 (24- or 48-bit RGB)";

/* The NumPy dtype that holds a depth's samples in the machine's order. */
py::dtype DtypeOf(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) return py::dtype::of<bool>();
    if (bitsPerPixel == 8 || bitsPerPixel == 24) return py::dtype::of<uint8_t>();
    return py::dtype::of<uint16_t>();
}

/* The largest sample of a row of samples, for the check against maxval. */
template <typename Sample> uint32_t LargestSample(const Sample* samples, size_t count) {
    Sample largest = 0;
    for (size_t i = 0; i < count; ++i) largest = samples[i] > largest ? samples[i] : largest;
    return largest;
}

} // namespace

/* "a float64 array of shape (4, 4)", for messages. */
std::string DescribeArray(const py::array& array) {
    return "a " + std::string(py::str(array.dtype())) + " array of shape " + std::string(py::str(array.attr("shape")));
}

/* The depth in bits per pixel of an array of that dtype kind and item size, and
   dimensions; 0 when it holds no image scanfx takes. */
uint32_t DepthOf(char kind, py::ssize_t itemSize, py::ssize_t dimensions, py::ssize_t channels) {
    if (kind == 'b' && itemSize == 1 && dimensions == 2) return 1;
    if (kind != 'u' || (itemSize != 1 && itemSize != 2)) return 0;
    if (dimensions == 2) return itemSize == 1 ? 8 : 16;
    if (dimensions == 3 && channels == 3) return itemSize == 1 ? 24 : 48;
    return 0;
}

/* The image held in object (an array as kAcceptedArrays says) with maxval (0: the
   depth's full range), the array itself when it is already in C order and of the
   depth's dtype, else a copy that is. what names the argument in messages. Throws
   ArgumentFailure for anything else, a size the library cannot hold or a sample above
   maxval. */
ImageArray CheckedImageArray(py::handle object, uint32_t maxval, const std::string& what) {
    if (!py::isinstance<py::array>(object)) {
        throw ArgumentFailure(what + " must be " + kAcceptedArrays + ", not " + TypeName(object));
    }
    const py::array given = py::reinterpret_borrow<py::array>(object);
    const py::ssize_t dimensions = given.ndim();
    const uint32_t bitsPerPixel =
        DepthOf(given.dtype().kind(), given.itemsize(), dimensions, dimensions == 3 ? given.shape(2) : 0);
    if (bitsPerPixel == 0) {
        throw ArgumentFailure(what + " must be " + kAcceptedArrays + "; got " + DescribeArray(given));
    }
    const uint64_t height = static_cast<uint64_t>(given.shape(0));
    const uint64_t width = static_cast<uint64_t>(given.shape(1));
    const std::string problem = ImageSizeProblem(width, height, bitsPerPixel);
    if (!problem.empty()) throw ArgumentFailure(what + ": the image's " + problem);
    const uint32_t full = DefaultMaxval(bitsPerPixel);
    if (maxval == 0) maxval = full;
    if (maxval > full || (bitsPerPixel == 1 && maxval != 1)) {
        throw ArgumentFailure(what + ": maxval " + std::to_string(maxval) + " does not fit " +
                              std::to_string(bitsPerPixel) + "-bit samples");
    }

    ImageArray image;
    // Rows in C order and samples in the machine's order (a copy only when needed).
    image.array = py::module_::import("numpy").attr("ascontiguousarray")(given, DtypeOf(bitsPerPixel));
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.bitsPerPixel = bitsPerPixel;
    image.maxval = maxval;
    if (maxval == full) return image;
    uint32_t largest = 0;
    {
        py::gil_scoped_release unlocked;
        const size_t samples = image.SamplesPerRow() * image.height;
        largest = bitsPerPixel == 16 || bitsPerPixel == 48
                      ? LargestSample(reinterpret_cast<const uint16_t*>(image.Data()), samples)
                      : LargestSample(image.Data(), samples);
    }
    if (largest > maxval) {
        throw ArgumentFailure(what + " holds a sample of " + std::to_string(largest) + ", above its maxval of " +
                              std::to_string(maxval));
    }
    return image;
}

/* Whether an array's rows of width pixels of that depth are laid out as the library
   lays them: samples of 8 or 16 bits in its order (little-endian), rows as far apart
   as its stride. The library can then read such an array where it is, and write its
   new rows straight into one. */
bool LaidOutAsLibraryRows(uint32_t width, uint32_t bitsPerPixel) {
    const size_t sampleBytes = bitsPerPixel == 16 || bitsPerPixel == 48 ? 2 : 1;
    return bitsPerPixel != 1 && std::endian::native == std::endian::little &&
           size_t{width} * SamplesPerPixel(bitsPerPixel) * sampleBytes == StrideBytes(width, bitsPerPixel);
}

/* The image of a checked array, copied into the library's row layout. Throws
   std::bad_alloc. */
Image ImageOfArray(const ImageArray& array) {
    const uint32_t bitsPerPixel = array.bitsPerPixel;
    const size_t width = array.width;
    Image image = MakeImage(array.width, array.height, bitsPerPixel, array.maxval);
    const size_t samples = array.SamplesPerRow();
    const uint8_t* data = array.Data();
    py::gil_scoped_release unlocked;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.Row(y);
        if (bitsPerPixel == 1) {
            const uint8_t* in = data + static_cast<size_t>(y) * width;
            for (size_t x = 0; x < width; ++x) {
                if (in[x] != 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
            }
        } else if (bitsPerPixel == 16 || bitsPerPixel == 48) {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(data) + static_cast<size_t>(y) * samples;
            // The library's 16-bit samples are little-endian.
            if constexpr (std::endian::native == std::endian::little) {
                memcpy(row, in, samples * 2);
            } else {
                for (size_t i = 0; i < samples; ++i) {
                    row[2 * i] = static_cast<uint8_t>(in[i]);
                    row[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
                }
            }
        } else {
            memcpy(row, data + static_cast<size_t>(y) * samples, samples);
        }
    }
    return image;
}

/* The image held in object, as CheckedImageArray takes it, copied into the library's
   row layout. Throws ArgumentFailure as CheckedImageArray does; std::bad_alloc. */
Image ImageFromArray(py::handle object, uint32_t maxval, const std::string& what) {
    return ImageOfArray(CheckedImageArray(object, maxval, what));
}

/* A new array of an image's shape and dtype, its samples not yet written. */
py::array NewImageArray(uint32_t width, uint32_t height, uint32_t bits) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)};
    if (bits >= 24) shape.push_back(3);
    return py::array(DtypeOf(bits), shape);
}

/* image as a new array: (H, W) of bool, uint8 or uint16, or (H, W, 3) of uint8 or
   uint16. */
py::array ArrayFromImage(const Image& image) {
    const uint32_t bits = image.bitsPerPixel;
    py::array array = NewImageArray(image.width, image.height, bits);
    uint8_t* data = static_cast<uint8_t*>(array.mutable_data());
    const size_t width = image.width;
    const size_t samples = width * SamplesPerPixel(bits);
    py::gil_scoped_release unlocked;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        if (bits == 1) {
            bool* out = reinterpret_cast<bool*>(data) + static_cast<size_t>(y) * width;
            for (size_t x = 0; x < width; ++x) out[x] = (row[x / 8] & (0x80u >> (x % 8))) != 0;
        } else if (bits == 16 || bits == 48) {
            uint16_t* out = reinterpret_cast<uint16_t*>(data) + static_cast<size_t>(y) * samples;
            if constexpr (std::endian::native == std::endian::little) {
                memcpy(out, row, samples * 2);
            } else {
                for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
            }
        } else {
            memcpy(data + static_cast<size_t>(y) * samples, row, samples);
        }
    }
    return array;
}
