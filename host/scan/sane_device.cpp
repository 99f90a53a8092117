// SPDX-License-Identifier: MIT
/* libsane's session, its devices and their options, and the frames of a page read
   into an Image. */
#include "host/scan/sane_device.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <sane/sane.h>

#include "host/core/text.h"
#include "host/formats/output_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCANFX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SCANFX_SANITIZED 1
#endif

#if defined(SCANFX_SANITIZED)
#include <sanitizer/lsan_interface.h>

/* SANE's backends end a scan by cancelling the thread that reads the device, which
   may not have freed its buffers yet: their leaks, known by their module while it is
   loaded. */
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane\n"; }
/* Without the count of leaks suppressed on standard error, which is the tool's. */
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

/* sane_read's block: large enough that a fast device is read in few calls. */
constexpr size_t kBlockBytes = 64 * 1024;

/* Backends built on SANE's thread helper read the device in a thread of their own
   and cancel it asynchronously as soon as a frame's last byte has been read; a thread
   cancelled before it has ended can leave a lock of the C library held, and the
   process waits for it for ever. So the last block of a frame of known length is read
   after this pause, in microseconds, in which that thread, its data written, ends. */
constexpr useconds_t kLastBlockPause = 50000;

/* The longest message of a device that does not answer its cancel, in bytes. */
constexpr size_t kWatchLineBytes = 2048;

/* The rows of a page of unknown length are kept in chunks of about this size. */
constexpr uint64_t kChunkBytes = 4 << 20;

SANE_Handle HandleOf(void* handle) { return static_cast<SANE_Handle>(handle); }

std::string Status(SANE_Status status) {
    const char* text = sane_strstatus(status);
    return text != nullptr ? text : "status " + std::to_string(static_cast<int>(status));
}

std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

const char* UnitOf(SANE_Unit unit) {
    switch (unit) {
    case SANE_UNIT_PIXEL: return "pixels";
    case SANE_UNIT_BIT: return "bits";
    case SANE_UNIT_MM: return "mm";
    case SANE_UNIT_DPI: return "dpi";
    case SANE_UNIT_PERCENT: return "%";
    case SANE_UNIT_MICROSECOND: return "us";
    default: return "";
    }
}

double NumberOf(SANE_Value_Type type, SANE_Word word) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

} // namespace

std::string NumberText(double value) {
    char text[40];
    if (value == floor(value) && fabs(value) < 1e15) {
        snprintf(text, sizeof(text), "%.0f", value);
    } else {
        snprintf(text, sizeof(text), "%.3f", value);
        // "2.500" as "2.5", "32768.000" as "32768".
        size_t length = strlen(text);
        while (length > 0 && text[length - 1] == '0') text[--length] = '\0';
        if (length > 0 && text[length - 1] == '.') text[--length] = '\0';
    }
    return text;
}

