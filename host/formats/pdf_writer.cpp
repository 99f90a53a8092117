// SPDX-License-Identifier: MIT
/* PDF documents built with qpdf: each page an image XObject drawn over the whole page,
   its samples encoded as the page comes and held until the document is written, in
   the output's scratch file when it has one. */
#include "host/formats/pdf_writer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <lcms2.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/formats/exif.h"
#include "host/formats/jpeg_io.h"
#include "host/formats/output_file.h"
#include "host/formats/tiff_io.h"
#include "host/library/icc_profile.h"

namespace {

/* The largest side of a page in default user space units that readers take; a larger
   page is given a /UserUnit. */
constexpr double kMaxPageSide = 14400;

/* The densities a page is sized by, in dots per inch; outside them a file's resolution
   is taken as none. */
constexpr double kMinDpi = 1;
constexpr double kMaxDpi = 100000;

/* Encoded bytes held for the document until it is written: in memory in blocks, so
   that growing never moves what is held nor keeps spare room of its size, or put
   aside in the output's scratch file a block at a time. As a qpdf Pipeline, it
   gathers what an encoder writes into it. */
class HeldBytes : public Pipeline {
  public:
    /* Held in memory, or put aside in scratch when it is not null. */
    explicit HeldBytes(std::shared_ptr<ScratchFile> scratch = nullptr)
        : Pipeline("held bytes", nullptr), scratch_(std::move(scratch)) {}

    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
                if (scratch_) PutAside();
                blocks_.emplace_back();
                blocks_.back().reserve(kBlockBytes);
            }
            std::vector<uint8_t>& block = blocks_.back();
            const size_t part = std::min(len, kBlockBytes - block.size());
            block.insert(block.end(), data, data + part);
            size_ += part;
            data += part;
            len -= part;
        }
    }
    /* Puts the last block aside, or gives back its spare room. */
    void finish() override {
        if (scratch_) {
            PutAside();
        } else if (!blocks_.empty()) {
            blocks_.back().shrink_to_fit();
        }
    }

    /* Takes bytes whole as a block of their own, put aside at once with a scratch. */
    void Take(std::vector<uint8_t>&& bytes) {
        size_ += bytes.size();
        blocks_.push_back(std::move(bytes));
        if (scratch_) PutAside();
    }
    uint64_t Size() const { return size_; }
    /* The bytes held in memory: all of them, or none once put aside. */
    uint64_t InMemory() const { return size_ - aside_; }
    void WriteTo(Pipeline* sink) const {
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(aside_, kBlockBytes)));
        for (uint64_t done = 0; done < aside_;) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(aside_ - done, kBlockBytes));
            scratch_->ReadAt(start_ + done, block.data(), part);
            sink->write(block.data(), part);
            done += part;
        }
        for (const std::vector<uint8_t>& held : blocks_) sink->write(held.data(), held.size());
        sink->finish();
    }

  private:
    /* Appends the blocks to the scratch file and gives them back. The bytes of one
       HeldBytes lie together there: each is gathered whole before the next starts. */
    void PutAside() {
        for (const std::vector<uint8_t>& block : blocks_) {
            if (aside_ == 0) start_ = scratch_->Size();
            scratch_->Append(block.data(), block.size());
            aside_ += block.size();
        }
        blocks_.clear();
    }

    static constexpr size_t kBlockBytes = size_t{1} << 20;
    const std::shared_ptr<ScratchFile> scratch_;
    std::vector<std::vector<uint8_t>> blocks_;
    uint64_t size_ = 0;
    uint64_t start_ = 0; /* where the bytes put aside begin in the scratch file */
    uint64_t aside_ = 0; /* and how many they are */
};

/* The end of qpdf's pipelines when a document is written: the output file. A write
   error is thrown as the file's own ToolError. */
class OutputPipeline : public Pipeline {
  public:
    explicit OutputPipeline(OutputFile& out) : Pipeline("output file", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t len) override { out_.Write(data, len); }
    void finish() override {}

  private:
    OutputFile& out_;
};

const char* DepthName(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return "bilevel";
    case 8: return "8-bit grey";
    case 16: return "16-bit grey";
    case 24: return "24-bit RGB";
    default: return "48-bit RGB";
    }
}

/* Why the page named page ("page 3"), of shape, cannot be written with compression;
   empty when it can. */
std::string PageProblem(const ImageShape& shape, Compression compression, const std::string& page) {
    if (!IsScalableDepth(shape.bitsPerPixel) || shape.width == 0 || shape.height == 0) {
        return page + ": a PDF image is bilevel, 8- or 16-bit grey or 8- or 16-bit RGB";
    }
    if (compression == Compression::kLzw || compression == Compression::kG3) {
        return "PDF images are Flate, G4 or JPEG compressed";
    }
    const std::string depth = PdfDepthProblem(compression, shape.bitsPerPixel);
    return depth.empty() ? depth : page + " is " + depth;
}

