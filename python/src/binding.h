// SPDX-License-Identifier: MIT
/* What every area of the extension shares: the failures the bindings raise, the
   problems of the tool's code as those failures, and the values of arguments as the
   calls take them. Each area declares its calls on the module (Declare*); module.cpp
   calls them and turns the failures into Python's exceptions. */
#ifndef SCANFX_PYTHON_BINDING_H
#define SCANFX_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/core/problem.h"

namespace py = pybind11;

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

/* A problem of kind with message as the failure of its kind: memory that ran out as
   MemoryFailure, the library's refusals as LibraryFailure, and a file that cannot be
   used (or needs more than max_memory) as the caller's Failure. */
template <typename Failure> [[noreturn]] void RethrowAs(ProblemKind kind, const std::string& message) {
    switch (kind) {
    case ProblemKind::kMemory: throw MemoryFailure(message);
    case ProblemKind::kLibrary: throw LibraryFailure(message);
    case ProblemKind::kFile:
    case ProblemKind::kMemoryLimit: break;
    }
    throw Failure(message);
}

/* A ToolError of the tool's code as the failure of its kind, "SUBJECT: TEXT". */
template <typename Failure> [[noreturn]] void Rethrow(const ToolError& error) {
    RethrowAs<Failure>(error.Kind(), error.what());
}

/* The same with the text alone, for a problem whose subject the caller has no name for
   (the pixels of an array). */
template <typename Failure> [[noreturn]] void RethrowText(const ToolError& error) {
    RethrowAs<Failure>(error.Kind(), error.Text());
}

/* The text of a setting the shared checks refuse, naming the settings as the calls'
   keywords ("source_dpi"; the colour transform's profile as "source", its device
   profiles as "device_profiles"): "SUBJECT: TEXT" when it has a subject, after
   "CALL: " when call is not empty (a value's parser names the call). */
std::string SettingText(const FieldError& error, const std::string& call = std::string());

/* That text as an ArgumentFailure. */
[[noreturn]] void RefuseSetting(const FieldError& error, const std::string& call = std::string());

/* A message or note of the tool's code as a Python text on one line: control
   characters escaped, and file names' bytes kept as Python gives file names (bytes
   that are not UTF-8 as surrogates). */
py::str MessageText(const std::string& message);

/* The name of object's type, for messages. */
std::string TypeName(py::handle object);

/* A path or a name that reaches the system's calls, which end it at a NUL byte:
   refused with one, as Python's own file functions refuse it. */
const std::string& PathText(const std::string& path, const std::string& what);

/* The text in a str argument. Throws ArgumentFailure for anything else. */
std::string TextOf(py::handle object, const std::string& what);

/* A resolution as Python sees it: (x, y, unit) with unit "inch", "cm" or "none"
   (only the aspect of the pixels is known), or None. */
py::object ResolutionObject(const Resolution& resolution);

/* The resolution in object: None, a number (dots per inch on both axes), (x, y) in
   dots per inch, or (x, y, unit). Throws ArgumentFailure for anything else. */
Resolution ResolutionOf(py::handle object, const std::string& what);

/* A whole number given to an argument, as the tool's parsers read it from text: an
   int (or anything with __index__, such as NumPy's integers). Throws ArgumentFailure
   for anything else. */
std::string IntegerText(py::handle object, const std::string& what, const std::string& wanted);

/* A number given to an argument as text for the tool's parsers: a string as it is
   (the tool's text, "37.5" or "300x200"), an integer, or a float in its shortest
   exact form. */
std::string NumberText(py::handle object, const std::string& what, const std::string& wanted);

/* A size in pixels as text for the tool's parser, which checks it: an integer (a
   string is refused, as Python refuses one where an int is wanted). */
std::string PixelsText(py::handle object, const std::string& what);

/* A pair given as "AxB" text, or as a tuple or list of two numbers (whole ones when
   whole), as text for the tool's parsers. */
std::string PairText(py::handle object, const std::string& what, const std::string& wanted, bool whole);

/* A maxval argument: 0 (the depth's full range) up to 65535. */
uint32_t MaxvalOf(py::handle object);

py::bytes BytesOf(const std::vector<uint8_t>& bytes);

/* The module's calls, by area. */
void DeclareScale(py::module_& module);
void DeclareColour(py::module_& module);
void DeclareFiles(py::module_& module);
void DeclareCleanup(py::module_& module);

#endif
