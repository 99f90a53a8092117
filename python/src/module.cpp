// SPDX-License-Identifier: MIT
/* _scanfx, the extension under the Python package scanfx: NumPy arrays scaled and
   colour-converted by the library through its public interface (include/scanfx/), and
   image files read and written by the tool's own readers and writers. The package's
   __init__.py gives these calls their Python form; everything here takes plain values
   (arrays, numbers, strings, tuples) and checks them, so that no call can crash the
   interpreter whatever it is given.

   Threads: the work on pixels runs without the GIL. Each scale has its own
   image-enhancement object; a colour transform's object converts for one caller at a
   time; the colour service's settings (the colour directory, device associations),
   which are the process's, are changed only while a transform is being built, under
   one lock. */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/colour_options.h"
#include "host/cli/options.h"
#include "host/core/image.h"
#include "host/core/memory_budget.h"
#include "host/core/problem.h"
#include "host/core/size_request.h"
#include "host/core/text.h"
#include "host/formats/batch_output.h"
#include "host/formats/formats.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/library/bilevel.h"
#include "host/library/cleanup.h"
#include "host/library/colour.h"
#include "host/library/depth.h"
#include "host/library/icc_profile.h"
#include "host/library/image_record.h"
#include "host/library/private_colour_dir.h"
#include "host/library/wide_text.h"
#include "host/ocr/ocr.h"
#include "scanfx/cleanup.h"
#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"

namespace py = pybind11;

namespace {

/* The failures the bindings raise, each becoming its Python exception at the boundary
   (see the translator in the module's set-up). */
class ArgumentFailure : public std::runtime_error { /* ValueError */
    using std::runtime_error::runtime_error;
};
class FileFailure : public std::runtime_error { /* scanfx.FileError */
    using std::runtime_error::runtime_error;
};
class LibraryFailure : public std::runtime_error { /* scanfx.LibraryError */
    using std::runtime_error::runtime_error;
};
class MemoryFailure : public std::runtime_error { /* MemoryError, with the message */
    using std::runtime_error::runtime_error;
};

/* The package's exception types, made when the module is imported and kept for the
   life of the process. */
PyObject* errorType = nullptr;
PyObject* fileErrorType = nullptr;
PyObject* libraryErrorType = nullptr;

/* A ToolError of the tool's code as the failure of its kind: memory that ran out as
   MemoryFailure, the library's refusals as LibraryFailure, and a file that cannot be
   used (or needs more than max_memory) as the caller's Failure. */
template <typename Failure> [[noreturn]] void Rethrow(const ToolError& error) {
    switch (error.Kind()) {
    case ProblemKind::kMemory: throw MemoryFailure(error.what());
    case ProblemKind::kLibrary: throw LibraryFailure(error.what());
    case ProblemKind::kFile:
    case ProblemKind::kMemoryLimit: break;
    }
    throw Failure(error.what());
}

/* The tool's UsageError message without its pointer to the tool's help. */
std::string WithoutHelpPointer(const UsageError& error, const std::string& command) {
    std::string message = error.what();
    const std::string pointer = " (see '" + command + " --help')";
    if (message.size() >= pointer.size() &&
        message.compare(message.size() - pointer.size(), pointer.size(), pointer) == 0) {
        message.resize(message.size() - pointer.size());
    }
    return message;
}

/* A message or note of the tool's code as a Python text on one line: control
   characters escaped, and file names' bytes kept as Python gives file names (bytes
   that are not UTF-8 as surrogates). */
py::str MessageText(const std::string& message) {
    const std::string line = OneLine(message);
    PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<py::ssize_t>(line.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// ---------------------------------------------------------------------------
// Arrays and images.

const char kAcceptedArrays[] =
    "a NumPy array of shape (H, W) of bool (1-bit, True is black), uint8 or uint16 (8- or 16-bit grey), or of "
    "shape (H, W, 3) of uint8 or uint16 (24- or 48-bit RGB)";

std::string TypeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

/* A path or a name that reaches the system's calls, which end it at a NUL byte:
   refused with one, as Python's own file functions refuse it. */
const std::string& PathText(const std::string& path, const std::string& what) {
    if (path.find('\0') != std::string::npos) throw ArgumentFailure(what + ": embedded null byte");
    return path;
}

/* The text in a str argument. Throws ArgumentFailure for anything else. */
std::string TextOf(py::handle object, const std::string& what) {
    if (!py::isinstance<py::str>(object)) throw ArgumentFailure(what + " must be a string, not " + TypeName(object));
    return object.cast<std::string>();
}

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

/* The NumPy dtype that holds a depth's samples in the machine's order. */
py::dtype DtypeOf(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) return py::dtype::of<bool>();
    if (bitsPerPixel == 8 || bitsPerPixel == 24) return py::dtype::of<uint8_t>();
    return py::dtype::of<uint16_t>();
}

uint32_t SamplesPerPixel(uint32_t bitsPerPixel) { return bitsPerPixel >= 24 ? 3 : 1; }

/* The largest sample of a row of samples, for the check against maxval. */
template <typename Sample> uint32_t LargestSample(const Sample* samples, size_t count) {
    Sample largest = 0;
    for (size_t i = 0; i < count; ++i) largest = samples[i] > largest ? samples[i] : largest;
    return largest;
}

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

// ---------------------------------------------------------------------------
// Resolutions and the values of arguments.

const char* UnitName(ResolutionUnit unit) {
    switch (unit) {
    case ResolutionUnit::kInch: return "inch";
    case ResolutionUnit::kCentimetre: return "cm";
    default: return "none";
    }
}

/* A resolution as Python sees it: (x, y, unit) with unit "inch", "cm" or "none"
   (only the aspect of the pixels is known), or None. */
py::object ResolutionObject(const Resolution& resolution) {
    if (!resolution.present) return py::none();
    return py::make_tuple(resolution.x, resolution.y, UnitName(resolution.unit));
}

/* The resolution in object: None, a number (dots per inch on both axes), (x, y) in
   dots per inch, or (x, y, unit). Throws ArgumentFailure for anything else. */
Resolution ResolutionOf(py::handle object, const std::string& what) {
    Resolution resolution;
    if (object.is_none()) return resolution;
    const std::string wanted = what + " must be None, a number of dots per inch, (x, y) or (x, y, unit) with unit "
                                      "'inch', 'cm' or 'none', each number above 0";
    std::vector<py::object> parts;
    if (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) {
        for (py::handle part : py::reinterpret_borrow<py::sequence>(object)) {
            parts.push_back(py::reinterpret_borrow<py::object>(part));
        }
    } else {
        parts = {py::reinterpret_borrow<py::object>(object), py::reinterpret_borrow<py::object>(object)};
    }
    if (parts.size() != 2 && parts.size() != 3) throw ArgumentFailure(wanted);
    try {
        resolution.x = parts[0].cast<double>();
        resolution.y = parts[1].cast<double>();
    } catch (const py::cast_error&) {
        throw ArgumentFailure(wanted);
    }
    if (py::isinstance<py::bool_>(parts[0]) || py::isinstance<py::bool_>(parts[1])) throw ArgumentFailure(wanted);
    if (!(resolution.x > 0) || !(resolution.y > 0) || !isfinite(resolution.x) || !isfinite(resolution.y)) {
        throw ArgumentFailure(wanted);
    }
    if (parts.size() == 3) {
        if (!py::isinstance<py::str>(parts[2])) throw ArgumentFailure(wanted);
        const std::string unit = parts[2].cast<std::string>();
        if (unit == "inch") {
            resolution.unit = ResolutionUnit::kInch;
        } else if (unit == "cm") {
            resolution.unit = ResolutionUnit::kCentimetre;
        } else if (unit == "none") {
            resolution.unit = ResolutionUnit::kNone;
        } else {
            throw ArgumentFailure(wanted);
        }
    }
    resolution.present = true;
    return resolution;
}

/* A whole number given to an argument, as the tool's parsers read it from text: an
   int (or anything with __index__, such as NumPy's integers). Throws ArgumentFailure
   for anything else. */
std::string IntegerText(py::handle object, const std::string& what, const std::string& wanted) {
    if (py::isinstance<py::bool_>(object) || !PyIndex_Check(object.ptr())) {
        throw ArgumentFailure(what + " " + wanted + ", not " + std::string(py::repr(object)));
    }
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr())));
}