namespace {

/* How a frame's bytes become an image's rows. */
struct FrameLayout {
    SANE_Frame format = SANE_FRAME_GRAY;
    uint32_t depth = 0;        /* bits per sample */
    uint32_t width = 0;        /* pixels per line */
    uint32_t lineBytes = 0;    /* bytes per line as sent, which may exceed the pixels' */
    int64_t lines = 0;         /* -1: not known until the frame ends */
    uint32_t bitsPerPixel = 0; /* of the image: 1, 8, 16, 24 or 48 */
    int channel = -1;          /* 0, 1 or 2 for a frame of one colour, else -1 */
};

const char* FrameName(SANE_Frame format) {
    switch (format) {
    case SANE_FRAME_GRAY: return "grey";
    case SANE_FRAME_RGB: return "RGB";
    case SANE_FRAME_RED: return "red";
    case SANE_FRAME_GREEN: return "green";
    case SANE_FRAME_BLUE: return "blue";
    default: return "unknown";
    }
}

/* The layout of a frame of parameters, or a ToolError naming device for one that
   scanfx does not take. For an estimate (the parameters before the scan starts, whose
   sizes SANE does not promise), only the format and depth are judged (and with them
   bitsPerPixel set), and lines is 0 when its sizes are no image. */
FrameLayout LayoutOf(const std::string& device, const SANE_Parameters& parameters, bool estimate = false) {
    FrameLayout layout;
    layout.format = parameters.format;
    const bool grey = parameters.format == SANE_FRAME_GRAY;
    const bool rgb = parameters.format == SANE_FRAME_RGB;
    const bool band = parameters.format == SANE_FRAME_RED || parameters.format == SANE_FRAME_GREEN ||
                      parameters.format == SANE_FRAME_BLUE;
    const char kTakes[] = " (scanfx takes grey at 1, 8 or 16 bits, and colour at 8 or 16)";
    if (!grey && !rgb && !band) {
        throw ToolError(device, "sends frames of format " + std::to_string(static_cast<int>(parameters.format)) +
                                    ", which scanfx does not take" + kTakes);
    }
    const int depth = parameters.depth;
    if (!(depth == 8 || depth == 16 || (grey && depth == 1))) {
        throw ToolError(device, "sends " + std::to_string(depth) + "-bit " + FrameName(parameters.format) +
                                    " frames, which scanfx does not take" + kTakes);
    }
    layout.depth = static_cast<uint32_t>(depth);
    layout.bitsPerPixel = grey ? layout.depth : 3 * layout.depth;
    if (parameters.pixels_per_line <= 0 || parameters.lines == 0 || parameters.lines < -1) {
        if (estimate) return layout;
        throw ToolError(device, "sends a frame of " + std::to_string(parameters.pixels_per_line) + " x " +
                                    std::to_string(parameters.lines) + " pixels, which is no image");
    }
    layout.width = static_cast<uint32_t>(parameters.pixels_per_line);
    layout.lines = parameters.lines;
    if (band) layout.channel = parameters.format == SANE_FRAME_RED ? 0 : parameters.format == SANE_FRAME_GREEN ? 1 : 2;
    const std::string problem =
        ImageSizeProblem(layout.width, layout.lines > 0 ? layout.lines : 1, layout.bitsPerPixel);
    if (!problem.empty()) {
        if (estimate) {
            layout.lines = 0;
            return layout;
        }
        throw ToolError(device, "sends a frame whose " + problem);
    }
    // The bytes a line's pixels take; a device may send more (lost pixels at the end).
    const uint64_t samples = uint64_t{layout.width} * (rgb ? 3 : 1);
    const uint64_t needed = (samples * layout.depth + 7) / 8;
    if (parameters.bytes_per_line <= 0 || static_cast<uint64_t>(parameters.bytes_per_line) < needed) {
        if (estimate) return layout;
        throw ToolError(device, "sends lines of " + std::to_string(parameters.bytes_per_line) +
                                    " bytes, too few for their " + std::to_string(layout.width) + " pixels");
    }
    layout.lineBytes = static_cast<uint32_t>(parameters.bytes_per_line);
    return layout;
}

/* One line as sent into an image row. 16-bit samples come in the machine's order and
   go into the image little-endian. */
void PutLine(const FrameLayout& layout, const uint8_t* line, uint8_t* row) {
    const uint32_t width = layout.width;
    if (layout.channel < 0) {
        if (layout.depth == 1) {
            const uint32_t bytes = (width + 7) / 8;
            memcpy(row, line, bytes);
            // The image's bits after the last pixel are zero.
            if (width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        } else if (layout.depth == 8) {
            memcpy(row, line, size_t{width} * (layout.format == SANE_FRAME_RGB ? 3 : 1));
        } else {
            const size_t samples = size_t{width} * (layout.format == SANE_FRAME_RGB ? 3 : 1);
            for (size_t i = 0; i < samples; ++i) {
                uint16_t sample;
                memcpy(&sample, line + 2 * i, 2);
                row[2 * i] = static_cast<uint8_t>(sample);
                row[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
            }
        }
        return;
    }
    const size_t channel = static_cast<size_t>(layout.channel);
    if (layout.depth == 8) {
        for (size_t x = 0; x < width; ++x) row[3 * x + channel] = line[x];
    } else {
        for (size_t x = 0; x < width; ++x) {
            uint16_t sample;
            memcpy(&sample, line + 2 * x, 2);
            row[6 * x + 2 * channel] = static_cast<uint8_t>(sample);
            row[6 * x + 2 * channel + 1] = static_cast<uint8_t>(sample >> 8);
        }
    }
}

/* Waits, on a device that offers a descriptor to wait on, until it has data for
   sane_read: a quarter of a second at a time, so that SIGINT is seen even while the
   device sends nothing. False when interrupted says to stop. */
bool WaitForData(SANE_Handle handle, const std::function<bool()>& interrupted) {
    SANE_Int fd = -1;
    if (sane_get_select_fd(handle, &fd) != SANE_STATUS_GOOD || fd < 0) return !interrupted();
    for (;;) {
        if (interrupted()) return false;
        pollfd ready{fd, POLLIN, 0};
        const int result = poll(&ready, 1, 250);
        // Data, the end of the data, or a descriptor the device has closed: sane_read
        // tells which.
        if (result > 0 || (result < 0 && errno != EINTR)) return !interrupted();
    }
}

/* A page's rows as they come: one image when its length is known, else chunks that
   grow with it, judged before each is allocated and joined into one image at the end. */
class RowStore {
  public:
    RowStore(const std::string& device, uint32_t width, int64_t lines, uint32_t bitsPerPixel, const PageHooks& hooks)
        : device_(device), width_(width), bitsPerPixel_(bitsPerPixel), stride_(StrideBytes(width, bitsPerPixel)),
          hooks_(hooks) {
        if (lines > 0) {
            if (hooks_.judge) hooks_.judge(width, static_cast<uint64_t>(lines), bitsPerPixel, false);
            whole_ = MakeImage(width, static_cast<uint32_t>(lines), bitsPerPixel, DefaultMaxval(bitsPerPixel));
            capacity_ = static_cast<uint32_t>(lines);
            known_ = true;
        } else {
            const uint64_t rows = kChunkBytes / stride_;
            chunkRows_ = rows == 0 ? 1 : static_cast<uint32_t>(rows);
        }
    }

    uint32_t Width() const { return width_; }
    uint32_t BitsPerPixel() const { return bitsPerPixel_; }
    bool Known() const { return known_; }
    uint32_t Capacity() const { return capacity_; }

    /* Row y, zeroed when new; for a page of unknown length the rows grow to hold it. */
    uint8_t* Row(uint32_t y) {
        if (known_) return whole_.Row(y);
        while (y >= capacity_) Grow();
        return chunks_[y / chunkRows_].data() + size_t{y % chunkRows_} * stride_;
    }

    /* The first height rows as one image; the store is empty afterwards. */
    Image Take(uint32_t height) {
        if (known_ && height == whole_.height) return std::move(whole_);
        Image image = MakeImage(width_, height, bitsPerPixel_, DefaultMaxval(bitsPerPixel_));
        for (uint32_t y = 0; y < height; ++y) memcpy(image.Row(y), Row(y), stride_);
        whole_ = Image();
        chunks_.clear();
        return image;
    }

  private:
    void Grow() {
        const uint64_t rows = uint64_t{capacity_} + chunkRows_;
        const std::string problem = ImageSizeProblem(width_, rows, bitsPerPixel_);
        if (!problem.empty()) throw ToolError(device_, "sends a page of unknown length that grew until its " + problem);
        if (hooks_.judge) hooks_.judge(width_, rows, bitsPerPixel_, true);
        chunks_.emplace_back(size_t{chunkRows_} * stride_);
        capacity_ = static_cast<uint32_t>(rows);
    }

    const std::string& device_;
    const uint32_t width_;
    const uint32_t bitsPerPixel_;
    const uint32_t stride_;
    const PageHooks& hooks_;
    bool known_ = false;
    Image whole_;
    std::vector<PixelBuffer> chunks_;
    uint32_t chunkRows_ = 0;
    uint32_t capacity_ = 0;
};

} // namespace

/* A thread of the device's that waits while a cancel runs and, when it has not
   returned in time, ends the process as SaneDevice says. The thread that the backend
   cancelled may still hold a lock of the C library (malloc's, stdio's), so what the
   watch does then is system calls on memory made ready before the cancel began. It
   takes no signal: SIGINT is for the thread that reads the device. */
class CancelWatch {
  public:
    CancelWatch() {
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        thread_ = std::thread([this] { Watch(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~CancelWatch() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    /* Cancels the scan of handle; when the device has not returned within
       kCancelSeconds, prints message as the tool's and ends the process with status. */
    void Cancel(SANE_Handle handle, const std::string& message, int status) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // On a terminal, in place of the page's progress line.
            std::string line = std::string(isatty(STDERR_FILENO) ? "\r\033[K" : "") + "scanfx: " + Printable(message);
            if (line.size() > kWatchLineBytes - 1) line.resize(kWatchLineBytes - 1);
            line += '\n';
            memcpy(line_, line.data(), line.size());
            lineBytes_ = line.size();
            status_ = status;
            deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kCancelSeconds);
            armed_ = true;
        }
        changed_.notify_one();
        sane_cancel(handle);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            armed_ = false;
        }
        changed_.notify_one();
    }

  private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!armed_) {
                changed_.wait(lock);
            } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stopping_) {
                End();
            }
        }
    }

    [[noreturn]] void End() {
        RemovePendingOutputs();
        for (size_t done = 0; done < lineBytes_;) {
            const ssize_t wrote = write(STDERR_FILENO, line_ + done, lineBytes_ - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        _exit(status_);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false; /* a cancel is running */
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_;
    char line_[kWatchLineBytes];
    size_t lineBytes_ = 0;
    int status_ = kExitFailed;
    std::thread thread_; /* last: it reads the members above */
};

std::string OfferedValues(const DeviceOption& option) {
    std::string text;
    const std::string unit = option.unit.empty() ? "" : (option.unit == "%" ? "%" : " " + option.unit);
    if (option.boolean) return "yes or no";
    if (option.text) {
        for (const std::string& name : option.names) text += (text.empty() ? "" : ", ") + name;
        return text.empty() ? "any text" : text;
    }
    if (option.range) {
        text = NumberText(option.min) + "-" + NumberText(option.max) + unit;
        if (option.step > 0 && option.step != 1) text += " in steps of " + NumberText(option.step);
        return text;
    }
    for (double number : option.numbers) text += (text.empty() ? "" : ", ") + NumberText(number);
    return text.empty() ? "any value" : text + unit;
}

bool OffersNumber(const DeviceOption& option, double value) {
    if (option.range) {
        if (value < option.min || value > option.max) return false;
        if (option.step <= 0) return true;
        const double steps = (value - option.min) / option.step;
        return fabs(steps - floor(steps + 0.5)) < 1e-6;
    }
    if (option.numbers.empty()) return true;
    for (double number : option.numbers) {
        if (fabs(number - value) < 1e-6) return true;
    }
    return false;
}

SaneSession::SaneSession() {
    SANE_Int version = 0;
    const SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) throw ToolError("libsane", "cannot start: " + Status(status));
}

SaneSession::~SaneSession() {
#if defined(SCANFX_SANITIZED)
    // Leaks are looked for while the backends are loaded, so that theirs are told by
    // their module (sane_exit unloads them); the process's own look at its end is
    // then not made.
    __lsan_do_leak_check();
#endif
    sane_exit();
}

std::vector<ScannerInfo> SaneSession::Devices() {
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) throw ToolError("libsane", "cannot list the devices: " + Status(status));
    std::vector<ScannerInfo> devices;
    for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
        const SANE_Device& device = *list[i];
        devices.push_back(
            ScannerInfo{TextOf(device.name), TextOf(device.vendor), TextOf(device.model), TextOf(device.type)});
    }
    return devices;
}

