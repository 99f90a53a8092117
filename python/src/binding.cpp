// SPDX-License-Identifier: MIT
/* The failures of the tool's code and the values of arguments, as every area takes
   them. */
#include "python/src/binding.h"

#include <Python.h>
#include <math.h>

#include "host/core/text.h"

namespace {

const char* UnitName(ResolutionUnit unit) {
    switch (unit) {
    case ResolutionUnit::kInch: return "inch";
    case ResolutionUnit::kCentimetre: return "cm";
    default: return "none";
    }
}

/* The keyword of a call that is spelt other than the setting's field. */
std::string Keyword(const FieldPiece& piece) {
    static const std::pair<const char*, const char*> kKeywords[] = {
        {"profile", "source"},
        {"device_profile", "device_profiles"},
    };
    if (piece.kind == FieldPiece::Kind::kValueForm) return std::string();
    for (const auto& [field, keyword] : kKeywords) {
        if (piece.text == field) return keyword;
    }
    return piece.text;
}

} // namespace

std::string SettingText(const FieldError& error, const std::string& call) {
    const std::string subject = error.Subject().empty() ? std::string() : error.Subject() + ": ";
    return (call.empty() ? std::string() : call + ": ") + subject + error.Text(Keyword);
}

void RefuseSetting(const FieldError& error, const std::string& call) {
    throw ArgumentFailure(SettingText(error, call));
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

py::bytes BytesOf(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
