// SPDX-License-Identifier: MIT
/* Image files read and written by the tool's own readers and writers, their text
   recognised as the tool's --ocr does it, and what a batch into a folder holds to. */
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/core/memory_budget.h"
#include "host/core/text.h"
#include "host/core/value_text.h"
#include "host/formats/batch_output.h"
#include "host/formats/document_writer.h"
#include "host/formats/formats.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/ocr/ocr.h"
#include "host/ocr/ocr_request.h"
#include "python/src/arrays.h"

namespace {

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

/* The words of the compressions a write takes, in the tool's order. */
py::tuple CompressionList() {
    py::list words;
    for (const CompressionRow& row : Compressions()) words.append(row.word);
    return py::tuple(words);
}

Compression CompressionOf(const std::string& name) {
    const std::optional<Compression> compression = CompressionOfWord(name);
    if (!compression) throw ArgumentFailure("compression must be " + CompressionWords("'") + ", not '" + name + "'");
    return *compression;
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
        return ParseMemorySize("max_memory",
                               NumberText(maxMemory, "max_memory", "needs a number of bytes or a text as '512M'"));
    } catch (const FieldError& error) {
        RefuseSetting(error, call);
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
    OcrRequest request;
    if (!ocr.is_none()) request.settings.languages = TextOf(ocr, "ocr");
    request.settings.rotatePages = rotatePages;
    if (ocrText) request.textFile = *ocrText;
    request.pdfa = pdfa;
    try {
        CheckOcrRequest(request, OutputFormatFor(target, options.format));
    } catch (const FieldError& error) {
        RefuseSetting(error);
    }
    const OcrSettings& settings = request.settings;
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
        const std::string wanted = "must be a whole number from 1 to " + std::to_string(kMaxJpegQuality);
        const std::string text = IntegerText(quality, "quality", wanted);
        if (text.size() > 3 || text[0] == '-' || std::stoul(text) < 1 || std::stoul(text) > kMaxJpegQuality) {
            throw ArgumentFailure("quality " + wanted + ", not " + text);
        }
        options.jpeg.quality = std::stoi(text);
    }
    const std::string target = folder ? path : FilePath(path);
    try {
        CheckCompression(OutputFormatFor(target, options.format), options.compression);
    } catch (const FieldError& error) {
        RefuseSetting(error);
    }

    std::vector<std::string> notes;
    WriteOcr recognition = StartWriteOcr(ocr, rotatePages, pdfa, ocrText, target, options);
    try {
        std::unique_ptr<DocumentWriter> writer;
        {
            py::gil_scoped_release unlocked;
            DocumentTarget document;
            document.path = target;
            document.write = options;
            writer = std::make_unique<DocumentWriter>(document, nullptr,
                                                      folder ? std::make_unique<OutputFile>(*folder, target)
                                                             : std::make_unique<OutputFile>(target));
        }
        uint32_t count = 0;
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
            writer->Add(image, details, count + 1, notes);
            ++count;
        }
        if (count == 0) throw ArgumentFailure("no pages to write");
        py::gil_scoped_release unlocked;
        writer->Commit();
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
        throw FileFailure(output + ": " + ReplacesInputText("overwrite"));
    }
}

/* Refuses a path with a NUL byte, as every call here does, for the paths the
   package's Python code takes. */
void CheckPath(const std::string& path, const std::string& what) { PathText(path, what); }

/* text made safe to print on a terminal, as the tool prints its lines. */
std::string PrintableText(const std::string& text) { return Printable(text); }

} // namespace

void DeclareFiles(py::module_& module) {
    module.attr("FORMATS") = FormatList();
    module.attr("COMPRESSIONS") = CompressionList();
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

    py::class_<PageReader>(module, "PageReader")
        .def(py::init<const std::string&, py::handle>(), py::arg("path"), py::arg("max_memory"))
        .def("next", &PageReader::Next)
        .def("close", &PageReader::Close);
}