/* A number given to an argument as text for the tool's parsers: a string as it is
   (the tool's text, "37.5" or "300x200"), an integer, or a float in its shortest
   exact form. */
std::string NumberText(py::handle object, const std::string& what, const std::string& wanted) {
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    if (!py::isinstance<py::bool_>(object) && PyIndex_Check(object.ptr())) return IntegerText(object, what, wanted);
    if (!py::isinstance<py::bool_>(object) && PyFloat_Check(object.ptr())) return py::str(object);
    if (!py::isinstance<py::bool_>(object) && PyNumber_Check(object.ptr())) {
        const py::object asFloat = py::reinterpret_steal<py::object>(PyNumber_Float(object.ptr()));
        if (asFloat) return py::str(asFloat);
        PyErr_Clear();
    }
    throw ArgumentFailure(what + " " + wanted + ", not " + std::string(py::repr(object)));
}

/* A maxval argument: 0 (the depth's full range) up to 65535. */
uint32_t MaxvalOf(py::handle object) {
    const std::string text = IntegerText(object, "maxval", "must be a whole number");
    if (text[0] == '-' || text.size() > 5 || std::stoul(text) > 65535) {
        throw ArgumentFailure("maxval must be from 1 to 65535, not " + text);
    }
    return static_cast<uint32_t>(std::stoul(text));
}

/* A pair given as "AxB" text, or as a tuple or list of two numbers. */
/* A size in pixels as text for the tool's parser, which checks it: an integer (a
   string is refused, as Python refuses one where an int is wanted). */
std::string PixelsText(py::handle object, const std::string& what) {
    return IntegerText(object, what, "needs a whole number of pixels");
}

std::string PairText(py::handle object, const std::string& what, const std::string& wanted, bool whole) {
    if ((py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) && py::len(object) == 2) {
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(object);
        return whole ? PixelsText(pair[0], what) + "x" + PixelsText(pair[1], what)
                     : NumberText(pair[0], what, wanted) + "x" + NumberText(pair[1], what, wanted);
    }
    if (whole) {
        if (!py::isinstance<py::str>(object)) {
            throw ArgumentFailure(what + " " + wanted + ", not " + std::string(py::repr(object)));
        }
        return object.cast<std::string>();
    }
    return NumberText(object, what, wanted);
}

// ---------------------------------------------------------------------------
// Scaling.

const char kScaleCall[] = "scanfx.scale";

enum class BilevelMode { kThreshold, kGrey, kDither };

BilevelMode BilevelModeOf(const std::string& mode) {
    if (mode == "threshold") return BilevelMode::kThreshold;
    if (mode == "grey" || mode == "gray") return BilevelMode::kGrey;
    if (mode == "dither") return BilevelMode::kDither;
    throw ArgumentFailure("bilevel must be 'threshold', 'grey' or 'dither', not '" + mode + "'");
}

std::string SizeText(uint64_t width, uint64_t height) { return std::to_string(width) + " x " + std::to_string(height); }

struct EnhancerDeleter {
    void operator()(CSImageEnhance* object) const { DeleteImgEnhObj(object); }
};

/* The record's rows resized by the library at their depth, on an image-enhancement
   object of its own: the factory, Scale, and the object given back; the new rows are
   the record's then. Throws LibraryFailure when the library refuses or hands back
   rows of another size, std::bad_alloc when memory runs out. */
void ScaleRecord(ImageRecord& record, uint32_t newWidth, uint32_t newHeight) {
    const uint32_t bits = static_cast<uint32_t>(record.bitsPerPixel);
    const std::string sourceSize = SizeText(static_cast<uint32_t>(record.width), static_cast<uint32_t>(record.height));
    CSImageEnhance* raw = nullptr;
    CreateImgEnhObj(&raw);
    std::unique_ptr<CSImageEnhance, EnhancerDeleter> enhancer(raw);
    if (enhancer->Scale(&record, newWidth, newHeight) != 0) {
        throw LibraryFailure("the library refused to scale " + sourceSize + " to " + SizeText(newWidth, newHeight) +
                             " at " + std::to_string(bits) + " bits per pixel");
    }
    if (record.CopyFailed()) throw std::bad_alloc();
    const uint64_t expected = uint64_t{StrideBytes(newWidth, bits)} * newHeight;
    if (record.SetDataCalls() != 1 || record.LastByteCount() != expected ||
        record.width != static_cast<int32_t>(newWidth) || record.height != static_cast<int32_t>(newHeight)) {
        throw LibraryFailure("the library handed back rows that do not match " + SizeText(newWidth, newHeight));
    }
}

/* source resized by the library at its depth, as ScaleRecord does. */
Image ScaleWithLibrary(const Image& source, uint32_t newWidth, uint32_t newHeight) {
    ImageRecord record(source);
    ScaleRecord(record, newWidth, newHeight);
    return record.TakeImage(source.maxval);
}

/* What scale was asked, read as the tool reads its options, with the same refusals
   of sizes that do not go together. */
struct ScaleRequest {
    SizeRequest size;
    std::optional<Density> sourceDpi;
    BilevelMode bilevel = BilevelMode::kThreshold;
};

