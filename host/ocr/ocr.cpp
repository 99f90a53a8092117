// SPDX-License-Identifier: MIT
/* Pages recognised by libtesseract's LSTM engine, one engine per thread. */
#include "host/ocr/ocr.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <tesseract/capi.h>

#include "host/core/problem.h"
#include "host/core/text.h"

namespace {

/* The least confidence of tesseract's orientation detection that turns a page. */
constexpr float kTurnConfidence = 5.0f;

/* The resolution given to tesseract for a page whose file states none. */
constexpr int kDefaultDpi = 300;

/* tesseract's languages as a list: "eng+deu" is eng and deu. */
std::vector<std::string> Languages(const std::string& languages) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t plus = languages.find('+', start);
        names.push_back(languages.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) return names;
        start = plus + 1;
    }
}

/* libtesseract's C interface, loaded for the first engine: the tool and the Python
   module load tesseract (and the many libraries it links, which take some 14 MiB of
   memory at once) only to recognise pages. */
struct Tesseract {
    decltype(&TessBaseAPICreate) create;
    decltype(&TessBaseAPIDelete) remove;
    decltype(&TessBaseAPISetVariable) setVariable;
    decltype(&TessBaseAPIInit2) init;
    decltype(&TessBaseAPIGetLoadedLanguagesAsVector) loadedLanguages;
    decltype(&TessDeleteTextArray) deleteTextArray;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode;
    decltype(&TessBaseAPIGetDatapath) datapath;
    decltype(&TessBaseAPISetImage) setImage;
    decltype(&TessBaseAPISetSourceResolution) setSourceResolution;
    decltype(&TessBaseAPIRecognize) recognize;
    decltype(&TessBaseAPIGetUTF8Text) utf8Text;
    decltype(&TessDeleteText) deleteText;
    decltype(&TessBaseAPIGetIterator) iterator;
    decltype(&TessResultIteratorGetPageIterator) pageIterator;
    decltype(&TessResultIteratorGetUTF8Text) iteratorText;
    decltype(&TessResultIteratorNext) next;
    decltype(&TessResultIteratorDelete) deleteIterator;
    decltype(&TessPageIteratorBoundingBox) boundingBox;
    decltype(&TessPageIteratorBaseline) baseline;
    decltype(&TessBaseAPIDetectOrientationScript) detectOrientation;
    decltype(&TessBaseAPIClear) clear;
};

/* The Debian package of a library by its file name: "libtesseract5" for
   "libtesseract.so.5". */
std::string LibraryPackage(const std::string& file) {
    const size_t so = file.find(".so.");
    return so == std::string::npos ? file : file.substr(0, so) + file.substr(so + 4);
}

/* libtesseract, loaded once for the process. Throws ToolError when it is not there. */
const Tesseract& Library() {
    static const Tesseract* loaded = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(SCANFX_TESSERACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = std::string("cannot load ") + SCANFX_TESSERACT_LIBRARY + ": install the Debian package " +
                      LibraryPackage(SCANFX_TESSERACT_LIBRARY);
            return;
        }
        auto* functions = new Tesseract();
        bool complete = true;
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            complete = complete && function != nullptr;
        };
        find(functions->create, "TessBaseAPICreate");
        find(functions->remove, "TessBaseAPIDelete");
        find(functions->setVariable, "TessBaseAPISetVariable");
        find(functions->init, "TessBaseAPIInit2");
        find(functions->loadedLanguages, "TessBaseAPIGetLoadedLanguagesAsVector");
        find(functions->deleteTextArray, "TessDeleteTextArray");
        find(functions->setPageSegMode, "TessBaseAPISetPageSegMode");
        find(functions->datapath, "TessBaseAPIGetDatapath");
        find(functions->setImage, "TessBaseAPISetImage");
        find(functions->setSourceResolution, "TessBaseAPISetSourceResolution");
        find(functions->recognize, "TessBaseAPIRecognize");
        find(functions->utf8Text, "TessBaseAPIGetUTF8Text");
        find(functions->deleteText, "TessDeleteText");
        find(functions->iterator, "TessBaseAPIGetIterator");
        find(functions->pageIterator, "TessResultIteratorGetPageIterator");
        find(functions->iteratorText, "TessResultIteratorGetUTF8Text");
        find(functions->next, "TessResultIteratorNext");
        find(functions->deleteIterator, "TessResultIteratorDelete");
        find(functions->boundingBox, "TessPageIteratorBoundingBox");
        find(functions->baseline, "TessPageIteratorBaseline");
        find(functions->detectOrientation, "TessBaseAPIDetectOrientationScript");
        find(functions->clear, "TessBaseAPIClear");
        if (!complete) {
            failure = std::string(SCANFX_TESSERACT_LIBRARY) + " lacks functions of tesseract's C interface";
            delete functions;
            return;
        }
        // Kept loaded, with its functions, until the process ends.
        loaded = functions;
    });
    if (loaded == nullptr) throw ToolError("--ocr", failure);
    return *loaded;
}

