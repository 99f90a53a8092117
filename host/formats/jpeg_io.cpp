// SPDX-License-Identifier: MIT
/* Reading and writing JPEG through libjpeg-turbo. libjpeg reports errors through its
   error manager, whose error_exit here records the message and jumps back with
   longjmp: every function that sets the jump point holds only plain values, so that
   the jump skips no destructor, and no exception passes through libjpeg. Warnings of
   damaged data are errors too; only those that leave the pixels sound become notes. */
#include "host/formats/jpeg_io.h"

#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: jerror.h's macros use its types.
#include <jerror.h>

#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/exif.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

namespace {

const char kTakes[] = "scanfx reads grey and RGB JPEG";
const char kHolds[] = "JPEG holds 8-bit grey and 24-bit RGB";

/* The identifiers that start the APP1 markers of EXIF and XMP. */
const uint8_t kExifId[] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; /* with its terminating zero */
constexpr size_t kXmpIdBytes = sizeof(kXmpId);

/* The most data a marker holds (its length field counts itself), and the most an ICC
   profile split over 255 APP2 chunks of 14 bytes' header each. */
constexpr size_t kMarkerDataBytes = 65533;
constexpr size_t kMaxProfileBytes = 255 * (kMarkerDataBytes - 14);
static_assert(kMostExifBytes + sizeof kExifId == kMarkerDataBytes);

/* Bytes read from the file or written to it at a time. */
constexpr size_t kBufferBytes = 65536;

/* A progressive file of more scans than any encoder writes is refused: each scan is
   a pass over the coefficients of a whole component, so a small file of thousands of
   scans could keep the reader busy for minutes. */
constexpr int kMaxScans = 200;

/* Rows of every component that libjpeg's decoder holds at full width at most (row
   groups with context for upsampling, the colour buffers): a bound with room to
   spare. */
constexpr uint64_t kWorkRows = 48;

/* Space for libjpeg's tables and small buffers, which it may take beyond the bytes
   reckoned for its rows and coefficients. */
constexpr uint64_t kLibraryBytes = uint64_t{16} << 20;

/* One read or write: libjpeg's error manager and stream, and what they said. */
struct JpegContext {
    jpeg_error_mgr errors;
    jmp_buf jump;
    bool failed = false;
    int errorCode = 0;
    int errorNumber = 0;        /* the message's first number: the precision of JERR_BAD_PRECISION */
    std::string error;          /* libjpeg's first error, as it words it */
    std::string problem;        /* a problem found by this file's own checks, worded for the user */
    std::exception_ptr ioError; /* the stream's own problem, which names the file */
    bool outOfMemory = false;
    bool profileDamaged = false;
    std::vector<std::string> warnings;

    InputFile* in = nullptr;
    jpeg_source_mgr source;
    OutputFile* out = nullptr;
    std::vector<uint8_t>* bytes = nullptr; /* the data being written into memory */
    jpeg_destination_mgr destination;
    std::vector<uint8_t> buffer;
    jpeg_progress_mgr progress;
};

JpegContext& ContextOf(j_common_ptr cinfo) { return *static_cast<JpegContext*>(cinfo->client_data); }
JpegContext& ContextOf(j_decompress_ptr cinfo) { return *static_cast<JpegContext*>(cinfo->client_data); }
JpegContext& ContextOf(j_compress_ptr cinfo) { return *static_cast<JpegContext*>(cinfo->client_data); }

void Remember(std::string& slot, const char* text) {
    try {
        if (slot.empty()) slot = text;
    } catch (...) {
    }
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
    JpegContext& context = ContextOf(cinfo);
    if (!context.failed) {
        context.failed = true;
        context.errorCode = cinfo->err->msg_code;
        context.errorNumber = cinfo->err->msg_parm.i[0];
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        Remember(context.error, text);
    }
    longjmp(context.jump, 1);
}

/* Warnings (level -1) of damaged data end the read as errors do. A damaged profile
   only loses the profile; stray bytes between markers and an unknown JFIF or Adobe
   version leave the pixels sound and become notes. Trace messages are dropped. */
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegContext& context = ContextOf(cinfo);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_BOGUS_ICC) {
        context.profileDamaged = true;
        return;
    }
    if (code != JWRN_EXTRANEOUS_DATA && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM) OnError(cinfo);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    try {
        bool known = false;
        for (const std::string& warning : context.warnings) known = known || warning == text;
        if (!known && context.warnings.size() < 4) context.warnings.push_back(text);
    } catch (...) {
    }
}