ScaleRequest ReadScaleRequest(py::handle width, py::handle height, py::handle percent, py::handle fit, bool enlarge,
                              py::handle dpi, py::handle sourceDpi, const std::string& bilevel) {
    const bool hasWidth = !width.is_none();
    const bool hasHeight = !height.is_none();
    const bool hasPercent = !percent.is_none();
    const bool hasFit = !fit.is_none();
    const bool hasDpi = !dpi.is_none();
    if (hasDpi && (hasWidth || hasHeight || hasPercent || hasFit)) {
        throw ArgumentFailure("dpi cannot be combined with width, height, percent or fit");
    }
    if (hasFit && (hasWidth || hasHeight || hasPercent)) {
        throw ArgumentFailure("fit cannot be combined with width, height or percent");
    }
    if (hasPercent && (hasWidth || hasHeight)) throw ArgumentFailure("percent cannot be combined with width or height");
    if (!hasWidth && !hasHeight && !hasPercent && !hasFit && !hasDpi) {
        throw ArgumentFailure(
            "give the new size with width, height or percent, a box with fit or a resolution with dpi");
    }
    if (enlarge && !hasFit) throw ArgumentFailure("enlarge is for fit");

    ScaleRequest request;
    try {
        if (hasWidth) request.size.width = ParsePixels(kScaleCall, "width", PixelsText(width, "width"));
        if (hasHeight) request.size.height = ParsePixels(kScaleCall, "height", PixelsText(height, "height"));
        if (hasPercent) {
            request.size.percentThousandths =
                ParsePercent(kScaleCall, "percent", NumberText(percent, "percent", "needs a number"));
        }
        if (hasFit) {
            request.size.fit = ParseBox(kScaleCall, "fit", PairText(fit, "fit", "needs 'WxH' or (W, H)", true));
        }
        request.size.enlarge = enlarge;
        if (hasDpi) request.size.dpi = ParseDensity(kScaleCall, "dpi", PairText(dpi, "dpi", "needs a number", false));
        if (!sourceDpi.is_none()) {
            request.sourceDpi =
                ParseDensity(kScaleCall, "source_dpi", PairText(sourceDpi, "source_dpi", "needs a number", false));
        }
    } catch (const UsageError& error) {
        throw ArgumentFailure(WithoutHelpPointer(error, kScaleCall));
    }
    request.bilevel = BilevelModeOf(bilevel);
    return request;
}

/* scale(pixels, maxval, resolution, width, height, percent, fit, enlarge, dpi,
   source_dpi, bilevel) -> (pixels, maxval, resolution): the work of scanfx.scale, as
   `scanfx scale` does it to a file's image. */
py::tuple Scale(py::handle pixels, py::handle maxval, py::handle resolutionObject, py::handle width, py::handle height,
                py::handle percent, py::handle fit, bool enlarge, py::handle dpi, py::handle sourceDpi,
                const std::string& bilevel) {
    const ScaleRequest request = ReadScaleRequest(width, height, percent, fit, enlarge, dpi, sourceDpi, bilevel);
    const Resolution fileResolution = ResolutionOf(resolutionObject, "resolution");
    const ImageArray source = CheckedImageArray(pixels, MaxvalOf(maxval), "image");

    // The resolution scaled from: source_dpi's (in the file's unit when it has one),
    // else the image's own.
    const Resolution resolution =
        request.sourceDpi ? ResolutionOfDensity(*request.sourceDpi, fileResolution) : fileResolution;
    Density density;
    if (request.size.dpi.xThousandths != 0 && !DensityOfResolution(resolution, density)) {
        const std::string problem = !resolution.present ? "the image has no resolution to scale to dpi from"
                                    : resolution.unit == ResolutionUnit::kNone
                                        ? "the image states only the aspect ratio of its pixels, not a resolution "
                                          "to scale to dpi from"
                                        : "the image's resolution is out of the range that dpi scales from";
        throw ArgumentFailure(problem + "; give it with source_dpi");
    }
    const TargetSize size = ComputeTargetSize(source.width, source.height, request.size, density);

    const bool oneBit = source.bitsPerPixel == 1;
    if (!oneBit && request.bilevel != BilevelMode::kThreshold) {
        throw ArgumentFailure("bilevel is for 1-bit images (this one has " + std::to_string(source.bitsPerPixel) +
                              " bits per pixel)");
    }
    const bool throughGrey = oneBit && request.bilevel != BilevelMode::kThreshold;
    const std::string problem = ImageSizeProblem(size.width, size.height, throughGrey ? 8 : source.bitsPerPixel);
    if (!problem.empty()) throw ArgumentFailure("cannot scale: the new " + problem);

    // The library reads the array's rows where they are when it can, and writes the
    // new rows straight into the result when theirs are laid out as the array's.
    const uint32_t newWidth = static_cast<uint32_t>(size.width);
    const uint32_t newHeight = static_cast<uint32_t>(size.height);
    const uint32_t bits = source.bitsPerPixel;
    const bool inPlace = !throughGrey && LaidOutAsLibraryRows(source.width, bits);
    const Image copied = inPlace ? Image() : ImageOfArray(source);
    std::optional<py::array> result;
    if (inPlace && LaidOutAsLibraryRows(newWidth, bits)) result = NewImageArray(newWidth, newHeight, bits);
    uint8_t* const resultRows = result ? static_cast<uint8_t*>(result->mutable_data()) : nullptr;
    Image scaled;
    bool written = false;
    {
        py::gil_scoped_release unlocked;
        if (!throughGrey) {
            ImageRecord record(inPlace ? source.Data() : copied.pixels.data(), source.width, source.height, bits);
            if (resultRows != nullptr)
                record.WriteRowsInto(resultRows, uint64_t{StrideBytes(newWidth, bits)} * newHeight);
            ScaleRecord(record, newWidth, newHeight);
            written = record.RowsWrittenInto();
            if (!written) scaled = record.TakeImage(source.maxval);
        } else {
            scaled = ScaleWithLibrary(BilevelToGrey(copied), newWidth, newHeight);
            if (request.bilevel == BilevelMode::kDither) scaled = DitherToBilevel(scaled);
        }
    }
    return py::make_tuple(written ? *result : ArrayFromImage(scaled), written ? source.maxval : scaled.maxval,
                          ResolutionObject(ScaledResolution(resolution, request.size, size)));
}

/* reduce_depth(pixels, maxval, bits, bilevel) -> (pixels, maxval): the image written at
   fewer bits per pixel, as `scanfx scale --output-depth bits` does it. */
py::tuple ReduceDepthOf(py::handle pixels, py::handle maxval, uint32_t bits, const std::string& bilevel) {
    const BilevelMode mode = BilevelModeOf(bilevel);
    if (mode == BilevelMode::kGrey && bits == 1) {
        throw ArgumentFailure("bilevel 'grey' leaves grey, and output_depth 1 is black and white: give 'threshold' or "
                              "'dither'");
    }
    if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 48) {
        throw ArgumentFailure("output_depth must be 1, 8, 16, 24 or 48 bits per pixel, not " + std::to_string(bits));
    }
    const Image source = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    const std::string problem = OutputDepthProblem(source.bitsPerPixel, bits);
    if (!problem.empty()) throw ArgumentFailure(problem);
    Image reduced;
    {
        py::gil_scoped_release unlocked;
        reduced = ReduceDepth(source, bits, mode == BilevelMode::kDither);
    }
    return py::make_tuple(ArrayFromImage(reduced), reduced.maxval);
}

// ---------------------------------------------------------------------------
// Colour.

/* The colour service's settings are the process's: a transform is built under this
   lock, and the settings are given back as they were before it is released. */
std::mutex colourSetupMutex;

constexpr size_t kPathCapacity = 260;
constexpr int32_t kScannerMode = 3;
constexpr int32_t kNamedSource = 2;

struct ColourObjectDeleter {
    void operator()(CICMFunction* object) const { DeleteICMObj(object); }
};
using ColourObject = std::unique_ptr<CICMFunction, ColourObjectDeleter>;

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

WideString Wide(const std::string& text) {
    WideString wide;
    if (!Utf8ToWide(text, wide)) throw ArgumentFailure("'" + Printable(text) + "' is not well-formed UTF-8");
    return wide;
}