bool TwoByteSamples(uint32_t bitsPerPixel) { return bitsPerPixel == 16 || bitsPerPixel == 48; }

int BitsPerComponent(uint32_t bitsPerPixel) { return bitsPerPixel == 1 ? 1 : TwoByteSamples(bitsPerPixel) ? 16 : 8; }

/* Bytes of one row as the PDF image holds it: rows start on whole bytes. */
size_t PdfRowBytes(const Image& image) { return (size_t{image.width} * image.bitsPerPixel + 7) / 8; }

/* Row y of image as the PDF image's samples: bilevel bits as they are (1 = black,
   which the image's /Decode states), 8-bit samples as they are and 16-bit ones
   big-endian. A PDF image has no maxval: the samples of an image of another maxval
   than the depth's largest value are stretched to the full range, rounded. */
void PdfRow(const Image& image, uint32_t y, uint8_t* line) {
    const uint8_t* row = image.Row(y);
    const size_t rowBytes = PdfRowBytes(image);
    const uint32_t full = DefaultMaxval(image.bitsPerPixel);
    const bool stretch = image.bitsPerPixel != 1 && image.maxval != full;
    if (!TwoByteSamples(image.bitsPerPixel)) {
        if (!stretch) {
            memcpy(line, row, rowBytes);
            return;
        }
        for (size_t i = 0; i < rowBytes; ++i) {
            line[i] = static_cast<uint8_t>((uint64_t{row[i]} * full + image.maxval / 2) / image.maxval);
        }
        return;
    }
    for (size_t i = 0; i < rowBytes; i += 2) {
        uint32_t value = row[i] | (uint32_t{row[i + 1]} << 8);
        if (stretch) value = static_cast<uint32_t>((uint64_t{value} * full + image.maxval / 2) / image.maxval);
        line[i] = static_cast<uint8_t>(value >> 8);
        line[i + 1] = static_cast<uint8_t>(value);
    }
}

/* The rows as they are, held in memory or put aside in scratch when it is not null. */
std::shared_ptr<HeldBytes> Uncompressed(const Image& image, const std::shared_ptr<ScratchFile>& scratch) {
    auto held = std::make_shared<HeldBytes>(scratch);
    std::vector<uint8_t> line(PdfRowBytes(image));
    for (uint32_t y = 0; y < image.height; ++y) {
        PdfRow(image, y, line.data());
        held->write(line.data(), line.size());
    }
    held->finish();
    return held;
}

/* The rows through qpdf's deflate, a row at a time, so that only the compressed bytes
   are held (or put aside in scratch when it is not null). */
std::shared_ptr<HeldBytes> Deflated(const Image& image, const std::shared_ptr<ScratchFile>& scratch) {
    auto held = std::make_shared<HeldBytes>(scratch);
    Pl_Flate deflate("image deflate", held.get(), Pl_Flate::a_deflate);
    std::vector<uint8_t> line(PdfRowBytes(image));
    for (uint32_t y = 0; y < image.height; ++y) {
        PdfRow(image, y, line.data());
        deflate.write(line.data(), line.size());
    }
    deflate.finish();
    return held;
}

/* image with its samples stretched to the full range, for the JPEG encoder. */
Image FullRangeCopy(const Image& image) {
    Image copy = MakeImage(image.width, image.height, image.bitsPerPixel, DefaultMaxval(image.bitsPerPixel));
    for (uint32_t y = 0; y < image.height; ++y) PdfRow(image, y, copy.Row(y));
    return copy;
}

/* A page's image as the document holds it. */
struct EncodedImage {
    std::shared_ptr<HeldBytes> bytes;
    QPDFObjectHandle filter;      /* a name, or null for none */
    QPDFObjectHandle decodeParms; /* a dictionary, or null */
};

/* A TIFF date and time, "YYYY:MM:DD HH:MM:SS", as a PDF date, "D:YYYYMMDDHHMMSS";
   empty when text is not of that form or names no real time of day. */
std::string PdfDate(const std::string& text) {
    static const char kForm[] = "dddd:dd:dd dd:dd:dd";
    if (text.size() != sizeof(kForm) - 1) return std::string();
    std::string digits = "D:";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::string();
        if (digit) digits.push_back(text[i]);
    }
    auto number = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int month = number(5), day = number(8), hour = number(11), minute = number(14), second = number(17);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return std::string();
    }
    return digits;
}

/* The name of the font a page's text is set in. */
const char kTextFontName[] = "/GlyphLessFont";

/* The advance of every glyph of the text font, in thousandths of the font's size. */
constexpr int kTextGlyphWidth = 500;

/* A number for a content stream: at most three decimals. */
std::string Number(double value) { return QUtil::double_to_string(value, 3); }