void OnOutput(j_common_ptr) {}

void SetUpErrors(JpegContext& context) {
    jpeg_std_error(&context.errors);
    context.errors.error_exit = OnError;
    context.errors.emit_message = OnMessage;
    context.errors.output_message = OnOutput;
}

/* Ends the read with a problem worded for the user. */
[[noreturn]] void Fail(j_common_ptr cinfo, const char* problem) {
    JpegContext& context = ContextOf(cinfo);
    Remember(context.problem, problem);
    context.failed = true;
    longjmp(context.jump, 1);
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    JpegContext& context = ContextOf(cinfo);
    size_t got = 0;
    bool failed = false;
    try {
        got = context.in->Read(context.buffer.data(), context.buffer.size());
    } catch (...) {
        if (!context.ioError) context.ioError = std::current_exception();
        failed = true;
    }
    // The jump is made outside the handler, whose exception must end normally.
    if (failed) ERREXIT(cinfo, JERR_FILE_READ);
    // libjpeg would make up an end of image and go on with grey; a short file is an error.
    if (got == 0) Fail(reinterpret_cast<j_common_ptr>(cinfo), "truncated JPEG (the file ends before the image does)");
    cinfo->src->next_input_byte = context.buffer.data();
    cinfo->src->bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& source = *cinfo->src;
    size_t left = static_cast<size_t>(count);
    while (left > source.bytes_in_buffer) {
        left -= source.bytes_in_buffer;
        source.bytes_in_buffer = 0;
        FillInput(cinfo);
    }
    source.next_input_byte += left;
    source.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

void OnProgress(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        Fail(cinfo, "a JPEG of more than 200 progressive scans; scanfx reads at most 200");
    }
}

/* The decompressor, destroyed in the frame that made it; zeroed first so that it can
   be destroyed after a failed creation. */
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

/* Creates the decompressor on context's stream, keeps the APP1 (EXIF, XMP) and APP2
   (ICC) markers and reads the markers up to the first scan. */
bool ReadHeader(j_decompress_ptr cinfo, JpegContext* context) {
    if (setjmp(context->jump)) return false;
    jpeg_create_decompress(cinfo);
    cinfo->src = &context->source;
    cinfo->progress = &context->progress;
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

/* The profile of the APP2 chunks, reassembled by their sequence numbers, in memory
   from malloc; null when there is none or the chunks do not make one. */
bool ReadProfile(j_decompress_ptr cinfo, JpegContext* context, JOCTET** data, unsigned int* length) {
    if (setjmp(context->jump)) return false;
    if (!jpeg_read_icc_profile(cinfo, data, length)) {
        *data = nullptr;
        *length = 0;
    }
    return true;
}

/* Decodes every row into image, within maxMemory bytes of libjpeg's own. */
bool DecodeRows(j_decompress_ptr cinfo, JpegContext* context, Image* image, long maxMemory) {
    if (setjmp(context->jump)) return false;
    cinfo->out_color_space = cinfo->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo->mem->max_memory_to_use = maxMemory;
    jpeg_start_decompress(cinfo);
    constexpr JDIMENSION kRowsAtOnce = 16;
    JSAMPROW rows[kRowsAtOnce];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION left = cinfo->output_height - first;
        const JDIMENSION count = left < kRowsAtOnce ? left : kRowsAtOnce;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = image->Row(first + i);
        if (jpeg_read_scanlines(cinfo, rows, count) == 0) Fail(reinterpret_cast<j_common_ptr>(cinfo), "damaged JPEG");
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

/* What a JPEG holds, for the refusal of a kind scanfx does not read; empty for 8-bit
   grey and RGB. */
std::string Refusal(const jpeg_decompress_struct& cinfo) {
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        return std::string("a CMYK JPEG; ") + kTakes;
    }
    if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        return "a JPEG of " + std::to_string(cinfo.num_components) + " colour components; " + kTakes;
    }
    if (cinfo.arith_code) return "an arithmetic-coded JPEG; scanfx reads Huffman-coded (baseline and progressive) JPEG";
    return std::string();
}