/* The tool's options as the Python calls spell them, in the tool's messages. */
std::string PythonSpelling(std::string message) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"--device-profile", "device_profiles"},
        {"--colour-dir", "colour_dir"},
        {"--profile", "source"},
        {"--device", "device"},
        {"--compress", "compression"},
        {"--overwrite", "overwrite"},
    };
    for (const auto& [option, argument] : kNames) {
        for (size_t at = message.find(option); at != std::string::npos; at = message.find(option, at)) {
            message.replace(at, strlen(option), argument);
            at += strlen(argument);
        }
    }
    return message;
}

/* Device associations made for one transform, undone when it is built. */
class DeviceAssociations {
  public:
    explicit DeviceAssociations(const ColourOptions& options) : options_(options) {}
    ~DeviceAssociations() {
        // The names were checked to be well-formed when the options were read.
        WideString device;
        WideString file;
        if (options_.deviceProfiles.empty() || !Utf8ToWide(options_.device, device)) return;
        for (const std::string& name : options_.deviceProfiles) {
            if (Utf8ToWide(name, file)) DisassociateColorProfileFromDeviceW(nullptr, file.c_str(), device.c_str());
        }
    }
    DeviceAssociations(const DeviceAssociations&) = delete;
    DeviceAssociations& operator=(const DeviceAssociations&) = delete;

  private:
    const ColourOptions& options_;
};

/* The colour directory the library had, given back when this goes. */
class ColourDirectoryKept {
  public:
    ColourDirectoryKept() : directory_(ColourDirectoryInUse()) {}
    ~ColourDirectoryKept() { ScanfxSetColourDirectory(directory_.c_str()); }
    ColourDirectoryKept(const ColourDirectoryKept&) = delete;
    ColourDirectoryKept& operator=(const ColourDirectoryKept&) = delete;

  private:
    const std::string directory_;
};

/* A colour transform of the library's colour object, from a source profile to the
   destination the library resolves for a device (or sRGB), built once as `scanfx
   convert` builds its transforms: the profiles are read and checked, copied into a
   private colour directory and found there by the library, which is what convert
   does for a --profile given by name or by path. */
class ColourTransform {
  public:
    ColourTransform(const std::string& source, py::handle colourDirectory, py::handle device,
                    const std::vector<std::string>& deviceProfiles) {
        // The options as the tool reads them from its command line, with its checks.
        ParsedArguments parsed;
        parsed.commandName = "scanfx.ColourTransform";
        if (source.empty()) throw ArgumentFailure("source must name a profile");
        parsed.given["--profile"] = {PathText(source, "source")};
        if (!device.is_none()) parsed.given["--device"] = {PathText(TextOf(device, "device"), "device")};
        for (const std::string& name : deviceProfiles) PathText(name, "device_profiles");
        if (!deviceProfiles.empty()) parsed.given["--device-profile"] = deviceProfiles;
        if (!colourDirectory.is_none()) {
            parsed.given["--colour-dir"] = {PathText(TextOf(colourDirectory, "colour_dir"), "colour_dir")};
        }
        ColourOptions options;
        try {
            options = ReadColourOptions(parsed);
        } catch (const UsageError& error) {
            throw ArgumentFailure(PythonSpelling(WithoutHelpPointer(error, parsed.commandName)));
        }
        source_ = options.profile;
        device_ = options.device;

        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(colourSetupMutex);
        try {
            const ColourDirectoryKept kept;
            DeviceAssociations associations(options);
            SetUpColour(options);
            Build(options);
        } catch (const ToolError& error) {
            Rethrow<FileFailure>(error);
        }
    }

    /* pixels (an (H, W, 3) array of uint8 or uint16 at maxval) converted into a new
       array. */
    py::array Apply(py::handle pixels, py::handle maxval) {
        if (py::isinstance<py::array>(pixels)) {
            const py::array array = py::reinterpret_borrow<py::array>(pixels);
            const uint32_t bits =
                DepthOf(array.dtype().kind(), array.itemsize(), array.ndim(), array.ndim() == 3 ? array.shape(2) : 0);
            if (bits != 24 && bits != 48) {
                throw ArgumentFailure("ColourTransform.apply takes a NumPy array of shape (H, W, 3) of uint8 or "
                                      "uint16 (24- or 48-bit RGB); got " +
                                      DescribeArray(array));
            }
        }
        Image image = ImageFromArray(pixels, MaxvalOf(maxval), "image");
        const std::string problem = ConvertibleProblem(image.bitsPerPixel, image.maxval);
        if (!problem.empty()) throw ArgumentFailure(problem);
        {
            py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> lock(mutex_);
            // Row by row, as the tool converts: a row's padding holds no pixels.
            for (uint32_t y = 0; y < image.height; ++y) {
                const int32_t translated = object_->TranslateBuffer(image.Row(y), image.width, 0, image.bitsPerPixel);
                if (translated == kIcmServiceRefused) {
                    throw LibraryFailure("the colour service failed to convert row " + std::to_string(y));
                }
                if (translated != kIcmOk) throw std::bad_alloc();
            }
        }
        return ArrayFromImage(image);
    }

    const std::string& Source() const { return source_; }
    const std::string& Device() const { return device_; }
    const std::string& Destination() const { return destinationPath_; }
    py::bytes DestinationProfile() const {
        return py::bytes(reinterpret_cast<const char*>(destination_.data()), destination_.size());
    }

  private:
    /* With the options' colour directory and device associations in place. */
    void Build(const ColourOptions& options) {
        // The library resolves the destination first, and writes it even when it finds
        // no source; a path is not a name it could find.
        ColourOptions lookup = options;
        if (IsProfilePath(lookup.profile)) lookup.profile.clear();
        const ProfileChoice choice = ChooseProfiles(lookup);
        if (choice.result != kIcmOk && (!lookup.profile.empty() || choice.result != kIcmNotAccepted)) {
            FailChoice(lookup, choice);
        }
        std::string problem;
        destinationPath_ = choice.destination;
        if (!ReadColourFile(destinationPath_, destination_, problem)) throw ToolError(destinationPath_, problem);
        problem = RgbProfileProblem(destination_);
        if (!problem.empty()) throw ToolError(destinationPath_, "the destination profile is " + problem);
        std::vector<uint8_t> given;
        const std::string& file = lookup.profile.empty() ? options.profile : choice.source;
        if (!ReadColourFile(file, given, problem)) throw ToolError(options.profile, problem);
        problem = RgbProfileProblem(given);
        if (!problem.empty()) throw ToolError(options.profile, problem);

        PrivateColourDirectory directory;
        const std::string destinationName = FileName(destinationPath_);
        directory.Add(destinationName, destination_);
        const std::string givenName = directory.Place(given);
        directory.UseForTheLibrary();

        CICMFunction* raw = nullptr;
        CreateICMObj(&raw);
        ColourObject object(raw);
        const WideString device = Wide(options.device);
        object->Init(0, options.device.empty() ? nullptr : device.c_str(), 0, Wide(givenName).c_str());
        WCHAR sourcePath[kPathCapacity] = {};
        WCHAR destinationPath[kPathCapacity] = {};
        const int32_t selected = object->SelectProfiles(kScannerMode, kNamedSource, sourcePath, destinationPath);
        // Only the destination the library picked is in the private directory, so it
        // picks it again: the device's profiles before it were not input profiles.
        if (selected != kIcmOk || WindowsPathToUtf8(destinationPath) != directory.Path() + "/" + destinationName) {
            throw LibraryFailure(destinationPath_ +
                                 ": the library resolves another destination in the private colour "
                                 "directory (" +
                                 WindowsPathToUtf8(destinationPath) + ")");
        }
        const int32_t made = object->CreateTransform(kScannerMode, kNamedSource, 0);
        if (made == kIcmServiceRefused) {
            throw LibraryFailure(options.profile + ": the colour service refused a transform from it to " +
                                 destinationName + " (" + destinationPath_ + ")");
        }
        if (made != kIcmOk) throw std::bad_alloc();
        object_ = std::move(object);
    }