/* The operators that set text's words, invisible (render mode 3), each on its box:
   the page's user space is mapped onto the image's pixels, bottom up, and each word's
   letters (a 2-byte code each, the text's UTF-16 code units) are stretched across its
   box at the height of its line, standing on the line's baseline. */
std::string TextLayer(const PageText& text, uint32_t imageWidth, uint32_t imageHeight, double pageWidth,
                      double pageHeight, const std::string& fontKey) {
    std::string ops = "q " + Number(pageWidth / imageWidth) + " 0 0 " + Number(pageHeight / imageHeight) +
                      " 0 0 cm BT 3 Tr " + QPDFObjectHandle::newName(fontKey).unparse() + " 1 Tf";
    for (const TextWord& word : text.words) {
        std::string codes = QUtil::utf8_to_utf16(word.text);
        codes.erase(0, 2); // the byte order mark
        const size_t letters = codes.size() / 2;
        if (letters == 0) continue;
        const double size = word.baseline - word.lineTop;
        const double stretch = (word.right - word.left) * 1000.0 / (kTextGlyphWidth * static_cast<double>(letters));
        ops += "\n" + Number(stretch) + " 0 0 " + Number(size) + " " + Number(word.left) + " " +
               Number(imageHeight - word.baseline) + " Tm " + QPDFObjectHandle::newString(codes).unparseBinary() +
               " Tj";
    }
    return ops + "\nET Q";
}

/* The CMap that maps each 2-byte code to the UTF-16 code unit of the same value. */
const char kIdentityToUnicode[] = "/CIDInit /ProcSet findresource begin\n"
                                  "12 dict begin\n"
                                  "begincmap\n"
                                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                  "/CMapName /Adobe-Identity-UCS def\n"
                                  "/CMapType 2 def\n"
                                  "1 begincodespacerange\n"
                                  "<0000> <FFFF>\n"
                                  "endcodespacerange\n"
                                  "1 beginbfrange\n"
                                  "<0000> <FFFF> <0000>\n"
                                  "endbfrange\n"
                                  "endcmap\n"
                                  "CMapName currentdict /CMap defineresource pop\n"
                                  "end\n"
                                  "end\n";

/* An ICC profile made by Little CMS, as version 2.1 for the widest reach: sRGB, or a
   grey of the sRGB curve on D50, dated 2000-01-01. */
std::vector<uint8_t> OutputProfile(bool rgb) {
    cmsHPROFILE profile = nullptr;
    if (rgb) {
        profile = cmsCreate_sRGBProfile();
    } else {
        const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
        if (curve != nullptr) profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    }
    if (profile == nullptr) throw std::bad_alloc();
    cmsSetProfileVersion(profile, 2.1);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    if (bytes.size() < 36) throw std::bad_alloc();
    // The header's creation date (12 bytes from byte 24) is Little CMS's clock: a fixed
    // one keeps the document the same for the same pages.
    static const uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; /* 2000-01-01 00:00:00 */
    memcpy(bytes.data() + 24, kDate, sizeof(kDate));
    return bytes;
}

/* text with XML's special characters escaped. */
std::string XmlText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

/* A PDF date, "D:YYYYMMDDHHMMSS", as an XMP one, "YYYY-MM-DDTHH:MM:SS". */
std::string XmpDate(const std::string& date) {
    const std::string d = date.substr(2);
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" + d.substr(10, 2) +
           ":" + d.substr(12, 2);
}

/* The fields of a page that the document information has no entry for and the XMP
   metadata states: the TIFF namespace's Make and Model, Dublin Core's rights. */
const std::map<std::string, std::string> kXmpOnlyFields = {
    {"Make", "tiff:Make"},
    {"Model", "tiff:Model"},
    {"Copyright", "dc:rights"},
};

/* The document's XMP metadata: the document information's entries again, as the same
   values, and the fields of kXmpOnlyFields in fields; with pdfa, the part and
   conformance of PDF/A-2b. */