SaneDevice::SaneDevice(SaneSession& session, const std::string& name) : name_(name) {
    (void)session; // a device is opened inside a session, which outlives it
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.c_str(), &handle);
    switch (status) {
    case SANE_STATUS_GOOD:
        handle_ = handle;
        try {
            watch_ = std::make_unique<CancelWatch>();
        } catch (...) {
            sane_close(handle);
            throw;
        }
        return;
    case SANE_STATUS_INVAL: throw ToolError(name, "no such device ('scanfx devices' lists the devices found)");
    case SANE_STATUS_DEVICE_BUSY: throw ToolError(name, "the device is busy (is another program using it?)");
    case SANE_STATUS_ACCESS_DENIED: throw ToolError(name, "access to the device was denied");
    default: throw ToolError(name, "cannot open the device: " + Status(status));
    }
}

SaneDevice::~SaneDevice() {
    Cancel();
    sane_close(HandleOf(handle_));
}

void SaneDevice::Cancel() { CancelFor(std::string(), kExitFailed); }

void SaneDevice::CancelFor(const std::string& problem, int status) {
    if (!scanning_) return;
    scanning_ = false;
    const std::string silence =
        "the device did not answer the cancel of its scan within " + std::to_string(kCancelSeconds) + " seconds";
    std::string message;
    if (status == kExitInterrupted) {
        message = name_ + ": scan cancelled, but " + silence + "; nothing partial written";
    } else {
        message = name_ + ": " + (problem.empty() ? silence : problem + ", and " + silence);
    }
    watch_->Cancel(HandleOf(handle_), message, status);
}