/* The user's message for a failed read. */
std::string ReadProblem(const JpegContext& context) {
    if (!context.problem.empty()) return context.problem;
    switch (context.errorCode) {
    case JERR_BAD_PRECISION:
        return "a " + std::to_string(context.errorNumber) + "-bit JPEG; scanfx reads 8-bit grey and RGB JPEG";
    case JERR_SOF_UNSUPPORTED: return "a lossless or hierarchical JPEG; scanfx reads baseline and progressive JPEG";
    default: break;
    }
    return context.error.empty() ? "damaged JPEG" : "damaged JPEG (" + context.error + ")";
}

bool StartsWith(const jpeg_marker_struct& marker, const void* id, size_t idBytes) {
    return marker.data_length >= idBytes && memcmp(marker.data, id, idBytes) == 0;
}

/* The resolution of the JFIF header: dots per inch or centimetre, or only the ratio
   of the axes; none for density 0 or an aspect of 1:1 alone. */
Resolution JfifDensity(const jpeg_decompress_struct& cinfo) {
    Resolution resolution;
    if (!cinfo.saw_JFIF_marker || cinfo.X_density == 0 || cinfo.Y_density == 0 || cinfo.density_unit > 2) {
        return resolution;
    }
    if (cinfo.density_unit == 0 && cinfo.X_density == cinfo.Y_density) return resolution;
    resolution.present = true;
    resolution.x = cinfo.X_density;
    resolution.y = cinfo.Y_density;
    resolution.unit = cinfo.density_unit == 1   ? ResolutionUnit::kInch
                      : cinfo.density_unit == 2 ? ResolutionUnit::kCentimetre
                                                : ResolutionUnit::kNone;
    return resolution;
}

/* Bytes of the coefficients a multi-scan file holds for the whole image, as libjpeg
   allocates them: each component's blocks rounded up to its sampling factors. */
uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const uint64_t across = (uint64_t{component.width_in_blocks} + component.h_samp_factor - 1) /
                                component.h_samp_factor * component.h_samp_factor;
        const uint64_t down = (uint64_t{component.height_in_blocks} + component.v_samp_factor - 1) /
                              component.v_samp_factor * component.v_samp_factor;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

/* The blocks of the first scan, each of which takes at least one bit of Huffman-coded
   data: a DC scan codes a symbol per block and a sequential scan two, and a
   progressive file that starts with an AC scan is refused. */
uint64_t FirstScanBlocks(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.comps_in_scan; ++c) {
        const jpeg_component_info& component = *cinfo.cur_comp_info[c];
        blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    return blocks;
}

/* The markers' bytes that libjpeg holds. */
uint64_t SavedMarkerBytes(const jpeg_decompress_struct& cinfo) {
    uint64_t bytes = 0;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
        bytes += marker->data_length + sizeof(jpeg_marker_struct);
    }
    return bytes;
}

/* The EXIF and XMP blocks, the EXIF block's text fields and orientation, and the
   resolution of the JFIF header or else of the EXIF block. */
void ReadMetadata(const jpeg_decompress_struct& cinfo, ImageDetails& details) {
    Metadata& metadata = details.metadata;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) continue;
        const uint8_t* data = marker->data;
        const uint8_t* end = data + marker->data_length;
        if (StartsWith(*marker, kExifId, sizeof kExifId) && metadata.exif.empty()) {
            metadata.exif.assign(data + sizeof kExifId, end);
        } else if (StartsWith(*marker, kXmpId, kXmpIdBytes) && metadata.xmp.empty()) {
            metadata.xmp.assign(data + kXmpIdBytes, end);
        }
    }
    details.resolution = JfifDensity(cinfo);
    TakeExifFields(metadata, &details.resolution);
}