    std::string source_;
    std::string device_;
    std::string destinationPath_;
    std::vector<uint8_t> destination_;
    ColourObject object_;
    std::mutex mutex_; /* over object_'s conversions: its transform serves one caller at a time */
};

// ---------------------------------------------------------------------------
// Files.

/* A file name as the tool takes it, where "-" is standard input or output: here it
   is a file of that name. */
std::string FilePath(const std::string& path) { return path == "-" ? "./-" : path; }

const char* FormatWord(ImageFormat format) { return FormatRowOf(format).word; }

ImageFormat FormatOf(const std::string& name) {
    if (const FormatRow* row = FormatNamed(name)) return row->format;
    throw ArgumentFailure("format must be " + FormatWords("'") + ", not '" + name + "'");
}

/* The formats as the rows say, for Python: a dict each, in the tool's order. */
py::tuple FormatList() {
    py::list formats;
    for (const FormatRow& row : Formats()) {
        py::dict format;
        format["name"] = row.name;
        format["word"] = row.word;
        format["alias"] = row.alias != nullptr ? py::object(py::str(row.alias)) : py::object(py::none());
        py::list extensions;
        for (const FormatExtension* named = row.extensions; named->name != nullptr; ++named) {
            extensions.append(named->name);
        }
        format["extensions"] = py::tuple(extensions);
        format["read"] = row.read != nullptr;
        format["pages"] = HoldsPages(row.format);
        formats.append(format);
    }
    return py::tuple(formats);
}

Compression CompressionOf(const std::string& name) {
    if (name == "none") return Compression::kNone;
    if (name == "lzw") return Compression::kLzw;
    if (name == "deflate") return Compression::kDeflate;
    if (name == "g3") return Compression::kG3;
    if (name == "g4") return Compression::kG4;
    if (name == "jpeg") return Compression::kJpeg;
    throw ArgumentFailure("compression must be 'none', 'lzw', 'deflate', 'g3', 'g4' or 'jpeg', not '" + name + "'");
}

const char* StorageName(BilevelStorage storage) {
    switch (storage) {
    case BilevelStorage::kMinIsWhite: return "min-is-white";
    case BilevelStorage::kMinIsBlack: return "min-is-black";
    default: return "unknown";
    }
}

BilevelStorage StorageOf(const std::string& name) {
    if (name == "min-is-white") return BilevelStorage::kMinIsWhite;
    if (name == "min-is-black") return BilevelStorage::kMinIsBlack;
    return BilevelStorage::kUnknown;
}

py::bytes BytesOf(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/* The metadata as a dict: the text fields by name, and "Orientation" (1 to 8), "XMP"
   and "EXIF" (bytes) when the file has them. */
py::dict MetadataObject(const Metadata& metadata) {
    py::dict dict;
    for (const auto& [key, value] : metadata.text) {
        dict[py::str(key)] = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(value.data(), static_cast<py::ssize_t>(value.size()), "replace"));
    }
    if (metadata.orientation != 0) dict["Orientation"] = metadata.orientation;
    if (!metadata.xmp.empty()) dict["XMP"] = BytesOf(metadata.xmp);
    if (!metadata.exif.empty()) dict["EXIF"] = BytesOf(metadata.exif);
    return dict;
}

std::vector<uint8_t> ByteVector(py::handle object, const std::string& what) {
    if (!py::isinstance<py::bytes>(object) && !PyByteArray_Check(object.ptr()) && !PyMemoryView_Check(object.ptr())) {
        throw ArgumentFailure(what + " must be bytes, not " + TypeName(object));
    }
    const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(object));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Metadata MetadataOf(py::handle object) {
    Metadata metadata;
    if (object.is_none()) return metadata;
    if (!py::isinstance<py::dict>(object)) throw ArgumentFailure("metadata must be a dict, not " + TypeName(object));
    for (const auto& [keyObject, value] : py::reinterpret_borrow<py::dict>(object)) {
        if (!py::isinstance<py::str>(keyObject)) throw ArgumentFailure("metadata's keys must be strings");
        const std::string key = keyObject.cast<std::string>();
        if (key == "Orientation") {
            const std::string text = IntegerText(value, "metadata['Orientation']", "must be a whole number");
            const long orientation = std::stol(text.size() > 3 ? "0" : text);
            if (orientation < 1 || orientation > 8) {
                throw ArgumentFailure("metadata['Orientation'] must be from 1 to 8, not " + text);
            }
            metadata.orientation = static_cast<uint16_t>(orientation);
        } else if (key == "XMP") {
            metadata.xmp = ByteVector(value, "metadata['XMP']");
        } else if (key == "EXIF") {
            metadata.exif = ByteVector(value, "metadata['EXIF']");
        } else {
            if (!py::isinstance<py::str>(value)) {
                throw ArgumentFailure("metadata['" + key + "'] must be a string, not " + TypeName(value));
            }
            metadata.text.emplace_back(key, value.cast<std::string>());
        }
    }
    return metadata;
}

/* Notes for the user as Python's texts, one line each. */
py::list NoteList(const std::vector<std::string>& notes) {
    py::list list;
    for (const std::string& note : notes) list.append(MessageText(note));
    return list;
}

/* The memory limit of max_memory for the call named call ("scanfx.read"): half the
   physical memory when None. */
uint64_t MemoryLimitOf(py::handle maxMemory, const std::string& call) {
    if (maxMemory.is_none()) return DefaultMemoryLimit();
    try {
        return ParseMemorySize(call, "max_memory",
                               NumberText(maxMemory, "max_memory", "needs a number of bytes or a text as '512M'"));
    } catch (const UsageError& error) {
        throw ArgumentFailure(WithoutHelpPointer(error, call));
    }
}

/* Reads a page through reader within budget (which must outlive the image, whose
   reservation it holds), with Python's page numbers in its messages; the GIL released
   while it reads. */