int SaneDevice::IndexOf(const std::string& option) const {
    // Option 0 is the count of options; the others are looked up by name each time,
    // because setting one may change the others' descriptors.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(HandleOf(handle_), i);
        if (descriptor == nullptr) return -1;
        if (descriptor->name != nullptr && option == descriptor->name) return i;
    }
}

std::vector<std::string> SaneDevice::OptionNames() const {
    std::vector<std::string> names;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(HandleOf(handle_), i);
        if (descriptor == nullptr) return names;
        if (descriptor->type != SANE_TYPE_GROUP && descriptor->name != nullptr && descriptor->name[0] != '\0') {
            names.push_back(descriptor->name);
        }
    }
}

std::vector<DeviceOption> SaneDevice::Options() const {
    std::vector<DeviceOption> options;
    for (const std::string& name : OptionNames()) {
        if (std::optional<DeviceOption> option = Option(name)) options.push_back(*option);
    }
    return options;
}

std::optional<DeviceOption> SaneDevice::Option(const std::string& name) const {
    const int index = IndexOf(name);
    if (index < 0) return std::nullopt;
    const SANE_Option_Descriptor& descriptor = *sane_get_option_descriptor(HandleOf(handle_), index);
    DeviceOption option;
    option.name = name;
    option.text = descriptor.type == SANE_TYPE_STRING;
    option.boolean = descriptor.type == SANE_TYPE_BOOL;
    option.button = descriptor.type == SANE_TYPE_BUTTON;
    option.active = SANE_OPTION_IS_ACTIVE(descriptor.cap);
    option.settable = SANE_OPTION_IS_SETTABLE(descriptor.cap);
    option.unit = UnitOf(descriptor.unit);
    // The bit depth is in bits by its definition, whatever unit the device gives it.
    if (name == "depth" && option.unit.empty()) option.unit = "bits";
    const bool number = descriptor.type == SANE_TYPE_INT || descriptor.type == SANE_TYPE_FIXED;
    option.single = number && descriptor.size == sizeof(SANE_Word);
    if (option.text && descriptor.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* item = descriptor.constraint.string_list; item != nullptr && *item != nullptr;
             ++item) {
            option.names.push_back(*item);
        }
    } else if (number && descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word* words = descriptor.constraint.word_list;
        for (SANE_Word i = 1; words != nullptr && i <= words[0]; ++i) {
            option.numbers.push_back(NumberOf(descriptor.type, words[i]));
        }
    } else if (number && descriptor.constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range& range = *descriptor.constraint.range;
        option.range = true;
        option.min = NumberOf(descriptor.type, range.min);
        option.max = NumberOf(descriptor.type, range.max);
        option.step = NumberOf(descriptor.type, range.quant);
    }
    if (!option.active || (descriptor.cap & SANE_CAP_SOFT_DETECT) == 0) return option;
    if (option.text && descriptor.size > 0) {
        std::vector<char> value(static_cast<size_t>(descriptor.size) + 1, '\0');
        if (sane_control_option(HandleOf(handle_), index, SANE_ACTION_GET_VALUE, value.data(), nullptr) ==
            SANE_STATUS_GOOD) {
            option.currentText = value.data();
        }
    } else if (option.single) {
        SANE_Word word = 0;
        if (sane_control_option(HandleOf(handle_), index, SANE_ACTION_GET_VALUE, &word, nullptr) == SANE_STATUS_GOOD) {
            option.currentNumber = NumberOf(descriptor.type, word);
            option.currentText = NumberText(option.currentNumber);
        }
    } else if (option.boolean) {
        SANE_Bool value = SANE_FALSE;
        if (sane_control_option(HandleOf(handle_), index, SANE_ACTION_GET_VALUE, &value, nullptr) == SANE_STATUS_GOOD) {
            option.currentText = value == SANE_TRUE ? "yes" : "no";
        }
    }
    return option;
}