std::string DocumentMetadata(QPDFObjectHandle info, const std::map<std::string, std::string>& fields, bool pdfa) {
    auto text = [&](const char* key) {
        QPDFObjectHandle value = info.getKey(key);
        return value.isString() ? XmlText(value.getUTF8Value()) : std::string();
    };
    auto alternative = [](const std::string& value) {
        return "<rdf:Alt><rdf:li xml:lang=\"x-default\">" + value + "</rdf:li></rdf:Alt>";
    };
    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n";
    if (pdfa) xmp += "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n";
    xmp += "<pdf:Producer>" + text("/Producer") + "</pdf:Producer>\n";
    if (info.hasKey("/Creator")) xmp += "<xmp:CreatorTool>" + text("/Creator") + "</xmp:CreatorTool>\n";
    if (info.hasKey("/CreationDate")) {
        xmp += "<xmp:CreateDate>" + XmpDate(text("/CreationDate")) + "</xmp:CreateDate>\n";
    }
    if (info.hasKey("/Title")) xmp += "<dc:title>" + alternative(text("/Title")) + "</dc:title>\n";
    if (info.hasKey("/Author")) {
        xmp += "<dc:creator><rdf:Seq><rdf:li>" + text("/Author") + "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    if (info.hasKey("/Subject")) xmp += "<dc:description>" + alternative(text("/Subject")) + "</dc:description>\n";
    for (const auto& [key, property] : kXmpOnlyFields) {
        const auto field = fields.find(key);
        if (field == fields.end()) continue;
        const std::string value = XmlText(field->second);
        xmp += "<" + property + ">" + (property == "dc:rights" ? alternative(value) : value) + "</" + property + ">\n";
    }
    return xmp + "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

/* The document being built: a qpdf document of the pages so far. */
class PdfWriter : public PageWriter {
  public:
    PdfWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget)
        : out_(out), options_(options), budget_(budget), scratch_(out.OpenScratch()) {
        // qpdf says nothing itself: its warnings are off and its logger writes nowhere.
        pdf_.setSuppressWarnings(true);
        std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
        logger->setInfo(logger->discard());
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());
        pdf_.setLogger(logger);
        pdf_.emptyPDF();
    }

    void AddPage(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) override {
        try {
            Add(image, details, notes);
        } catch (const ToolError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw ToolError(out_.Name(), "not enough memory to write the PDF", ProblemKind::kMemory);
        } catch (const std::exception& error) {
            throw ToolError(out_.Name(), std::string("cannot write PDF: ") + error.what());
        }
    }

    void Finish() override {
        if (pages_ == 0) throw ToolError(out_.Name(), "no pages to write: a PDF document holds at least one");
        try {
            AddTextLayers();
            if (options_.pdfa) MarkPdfa();
            OutputPipeline pipeline(out_);
            QPDFWriter writer(pdf_);
            writer.setOutputPipeline(&pipeline);
            // The images are encoded already, and the page contents are a line each or
            // compressed with their text.
            writer.setCompressStreams(false);
            // The same pages give the same file: the /ID is a digest of the contents.
            writer.setDeterministicID(true);
            writer.setMinimumPDFVersion("1." + std::to_string(minorVersion_));
            writer.write();
        } catch (const ToolError&) {
            throw; // the output's write error, naming the file
        } catch (const std::bad_alloc&) {
            throw ToolError(out_.Name(), "not enough memory to write the PDF", ProblemKind::kMemory);
        } catch (const std::exception& error) {
            throw ToolError(out_.Name(), std::string("cannot write PDF: ") + error.what());
        }
    }

  private:
    void Add(const Image& image, const ImageDetails& details, std::vector<std::string>& notes) {
        const uint32_t number = pages_ + 1;
        const std::string page = "page " + std::to_string(number);
        const std::string problem = PageProblem(ShapeOf(image), options_.compression, page);
        if (!problem.empty()) throw ToolError(out_.Name(), problem);
        EncodedImage encoded = Encode(image);
        Hold(encoded.bytes->Size(), encoded.bytes->InMemory(), number);

        const bool rgb = image.bitsPerPixel >= 24;
        anyRgb_ = anyRgb_ || rgb;
        QPDFObjectHandle stream = pdf_.newStream();
        std::shared_ptr<const HeldBytes> bytes = encoded.bytes;
        stream.replaceStreamData([bytes](Pipeline* sink) { bytes->WriteTo(sink); }, encoded.filter,
                                 encoded.decodeParms);
        // The data is written as it is held: qpdf neither decodes nor compresses it.
        stream.setFilterOnWrite(false);
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(BitsPerComponent(image.bitsPerPixel)));
        dict.replaceKey("/ColorSpace", ColourSpace(details.iccProfile, rgb, page, notes));
        // Bilevel samples are 1 for black, where a grey sample of 1 is white.
        if (image.bitsPerPixel == 1) {
            dict.replaceKey("/Decode", QPDFObjectHandle::newArray(
                                           {QPDFObjectHandle::newInteger(1), QPDFObjectHandle::newInteger(0)}));
        }
        if (TwoByteSamples(image.bitsPerPixel)) minorVersion_ = std::max(minorVersion_, 5);

        AddPageObject(image, details, stream, page, notes);
        if (number == 1) DescribeDocument(details, notes);
        pages_ = number;
    }

    EncodedImage Encode(const Image& image) {
        const Compression compression = options_.compression;
        EncodedImage encoded;
        encoded.filter = QPDFObjectHandle::newNull();
        encoded.decodeParms = QPDFObjectHandle::newNull();
        if (compression == Compression::kJpeg) {
            std::vector<uint8_t> jpeg = DctEncoded(image);
            encoded.bytes = std::make_shared<HeldBytes>(scratch_);
            encoded.bytes->Take(std::move(jpeg));
            encoded.filter = QPDFObjectHandle::newName("/DCTDecode");
            return encoded;
        }
        if (image.bitsPerPixel == 1 && (compression == Compression::kDefault || compression == Compression::kG4)) {
            encoded.bytes = std::make_shared<HeldBytes>(scratch_);
            encoded.bytes->Take(G4Strip(image, out_.Name()));
            encoded.filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
            // K < 0 is G4; decoded, 1 is black, as in the image.
            encoded.decodeParms = QPDFObjectHandle::newDictionary({
                {"/K", QPDFObjectHandle::newInteger(-1)},
                {"/Columns", QPDFObjectHandle::newInteger(image.width)},
                {"/Rows", QPDFObjectHandle::newInteger(image.height)},
                {"/BlackIs1", QPDFObjectHandle::newBool(true)},
            });
            return encoded;
        }
        if (compression == Compression::kNone) {
            encoded.bytes = Uncompressed(image, scratch_);
            return encoded;
        }
        encoded.bytes = Deflated(image, scratch_);
        encoded.filter = QPDFObjectHandle::newName("/FlateDecode");
        return encoded;
    }

    /* The image as JPEG data without markers of its own (the page states its
       resolution and colour space), as a DCT image holds it. JPEG samples span 0 to
       255: an image of another maxval is stretched first. */
    std::vector<uint8_t> DctEncoded(const Image& image) {
        if (image.maxval == 255) return EncodeJpeg(image, nullptr, options_.jpeg, out_.Name());
        return EncodeJpeg(FullRangeCopy(image), nullptr, options_.jpeg, out_.Name());
    }

    /* Holds a stream of bytes more for the document, inMemory of them in memory (the
       rest put aside in the scratch file), refusing the page that takes it past the
       budget. The job that adds a page holds that page's reservation while it does,
       and a caller holds at most one reservation at a time so that waiting for memory
       cannot deadlock; the document's bytes are therefore judged against the limit
       (Check) rather than reserved beside it. Writing the document copies the stream
       being written twice into memory (qpdf gathers it, then takes it as a buffer), so
       the largest stream counts twice beside what is held. */
    void Hold(uint64_t bytes, uint64_t inMemory, uint32_t number) {
        const uint64_t held = held_ + inMemory;
        const uint64_t largest = std::max(largest_, bytes);
        if (budget_ != nullptr) {
            budget_->Check(held + 2 * largest, out_.Name(), "the PDF document up to page " + std::to_string(number));
        }
        held_ = held;
        largest_ = largest;
    }

    /* The image's colour space: its profile as an ICCBased space when the profile is
       of the image's colour, else DeviceGray or DeviceRGB (with a note when a profile
       was left out). Pages with the same profile share one stream of it. */
    QPDFObjectHandle ColourSpace(const std::vector<uint8_t>& profile, bool rgb, const std::string& page,
                                 std::vector<std::string>& notes) {
        const char* device = rgb ? "/DeviceRGB" : "/DeviceGray";
        if (profile.empty()) return QPDFObjectHandle::newName(device);
        IccSummary summary;
        std::string problem;
        if (!ReadIccSummary(profile, summary, problem)) {
            notes.push_back(page + "'s ICC profile is left out of the PDF: " + problem);
            return QPDFObjectHandle::newName(device);
        }
        if (summary.colourSpaceSignature != (rgb ? IccSignature("RGB ") : IccSignature("GRAY"))) {
            notes.push_back(page + "'s ICC profile is for " + Printable(summary.colourSpace) + " colour, not " +
                            (rgb ? "RGB" : "grey") + "; the page is written without it");
            return QPDFObjectHandle::newName(device);
        }
        if (profileStream_.isInitialized() && profile == profileBytes_) {
            return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), profileStream_});
        }
        auto compressed = std::make_shared<HeldBytes>();
        Pl_Flate deflate("profile deflate", compressed.get(), Pl_Flate::a_deflate);
        deflate.write(profile.data(), profile.size());
        deflate.finish();
        Hold(compressed->Size() + profile.size(), compressed->Size() + profile.size(), pages_ + 1);
        QPDFObjectHandle stream = pdf_.newStream();
        std::shared_ptr<const HeldBytes> bytes = compressed;
        stream.replaceStreamData([bytes](Pipeline* sink) { bytes->WriteTo(sink); },
                                 QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        stream.setFilterOnWrite(false);
        stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(rgb ? 3 : 1));
        stream.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(device));
        profileStream_ = stream;
        profileBytes_ = profile;
        return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), stream});
    }

    /* The page, sized from the image's resolution, the image filling it. */
    void AddPageObject(const Image& image, const ImageDetails& details, const QPDFObjectHandle& imageStream,
                       const std::string& page, std::vector<std::string>& notes) {
        // Points per pixel on each axis: 72 over the dots per inch, which are 72 when
        // the file states none or a density no scan has.
        const Resolution& resolution = details.resolution;
        double dpiX = 72;
        double dpiY = 72;
        if (resolution.present && resolution.unit != ResolutionUnit::kNone) {
            const double perInch = resolution.unit == ResolutionUnit::kCentimetre ? 2.54 : 1;
            const double x = resolution.x * perInch;
            const double y = resolution.y * perInch;
            if (x >= kMinDpi && x <= kMaxDpi && y >= kMinDpi && y <= kMaxDpi) {
                dpiX = x;
                dpiY = y;
            } else {
                notes.push_back(page + "'s resolution is not from 1 to 100000 dpi; the page is sized at 72 dpi");
            }
        }
        double width = image.width * 72.0 / dpiX;
        double height = image.height * 72.0 / dpiY;
        // Past the largest side that readers take, the page's unit grows instead.
        double userUnit = 1;
        if (std::max(width, height) > kMaxPageSide) {
            userUnit = std::max(width, height) / kMaxPageSide;
            width /= userUnit;
            height /= userUnit;
            minorVersion_ = std::max(minorVersion_, 6);
        }
        // Sides under a point keep more decimals, so that none is written as 0.
        const std::string w = QUtil::double_to_string(width, width < 1 ? 6 : 4);
        const std::string h = QUtil::double_to_string(height, height < 1 ? 6 : 4);

        const std::string operators = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary({
            {"/XObject", QPDFObjectHandle::newDictionary({{"/Im0", imageStream}})},
        });
        QPDFObjectHandle content = pdf_.newStream(operators);
        // The text layer is added to the contents once its text is recognised.
        if (details.text.valid()) {
            resources.replaceKey("/Font", QPDFObjectHandle::newDictionary({{"/F0", TextFont()}}));
            textPages_.push_back(TextPage{content, operators, details.text, image.width, image.height, width, height});
        }
        QPDFObjectHandle pageObject = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary({
            {"/Type", QPDFObjectHandle::newName("/Page")},
            {"/MediaBox", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                      QPDFObjectHandle::newReal(w), QPDFObjectHandle::newReal(h)})},
            {"/Resources", resources},
            {"/Contents", content},
        }));
        if (userUnit != 1) pageObject.replaceKey("/UserUnit", QPDFObjectHandle::newReal(userUnit, 4));
        // The orientations that turn the page; a PDF page cannot be mirrored.
        const uint16_t orientation = details.metadata.orientation;
        const int rotate = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
        if (rotate != 0) pageObject.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
        if (orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7) {
            notes.push_back(page + "'s orientation " + std::to_string(orientation) +
                            " mirrors the image, which a PDF page cannot; it is left out");
        }
        pdf_.addPage(pageObject, false);
    }

    /* The document's information and XMP metadata, from the first page's: Title,
       ImageDescription (as the subject), Artist (as the author), Software (as the
       creator) and DateTime (as the creation date) in both, and Make, Model and
       Copyright in the XMP metadata. The image's own XMP packet is kept instead,
       but not in PDF/A. */
    void DescribeDocument(const ImageDetails& details, std::vector<std::string>& notes) {
        const Metadata& metadata = details.metadata;
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("scanfx " SCANFX_VERSION));
        static const std::map<std::string, std::string> kInfoKeys = {
            {"Title", "/Title"},
            {"ImageDescription", "/Subject"},
            {"Artist", "/Author"},
            {"Software", "/Creator"},
        };
        std::string left;
        for (const auto& [key, value] : metadata.text) {
            const auto known = kInfoKeys.find(key);
            if (known != kInfoKeys.end()) {
                info.replaceKey(known->second, QPDFObjectHandle::newUnicodeString(value));
            } else if (kXmpOnlyFields.count(key) != 0) {
                xmpFields_[key] = value;
            } else if (key == "DateTime") {
                const std::string date = PdfDate(value);
                if (date.empty()) {
                    notes.push_back("DateTime \"" + Printable(value) +
                                    "\" is not a date and time as YYYY:MM:DD HH:MM:SS; it is left out of the PDF");
                } else {
                    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
                }
            } else {
                left += (left.empty() ? "" : ", ") + Printable(key);
            }
        }
        if (!left.empty()) notes.push_back("the PDF's document information has no place for " + left);
        if (ExifHoldsMore(metadata.exif)) notes.push_back("the EXIF block is left out of the PDF");
        info_ = pdf_.makeIndirectObject(info);
        pdf_.getTrailer().replaceKey("/Info", info_);

        if (!metadata.xmp.empty() && options_.pdfa) {
            notes.push_back("the image's XMP packet is replaced by the PDF/A document's own metadata");
        } else if (!metadata.xmp.empty()) {
            if (!xmpFields_.empty()) {
                std::string kept;
                for (const auto& field : xmpFields_) kept += (kept.empty() ? "" : ", ") + Printable(field.first);
                notes.push_back("the image's own XMP packet is kept as the PDF's, without " + kept);
            }
            Hold(metadata.xmp.size(), metadata.xmp.size(), 1);
            SetMetadata(std::string(reinterpret_cast<const char*>(metadata.xmp.data()), metadata.xmp.size()));
        } else if (!xmpFields_.empty() && !options_.pdfa) {
            SetMetadata(DocumentMetadata(info_, xmpFields_, false));
        }
    }

    /* Makes xmp the document's XMP metadata. */
    void SetMetadata(const std::string& xmp) {
        QPDFObjectHandle stream = pdf_.newStream(xmp);
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        pdf_.getRoot().replaceKey("/Metadata", stream);
        minorVersion_ = std::max(minorVersion_, 4);
    }

    /* Sets stream's data to bytes, Flate-compressed. */
    void SetCompressed(QPDFObjectHandle& stream, const uint8_t* data, size_t size) {
        auto compressed = std::make_shared<HeldBytes>();
        Pl_Flate deflate("stream deflate", compressed.get(), Pl_Flate::a_deflate);
        deflate.write(data, size);
        deflate.finish();
        Hold(compressed->Size(), compressed->Size(), pages_ + 1);
        std::shared_ptr<const HeldBytes> bytes = compressed;
        stream.replaceStreamData([bytes](Pipeline* sink) { bytes->WriteTo(sink); },
                                 QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        stream.setFilterOnWrite(false);
    }

    /* bytes as a stream that holds them Flate-compressed. */
    QPDFObjectHandle CompressedStream(const uint8_t* data, size_t size) {
        QPDFObjectHandle stream = pdf_.newStream();
        SetCompressed(stream, data, size);
        return stream;
    }

    /* The font every page's text is set in, made once: the glyph-less TrueType font
       embedded whole as a CID font whose every code is drawn by its one glyph, with
       the codes mapped to Unicode. */
    QPDFObjectHandle TextFont() {
        if (textFont_.isInitialized()) return textFont_;
        if (!options_.textFont || options_.textFont->empty()) {
            throw ToolError(out_.Name(), "no font for the text layer: tesseract's data has no pdf.ttf");
        }
        const std::vector<uint8_t>& program = *options_.textFont;
        QPDFObjectHandle fontFile = CompressedStream(program.data(), program.size());
        fontFile.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
        // Every CID to glyph 1, two bytes each.
        std::vector<uint8_t> glyphs(size_t{2} << 16);
        for (size_t i = 1; i < glyphs.size(); i += 2) glyphs[i] = 1;
        QPDFObjectHandle cidToGid = CompressedStream(glyphs.data(), glyphs.size());
        QPDFObjectHandle toUnicode =
            CompressedStream(reinterpret_cast<const uint8_t*>(kIdentityToUnicode), sizeof(kIdentityToUnicode) - 1);
        auto integers = [](std::initializer_list<int> values) {
            std::vector<QPDFObjectHandle> items;
            for (int value : values) items.push_back(QPDFObjectHandle::newInteger(value));
            return QPDFObjectHandle::newArray(items);
        };
        QPDFObjectHandle descriptor = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary({
            {"/Type", QPDFObjectHandle::newName("/FontDescriptor")},
            {"/FontName", QPDFObjectHandle::newName(kTextFontName)},
            {"/Flags", QPDFObjectHandle::newInteger(5)},
            {"/FontBBox", integers({0, 0, kTextGlyphWidth, 1000})},
            {"/ItalicAngle", QPDFObjectHandle::newInteger(0)},
            {"/Ascent", QPDFObjectHandle::newInteger(1000)},
            {"/Descent", QPDFObjectHandle::newInteger(-1)},
            {"/CapHeight", QPDFObjectHandle::newInteger(1000)},
            {"/StemV", QPDFObjectHandle::newInteger(80)},
            {"/FontFile2", fontFile},
        }));
        QPDFObjectHandle cidFont = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary({
            {"/Type", QPDFObjectHandle::newName("/Font")},
            {"/Subtype", QPDFObjectHandle::newName("/CIDFontType2")},
            {"/BaseFont", QPDFObjectHandle::newName(kTextFontName)},
            {"/CIDSystemInfo", QPDFObjectHandle::newDictionary({
                                   {"/Registry", QPDFObjectHandle::newString("Adobe")},
                                   {"/Ordering", QPDFObjectHandle::newString("Identity")},
                                   {"/Supplement", QPDFObjectHandle::newInteger(0)},
                               })},
            {"/FontDescriptor", descriptor},
            {"/DW", QPDFObjectHandle::newInteger(kTextGlyphWidth)},
            {"/CIDToGIDMap", cidToGid},
        }));
        textFont_ = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary({
            {"/Type", QPDFObjectHandle::newName("/Font")},
            {"/Subtype", QPDFObjectHandle::newName("/Type0")},
            {"/BaseFont", QPDFObjectHandle::newName(kTextFontName)},
            {"/Encoding", QPDFObjectHandle::newName("/Identity-H")},
            {"/DescendantFonts", QPDFObjectHandle::newArray({cidFont})},
            {"/ToUnicode", toUnicode},
        }));
        return textFont_;
    }

    /* Waits for the text of each page that has some coming, and sets it over its
       image. */
    void AddTextLayers() {
        for (TextPage& page : textPages_) {
            const std::shared_ptr<const PageText> text = page.text.get();
            if (text && !text->words.empty()) {
                const std::string operators =
                    page.operators + "\n" +
                    TextLayer(*text, page.imageWidth, page.imageHeight, page.width, page.height, "/F0");
                SetCompressed(page.content, reinterpret_cast<const uint8_t*>(operators.data()), operators.size());
            }
        }
        textPages_.clear();
    }

    /* What makes the document PDF/A-2b: its XMP metadata stating so, and the output
       intent whose profile the device colours of the pages are in, sRGB when any page
       is RGB, else grey (the pages with their own profiles keep them). */
    void MarkPdfa() {
        SetMetadata(DocumentMetadata(info_, xmpFields_, true));

        const std::vector<uint8_t> profile = OutputProfile(anyRgb_);
        QPDFObjectHandle profileStream = CompressedStream(profile.data(), profile.size());
        profileStream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(anyRgb_ ? 3 : 1));
        const char* condition = anyRgb_ ? "sRGB IEC61966-2.1" : "Grey, sRGB curve";
        QPDFObjectHandle intent = QPDFObjectHandle::newDictionary({
            {"/Type", QPDFObjectHandle::newName("/OutputIntent")},
            {"/S", QPDFObjectHandle::newName("/GTS_PDFA1")},
            {"/OutputConditionIdentifier", QPDFObjectHandle::newString(condition)},
            {"/Info", QPDFObjectHandle::newString(condition)},
            {"/DestOutputProfile", profileStream},
        });
        pdf_.getRoot().replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));
        minorVersion_ = std::max(minorVersion_, 4);
    }

    OutputFile& out_;
    const WriteOptions options_;
    MemoryBudget* const budget_;
    /* Where the pages' images are put aside until the document is written; null for a
       direct output, for which they are held in memory. Before the document, whose
       streams read it. */
    const std::shared_ptr<ScratchFile> scratch_;
    QPDF pdf_;
    uint32_t pages_ = 0;
    uint64_t held_ = 0;              /* bytes of the streams held in memory */
    uint64_t largest_ = 0;           /* the largest of them */
    int minorVersion_ = 3;           /* of PDF 1.x */
    QPDFObjectHandle profileStream_; /* the last profile embedded, for the pages that share it */
    std::vector<uint8_t> profileBytes_;
    QPDFObjectHandle textFont_; /* made for the first page with text */
    /* A page whose text is on its way, and what its text layer is set by. */
    struct TextPage {
        QPDFObjectHandle content;
        std::string operators; /* the image's */
        PendingText text;
        uint32_t imageWidth, imageHeight;
        double width, height; /* of the page, in its units */
    };
    std::vector<TextPage> textPages_;
    QPDFObjectHandle info_;                        /* the document information */
    std::map<std::string, std::string> xmpFields_; /* the first page's fields of kXmpOnlyFields */
    bool anyRgb_ = false;                          /* a page is RGB */
};

} // namespace

std::string PdfDepthProblem(Compression compression, uint32_t bitsPerPixel) {
    if (compression == Compression::kJpeg && bitsPerPixel != 8 && bitsPerPixel != 24) {
        return std::string(DepthName(bitsPerPixel)) +
               ": JPEG (DCT) holds 8-bit grey and 24-bit RGB; use --compress deflate for this page";
    }
    if (compression == Compression::kG4 && bitsPerPixel != 1) {
        return std::string(DepthName(bitsPerPixel)) + ": CCITT G4 is for bilevel images";
    }
    return std::string();
}

std::unique_ptr<PageWriter> OpenPdfWriter(OutputFile& out, const WriteOptions& options, MemoryBudget* budget) {
    try {
        return std::make_unique<PdfWriter>(out, options, budget);
    } catch (const ToolError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ToolError(out.Name(), "not enough memory to write the PDF", ProblemKind::kMemory);
    } catch (const std::exception& error) {
        throw ToolError(out.Name(), std::string("cannot write PDF: ") + error.what());
    }
}
