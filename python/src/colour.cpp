// SPDX-License-Identifier: MIT
/* Colour transforms of the library's colour object (the library adapters' shared
   conversion, set up as the tool's convert sets up its own), and the colour service's
   settings they use. */
#include <pybind11/stl.h>

#include <optional>

#include "host/library/colour.h"
#include "host/library/icc_profile.h"
#include "python/src/arrays.h"

namespace {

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
        try {
            conversion_.emplace(options);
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
            try {
                conversion_->Convert(image, "image");
            } catch (const ToolError& error) {
                // The pixels given have no name: the problem's text alone.
                RethrowText<LibraryFailure>(error);
            }
        }
        return ArrayFromImage(image);
    }

    const std::string& Source() const { return source_; }
    const std::string& Device() const { return device_; }
    const std::string& Destination() const { return conversion_->DestinationPath(); }
    py::bytes DestinationProfile() const { return BytesOf(conversion_->Destination()); }

  private:
    std::string source_;
    std::string device_;
    std::optional<SharedConversion> conversion_;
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