void SaneDevice::Set(const std::string& option, void* value, const std::string& shown) {
    const int index = IndexOf(option);
    SANE_Int info = 0;
    const SANE_Status status = sane_control_option(HandleOf(handle_), index, SANE_ACTION_SET_VALUE, value, &info);
    if (status == SANE_STATUS_INVAL) throw ToolError(name_, "the device refused " + option + " " + shown);
    if (status != SANE_STATUS_GOOD) {
        throw ToolError(name_, "cannot set " + option + " to " + shown + ": " + Status(status));
    }
}

void SaneDevice::SetText(const std::string& option, const std::string& value) {
    const int index = IndexOf(option);
    if (index < 0) throw ToolError(name_, "the device has no option '" + option + "'");
    const SANE_Option_Descriptor& descriptor = *sane_get_option_descriptor(HandleOf(handle_), index);
    if (!SANE_OPTION_IS_ACTIVE(descriptor.cap) || !SANE_OPTION_IS_SETTABLE(descriptor.cap) ||
        descriptor.type != SANE_TYPE_STRING) {
        throw ToolError(name_, "the device's option '" + option + "' cannot be set now");
    }
    // The value is passed in a buffer of the option's size.
    if (descriptor.size <= 0 || value.size() >= static_cast<size_t>(descriptor.size)) {
        throw ToolError(name_, "the device refused " + option + " " + value);
    }
    std::vector<char> buffer(static_cast<size_t>(descriptor.size), '\0');
    memcpy(buffer.data(), value.data(), value.size());
    Set(option, buffer.data(), value);
}