/* A tesseract engine, deleted with its handle. */
struct ApiDeleter {
    void operator()(TessBaseAPI* api) const { Library().remove(api); }
};
using Api = std::unique_ptr<TessBaseAPI, ApiDeleter>;

/* A new engine: its messages go nowhere (tesseract prints them otherwise). */
Api NewApi() {
    Api api(Library().create());
    if (!api) throw std::bad_alloc();
    Library().setVariable(api.get(), "debug_file", "/dev/null");
    return api;
}

/* Text that tesseract made, deleted with it. */
struct TextDeleter {
    void operator()(char* text) const { Library().deleteText(text); }
};
using Text = std::unique_ptr<char, TextDeleter>;

/* Keeps tesseract to the calling thread: its OpenMP runtime (when it is built with
   one) runs the thread's parallel regions on it alone (a setting of each thread's),
   so that the pages recognised at once, one per thread, do not fight over the cores
   with tesseract's own threads. The runtime is tesseract's dependency, GNU's libgomp,
   found among the loaded libraries (also when they were loaded for a Python module,
   whose symbols are not global). */
void OneThreadPerEngine() {
    void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (runtime == nullptr) return;
    using SetLevels = void (*)(int);
    if (void* symbol = dlsym(runtime, "omp_set_max_active_levels")) reinterpret_cast<SetLevels>(symbol)(0);
    dlclose(runtime);
}

/* The engines of one thread: the one for the languages, and the orientation
   detector once asked for. */
struct Engines {
    std::string languages;
    Api text;
    Api orientation;
};

thread_local Engines threadEngines;

/* Throws the error for languages that tesseract could not load: the first of them that
   has no data of its own, with its package. */
