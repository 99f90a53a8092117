// SPDX-License-Identifier: MIT
/* _scanfx, the extension under the Python package scanfx: NumPy arrays scaled and
   colour-converted by the library through its public interface (include/scanfx/), and
   image files read and written by the tool's own readers and writers, over the
   layers below the command line (core, library, formats, ocr). The package's
   __init__.py gives these calls their Python form; everything here takes plain values
   (arrays, numbers, strings, tuples) and checks them, so that no call can crash the
   interpreter whatever it is given. Each area declares its own calls (scale.cpp,
   colour.cpp, files.cpp, cleanup.cpp, over arrays.cpp and binding.cpp); this file
   makes the module, its exceptions and the translation of failures into them.

   Threads: the work on pixels runs without the GIL. Each scale has its own
   image-enhancement object; a colour transform's object converts for one caller at a
   time; the colour service's settings (the colour directory, device associations),
   which are the process's, are changed only while a transform is being built, under
   one lock. */
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "host/core/memory_budget.h"
#include "host/formats/output_file.h"
#include "python/src/binding.h"

namespace {

/* The package's exception types, made when the module is imported and kept for the
   life of the process. */
PyObject* errorType = nullptr;
PyObject* fileErrorType = nullptr;
PyObject* libraryErrorType = nullptr;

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
        } catch (const FieldError& error) {
            SetError(PyExc_ValueError, SettingText(error).c_str());
        } catch (const ToolError& error) {
            SetError(errorType, error.what());
        }
    });

    module.attr("__version__") = py::str(SCANFX_VERSION);
    DeclareScale(module);
    DeclareColour(module);
    DeclareFiles(module);
    DeclareCleanup(module);
}
