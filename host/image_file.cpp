/* Reading and writing image files by name. */
#include "host/image_file.h"

#include <new>

#include "host/errors.h"
#include "host/input_file.h"
#include "host/output_file.h"
#include "host/pnm_io.h"

LoadedImage ReadImageFile(const std::string& path) {
    InputFile in(path);
    LoadedImage loaded;
    try {
        loaded.image = ReadPnm(in, &loaded.format);
    } catch (const std::bad_alloc&) {
        throw ToolError(in.Name(), "not enough memory to hold the image");
    }
    return loaded;
}

void WriteImageFile(const Image& image, OutputFile& out) { WritePnm(image, out); }

void SaveImageFile(const Image& image, const std::string& path) {
    OutputFile out(path);
    WriteImageFile(image, out);
    out.Commit();
}
