// SPDX-License-Identifier: MIT
/* The colour service over Little CMS 2: the colour directory and the profiles listed
   from it, profile handles, and transforms between 16-bit RGB colour spaces. Every
   handle owns an lcms2 context of its own with a silent error handler, so lcms2 prints
   nothing and no global lcms2 state is touched.

   The library converts one colour per TranslateColors call. cmsDoTransform's set-up
   for a call (its strides, the transform's formatters, clearing and comparing its
   one-colour cache, which it keeps for the length of one call only) costs half as much
   again as converting the colour, so a transform's context carries a transform
   plug-in that makes the transform as lcms2 would, with the same optimised pipeline,
   and keeps that pipeline, which each colour then goes through directly: the same
   evaluation that cmsDoTransform makes of it, without the rest. For the service's
   transforms that pipeline is one grid, which the service evaluates itself, with the
   same bits (platform/colour_evaluator.h).

   Making a transform (reading both profiles and precalculating the pipeline's grid)
   costs far more than converting a page's row, and a host that converts in strips on
   several threads makes one transform per strip of the same profiles. When the host
   sets a limit (ScanfxSetColourTransformCacheLimit), transforms made from the same
   profile bytes and flags share one lcms2 transform, kept between calls within the
   limit; lcms2's transforms and pipelines are only read while converting, so that
   threads may convert through one at once. By default nothing is kept. */
#include "platform/colour_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/colour_evaluator.h"
#include "platform/colour_service_internal.h"
#include "platform/colour_settings.h"
#include "platform/windows_path.h"
#include "scanfx/colour_setup.h"

/* lcms2's pipeline optimiser, the step of making a transform that a transform plug-in
   takes over. lcms2 exports it for plug-ins (since 2.12) but declares it only in its
   internal header, so its plug-ins declare it themselves, as here. */
extern "C" cmsBool CMSEXPORT _cmsOptimizePipeline(cmsContext ContextID, cmsPipeline** Lut, cmsUInt32Number Intent,
                                                  cmsUInt32Number* InputFormat, cmsUInt32Number* OutputFormat,
                                                  cmsUInt32Number* dwFlags);

namespace {

constexpr BOOL kDone = 1;
constexpr BOOL kFailed = 0;

/* The first field of each record: tells a handle of this service from a null, foreign
   or closed one without trusting the pointer's type. */
constexpr uint64_t kProfileTag = 0x5346585052464C45;
constexpr uint64_t kTransformTag = 0x5346585854524E53;

constexpr size_t kIccHeaderBytes = 128;
/* Far beyond any real profile; bounds what a stray path can make the service read. */
constexpr size_t kLargestProfileBytes = size_t{256} << 20;

/* The transform flags this service knows: the quality in the two lowest bits, and the
   intent. A transform asked for with any other flag is refused rather than made
   without it. */
constexpr DWORD kQualityMask = 0x3;
constexpr DWORD kKnownTransformFlags = kQualityMask | USE_RELATIVE_COLORIMETRIC;

constexpr DWORD kKnownEnumFields = ET_DEVICENAME | ET_DEVICECLASS;

void IgnoreLcmsError(cmsContext, cmsUInt32Number, const char*) {}

/* A fresh lcms2 context whose errors go nowhere, with the plug-in and user data given
   (both may be null); null when there is no memory. */
cmsContext NewSilentContext(void* plugin = nullptr, void* userData = nullptr) {
    cmsContext context = cmsCreateContext(plugin, userData);
    if (context != nullptr) cmsSetLogErrorHandlerTHR(context, IgnoreLcmsError);
    return context;
}

struct ProfileGuard {
    cmsHPROFILE profile;
    ~ProfileGuard() {
        if (profile != nullptr) cmsCloseProfile(profile);
    }
};

/* Reading a tag that may lie at any address must not assume its type or alignment. */
template <typename Record> Record* CheckedRecord(Record* handle, uint64_t tag) {
    if (handle == nullptr) return nullptr;
    uint64_t found;
    memcpy(&found, static_cast<const void*>(handle), sizeof found);
    return found == tag ? handle : nullptr;
}

/* Stores through a volatile so that clearing a tag just before the memory is freed
   is not dropped as a dead store. */
void ClearTag(uint64_t& tag) { *static_cast<volatile uint64_t*>(&tag) = 0; }

/* Opens a file for reading without blocking on a FIFO or device, and only when it is a
   regular file of at most maxBytes; -1 otherwise. */
int OpenRegularFile(const std::string& path, size_t maxBytes, size_t& fileBytes) {
    int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<uint64_t>(status.st_size) > maxBytes) {
        close(file);
        return -1;
    }
    fileBytes = static_cast<size_t>(status.st_size);
    return file;
}