LoadedImage ReadPage(ImageReader& reader, uint32_t page, MemoryBudget& budget) {
    ReadOptions options;
    options.page = page;
    options.budget = &budget;
    options.firstPageNumber = 0;
    options.pageRequest = "page=N";
    py::gil_scoped_release unlocked;
    try {
        return reader.Read(options);
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
}

/* An image as read, as the dict of read's fields. */
py::dict ImageFields(const LoadedImage& loaded) {
    const ImageDetails& details = loaded.details;
    py::dict result;
    result["pixels"] = ArrayFromImage(loaded.image);
    result["maxval"] = loaded.image.maxval;
    result["resolution"] = ResolutionObject(details.resolution);
    result["icc_profile"] = details.iccProfile.empty() ? py::object(py::none()) : BytesOf(details.iccProfile);
    result["metadata"] = MetadataObject(details.metadata);
    result["pages"] = loaded.pages;
    result["format"] = FormatWord(loaded.kind);
    result["form"] = loaded.format;
    result["compression"] = loaded.compression;
    result["notes"] = NoteList(loaded.notes);
    result["bilevel_storage"] = StorageName(details.bilevel);
    return result;
}

/* The file of path opened for reading, the GIL released meanwhile (a pipe may wait
   for its writer). */
std::unique_ptr<ImageReader> OpenImageReader(const std::string& path) {
    PathText(path, "path");
    py::gil_scoped_release unlocked;
    try {
        return std::make_unique<ImageReader>(FilePath(path));
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
}

/* read(path, page, max_memory) -> dict: the image in a file and what it carries. */
py::dict Read(const std::string& path, py::handle page, py::handle maxMemory) {
    PathText(path, "path");
    uint32_t number = 0; /* the first, with a note when there are more */
    if (!page.is_none()) {
        const std::string text = IntegerText(page, "page", "must be a whole number from 0");
        if (text.empty() || text[0] == '-' || text.size() > 10 || std::stoull(text) >= INT32_MAX) {
            throw ArgumentFailure("page must be a whole number from 0 (the first) to 2147483646, not " + text);
        }
        number = static_cast<uint32_t>(std::stoull(text)) + 1;
    }
    const uint64_t limit = MemoryLimitOf(maxMemory, "scanfx.read");
    const std::unique_ptr<ImageReader> reader = OpenImageReader(path);
    MemoryBudget budget(limit, LibraryCache::kNotHeld, "max_memory");
    return ImageFields(ReadPage(*reader, number, budget));
}

/* PageReader(path, max_memory): a file's pages read in order through one reader, the
   file open from the first to the last, so that a TIFF document is read in one pass.
   One caller reads at a time. */
class PageReader {
  public:
    PageReader(const std::string& path, py::handle maxMemory)
        : limit_(MemoryLimitOf(maxMemory, "scanfx.pages")), reader_(OpenImageReader(path)) {}

    /* The next page's fields, or None after the last (or once closed). */
    py::object Next() {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        {
            py::gil_scoped_release unlocked;
            lock.lock();
        }
        if (!reader_ || next_ == pages_) return py::none();
        MemoryBudget budget(limit_, LibraryCache::kNotHeld, "max_memory");
        std::optional<LoadedImage> loaded;
        try {
            loaded.emplace(ReadPage(*reader_, next_ + 1, budget));
        } catch (...) {
            reader_.reset(); /* a page that fails ends the document */
            throw;
        }
        pages_ = loaded->pages;
        ++next_;
        if (next_ == pages_) reader_.reset();
        return ImageFields(*loaded);
    }

    /* Closes the file; later calls of Next give None. */
    void Close() {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(mutex_);
        reader_.reset();
    }

  private:
    std::mutex mutex_;
    uint64_t limit_;
    std::unique_ptr<ImageReader> reader_; /* null once closed */
    uint32_t next_ = 0;                   /* the next page, from 0 */
    uint32_t pages_ = 1;                  /* the pages in the file, known from the first */
};

// ---------------------------------------------------------------------------
// Searchable documents: the text of written pages recognised, as the tool's --ocr,
// --rotate-pages, --pdfa and --ocr-text.

/* The recogniser of settings, made on first use and kept for the process (its engine
   and its thread serve every later write, the files of a batch's worker), never
   destroyed: its thread waits for pages until the process ends. */
std::shared_ptr<const PageRecogniser> Recogniser(const OcrSettings& settings) {
    static std::mutex mutex;
    static auto* recognisers = new std::map<std::pair<std::string, bool>, std::shared_ptr<const PageRecogniser>>();
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const PageRecogniser>& recogniser = (*recognisers)[{settings.languages, settings.rotatePages}];
    if (!recogniser) recogniser = std::make_shared<const PageRecogniser>(settings, 1);
    return recogniser;
}

/* What write's OCR arguments ask, set up before any page: the recogniser (null
   without ocr) and the text file; options take the PDF/A mark and the text font. */
struct WriteOcr {
    std::shared_ptr<const PageRecogniser> recogniser;
    std::unique_ptr<OcrTextFile> text;
};

WriteOcr StartWriteOcr(py::handle ocr, bool rotatePages, bool pdfa, const std::optional<std::string>& ocrText,
                       const std::string& target, WriteOptions& options) {
    OcrSettings settings;
    if (!ocr.is_none()) settings.languages = TextOf(ocr, "ocr");
    settings.rotatePages = rotatePages;
    if (settings.languages.empty() && (rotatePages || ocrText)) {
        throw ArgumentFailure("rotate_pages and ocr_text are for ocr (a language, such as 'eng')");
    }
    if (pdfa && OutputFormatFor(target, options.format) != ImageFormat::kPdf) {
        throw ArgumentFailure("pdfa is for PDF outputs");
    }
    WriteOcr started;
    try {
        if (!settings.languages.empty()) started.recogniser = Recogniser(settings);
        SetArchiveWriting(pdfa, started.recogniser.get(), options);
        if (ocrText) started.text = std::make_unique<OcrTextFile>(FilePath(*ocrText));
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
    return started;
}

/* Recognises page number count (0 the first) into details, before it is written. */
void RecognisePage(WriteOcr& ocr, Image& image, ImageDetails& details, const std::string& path, size_t count,
                   std::vector<std::string>& notes) {
    if (!ocr.recogniser) return;
    ocr.recogniser->Recognise(image, details, path, "page " + std::to_string(count + 1), notes);
    if (ocr.text) ocr.text->Add(details);
}

/* check_ocr(languages, rotate_pages): FileError, naming the package, for missing
   language data; for a batch to find before any file is sent. */
void CheckOcr(const std::string& languages, bool rotatePages) {
    try {
        Recogniser(OcrSettings{languages, rotatePages});
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
}

// ---------------------------------------------------------------------------

/* write(path, pages, format, compression, quality, folder, ocr, rotate_pages, pdfa,
   ocr_text) -> notes: pages (an iterable of (pixels, maxval, resolution, icc_profile,
   metadata, bilevel_storage), taken one at a time) written as one file, which appears
   only once it is complete. With folder, path is a name inside it, written as a
   batch's output: through no link, never outside folder (the sub-folders on the way
   made when missing). */
py::list Write(const std::string& path, py::iterable pages, py::handle format, py::handle compression,
               py::handle quality, std::optional<std::string> folder, py::handle ocr, bool rotatePages, bool pdfa,
               const std::optional<std::string>& ocrText) {
    PathText(path, "path");
    if (folder) PathText(*folder, "folder");
    WriteOptions options;
    if (!format.is_none()) options.format = FormatOf(TextOf(format, "format"));
    if (!compression.is_none()) options.compression = CompressionOf(TextOf(compression, "compression"));
    if (!quality.is_none()) {
        const std::string text = IntegerText(quality, "quality", "must be a whole number from 1 to 100");
        if (text.size() > 3 || text[0] == '-' || std::stoi(text) < 1 || std::stoi(text) > 100) {
            throw ArgumentFailure("quality must be a whole number from 1 to 100, not " + text);
        }
        options.jpeg.quality = std::stoi(text);
    }
    const std::string target = folder ? path : FilePath(path);
    const std::string problem = CompressionProblem(OutputFormatFor(target, options.format), options.compression);
    if (!problem.empty()) throw ArgumentFailure(PythonSpelling(problem));

    std::vector<std::string> notes;
    WriteOcr recognition = StartWriteOcr(ocr, rotatePages, pdfa, ocrText, target, options);
    try {
        std::optional<OutputFile> out;
        std::unique_ptr<PageWriter> writer;
        {
            py::gil_scoped_release unlocked;
            if (folder) {
                out.emplace(*folder, target);
            } else {
                out.emplace(target);
            }
            writer = OpenPageWriter(*out, options, nullptr);
        }
        size_t count = 0;
        for (py::handle page : pages) {
            if (!py::isinstance<py::tuple>(page) || py::len(page) != 6) {
                throw ArgumentFailure("each page must be (pixels, maxval, resolution, icc_profile, metadata, "
                                      "bilevel_storage)");
            }
            const py::tuple fields = py::reinterpret_borrow<py::tuple>(page);
            const std::string what = count == 0 ? std::string("image") : "page " + std::to_string(count);
            ImageDetails details;
            details.resolution = ResolutionOf(fields[2], "resolution");
            if (!fields[3].is_none()) details.iccProfile = ByteVector(fields[3], "icc_profile");
            details.metadata = MetadataOf(fields[4]);
            details.bilevel = StorageOf(TextOf(fields[5], "bilevel_storage"));
            Image image = ImageFromArray(fields[0], MaxvalOf(fields[1]), what);
            py::gil_scoped_release unlocked;
            RecognisePage(recognition, image, details, path, count, notes);
            writer->AddPage(image, details, notes);
            ++count;
        }
        if (count == 0) throw ArgumentFailure("no pages to write");
        py::gil_scoped_release unlocked;
        writer->Finish();
        out->Commit();
        if (recognition.text) recognition.text->Commit();
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
    return NoteList(notes);
}

/* The name a batch gives an input's output in folder: the input's file name, with the
   extension of format at bitsPerPixel when it has another, as `scanfx scale
   --output-dir` names it. */
std::string BatchOutput(const std::string& folder, const std::string& input, const std::string& format,
                        uint32_t bitsPerPixel) {
    if (PathText(folder, "folder").empty()) throw ArgumentFailure("folder must not be empty");
    return BatchOutputPath(folder, PathText(input, "input"), FormatOf(format), bitsPerPixel);
}

/* The refusal of a batch's inputs (their paths in the tree the output folder mirrors)
   of which two would be written as one output, as the tool refuses them; None when
   there is none. */
py::object SameOutput(const std::vector<std::string>& names) {
    const std::string problem = SameOutputProblem(names);
    if (problem.empty()) return py::none();
    return MessageText(problem);
}

/* A batch's output folder made when missing, as the tool makes it. */
void MakeBatchFolder(const std::string& folder) {
    try {
        MakeOutputFolder(PathText(folder, "folder"));
    } catch (const ToolError& error) {
        Rethrow<FileFailure>(error);
    }
}

/* Refuses, as the tool does, an output entry that is the input's own file (a link
   there is not: it is replaced, not followed). */
void RefuseOwnInput(const std::string& output, const std::string& input) {
    FileId in;
    FileId out;
    if (IdOf(PathText(input, "input"), true, in) && IdOf(PathText(output, "output"), false, out) && in == out) {
        throw FileFailure(output + ": " + PythonSpelling(kReplacesInput));
    }
}

/* Refuses a path with a NUL byte, as every call here does, for the paths the
   package's Python code takes. */
void CheckPath(const std::string& path, const std::string& what) { PathText(path, what); }

/* text made safe to print on a terminal, as the tool prints its lines. */
std::string PrintableText(const std::string& text) { return Printable(text); }

py::bytes WideRgbProfile() { return BytesOf(MakeWideRgbProfile()); }

std::string ColourDirectory() {
    try {
        return ColourDirectoryInUse();
    } catch (const ToolError& error) {
        Rethrow<LibraryFailure>(error);
    }
}

// ---------------------------------------------------------------------------
// Page clean-up: the library's calls of scanfx/cleanup.h on arrays, and the tool's
// clean-up of a page (host/library/cleanup.h), in its order, for scanfx.clean.

/* The library's result as the failure the caller sees. */
void CheckCleanup(int32_t result, const char* what) {
    if (result == kScanfxCleanupOk) return;
    if (result == kScanfxCleanupNoMemory) throw std::bad_alloc();
    throw LibraryFailure(std::string("the library refused to ") + what);
}

/* detect_skew(pixels) -> hundredths of a degree (lines rising to the right are
   positive), or None when no skew is found. */
py::object DetectSkew(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxSkew skew = {};
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxDetectSkew(&view, &skew);
    }
    CheckCleanup(result, "look for the skew");
    return skew.found ? py::object(py::int_(skew.angle)) : py::object(py::none());
}

/* find_page(pixels) -> (x, y, width, height) of the sheet, or None. */
py::object FindPage(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxRect page = {};
    int32_t found = 0;
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxFindPage(&view, &page, &found);
    }
    CheckCleanup(result, "look for the page's border");
    return found ? py::object(py::make_tuple(page.x, page.y, page.width, page.height)) : py::object(py::none());
}

/* blank_share(pixels) -> the dark share of the central area, in millionths, as
   ScanfxIsBlank counts it. */
int32_t BlankShare(py::handle pixels) {
    Image image = ImageFromArray(pixels, 0, "image");
    ScanfxImage view = CleanupView(image);
    ScanfxBlank blank = {};
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxIsBlank(&view, 0, &blank);
    }
    CheckCleanup(result, "judge whether the page is blank");
    return blank.darkMillionths;
}

/* turn(pixels, maxval, hundredths) -> pixels turned counter-clockwise by hundredths
   of a degree (at most 4500 either way) about the centre, the corners filled with the
   page's background. */
py::array Turn(py::handle pixels, py::handle maxval, int32_t hundredths) {
    if (hundredths < -kScanfxRotateLimit || hundredths > kScanfxRotateLimit) {
        throw ArgumentFailure("degrees must be a multiple of 90 or within 45 of 0");
    }
    Image image = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    Image out = MakeImage(image.width, image.height, image.bitsPerPixel, image.maxval);
    ScanfxImage source = CleanupView(image);
    ScanfxImage destination = CleanupView(out);
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = ScanfxRotate(&source, &destination, hundredths);
    }
    CheckCleanup(result, "turn the page");
    return ArrayFromImage(out);
}

/* clean(pixels, maxval, resolution, orientation, rotate, auto_orient, crop_border,
   deskew, despeckle, blank_millionths) -> None when the page is blank (blank_millionths
   not None), else (pixels, resolution, orientation, notes): `scanfx scale`'s clean-up
   of a page. */
py::object Clean(py::handle pixels, py::handle maxval, py::handle resolutionObject, uint16_t orientation,
                 uint32_t rotate, bool autoOrient, bool cropBorder, bool deskew, int32_t despeckle,
                 py::handle blankMillionths) {
    CleanupSettings settings;
    if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) {
        throw ArgumentFailure("rotate must be 90, 180 or 270");
    }
    if (despeckle < 0 || despeckle > kScanfxDespeckleLimit) {
        throw ArgumentFailure("despeckle must be a number of pixels from 1 to " +
                              std::to_string(kScanfxDespeckleLimit));
    }
    settings.rotate = rotate;
    settings.autoOrient = autoOrient;
    settings.cropBorder = cropBorder;
    settings.deskew = deskew;
    settings.despeckle = despeckle;
    if (!blankMillionths.is_none()) {
        const int64_t millionths = blankMillionths.cast<int64_t>();
        if (millionths < 0 || millionths > 1000000) throw ArgumentFailure("skip_blank must be a percentage up to 100");
        settings.skipBlank = true;
        settings.blankMillionths = static_cast<int32_t>(millionths);
    }
    Image image = ImageFromArray(pixels, MaxvalOf(maxval), "image");
    ImageDetails details;
    details.resolution = ResolutionOf(resolutionObject, "resolution");
    details.metadata.orientation = orientation;
    std::vector<std::string> notes;
    bool kept = true;
    try {
        py::gil_scoped_release unlocked;
        kept = CleanPage(image, details, settings, "image", "", notes);
    } catch (const ToolError& error) {
        Rethrow<LibraryFailure>(error);
    }
    if (!kept) return py::none();
    return py::make_tuple(ArrayFromImage(image), ResolutionObject(details.resolution), details.metadata.orientation,
                          notes);
}