void InitDestination(j_compress_ptr cinfo) {
    JpegContext& context = ContextOf(cinfo);
    cinfo->dest->next_output_byte = context.buffer.data();
    cinfo->dest->free_in_buffer = context.buffer.size();
}

/* Hands size bytes of the buffer to the file or the data in memory. */
void Deliver(j_compress_ptr cinfo, size_t size) {
    JpegContext& context = ContextOf(cinfo);
    bool failed = false;
    try {
        if (context.out != nullptr) {
            context.out->Write(context.buffer.data(), size);
        } else {
            context.bytes->insert(context.bytes->end(), context.buffer.begin(), context.buffer.begin() + size);
        }
    } catch (const std::bad_alloc&) {
        context.outOfMemory = true;
        failed = true;
    } catch (...) {
        if (!context.ioError) context.ioError = std::current_exception();
        failed = true;
    }
    if (failed) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyOutput(j_compress_ptr cinfo) {
    Deliver(cinfo, ContextOf(cinfo).buffer.size());
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    Deliver(cinfo, ContextOf(cinfo).buffer.size() - cinfo->dest->free_in_buffer);
}

/* What EncodeAll writes, as plain values. */
struct EncodePlan {
    const Image* image = nullptr;
    int quality = kDefaultJpegQuality;
    ChromaSubsampling subsampling = ChromaSubsampling::k444;
    UINT8 densityUnit = 0;
    UINT16 xDensity = 1;
    UINT16 yDensity = 1;
    const std::vector<uint8_t>* exif = nullptr; /* whole APP1 data, identifier included */
    const std::vector<uint8_t>* xmp = nullptr;
    const std::vector<uint8_t>* profile = nullptr;
};

bool EncodeAll(j_compress_ptr cinfo, JpegContext* context, const EncodePlan* plan) {
    if (setjmp(context->jump)) return false;
    const Image& image = *plan->image;
    jpeg_create_compress(cinfo);
    cinfo->dest = &context->destination;
    cinfo->image_width = image.width;
    cinfo->image_height = image.height;
    const bool rgb = image.bitsPerPixel == 24;
    cinfo->input_components = rgb ? 3 : 1;
    cinfo->in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, plan->quality, TRUE);
    cinfo->optimize_coding = TRUE;
    if (rgb) {
        // Luma at full resolution; the chroma halved across for 4:2:2, on both axes for 4:2:0.
        cinfo->comp_info[0].h_samp_factor = plan->subsampling == ChromaSubsampling::k444 ? 1 : 2;
        cinfo->comp_info[0].v_samp_factor = plan->subsampling == ChromaSubsampling::k420 ? 2 : 1;
        for (int c = 1; c < 3; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    cinfo->density_unit = plan->densityUnit;
    cinfo->X_density = plan->xDensity;
    cinfo->Y_density = plan->yDensity;
    jpeg_start_compress(cinfo, TRUE);
    for (const std::vector<uint8_t>* app1 : {plan->exif, plan->xmp}) {
        if (app1 != nullptr) {
            jpeg_write_marker(cinfo, JPEG_APP0 + 1, app1->data(), static_cast<unsigned int>(app1->size()));
        }
    }
    if (plan->profile != nullptr) {
        jpeg_write_icc_profile(cinfo, plan->profile->data(), static_cast<unsigned int>(plan->profile->size()));
    }
    constexpr JDIMENSION kRowsAtOnce = 16;
    JSAMPROW rows[kRowsAtOnce];
    while (cinfo->next_scanline < cinfo->image_height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION left = cinfo->image_height - first;
        const JDIMENSION count = left < kRowsAtOnce ? left : kRowsAtOnce;
        // libjpeg takes rows as writable but only reads them.
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(image.Row(first + i));
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

/* A JFIF density of a resolution: whole dots per inch or centimetre from 1 to 65535,
   or the ratio of the axes scaled into 16 bits. False when a density had to be cut to
   fit. */
bool JfifDensityOf(const Resolution& resolution, EncodePlan& plan) {
    double x = resolution.x;
    double y = resolution.y;
    bool fits = true;
    if (resolution.unit == ResolutionUnit::kNone) {
        const double largest = x > y ? x : y;
        if (largest > 65535) {
            x = x * 65535 / largest;
            y = y * 65535 / largest;
        }
    }
    auto whole = [&fits](double value) {
        if (!(value < 65535.5)) {
            fits = false;
            return UINT16{65535};
        }
        return value < 1.5 ? UINT16{1} : static_cast<UINT16>(value + 0.5);
    };
    plan.xDensity = whole(x);
    plan.yDensity = whole(y);
    plan.densityUnit = resolution.unit == ResolutionUnit::kInch         ? 1
                       : resolution.unit == ResolutionUnit::kCentimetre ? 2
                                                                        : 0;
    return fits;
}

/* The APP1 data of the EXIF block of image with details (see WriteExif), and notes of
   what JPEG cannot keep: text fields of names an EXIF block has no tag for, a block
   larger than a marker or damaged. */
std::vector<uint8_t> ExifMarker(const Image& image, const ImageDetails& details, const std::string& name,
                                std::vector<std::string>& notes) {
    const Metadata& metadata = details.metadata;
    const ExifBlock exif = WriteExif(metadata, ExifImage{image.width, image.height, details.resolution}, true);
    if (exif.tooLarge) notes.push_back(name + ": " + kExifTooLarge);
    if (exif.damaged) notes.push_back(name + ": " + kExifDamaged);
    std::string dropped;
    for (const auto& field : metadata.text) {
        if (!IsTextTag(field.first)) dropped += (dropped.empty() ? "" : ", ") + Printable(field.first);
    }
    if (!dropped.empty()) notes.push_back(name + ": JPEG keeps no " + dropped + " (text fields)");
    std::vector<uint8_t> marker;
    if (!exif.bytes.empty()) {
        marker.assign(kExifId, kExifId + sizeof kExifId);
        marker.insert(marker.end(), exif.bytes.begin(), exif.bytes.end());
    }
    return marker;
}

/* Why image cannot be written as JPEG; empty when it can. */
std::string WriteRefusal(const Image& image) {
    const std::string depth = JpegDepthProblem(image.bitsPerPixel);
    if (!depth.empty()) return depth;
    if (image.maxval != 255) {
        return "JPEG holds samples from 0 to 255, not to " + std::to_string(image.maxval);
    }
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
        return "JPEG holds at most 65500 pixels a side, not " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + "; write it as PNG or TIFF";
    }
    return std::string();
}

/* Encodes image into context's destination: with details, the markers of its
   resolution, profile, EXIF and XMP, adding to notes what JPEG cannot keep. */
void Encode(const Image& image, const ImageDetails* details, const JpegSettings& settings, const std::string& name,
            JpegContext& context, std::vector<std::string>& notes) {
    const std::string refusal = WriteRefusal(image);
    if (!refusal.empty()) throw ToolError(name, refusal);
    EncodePlan plan;
    plan.image = &image;
    plan.quality = settings.quality;
    plan.subsampling = settings.subsampling;
    std::vector<uint8_t> exif;
    std::vector<uint8_t> xmp;
    if (details != nullptr) {
        if (details->resolution.present && !JfifDensityOf(details->resolution, plan)) {
            notes.push_back(name + ": the resolution is cut to JPEG's largest, 65535");
        }
        exif = ExifMarker(image, *details, name, notes);
        if (!exif.empty()) plan.exif = &exif;
        const std::vector<uint8_t>& packet = details->metadata.xmp;
        if (packet.size() + kXmpIdBytes > kMarkerDataBytes) {
            notes.push_back(name + ": the XMP packet is not kept: it is larger than a JPEG marker");
        } else if (!packet.empty()) {
            xmp.assign(kXmpId, kXmpId + kXmpIdBytes);
            xmp.insert(xmp.end(), packet.begin(), packet.end());
            plan.xmp = &xmp;
        }
        if (details->iccProfile.size() > kMaxProfileBytes) {
            notes.push_back(name + ": the colour profile is not kept: JPEG holds at most 16 MiB");
        } else if (!details->iccProfile.empty()) {
            plan.profile = &details->iccProfile;
        }
    }
    SetUpErrors(context);
    context.buffer.resize(kBufferBytes);
    context.destination.init_destination = InitDestination;
    context.destination.empty_output_buffer = EmptyOutput;
    context.destination.term_destination = TermDestination;
    Compressor compressor;
    compressor.cinfo.err = &context.errors;
    compressor.cinfo.client_data = &context;
    if (!EncodeAll(&compressor.cinfo, &context, &plan)) {
        if (context.outOfMemory || context.errorCode == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
        if (context.ioError) std::rethrow_exception(context.ioError);
        throw ToolError(name,
                        context.error.empty() ? "cannot write JPEG" : "cannot write JPEG (" + context.error + ")");
    }
}

} // namespace

std::string JpegDepthProblem(uint32_t bitsPerPixel) {
    if (bitsPerPixel == 1) {
        return std::string(kHolds) + "; write bilevel images as PNG, TIFF (G4) or PDF, or scale with --bilevel grey";
    }
    if (bitsPerPixel == 16 || bitsPerPixel == 48) {
        return std::string(kHolds) + "; write " + std::to_string(bitsPerPixel) +
               "-bit images as PNG, TIFF or PDF, or reduce them with --output-depth " +
               (bitsPerPixel == 16 ? "8" : "24");
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 24) {
        return std::string(kHolds) + ", not " + std::to_string(bitsPerPixel) + "-bit images";
    }
    return std::string();
}

bool LooksLikeJpeg(const uint8_t* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

namespace {

/* Reads the JPEG in `in` into loaded, or with pixels false its markers alone, the
   image left without pixels and its data not decoded. */
void ReadJpegFile(InputFile& in, const ReadOptions& options, LoadedImage& loaded, bool pixels) {
    JpegContext context;
    SetUpErrors(context);
    context.in = &in;
    context.buffer.resize(kBufferBytes);
    context.source.next_input_byte = nullptr;
    context.source.bytes_in_buffer = 0;
    context.source.init_source = InitSource;
    context.source.fill_input_buffer = FillInput;
    context.source.skip_input_data = SkipInput;
    context.source.resync_to_restart = jpeg_resync_to_restart;
    context.source.term_source = TermSource;
    context.progress.progress_monitor = OnProgress;
    Decompressor decompressor;
    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    cinfo.err = &context.errors;
    cinfo.client_data = &context;
    auto fail = [&]() {
        if (context.outOfMemory || context.errorCode == JERR_OUT_OF_MEMORY ||
            context.errorCode == JERR_NO_BACKING_STORE) {
            throw std::bad_alloc();
        }
        if (context.ioError) std::rethrow_exception(context.ioError);
        throw ToolError(in.Name(), ReadProblem(context));
    };
    if (!ReadHeader(&cinfo, &context)) fail();

    const std::string refusal = Refusal(cinfo);
    if (!refusal.empty()) throw ToolError(in.Name(), refusal);
    const uint32_t width = cinfo.image_width;
    const uint32_t height = cinfo.image_height;
    const uint32_t depth = cinfo.num_components == 1 ? 8 : 24;
    const std::string problem = ImageSizeProblem(width, height, depth);
    if (!problem.empty()) throw ToolError(in.Name(), problem);
    // Every block of the first scan takes a bit at least, so a file far too short for
    // the size its header states is found before the pixels are allocated.
    const int64_t fileBytes = in.KnownRemaining();
    if (fileBytes >= 0) {
        const uint64_t left = static_cast<uint64_t>(fileBytes) + cinfo.src->bytes_in_buffer;
        if (FirstScanBlocks(cinfo) / 8 > left) {
            throw ToolError(in.Name(), "truncated or damaged JPEG (" + std::to_string(width) + " x " +
                                           std::to_string(height) + " pixels cannot come from the " +
                                           std::to_string(left) + " bytes left in the file)");
        }
    }

    JOCTET* profileData = nullptr;
    unsigned int profileBytes = 0;
    if (!ReadProfile(&cinfo, &context, &profileData, &profileBytes)) fail();
    const std::unique_ptr<JOCTET, decltype(&free)> profile(profileData, free);
    ReadMetadata(cinfo, loaded.details);

    ImageShape shape;
    shape.resolution = loaded.details.resolution;
    shape.width = width;
    shape.height = height;
    shape.bitsPerPixel = depth;
    shape.maxval = 255;
    shape.profileBytes = profileBytes;
    // libjpeg's own memory: its rows, the whole image's coefficients for a progressive
    // (or other multi-scan) file, and the markers it holds. Beside it, the image and
    // the profile, once from libjpeg and once copied.
    const uint64_t rowWidth = (uint64_t{width} + 31) / 32 * 32;
    uint64_t libraryBytes =
        kWorkRows * rowWidth * static_cast<uint64_t>(cinfo.num_components) + SavedMarkerBytes(cinfo);
    if (jpeg_has_multiple_scans(&cinfo)) libraryBytes += CoefficientBytes(cinfo);
    const uint64_t readerBytes = ImageBytes(width, height, depth) + libraryBytes + 2 * uint64_t{profileBytes};
    if (pixels) ReserveImageMemory(options, in.Name(), shape, ImageFormat::kJpeg, readerBytes, loaded);
    if (profile != nullptr) loaded.details.iccProfile.assign(profile.get(), profile.get() + profileBytes);

    if (pixels) {
        loaded.image = MakeImage(width, height, depth, 255);
        const uint64_t maxMemory = libraryBytes + kLibraryBytes;
        const long limit = maxMemory > uint64_t{LONG_MAX} ? LONG_MAX : static_cast<long>(maxMemory);
        if (!DecodeRows(&cinfo, &context, &loaded.image, limit)) fail();
    } else {
        loaded.image = ImageWithoutPixels(width, height, depth, 255);
    }

    loaded.kind = ImageFormat::kJpeg;
    loaded.format = "JPEG";
    loaded.compression = cinfo.progressive_mode ? "progressive JPEG" : "JPEG";
    loaded.pages = 1;
    if (context.profileDamaged) {
        loaded.notes.push_back(in.Name() + ": the colour profile is left out: its ICC_PROFILE chunks are missing, "
                                           "repeated or damaged");
    }
    for (const std::string& warning : context.warnings) loaded.notes.push_back(in.Name() + ": " + warning);
}

} // namespace

void ReadJpeg(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    ReadJpegFile(in, options, loaded, true);
}

void DescribeJpeg(InputFile& in, const ReadOptions& options, LoadedImage& loaded) {
    ReadJpegFile(in, options, loaded, false);
}

std::vector<uint8_t> EncodeJpeg(const Image& image, const ImageDetails* details, const JpegSettings& settings,
                                const std::string& name) {
    std::vector<uint8_t> bytes;
    JpegContext context;
    context.bytes = &bytes;
    std::vector<std::string> notes;
    Encode(image, details, settings, name, context, notes);
    return bytes;
}

void WriteJpeg(const Image& image, const ImageDetails& details, const JpegSettings& settings, OutputFile& out,
               std::vector<std::string>* notes) {
    JpegContext context;
    context.out = &out;
    std::vector<std::string> dropped;
    Encode(image, &details, settings, out.Name(), context, notes != nullptr ? *notes : dropped);
}

std::string JpegWriteProblem(const ImageShape& shape) {
    // The refusal reads the shape alone: an image without pixels stands for it.
    Image image;
    image.width = shape.width;
    image.height = shape.height;
    image.bitsPerPixel = shape.bitsPerPixel;
    image.maxval = shape.maxval;
    return WriteRefusal(image);
}
