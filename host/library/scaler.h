/* Resizing an image with the library, as a driver does: an image-enhancement object
   from the factory, Scale on a record over the image, and the object given back. */
#ifndef SCANFX_HOST_LIBRARY_SCALER_H
#define SCANFX_HOST_LIBRARY_SCALER_H

#include <stdint.h>

#include <string>

#include "host/formats/image.h"

/* source resized to newWidth x newHeight at its depth, with its maxval. Throws
   ToolError naming `name` when the new size is zero or too large to hold (checked
   before the library is called), when the library refuses, or when memory runs out. */
Image ResizeImage(const Image& source, uint64_t newWidth, uint64_t newHeight, const std::string& name);

/* The most bytes that ResizeImage holds at once for an image of shape: the source,
   what the library holds (its bound for the sizes) and the copy of its rows that
   becomes the new image. Throws the ToolError that ResizeImage would for a new size
   that is zero or too large to hold. */
uint64_t ScaleMemoryBytes(const ImageShape& source, uint64_t newWidth, uint64_t newHeight, const std::string& name);

#endif
