// SPDX-License-Identifier: MIT
/* Colour transforms of the library's colour object, built as the tool's convert builds
   its transforms, and the colour service's settings they use. */
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <new>

#include "host/core/text.h"
#include "host/library/colour.h"
#include "host/library/conversion.h"
#include "host/library/icc_profile.h"
#include "host/library/wide_text.h"
#include "python/src/arrays.h"
#include "scanfx/colour_setup.h"
#include "scanfx/scanfx.h"

namespace {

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

WideString Wide(const std::string& text) {
    WideString wide;
    if (!Utf8ToWide(text, wide)) throw ArgumentFailure("'" + Printable(text) + "' is not well-formed UTF-8");
    return wide;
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
        if (source.empty()) throw ArgumentFailure("source must name a profile");
        ColourOptions options;
        options.profile = PathText(source, "source");
        if (!device.is_none()) options.device = PathText(TextOf(device, "device"), "device");
        for (const std::string& name : deviceProfiles) PathText(name, "device_profiles");
        options.deviceProfiles = deviceProfiles;
        if (!colourDirectory.is_none()) {
            options.colourDirectory = PathText(TextOf(colourDirectory, "colour_dir"), "colour_dir");
        }
        try {
            CheckColourOptions(options);
        } catch (const FieldError& error) {
            RefuseSetting(error);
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
    /* With the options' colour directory and device associations in place: the
       profiles set up as convert sets them up, and the transform built from them. */
    void Build(const ColourOptions& options) {
        const ConversionSetUp setUp(options);
        destinationPath_ = setUp.DestinationPath();
        destination_ = setUp.Destination();
        CICMFunction* raw = nullptr;
        CreateICMObj(&raw);
        ColourObject object(raw);
        const WideString device = Wide(options.device);
        object->Init(0, options.device.empty() ? nullptr : device.c_str(), 0, Wide(setUp.SourceName()).c_str());
        WCHAR sourcePath[kPathCapacity] = {};
        WCHAR destinationPath[kPathCapacity] = {};
        if (object->SelectProfiles(kScannerMode, kNamedSource, sourcePath, destinationPath) != kIcmOk) {
            throw LibraryFailure(destinationPath_ +
                                 ": the library resolves another destination in the private colour "
                                 "directory (" +
                                 WindowsPathToUtf8(destinationPath) + ")");
        }
        const int32_t made = object->CreateTransform(kScannerMode, kNamedSource, 0);
        if (made == kIcmServiceRefused) {
            throw LibraryFailure(options.profile + ": the colour service refused a transform from it to " +
                                 setUp.DestinationName() + " (" + destinationPath_ + ")");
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

py::bytes WideRgbProfile() { return BytesOf(MakeWideRgbProfile()); }

std::string ColourDirectory() {
    try {
        return ColourDirectoryInUse();
    } catch (const ToolError& error) {
        Rethrow<LibraryFailure>(error);
    }
}

} // namespace

void DeclareColour(py::module_& module) {
    module.attr("WIDE_RGB_PROFILE_NAME") = py::str(kWideRgbProfileFileName);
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
}