bool ReadFully(int file, uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(file, bytes + done, count - done, static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

/* The whole of a profile file, at least an ICC header long. */
bool ReadProfileFile(const std::string& path, std::vector<uint8_t>& bytes) {
    size_t fileBytes = 0;
    int file = OpenRegularFile(path, kLargestProfileBytes, fileBytes);
    if (file < 0) return false;
    bool read = false;
    if (fileBytes >= kIccHeaderBytes) {
        bytes.resize(fileBytes);
        read = ReadFully(file, bytes.data(), fileBytes);
    }
    close(file);
    return read;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

/* The device class of a file that begins with an ICC header; false when the file
   cannot be read or is not a profile. Only the header is read. */
bool ReadDeviceClass(const std::string& path, DWORD& deviceClass) {
    constexpr uint32_t kProfileSignature = 0x61637370; /* 'acsp' */
    size_t fileBytes = 0;
    int file = OpenRegularFile(path, kLargestProfileBytes, fileBytes);
    if (file < 0) return false;
    uint8_t header[kIccHeaderBytes];
    bool read = fileBytes >= kIccHeaderBytes && ReadFully(file, header, kIccHeaderBytes);
    close(file);
    if (!read || BigEndian32(header + 36) != kProfileSignature) return false;
    deviceClass = BigEndian32(header + 12);
    return true;
}

/* The file-system path of a Windows path held in at most capacity characters, which
   must include its terminator; false for an empty or ill-formed path. */
bool FileSystemPathOf(const WCHAR* text, size_t capacity, std::string& path) {
    size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    if (length == 0 || length == capacity) return false;
    return ToFileSystemPath(std::u16string_view(text, length), path);
}

/* The names of the entries of directory, as Windows names in code-unit order. A name
   that is not UTF-8 or holds a backslash has no Windows form and is left out. */
std::vector<std::u16string> ListDirectory(const std::string& directory) {
    std::vector<std::u16string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return names;
    try {
        while (const dirent* entry = readdir(listing)) {
            std::string_view name(entry->d_name);
            if (name == "." || name == ".." || name.find('\\') != std::string_view::npos) continue;
            std::u16string windowsName;
            if (Utf8ToUtf16(name, windowsName)) names.push_back(std::move(windowsName));
        }
    } catch (...) {
        closedir(listing);
        throw;
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

constexpr cmsUInt32Number kIntents[] = {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION};

/* Whether lcms2 can build the profile's half of a transform in one direction: some
   intent has a table or a matrix-shaper for that direction, and lcms2 can read those
   tags into a pipeline, which their presence in the tag directory alone does not show.
   The probe joins the profile to Lab without optimising, so no precalculation is
   paid for. */
bool WorksInDirection(cmsContext context, cmsHPROFILE profile, cmsHPROFILE lab, cmsUInt32Number direction) {
    cmsUInt32Number format = cmsFormatterForColorspaceOfProfile(profile, 2, FALSE);
    if (format == 0) return false;
    for (cmsUInt32Number intent : kIntents) {
        if (!cmsIsIntentSupported(profile, intent, direction)) continue;
        constexpr cmsUInt32Number kProbeFlags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
        cmsHTRANSFORM probe =
            direction == LCMS_USED_AS_INPUT
                ? cmsCreateTransformTHR(context, profile, format, lab, TYPE_Lab_16, intent, kProbeFlags)
                : cmsCreateTransformTHR(context, lab, TYPE_Lab_16, profile, format, intent, kProbeFlags);
        if (probe == nullptr) return false;
        cmsDeleteTransform(probe);
        return true;
    }
    return false;
}

/* What a transform needs of a profile depends on its class: an input profile is only
   ever a source, display, output and colour-space profiles are sources and
   destinations, and the classes without a device side need their one table. */
bool HasWhatTransformsNeed(cmsContext context, cmsHPROFILE profile) {
    cmsProfileClassSignature profileClass = cmsGetDeviceClass(profile);
    switch (profileClass) {
    case cmsSigLinkClass:
    case cmsSigAbstractClass: return cmsIsTag(profile, cmsSigAToB0Tag) != 0;
    case cmsSigNamedColorClass: return cmsIsTag(profile, cmsSigNamedColor2Tag) != 0;
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass: break;
    default: return false;
    }
    ProfileGuard lab{cmsCreateLab4ProfileTHR(context, nullptr)};
    if (lab.profile == nullptr) return false;
    if (!WorksInDirection(context, profile, lab.profile, LCMS_USED_AS_INPUT)) return false;
    return profileClass == cmsSigInputClass || WorksInDirection(context, profile, lab.profile, LCMS_USED_AS_OUTPUT);
}

/* The format of both sides of every transform of this service. */
constexpr cmsUInt32Number kTransformFormat = TYPE_RGB_16;

/* What a transform's context tells its plug-in: the intent the transform is made
   for, which lcms2 hands to its optimiser but not to a plug-in, and the level of the
   grid evaluation. */
struct TransformSettings {
    cmsUInt32Number intent;
    int32_t level;
};

/* What the plug-in keeps for a transform it takes: the optimised pipeline, which
   belongs to the transform, and its grid evaluation when it has one (null otherwise:
   the colours then go through the pipeline). */
struct TakenTransform {
    const cmsPipeline* pipeline = nullptr;
    std::unique_ptr<const GridEvaluator> grid;

    /* Converts count colours, each step bytes after the one before. */
    void Convert(const void* input, size_t inputStep, void* output, size_t outputStep, size_t count) const {
        if (grid != nullptr) {
            grid->Convert(input, inputStep, output, outputStep, count);
            return;
        }
        const uint8_t* from = static_cast<const uint8_t*>(input);
        uint8_t* to = static_cast<uint8_t*>(output);
        for (; count != 0; --count, from += inputStep, to += outputStep) {
            cmsUInt16Number in[cmsMAXCHANNELS] = {};
            cmsUInt16Number out[cmsMAXCHANNELS] = {};
            memcpy(in, from, sizeof(RGBCOLOR));
            cmsPipelineEval16(in, out, pipeline);
            memcpy(to, out, sizeof(RGBCOLOR));
        }
    }
};

/* Converts rows of 16-bit RGB pixels as the transform's pipeline does: the transform
   function of a transform the plug-in made, for any caller of cmsDoTransform. */
void ConvertRows(struct _cmstransform_struct* transform, const void* input, void* output, cmsUInt32Number pixelsPerLine,
                 cmsUInt32Number lineCount, const cmsStride* stride) {
    const auto* taken = static_cast<const TakenTransform*>(_cmsGetTransformUserData(transform));
    for (cmsUInt32Number line = 0; line < lineCount; ++line) {
        const uint8_t* from = static_cast<const uint8_t*>(input) + size_t{line} * stride->BytesPerLineIn;
        uint8_t* to = static_cast<uint8_t*>(output) + size_t{line} * stride->BytesPerLineOut;
        taken->Convert(from, sizeof(RGBCOLOR), to, sizeof(RGBCOLOR), pixelsPerLine);
    }
}

void FreeTaken(cmsContext, void* taken) { delete static_cast<TakenTransform*>(taken); }

/* The plug-in's factory, asked by lcms2 before it optimises a new transform's pipeline.
   For the service's own transforms (16-bit RGB both ways, none of the flags that change
   how lcms2 converts) it optimises the pipeline as lcms2 would, with the intent from the
   context, and takes the transform; lcms2 then keeps the optimised pipeline as the
   transform's, and the plug-in's user data, a TakenTransform, points at it and holds
   its grid evaluation at the context's level. Any other transform it leaves
   to lcms2. A transform lcms2 makes without optimising (cmsFLAGS_NOOPTIMIZE, which lcms2
   itself sets for a source of near-linear tone curves) never reaches it. */
cmsBool TakeTransform(_cmsTransform2Fn* convert, void** userData, _cmsFreeUserDataFn* freeUserData,
                      cmsPipeline** pipeline, cmsUInt32Number* inputFormat, cmsUInt32Number* outputFormat,
                      cmsUInt32Number* flags) {
    constexpr cmsUInt32Number kOtherConversions = cmsFLAGS_NULLTRANSFORM | cmsFLAGS_GAMUTCHECK | cmsFLAGS_COPY_ALPHA;
    if (*inputFormat != kTransformFormat || *outputFormat != kTransformFormat || (*flags & kOtherConversions) != 0)
        return FALSE;
    const cmsContext context = cmsGetPipelineContextID(*pipeline);
    const auto* settings = static_cast<const TransformSettings*>(cmsGetContextUserData(context));
    if (settings == nullptr) return FALSE;
    /* Made before the pipeline is optimised: once it is, the transform must be taken,
       or lcms2 would optimise it again. */
    std::unique_ptr<TakenTransform> taken(new (std::nothrow) TakenTransform());
    if (taken == nullptr) return FALSE;
    _cmsOptimizePipeline(context, pipeline, settings->intent, inputFormat, outputFormat, flags);
    if (*pipeline == nullptr) return FALSE;
    taken->pipeline = *pipeline;
    taken->grid = GridEvaluator::For(*pipeline, settings->level);
    *convert = ConvertRows;
    *userData = taken.release();
    *freeUserData = FreeTaken;
    return TRUE;
}

/* lcms2 only reads a plug-in's record, here and when it copies a context. The version
   is that of the transform plug-ins whose factory takes strides (2.8). */
const cmsPluginTransform kDirectTransformPlugin = {
    {cmsPluginMagicNumber, 2080, cmsPluginTransformSig, nullptr},
    {.xform = TakeTransform},
};

/* A transform as lcms2 made it, in a context of its own that owns everything lcms2
   built for it, and what the plug-in keeps for it when the plug-in made it (null
   otherwise: the colours then go through cmsDoTransform). Only read once made. */
struct MadeTransform {
    TransformSettings settings = {};
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;
    const TakenTransform* taken = nullptr;

    MadeTransform() = default;
    MadeTransform(const MadeTransform&) = delete;
    MadeTransform& operator=(const MadeTransform&) = delete;
    ~MadeTransform() {
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (context != nullptr) cmsDeleteContext(context);
    }
};

/* What a transform is made from: both profiles' bytes, lcms2's intent and flags, and
   the level of its grid evaluation. */
struct TransformRequest {
    std::vector<uint8_t> source;
    std::vector<uint8_t> destination;
    cmsUInt32Number intent = 0;
    cmsUInt32Number flags = 0;
    int32_t level = kEvaluatorHighest;

    bool operator==(const TransformRequest& other) const {
        return intent == other.intent && flags == other.flags && level == other.level && source == other.source &&
               destination == other.destination;
    }
};

/* A transform from the request's profiles, or null when lcms2 makes none or there is
   no memory. */
std::shared_ptr<const MadeTransform> MakeTransform(const TransformRequest& request) try {
    auto made = std::make_shared<MadeTransform>();
    made->settings.intent = request.intent;
    made->settings.level = request.level;
    made->context = NewSilentContext(const_cast<cmsPluginTransform*>(&kDirectTransformPlugin), &made->settings);
    if (made->context == nullptr) return nullptr;
    /* Both profiles are parsed in the transform's context, so that nothing the
       transform holds belongs to the caller's handles, which may be closed as soon as
       it is made. lcms2 needs neither profile once the transform is built; these two
       are closed on the way out. */
    ProfileGuard sourceProfile{cmsOpenProfileFromMemTHR(made->context, request.source.data(),
                                                        static_cast<cmsUInt32Number>(request.source.size()))};
    ProfileGuard destinationProfile{cmsOpenProfileFromMemTHR(made->context, request.destination.data(),
                                                             static_cast<cmsUInt32Number>(request.destination.size()))};
    if (sourceProfile.profile == nullptr || destinationProfile.profile == nullptr) return nullptr;
    if (cmsGetColorSpace(sourceProfile.profile) != cmsSigRgbData ||
        cmsGetColorSpace(destinationProfile.profile) != cmsSigRgbData)
        return nullptr;
    made->transform =
        cmsCreateTransformTHR(made->context, sourceProfile.profile, kTransformFormat, destinationProfile.profile,
                              kTransformFormat, request.intent, request.flags);
    if (made->transform == nullptr) return nullptr;
    made->taken = static_cast<const TakenTransform*>(
        _cmsGetTransformUserData(static_cast<struct _cmstransform_struct*>(made->transform)));
    return made;
} catch (const std::bad_alloc&) {
    return nullptr;
}

/* What lcms2 holds for a transform besides its pipeline's tables: its context, the
   transform and the optimiser's records, well within this. */
constexpr uint64_t kTransformOverheadBytes = uint64_t{64} << 10;

/* The bytes a kept transform counts for: its request's copies of the profiles, the
   tables of its pipeline's stages (grids and tone curves), the copy of the grid its
   evaluation holds and the overhead above. */
uint64_t KeptBytes(const TransformRequest& request, const MadeTransform& made) {
    uint64_t bytes = request.source.size() + request.destination.size() + kTransformOverheadBytes;
    if (made.taken == nullptr) return bytes;
    if (made.taken->grid != nullptr) bytes += made.taken->grid->TableBytes();
    cmsPipeline* pipeline = const_cast<cmsPipeline*>(made.taken->pipeline);
    for (cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage != nullptr; stage = cmsStageNext(stage)) {
        if (cmsStageType(stage) == cmsSigCLutElemType) {
            const auto* grid = static_cast<const _cmsStageCLutData*>(cmsStageData(stage));
            bytes +=
                uint64_t{grid->nEntries} * (grid->HasFloatValues ? sizeof(cmsFloat32Number) : sizeof(cmsUInt16Number));
        } else if (cmsStageType(stage) == cmsSigCurveSetElemType) {
            const auto* curves = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(stage));
            for (cmsUInt32Number i = 0; i < curves->nCurves; ++i)
                bytes += uint64_t{cmsGetToneCurveEstimatedTableEntries(curves->TheCurves[i])} * sizeof(cmsUInt16Number);
        }
    }
    return bytes;
}

/* The transforms kept for the host, the most recently asked for first, up to the
   host's limit in bytes (0: none kept). A transform asked for by several threads at
   once is made once, by the first, while the others wait for it. A transform given
   back by the cache lives on in the records that share it. */
class TransformCache {
  public:
    std::shared_ptr<const MadeTransform> Get(const TransformRequest& request) {
        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (limit_ != 0) entry = FindOrAddLocked(request);
        }
        if (entry == nullptr) return MakeTransform(request);
        const std::lock_guard<std::mutex> making(entry->making);
        if (!entry->tried) {
            entry->tried = true;
            entry->made = MakeTransform(request);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (entry->listed) {
                if (entry->made == nullptr) {
                    Remove(entry);
                } else {
                    entry->bytes = KeptBytes(request, *entry->made);
                    held_ += entry->bytes;
                    TrimLocked();
                }
            }
        }
        return entry->made;
    }

    void SetLimit(uint64_t byteLimit) {
        const std::lock_guard<std::mutex> lock(mutex_);
        limit_ = byteLimit;
        TrimLocked();
    }

  private:
    struct Entry {
        TransformRequest request;
        std::mutex making;
        bool tried = false; /* making held */
        std::shared_ptr<const MadeTransform> made;
        bool listed = true; /* mutex_ held, as bytes */
        uint64_t bytes = 0;
    };

    std::shared_ptr<Entry> FindOrAddLocked(const TransformRequest& request) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->request == request) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front();
            }
        }
        auto entry = std::make_shared<Entry>();
        entry->request = request;
        entries_.push_front(entry);
        return entry;
    }

    void Remove(const std::shared_ptr<Entry>& entry) {
        held_ -= entry->bytes;
        entry->listed = false;
        entries_.remove(entry);
    }

    /* Gives back the oldest transforms until the rest fit in the limit. */
    void TrimLocked() {
        while (held_ > limit_ || (limit_ == 0 && !entries_.empty())) {
            std::shared_ptr<Entry> oldest = entries_.back();
            Remove(oldest);
        }
    }

    std::mutex mutex_;
    uint64_t limit_ = 0;
    uint64_t held_ = 0;
    std::list<std::shared_ptr<Entry>> entries_;
};