/* Raises type with message (see MessageText). */
void SetError(PyObject* type, const char* message) {
    try {
        PyErr_SetObject(type, MessageText(message).ptr());
    } catch (py::error_already_set& error) {
        error.restore(); // the decoding error is raised instead
    }
}

/* A new exception type of the module, name its last part. */
PyObject* NewException(py::module_& module, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("scanfx.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (type == nullptr) throw py::error_already_set();
    module.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

} // namespace

PYBIND11_MODULE(_scanfx, module) {
    module.doc() = "The extension under the scanfx package; use scanfx, not this module.";
    // New outputs get 0666 less the umask, read now: reading it means setting it for a
    // moment, which must not happen while other threads make files.
    ReadCreationMask();
    // The library keeps its freed page-sized blocks for the next call within the
    // module's budget, the tool's default limit, for as long as the process runs.
    static MemoryBudget libraryCacheBudget(DefaultMemoryLimit(), LibraryCache::kHeld);

    errorType = NewException(module, "Error", PyExc_Exception, "The base of scanfx's own errors.");
    const py::tuple fileBases = py::make_tuple(py::handle(errorType), py::handle(PyExc_OSError));
    fileErrorType = NewException(module, "FileError", fileBases.ptr(),
                                 "A file that cannot be read or written, or a profile or folder that cannot be used.");
    libraryErrorType = NewException(module, "LibraryError", errorType, "The library refused or failed an operation.");
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const ArgumentFailure& error) {
            SetError(PyExc_ValueError, error.what());
        } catch (const FileFailure& error) {
            SetError(fileErrorType, error.what());
        } catch (const LibraryFailure& error) {
            SetError(libraryErrorType, error.what());
        } catch (const MemoryFailure& error) {
            SetError(PyExc_MemoryError, error.what());
        } catch (const UsageError& error) {
            SetError(PyExc_ValueError, error.what());
        } catch (const ToolError& error) {
            SetError(errorType, error.what());
        }
    });

    module.attr("__version__") = py::str(SCANFX_VERSION);
    module.attr("SCALE_DEPTHS") = py::make_tuple(1, 8, 16, 24, 48);
    module.attr("FORMATS") = FormatList();
    module.attr("WIDE_RGB_PROFILE_NAME") = py::str(kWideRgbProfileFileName);
    module.attr("BLANK_DEFAULT_MILLIONTHS") = py::int_(kScanfxBlankDefaultMillionths);
    module.attr("EVERY_PAGE_BLANK") = py::str(kEveryPageBlank);

    module.def("scale", &Scale, py::arg("pixels"), py::arg("maxval"), py::arg("resolution"), py::arg("width"),
               py::arg("height"), py::arg("percent"), py::arg("fit"), py::arg("enlarge"), py::arg("dpi"),
               py::arg("source_dpi"), py::arg("bilevel"));
    module.def("reduce_depth", &ReduceDepthOf, py::arg("pixels"), py::arg("maxval"), py::arg("bits"),
               py::arg("bilevel"));
    module.def("read", &Read, py::arg("path"), py::arg("page"), py::arg("max_memory"));
    module.def("write", &Write, py::arg("path"), py::arg("pages"), py::arg("format"), py::arg("compression"),
               py::arg("quality"), py::arg("folder") = py::none(), py::arg("ocr") = py::none(),
               py::arg("rotate_pages") = false, py::arg("pdfa") = false, py::arg("ocr_text") = py::none());
    module.def("check_ocr", &CheckOcr, py::arg("languages"), py::arg("rotate_pages"));
    module.def("batch_output_path", &BatchOutput, py::arg("folder"), py::arg("input"), py::arg("format"),
               py::arg("bits_per_pixel"));
    module.def("check_path", &CheckPath, py::arg("path"), py::arg("what"));
    module.def("printable", &PrintableText, py::arg("text"));
    module.def("same_output_problem", &SameOutput, py::arg("names"));
    module.def("make_output_folder", &MakeBatchFolder, py::arg("folder"));
    module.def("refuse_own_input", &RefuseOwnInput, py::arg("output"), py::arg("input"));
    module.def("detect_skew", &DetectSkew, py::arg("pixels"));
    module.def("find_page", &FindPage, py::arg("pixels"));
    module.def("blank_share", &BlankShare, py::arg("pixels"));
    module.def("turn", &Turn, py::arg("pixels"), py::arg("maxval"), py::arg("hundredths"));
    module.def("clean", &Clean, py::arg("pixels"), py::arg("maxval"), py::arg("resolution"), py::arg("orientation"),
               py::arg("rotate"), py::arg("auto_orient"), py::arg("crop_border"), py::arg("deskew"),
               py::arg("despeckle"), py::arg("blank_millionths"));
    module.def("wide_rgb_profile", &WideRgbProfile,
               "The bytes of the wide-gamut RGB display profile that `scanfx demo` writes.");
    module.def("colour_directory", &ColourDirectory, "The colour directory the library uses now.");

    py::class_<ColourTransform>(module, "ColourTransform")
        .def(py::init<const std::string&, py::handle, py::handle, const std::vector<std::string>&>(), py::arg("source"),
             py::arg("colour_dir"), py::arg("device"), py::arg("device_profiles"))
        .def("apply", &ColourTransform::Apply, py::arg("pixels"), py::arg("maxval"))
        .def_property_readonly("source", &ColourTransform::Source)
        .def_property_readonly("device", &ColourTransform::Device)
        .def_property_readonly("destination", &ColourTransform::Destination)
        .def_property_readonly("destination_profile", &ColourTransform::DestinationProfile);

    py::class_<PageReader>(module, "PageReader")
        .def(py::init<const std::string&, py::handle>(), py::arg("path"), py::arg("max_memory"))
        .def("next", &PageReader::Next)
        .def("close", &PageReader::Close);
}