void SaneDevice::SetNumber(const std::string& option, double value) {
    const int index = IndexOf(option);
    if (index < 0) throw ToolError(name_, "the device has no option '" + option + "'");
    const SANE_Option_Descriptor& descriptor = *sane_get_option_descriptor(HandleOf(handle_), index);
    const bool number = descriptor.type == SANE_TYPE_INT || descriptor.type == SANE_TYPE_FIXED;
    if (!SANE_OPTION_IS_ACTIVE(descriptor.cap) || !SANE_OPTION_IS_SETTABLE(descriptor.cap) || !number ||
        descriptor.size != sizeof(SANE_Word)) {
        throw ToolError(name_, "the device's option '" + option + "' cannot be set now");
    }
    SANE_Word word = descriptor.type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(llround(value));
    Set(option, &word, NumberText(value));
}

void SaneDevice::SetBoolean(const std::string& option, bool value) {
    const int index = IndexOf(option);
    if (index < 0) throw ToolError(name_, "the device has no option '" + option + "'");
    const SANE_Option_Descriptor& descriptor = *sane_get_option_descriptor(HandleOf(handle_), index);
    if (!SANE_OPTION_IS_ACTIVE(descriptor.cap) || !SANE_OPTION_IS_SETTABLE(descriptor.cap) ||
        descriptor.type != SANE_TYPE_BOOL) {
        throw ToolError(name_, "the device's option '" + option + "' cannot be set now");
    }
    SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
    Set(option, &word, value ? "yes" : "no");
}

