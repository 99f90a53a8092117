// SPDX-License-Identifier: MIT
/* Scanners through libsane: a session (sane_init to sane_exit) and the devices it
   finds, and one open device, whose options are described and set by the device's
   own names and whose pages are read, frame by frame, into an Image. SANE's types
   stay inside sane_device.cpp. */
#ifndef SCANFX_HOST_SCAN_SANE_DEVICE_H
#define SCANFX_HOST_SCAN_SANE_DEVICE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/image.h"
#include "host/core/problem.h"

/* A device as sane_get_devices lists it. */
struct ScannerInfo {
    std::string name; /* what sane_open takes: "test:0", "genesys:libusb:001:004" */
    std::string vendor;
    std::string model;
    std::string type; /* "flatbed scanner", "virtual device" */
};

/* What a device says about one of its options. Numbers are the option's values as
   numbers (fixed-point ones unfixed), names those of a string option. */
struct DeviceOption {
    std::string name;
    bool text = false;    /* a string option */
    bool boolean = false; /* a yes-or-no option */
    bool button = false;  /* an action without a value */
    /* Otherwise a number (integer or fixed point); single tells one from a list of
       numbers (a gamma table), which is set whole. */
    bool single = false;
    bool active = false;            /* inactive options can be neither read nor set */
    bool settable = false;          /* by software */
    std::string unit;               /* "dpi", "bits", "mm", ... or empty */
    std::vector<std::string> names; /* a string option's list of values */
    std::vector<double> numbers;    /* a number option's list of values */
    bool range = false;             /* a number option's values are a range: */
    double min = 0;
    double max = 0;
    double step = 0;          /* 0: any value in the range */
    std::string currentText;  /* the value now, when active */
    double currentNumber = 0; /* the value now, when active and a number */
};

/* The values option offers, for messages: "Lineart, Gray, Color", "1, 8, 16 bits",
   "1-1200 dpi", "75-600 dpi in steps of 25", "yes or no", or "any value" without a
   constraint. */
std::string OfferedValues(const DeviceOption& option);

/* A number as a message shows it: whole numbers without decimals, others with up to
   three ("2.5"). */
std::string NumberText(double value);

/* Whether option (a number option) offers value. */
bool OffersNumber(const DeviceOption& option, double value);

/* How long a device has to return from the cancel of a scan (sane_cancel) before the
   tool gives up on it and ends. */
constexpr int kCancelSeconds = 5;

/* A scan stopped by the user (SIGINT) before it was complete. */
class ScanInterrupted : public ToolError {
  public:
    explicit ScanInterrupted(const std::string& device) : ToolError(device, "scan cancelled") {}
};

/* The one SANE session of the process: sane_init when made, sane_exit when destroyed. */
class SaneSession {
  public:
    /* Throws ToolError when libsane cannot be initialised. */
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    /* The devices SANE finds, local and on the network, in its order. Throws ToolError
       when the listing fails. */
    std::vector<ScannerInfo> Devices();
};

/* What reading a page reports and asks while it runs. */
struct PageHooks {
    /* bytes read of the page so far and the bytes expected (0 when the length is not
       known beforehand); called after every read. */
    std::function<void(uint64_t done, uint64_t expected)> progress;
    /* True once the user asked to stop; polled after every read. */
    std::function<bool()> interrupted;
    /* Judges the memory of an image of width x height at bitsPerPixel before it is
       allocated, throwing ToolError when it is too much: once when the page's length is
       known, else (growing true) each time its rows grow. */
    std::function<void(uint32_t width, uint64_t height, uint32_t bitsPerPixel, bool growing)> judge;
};

/* What a read page holds: its pixels and notes for the user. */
struct ScannedPage {
    Image image;
    std::vector<std::string> notes;
};

class CancelWatch;

/* One open device of the session. Not copyable; the device is cancelled and closed
   when the object is destroyed.

   A device that does not return from a cancel within kCancelSeconds (a backend whose
   reader thread never ends, say) ends the process there: the named temporaries of
   the outputs being written are removed, so nothing partial is left, the message of
   the cancel's cause is printed with the device's silence, and the exit status is
   kExitInterrupted for a scan the user stopped, else kExitFailed. */
class SaneDevice {
  public:
    /* Opens the device of that name. Throws ToolError naming it for a device that is
       not there, one that is busy or denied, or another failure of sane_open. */
    SaneDevice(SaneSession& session, const std::string& name);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    const std::string& Name() const { return name_; }

    /* The names of the device's options, in its order (their groups left out). */
    std::vector<std::string> OptionNames() const;

    /* The option of that name, or nothing when the device has none. */
    std::optional<DeviceOption> Option(const std::string& name) const;

    /* Every named option of the device, in its order. */
    std::vector<DeviceOption> Options() const;

    /* Sets a string option, or a number option, to value. Throws ToolError naming the
       device when the option is missing, inactive or not settable, or the device
       refuses the value. */
    void SetText(const std::string& option, const std::string& value);
    void SetNumber(const std::string& option, double value);
    void SetBoolean(const std::string& option, bool value);

    /* Whether the next page comes as colour, from the parameters the device gives
       before a scan starts. */
    bool ExpectsColour() const;

    /* The bits per pixel of the next page's image, from the same parameters (their
       format and depth, which SANE promises before the scan): 1, 8 or 16 for grey, 24
       or 48 for colour; 0 when the device gives none or a frame scanfx does not take
       (which ReadPage refuses before the scan starts). */
    uint32_t ExpectedBitsPerPixel() const;

    /* Reads one page: judges the page the device expects before it starts (a frame
       scanfx does not take, or its memory), starts it, and for a three-pass device
       each of its frames, and reads each in blocks of 64 KiB, rows assembled across
       blocks; where the device offers a descriptor to wait on, it waits there for
       data. Gives false, reading nothing, when the device has no document to scan
       (its feeder is empty).
       Throws ScanInterrupted when hooks.interrupted says so (the scan cancelled first),
       and ToolError naming the device for a failure of the device (SANE's message), a
       frame scanfx does not take, or what hooks.judge refuses. */
    bool ReadPage(const PageHooks& hooks, ScannedPage& page);

    /* Ends the scan in progress, if any (sane_cancel). */
    void Cancel();

  private:
    int IndexOf(const std::string& option) const;
    void Set(const std::string& option, void* value, const std::string& shown);
    /* Cancel for a cause: problem (the message's text after the device's name, empty
       for none) and the exit status should the device not answer. */
    void CancelFor(const std::string& problem, int status);

    std::string name_;
    void* handle_ = nullptr; /* SANE_Handle */
    bool scanning_ = false;  /* started, not yet cancelled */
    std::unique_ptr<CancelWatch> watch_;
};

#endif