TransformCache& KeptTransforms() {
    static TransformCache cache;
    return cache;
}

} // namespace

/* An open profile: lcms2's parse of it in the handle's own context, and the file's
   bytes, from which each transform parses the profile again in its own context. */
struct ColourProfileRecord {
    uint64_t tag = 0;
    cmsContext context = nullptr;
    cmsHPROFILE profile = nullptr;
    std::vector<uint8_t> bytes;

    ColourProfileRecord() = default;
    ColourProfileRecord(const ColourProfileRecord&) = delete;
    ColourProfileRecord& operator=(const ColourProfileRecord&) = delete;
    ~ColourProfileRecord() {
        ClearTag(tag);
        if (profile != nullptr) cmsCloseProfile(profile);
        if (context != nullptr) cmsDeleteContext(context);
    }
};

/* A transform handle: the transform it was made as, which it may share with other
   handles of the same profiles and flags. */
struct ColourTransformRecord {
    uint64_t tag = 0;
    std::shared_ptr<const MadeTransform> made;

    ColourTransformRecord() = default;
    ColourTransformRecord(const ColourTransformRecord&) = delete;
    ColourTransformRecord& operator=(const ColourTransformRecord&) = delete;
    ~ColourTransformRecord() { ClearTag(tag); }
};

extern "C" {

PLATFORM_API BOOL WINAPI GetColorDirectoryW(const WCHAR* machineName, WCHAR* buffer, DWORD* size) {
    if (machineName != nullptr || size == nullptr) return kFailed;
    try {
        std::u16string directory;
        if (!ToWindowsPath(CurrentColourDirectory(), directory)) return kFailed;
        size_t neededBytes = (directory.size() + 1) * sizeof(WCHAR);
        if (neededBytes > UINT32_MAX) return kFailed;
        bool fits = buffer != nullptr && *size >= neededBytes;
        *size = static_cast<DWORD>(neededBytes);
        if (!fits) return kFailed;
        memcpy(buffer, directory.c_str(), neededBytes);
        return kDone;
    } catch (...) {
        return kFailed;
    }
}

/* An empty list is reported as a count and a size of 0 (FALSE, nothing written),
   whether or not a buffer is given. The list is worked out afresh on each call, so a
   buffer sized by an earlier call is checked against it again. */
PLATFORM_API BOOL WINAPI EnumColorProfilesW(const WCHAR* machineName, ENUMTYPEW* enumRecord, BYTE* buffer, DWORD* size,
                                            DWORD* count) {
    if (machineName != nullptr || enumRecord == nullptr || size == nullptr || count == nullptr) return kFailed;
    if (enumRecord->dwSize != sizeof(ENUMTYPEW) || enumRecord->dwVersion != ENUM_TYPE_VERSION) return kFailed;
    const DWORD fields = enumRecord->dwFields;
    if ((fields & ~kKnownEnumFields) != 0) return kFailed;
    if ((fields & ET_DEVICENAME) != 0 && enumRecord->pDeviceName == nullptr) return kFailed;
    try {
        const std::string directory = CurrentColourDirectory();
        std::vector<std::u16string> candidates =
            (fields & ET_DEVICENAME) != 0 ? ProfilesOfDevice(enumRecord->pDeviceName) : ListDirectory(directory);
        std::vector<std::u16string> listed;
        uint64_t neededBytes = 0;
        for (std::u16string& name : candidates) {
            std::string fileSystemName;
            DWORD deviceClass = 0;
            if (!ToFileSystemPath(name, fileSystemName) ||
                !ReadDeviceClass(directory + "/" + fileSystemName, deviceClass))
                continue;
            if ((fields & ET_DEVICECLASS) != 0 && deviceClass != enumRecord->dwDeviceClass) continue;
            neededBytes += (name.size() + 1) * sizeof(WCHAR);
            listed.push_back(std::move(name));
        }
        if (!listed.empty()) neededBytes += sizeof(WCHAR); /* the NUL that ends the list */
        if (neededBytes > UINT32_MAX || listed.size() > UINT32_MAX) return kFailed;

        const DWORD givenBytes = *size;
        *size = static_cast<DWORD>(neededBytes);
        *count = static_cast<DWORD>(listed.size());
        if (listed.empty()) return kFailed;
        if (buffer == nullptr) return kDone;
        if (givenBytes < neededBytes) return kFailed;
        BYTE* out = buffer;
        for (const std::u16string& name : listed) {
            size_t nameBytes = (name.size() + 1) * sizeof(WCHAR);
            memcpy(out, name.c_str(), nameBytes);
            out += nameBytes;
        }
        memset(out, 0, sizeof(WCHAR));
        return kDone;
    } catch (...) {
        return kFailed;
    }
}

PLATFORM_API HPROFILE WINAPI OpenColorProfileW(const PROFILE* profile, DWORD access, DWORD shareMode,
                                               DWORD creationMode) {
    if (profile == nullptr || profile->dwType != PROFILE_FILENAME || profile->pProfileData == nullptr) return nullptr;
    if (access != PROFILE_READ || shareMode != FILE_SHARE_READ || creationMode != OPEN_EXISTING) return nullptr;
    try {
        std::string path;
        if (!FileSystemPathOf(static_cast<const WCHAR*>(profile->pProfileData), profile->cbDataSize / sizeof(WCHAR),
                              path))
            return nullptr;
        auto record = std::make_unique<ColourProfileRecord>();
        if (!ReadProfileFile(path, record->bytes)) return nullptr;
        record->context = NewSilentContext();
        if (record->context == nullptr) return nullptr;
        record->profile = cmsOpenProfileFromMemTHR(record->context, record->bytes.data(),
                                                   static_cast<cmsUInt32Number>(record->bytes.size()));
        if (record->profile == nullptr) return nullptr;
        record->tag = kProfileTag;
        return record.release();
    } catch (...) {
        return nullptr;
    }
}

PLATFORM_API BOOL WINAPI IsColorProfileValid(HPROFILE profile, BOOL* valid) {
    ColourProfileRecord* record = CheckedRecord(profile, kProfileTag);
    BOOL answer = record != nullptr && HasWhatTransformsNeed(record->context, record->profile) ? kDone : kFailed;
    if (valid != nullptr) *valid = answer;
    return answer;
}

PLATFORM_API BOOL WINAPI CloseColorProfile(HPROFILE profile) {
    ColourProfileRecord* record = CheckedRecord(profile, kProfileTag);
    if (record == nullptr) return kFailed;
    delete record;
    return kDone;
}

} // extern "C"

