/* Image files by name: the one place that picks a file format for reading or writing.
   Every file is PNM for now. */
#ifndef SCANFX_HOST_IMAGE_FILE_H
#define SCANFX_HOST_IMAGE_FILE_H

#include <string>

#include "host/image.h"

class OutputFile;

/* An image as read, with the name of the form it was stored in ("P5", ...). */
struct LoadedImage {
    Image image;
    std::string format;
};

/* Reads the image in path ("-" for standard input). Throws ToolError naming the file
   on any problem, running out of memory included. */
LoadedImage ReadImageFile(const std::string& path);

/* Writes image to out in the form that suits out's name and the image's depth. */
void WriteImageFile(const Image& image, OutputFile& out);

/* Writes image to path ("-" for standard output), replacing an existing file only
   once the new one is complete. */
void SaveImageFile(const Image& image, const std::string& path);

#endif