[[noreturn]] void MissingLanguage(const std::string& languages) {
    for (const std::string& language : Languages(languages)) {
        Api api = NewApi();
        if (Library().init(api.get(), nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            throw ToolError("--ocr " + languages, "tesseract has no data for the language '" + language +
                                                      "': install the Debian package " + LanguagePackage(language));
        }
    }
    throw ToolError("--ocr " + languages, "tesseract cannot load these languages together");
}

/* The calling thread's engine for languages, made on its first use. */
TessBaseAPI* TextEngine(const std::string& languages) {
    Engines& engines = threadEngines;
    if (!engines.text || engines.languages != languages) {
        engines.text.reset();
        Api api = NewApi();
        OneThreadPerEngine();
        const Tesseract& tesseract = Library();
        if (tesseract.init(api.get(), nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            MissingLanguage(languages);
        }
        // tesseract goes on without a language past the first that it cannot load.
        std::vector<std::string> loaded;
        if (char** names = tesseract.loadedLanguages(api.get())) {
            for (char** name = names; *name != nullptr; ++name) loaded.push_back(*name);
            tesseract.deleteTextArray(names);
        }
        for (const std::string& language : Languages(languages)) {
            if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) MissingLanguage(languages);
        }
        tesseract.setPageSegMode(api.get(), tesseract::PSM_AUTO);
        engines.text = std::move(api);
        engines.languages = languages;
    }
    return engines.text.get();
}

/* The calling thread's orientation detector. */
TessBaseAPI* OrientationEngine() {
    Engines& engines = threadEngines;
    if (!engines.orientation) {
        Api api = NewApi();
        OneThreadPerEngine();
        if (Library().init(api.get(), nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
            throw ToolError("--rotate-pages", "tesseract has no data for orientation detection: install the Debian "
                                              "package " +
                                                  LanguagePackage("osd"));
        }
        Library().setPageSegMode(api.get(), tesseract::PSM_OSD_ONLY);
        engines.orientation = std::move(api);
    }
    return engines.orientation.get();
}

/* The page's dots per inch across, for tesseract: the file's, else 300. */
int DpiOf(const Resolution& resolution) {
    if (!resolution.present || resolution.unit == ResolutionUnit::kNone) return kDefaultDpi;
    const double dpi = resolution.x * (resolution.unit == ResolutionUnit::kCentimetre ? 2.54 : 1);
    return dpi >= 1 && dpi <= 100000 ? static_cast<int>(dpi + 0.5) : kDefaultDpi;
}

/* Sets grey, an 8-bit view of a page of width x height, as api's image. */
void SetGreyImage(TessBaseAPI* api, const std::vector<uint8_t>& grey, uint32_t width, uint32_t height, int dpi) {
    Library().setImage(api, grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
    Library().setSourceResolution(api, dpi);
}

uint32_t Clamp(int value, uint32_t limit) {
    return value < 0 ? 0 : static_cast<uint32_t>(value) > limit ? limit : static_cast<uint32_t>(value);
}

/* The words and text tesseract found on its image. */
PageText ReadResult(TessBaseAPI* api, uint32_t width, uint32_t height) {
    const Tesseract& tesseract = Library();
    PageText page;
    struct IteratorDeleter {
        void operator()(TessResultIterator* it) const { Library().deleteIterator(it); }
    };
    std::unique_ptr<TessResultIterator, IteratorDeleter> it(tesseract.iterator(api));
    if (it) {
        const TessPageIterator* place = tesseract.pageIterator(it.get());
        do {
            Text text(tesseract.iteratorText(it.get(), tesseract::RIL_WORD));
            if (!text || text.get()[0] == '\0') continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!tesseract.boundingBox(place, tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            int lineLeft = 0, lineTop = 0, lineRight = 0, lineBottom = 0;
            tesseract.boundingBox(place, tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight, &lineBottom);
            // The line's baseline where the word starts.
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            int baseline = bottom;
            if (tesseract.baseline(place, tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) {
                baseline =
                    x2 == x1 ? y1 : y1 + static_cast<int>(static_cast<long long>(y2 - y1) * (left - x1) / (x2 - x1));
            }
            TextWord word;
            word.text = text.get();
            word.left = Clamp(left, width);
            word.top = Clamp(top, height);
            word.right = Clamp(right, width);
            word.bottom = Clamp(bottom, height);
            word.lineTop = Clamp(std::min(lineTop, top), height);
            word.baseline = Clamp(baseline, height);
            if (word.baseline <= word.lineTop) word.baseline = word.bottom;
            if (word.right <= word.left || word.baseline <= word.lineTop) continue;
            page.words.push_back(std::move(word));
        } while (tesseract.next(it.get(), tesseract::RIL_WORD));
    }
    Text text(tesseract.utf8Text(api));
    if (text) page.text = text.get();
    return page;
}

/* Swaps the axes of a resolution, for a page turned a quarter. */
void SwapAxes(Resolution& resolution) { std::swap(resolution.x, resolution.y); }

} // namespace

std::string LanguagePackage(const std::string& language) {
    std::string name = "tesseract-ocr-";
    for (char c : language) {
        name.push_back(c == '_' || c == '/' ? '-' : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name;
}

/* The threads that pages are recognised on, and the pages waiting for them: no more
   waiting than there are threads. */
struct PageRecogniser::Pool {
    using Job = std::packaged_task<std::shared_ptr<const PageText>()>;

    explicit Pool(unsigned count) {
        for (unsigned i = 0; i < std::max(count, 1u); ++i) {
            try {
                threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // the threads there are do the work
            }
        }
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    PendingText Submit(Job job) {
        PendingText text = job.get_future().share();
        if (threads.empty()) {
            job();
            return text;
        }
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [this] { return jobs.size() < threads.size(); });
        jobs.push_back(std::move(job));
        lock.unlock();
        work.notify_one();
        return text;
    }

    void Work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            work.wait(lock, [this] { return ending || !jobs.empty(); });
            if (jobs.empty()) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            room.notify_one();
            job(); // what it throws is kept for the page's text
        }
    }

    std::mutex mutex;
    std::condition_variable work; /* a job has come, or the end */
    std::condition_variable room; /* a job has been taken */
    std::deque<Job> jobs;
    bool ending = false;
    std::vector<std::thread> threads;
};

PageRecogniser::PageRecogniser(const OcrSettings& settings, unsigned threads) : settings_(settings) {
    // Names are tesseract's, never paths: letters, digits and '_', joined by '+'.
    for (const std::string& language : Languages(settings.languages)) {
        bool good = !language.empty();
        for (char c : language) {
            good = good && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        }
        if (!good) {
            throw ToolError("--ocr " + Printable(settings.languages),
                            "not a language name of tesseract's (such as eng, or eng+deu for several)");
        }
    }
    if (settings.rotatePages) OrientationEngine();
    // The engine that finds the languages finds the font beside their data; the pages
    // are recognised by the pool's engines, so that it is not kept.
    const char* datapath = Library().datapath(TextEngine(settings.languages));
    std::string path = datapath != nullptr ? datapath : "";
    if (!path.empty() && path.back() != '/') path += '/';
    std::ifstream file(path + "pdf.ttf", std::ios::binary);
    if (datapath != nullptr && file) {
        auto font = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)),
                                                           std::istreambuf_iterator<char>());
        if (!font->empty()) font_ = std::move(font);
    }
    threadEngines.text.reset();
    pool_ = std::make_unique<Pool>(threads);
}

PageRecogniser::~PageRecogniser() = default;

uint64_t PageRecogniser::MemoryBytes(const ImageShape& shape) const {
    const uint64_t grey = uint64_t{shape.width} * shape.height;
    return settings_.rotatePages ? 2 * grey + ImageBytes(shape.width, shape.height, shape.bitsPerPixel) : grey;
}

void PageRecogniser::Recognise(Image& image, ImageDetails& details, const std::string& name, const std::string& page,
                               std::vector<std::string>& notes) const {
    if (image.width == 0 || image.height == 0) return;
    const int dpi = DpiOf(details.resolution);
    std::vector<uint8_t> grey = GreyView(image);
    if (settings_.rotatePages) {
        TessBaseAPI* osd = OrientationEngine();
        SetGreyImage(osd, grey, image.width, image.height, dpi);
        int degrees = 0;
        float confidence = 0;
        const char* script = nullptr;
        float scriptConfidence = 0;
        // degrees: the turn the page was scanned with, clockwise; it is turned back.
        if (Library().detectOrientation(osd, &degrees, &confidence, &script, &scriptConfidence) && degrees % 90 == 0 &&
            degrees % 360 != 0 && confidence >= kTurnConfidence) {
            const unsigned turns = (4 - static_cast<unsigned>(degrees / 90) % 4) % 4;
            image = TurnedImage(image, turns);
            if (turns % 2 == 1) SwapAxes(details.resolution);
            // The pixels stand upright now: an orientation the file stated is obsolete.
            details.metadata.orientation = 0;
            grey = GreyView(image);
            notes.push_back(page + " turned by " + std::to_string(turns * 90) + " degrees clockwise to stand upright");
        }
        Library().clear(osd);
    }
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    auto recognise = [languages = settings_.languages, grey = std::move(grey), width, height, dpi, name, page] {
        TessBaseAPI* api = TextEngine(languages);
        SetGreyImage(api, grey, width, height, dpi);
        if (Library().recognize(api, nullptr) != 0) {
            Library().clear(api);
            throw ToolError(name, "tesseract could not recognise the text of " + page);
        }
        auto text = std::make_shared<const PageText>(ReadResult(api, width, height));
        Library().clear(api);
        return text;
    };
    details.text = pool_->Submit(Pool::Job(std::move(recognise)));
}

void SetArchiveWriting(bool pdfa, const PageRecogniser* recogniser, WriteOptions& write) {
    write.pdfa = pdfa;
    if (recogniser != nullptr) write.textFont = recogniser->Font();
}

std::vector<uint8_t> GreyView(const Image& image) {
    const size_t width = image.width;
    std::vector<uint8_t> grey(width * image.height);
    const uint32_t maxval = image.maxval == 0 ? 1 : image.maxval;
    auto level = [maxval](uint32_t value) {
        return static_cast<uint8_t>((uint64_t{value} * 255 + maxval / 2) / maxval);
    };
    auto sample16 = [](const uint8_t* at) { return uint32_t{at[0]} | (uint32_t{at[1]} << 8); };
    auto luma = [](uint32_t r, uint32_t g, uint32_t b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; };
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.Row(y);
        uint8_t* out = grey.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            switch (image.bitsPerPixel) {
            case 1: out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255; break;
            case 8: out[x] = level(row[x]); break;
            case 16: out[x] = level(sample16(row + 2 * x)); break;
            case 24: out[x] = level(luma(row[3 * x], row[3 * x + 1], row[3 * x + 2])); break;
            default:
                out[x] = level(luma(sample16(row + 6 * x), sample16(row + 6 * x + 2), sample16(row + 6 * x + 4)));
                break;
            }
        }
    }
    return grey;
}