bool SaneDevice::ExpectsColour() const {
    SANE_Parameters parameters;
    if (sane_get_parameters(HandleOf(handle_), &parameters) != SANE_STATUS_GOOD) return false;
    return parameters.format != SANE_FRAME_GRAY;
}

uint32_t SaneDevice::ExpectedBitsPerPixel() const {
    SANE_Parameters parameters;
    if (sane_get_parameters(HandleOf(handle_), &parameters) != SANE_STATUS_GOOD) return 0;
    try {
        return LayoutOf(name_, parameters, true).bitsPerPixel;
    } catch (const ToolError&) {
        return 0;
    }
}

namespace {

/* Gives SIGPIPE back its action of the tool's when it goes out of scope: the backend's
   reading thread sets the default, which would kill the tool writing the page into a
   closed pipe rather than report the write error. */
struct ClosedPipesGuard {
    ClosedPipesGuard() = default;
    ~ClosedPipesGuard() { WriteErrorOnClosedPipes(); }
    ClosedPipesGuard(const ClosedPipesGuard&) = delete;
    ClosedPipesGuard& operator=(const ClosedPipesGuard&) = delete;
};

} // namespace

bool SaneDevice::ReadPage(const PageHooks& hooks, ScannedPage& page) {
    const ClosedPipesGuard pipes;
    const std::function<bool()> interrupted = [&hooks] { return hooks.interrupted && hooks.interrupted(); };
    // Every failure cancels the scan before it is thrown.
    const auto fail = [this](const std::string& problem, ProblemKind kind = ProblemKind::kFile) {
        CancelFor(problem, kExitFailed);
        throw ToolError(name_, problem, kind);
    };
    const auto stop = [this] {
        CancelFor(std::string(), kExitInterrupted);
        throw ScanInterrupted(name_);
    };
    if (interrupted()) throw ScanInterrupted(name_);
    // The page as the device expects it, judged before the scan starts: a frame
    // scanfx does not take, or one too large, is refused before the device moves.
    SANE_Parameters estimate;
    if (sane_get_parameters(HandleOf(handle_), &estimate) == SANE_STATUS_GOOD) {
        const FrameLayout layout = LayoutOf(name_, estimate, true);
        if (layout.lines > 0 && hooks.judge) {
            hooks.judge(layout.width, static_cast<uint64_t>(layout.lines), layout.bitsPerPixel, false);
        }
    }
    SANE_Status status = sane_start(HandleOf(handle_));
    scanning_ = true;
    if (status == SANE_STATUS_NO_DOCS) {
        Cancel();
        return false;
    }
    try {
        std::vector<uint8_t> block(kBlockBytes);
        std::optional<RowStore> store;
        int64_t lines = 0;     /* the first frame's length as announced */
        uint32_t height = 0;   /* the first frame's rows as read */
        bool bands[3] = {};    /* the colours that came as frames of their own */
        uint64_t done = 0;     /* bytes read of the page */
        uint64_t expected = 0; /* bytes the page takes, when known */
        for (int frame = 0;; ++frame) {
            if (status != SANE_STATUS_GOOD) {
                if (interrupted()) break;
                fail(Status(status));
            }
            SANE_Parameters parameters;
            status = sane_get_parameters(HandleOf(handle_), &parameters);
            if (status != SANE_STATUS_GOOD) fail("cannot read the frame's parameters: " + Status(status));
            const FrameLayout layout = LayoutOf(name_, parameters);
            if (frame == 0) {
                lines = layout.lines;
                store.emplace(name_, layout.width, layout.lines, layout.bitsPerPixel, hooks);
                if (layout.lines > 0) {
                    expected = uint64_t{layout.lineBytes} * static_cast<uint64_t>(layout.lines) *
                               (layout.channel >= 0 ? 3 : 1);
                }
            } else if (layout.width != store->Width() || layout.bitsPerPixel != store->BitsPerPixel() ||
                       layout.lines != lines) {
                fail("sends the frames of one page in different sizes or formats");
            }
            if (layout.channel >= 0) {
                if (bands[layout.channel]) fail(std::string("sends the ") + FrameName(layout.format) + " frame twice");
                bands[layout.channel] = true;
            } else if (frame > 0) {
                fail("sends a second frame of the page that is not one of its colours");
            }

            // Lines are gathered whole across blocks; bytes past a line's pixels
            // (pixels lost at the end of the line) are dropped with the line.
            std::vector<uint8_t> line(layout.lineBytes);
            size_t filled = 0;
            uint32_t y = 0;
            const uint64_t frameBytes = layout.lines > 0 ? uint64_t{layout.lineBytes} * layout.lines : 0;
            uint64_t frameDone = 0;
            bool paused = false;
            for (;;) {
                SANE_Int got = 0;
                if (!paused && frameBytes != 0 && frameBytes - std::min(frameDone, frameBytes) <= kBlockBytes) {
                    usleep(kLastBlockPause);
                    paused = true;
                }
                if (!WaitForData(HandleOf(handle_), interrupted)) {
                    stop();
                }
                status = sane_read(HandleOf(handle_), block.data(), static_cast<SANE_Int>(block.size()), &got);
                if (interrupted()) {
                    stop();
                }
                if (status == SANE_STATUS_EOF) break;
                if (status != SANE_STATUS_GOOD) fail(Status(status));
                if (got < 0 || static_cast<size_t>(got) > block.size()) fail("sane_read gave a length out of range");
                done += static_cast<uint64_t>(got);
                frameDone += static_cast<uint64_t>(got);
                size_t at = 0;
                const size_t length = static_cast<size_t>(got);
                while (at < length) {
                    const size_t part = std::min(length - at, line.size() - filled);
                    memcpy(line.data() + filled, block.data() + at, part);
                    filled += part;
                    at += part;
                    if (filled < line.size()) break;
                    filled = 0;
                    // Lines past a known length are more than the device announced.
                    if (store->Known() && y >= store->Capacity()) continue;
                    if (frame > 0 && y >= height) fail("sends the frames of one page in different sizes or formats");
                    PutLine(layout, line.data(), store->Row(y));
                    ++y;
                }
                if (hooks.progress) hooks.progress(done, expected);
            }
            if (y == 0) fail("sent a page without a whole line");
            if (frame == 0) {
                height = y;
                if (store->Known() && y < store->Capacity()) {
                    page.notes.push_back(name_ + ": the device sent " + std::to_string(y) + " of the " +
                                         std::to_string(store->Capacity()) + " lines it announced");
                }
            } else if (y != height) {
                fail("sends the frames of one page in different sizes or formats");
            }
            if (parameters.last_frame) break;
            status = sane_start(HandleOf(handle_));
        }
        if (interrupted()) stop();
        if ((bands[0] || bands[1] || bands[2]) && !(bands[0] && bands[1] && bands[2])) {
            fail("ended a three-pass page before all three colours were sent");
        }
        page.image = store->Take(height);
    } catch (const std::bad_alloc&) {
        fail("not enough memory for the page", ProblemKind::kMemory);
    }
    return true;
}
