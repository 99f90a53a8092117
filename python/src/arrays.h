// SPDX-License-Identifier: MIT
/* NumPy arrays as the library's images and back: which arrays hold an image scanfx
   takes, checked, and copied into the library's row layout or out of it. */
#ifndef SCANFX_PYTHON_ARRAYS_H
#define SCANFX_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>

#include <stdint.h>

#include <string>

#include "python/src/binding.h"

/* "a float64 array of shape (4, 4)", for messages. */
std::string DescribeArray(const py::array& array);

/* The depth in bits per pixel of an array of that dtype kind and item size, and
   dimensions; 0 when it holds no image scanfx takes. */
uint32_t DepthOf(char kind, py::ssize_t itemSize, py::ssize_t dimensions, py::ssize_t channels);

inline uint32_t SamplesPerPixel(uint32_t bitsPerPixel) { return bitsPerPixel >= 24 ? 3 : 1; }

/* An array that holds an image scanfx takes, in C order with samples in the machine's
   order, and the image's shape. */
struct ImageArray {
    py::array array;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t maxval = 0;

    size_t SamplesPerRow() const { return static_cast<size_t>(width) * SamplesPerPixel(bitsPerPixel); }
    const uint8_t* Data() const { return static_cast<const uint8_t*>(array.data()); }
};

/* The image held in object (a NumPy array of shape (H, W) of bool, uint8 or uint16, or
   (H, W, 3) of uint8 or uint16) with maxval (0: the depth's full range), the array
   itself when it is already in C order and of the depth's dtype, else a copy that is.
   what names the argument in messages. Throws ArgumentFailure for anything else, a
   size the library cannot hold or a sample above maxval. */
ImageArray CheckedImageArray(py::handle object, uint32_t maxval, const std::string& what);

/* Whether an array's rows of width pixels of that depth are laid out as the library
   lays them: samples of 8 or 16 bits in its order (little-endian), rows as far apart
   as its stride. The library can then read such an array where it is, and write its
   new rows straight into one. */
bool LaidOutAsLibraryRows(uint32_t width, uint32_t bitsPerPixel);

/* The image of a checked array, copied into the library's row layout. Throws
   std::bad_alloc. */
Image ImageOfArray(const ImageArray& array);

/* The image held in object, as CheckedImageArray takes it, copied into the library's
   row layout. Throws ArgumentFailure as CheckedImageArray does; std::bad_alloc. */
Image ImageFromArray(py::handle object, uint32_t maxval, const std::string& what);

/* A new array of an image's shape and dtype, its samples not yet written. */
py::array NewImageArray(uint32_t width, uint32_t height, uint32_t bits);

/* image as a new array: (H, W) of bool, uint8 or uint16, or (H, W, 3) of uint8 or
   uint16. */
py::array ArrayFromImage(const Image& image);

#endif