Image TurnedImage(const Image& image, unsigned quarterTurns) {
    quarterTurns %= 4;
    const bool across = quarterTurns % 2 == 1;
    const uint32_t width = across ? image.height : image.width;
    const uint32_t height = across ? image.width : image.height;
    Image turned = MakeImage(width, height, image.bitsPerPixel, image.maxval);
    const size_t bytes = image.bitsPerPixel / 8; /* per pixel, 0 for bilevel */
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = turned.Row(y);
        if (image.bitsPerPixel == 1) memset(out, 0, (size_t{width} + 7) / 8);
        for (uint32_t x = 0; x < width; ++x) {
            // The source pixel of (x, y) in the turned image.
            uint32_t sx = x, sy = y;
            if (quarterTurns == 1) {
                sx = y;
                sy = image.height - 1 - x;
            } else if (quarterTurns == 2) {
                sx = image.width - 1 - x;
                sy = image.height - 1 - y;
            } else if (quarterTurns == 3) {
                sx = image.width - 1 - y;
                sy = x;
            }
            const uint8_t* row = image.Row(sy);
            if (bytes == 0) {
                if ((row[sx >> 3] >> (7 - (sx & 7))) & 1) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            } else {
                memcpy(out + x * bytes, row + sx * bytes, bytes);
            }
        }
    }
    return turned;
}

void OcrTextFile::Commit() {
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (i > 0) out_.Write("\f");
        if (pages_[i].valid()) out_.Write(pages_[i].get()->text);
    }
    out_.Commit();
}