HTRANSFORM CreateColorTransformAtLevel(const LOGCOLORSPACEW* logColorSpace, HPROFILE destination, HPROFILE target,
                                       DWORD flags, int32_t level) {
    const ColourProfileRecord* destinationRecord = CheckedRecord(destination, kProfileTag);
    if (logColorSpace == nullptr || destinationRecord == nullptr || target != nullptr) return nullptr;
    if (logColorSpace->lcsSignature != LCS_SIGNATURE || logColorSpace->lcsSize < sizeof(LOGCOLORSPACEW)) return nullptr;
    if ((flags & ~kKnownTransformFlags) != 0) return nullptr;
    try {
        std::string sourcePath;
        TransformRequest request;
        if (!FileSystemPathOf(logColorSpace->lcsFilename, MAX_PATH, sourcePath) ||
            !ReadProfileFile(sourcePath, request.source))
            return nullptr;
        request.destination = destinationRecord->bytes;
        request.intent = (flags & USE_RELATIVE_COLORIMETRIC) != 0 ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
        request.flags = (flags & kQualityMask) == BEST_MODE ? cmsFLAGS_HIGHRESPRECALC : 0;
        request.level = level;
        auto record = std::make_unique<ColourTransformRecord>();
        record->made = KeptTransforms().Get(request);
        if (record->made == nullptr) return nullptr;
        record->tag = kTransformTag;
        return record.release();
    } catch (...) {
        return nullptr;
    }
}

int32_t TransformGridLevel(HTRANSFORM transform) {
    const ColourTransformRecord* record = CheckedRecord(transform, kTransformTag);
    if (record == nullptr || record->made->taken == nullptr || record->made->taken->grid == nullptr) return -1;
    return record->made->taken->grid->Level();
}

extern "C" {

PLATFORM_API HTRANSFORM WINAPI CreateColorTransformW(const LOGCOLORSPACEW* logColorSpace, HPROFILE destination,
                                                     HPROFILE target, DWORD flags) {
    return CreateColorTransformAtLevel(logColorSpace, destination, target, flags, kEvaluatorHighest);
}

/* Called once per pixel by the library, so it only checks and converts: no
   allocation, no lock, no lookup. */
PLATFORM_API BOOL WINAPI TranslateColors(HTRANSFORM transform, const COLOR* input, DWORD count, COLORTYPE inputType,
                                         COLOR* output, COLORTYPE outputType) {
    const ColourTransformRecord* record = CheckedRecord(transform, kTransformTag);
    if (record == nullptr || input == nullptr || output == nullptr || count == 0 || inputType != COLOR_RGB ||
        outputType != COLOR_RGB)
        return kFailed;
    /* A COLOR is wider than the three samples at its start: the colours go through
       as samples a COLOR apart, each read whole before its result is written, as
       input and output may be the same. */
    static_assert(sizeof(RGBCOLOR) == 3 * sizeof(cmsUInt16Number), "RGBCOLOR is three 16-bit samples");
    const MadeTransform& made = *record->made;
    if (made.taken == nullptr) {
        for (DWORD i = 0; i < count; ++i) cmsDoTransform(made.transform, &input[i].rgb, &output[i].rgb, 1);
        return kDone;
    }
    made.taken->Convert(&input->rgb, sizeof(COLOR), &output->rgb, sizeof(COLOR), count);
    return kDone;
}

PLATFORM_API BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) {
    ColourTransformRecord* record = CheckedRecord(transform, kTransformTag);
    if (record == nullptr) return kFailed;
    delete record;
    return kDone;
}

SCANFX_SETUP_API void ScanfxSetColourTransformCacheLimit(uint64_t byteLimit) { KeptTransforms().SetLimit(byteLimit); }
}
