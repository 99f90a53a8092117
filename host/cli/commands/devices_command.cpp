// SPDX-License-Identifier: MIT
/* scanfx devices: the scanners SANE finds, or what one of them offers. */
#include <stdio.h>

#include <optional>

#include "host/cli/commands/commands.h"
#include "host/core/problem.h"
#include "host/core/text.h"
#include "host/scan/sane_device.h"
#include "host/scan/scan_job.h"

namespace {

// Asks SANE either for the scanners it finds or, with --device, for what one device offers.
// RunDevices opens one session and takes one of the two paths; ShowDevice builds its device on
// that session and prints a line per option, worded by Offered. Under the mode and source lines it
// adds which of the device's values the scan command's own words lead to, through DeviceModeFor
// and DeviceSourceFor. Everything printed goes through PrintOut, so names and values from a
// backend pass Printable before they reach standard output.
constexpr OptionDef kDeviceOption = {
    "--device",
    nullptr,
    ValueKind::kText,
    "NAME",
    "show what this device offers: its modes, depths, resolutions and sources, and the device's values that "
    "'scanfx scan' takes for --mode and --source",
    nullptr};

const OptionDef kDevicesOptions[] = {kDeviceOption};

void PrintOut(const std::string& line) { printf("%s\n", Printable(line).c_str()); }

/* "mode: Gray, Color (now Gray)", or why there is no choice. */
std::string Offered(const char* title, const std::optional<DeviceOption>& option) {
    const std::string heading = std::string(title) + ": ";
    // The order of these checks matters: an absent option must return before it is dereferenced,
    // and a button has no values for OfferedValues to list.
    if (!option) return heading + "no choice";
    if (option->button) return heading + "an action, without a value";
    std::string line = heading + OfferedValues(*option);
    // What is left when an option is neither text, boolean nor single is numeric with several
    // elements, so the values offered hold for each element of the list.
    if (!option->text && !option->boolean && !option->single) line += " each, a list of numbers";
    // Returns before the current value is added, so an inactive option shows its choices but no
    // "(now ...)".
    if (!option->active) return line + " (inactive as the device is set)";
    if (!option->currentText.empty()) line += " (now " + option->currentText + ")";
    if (!option->settable) line += " (set on the device, not by software)";
    return line;
}

// Only reads options and sets none, so a value shown as "now" is the one the device had when it
// was asked. Mode and source are kept because each is used twice: for its own line and for what
// the scan options pick.
void ShowDevice(SaneSession& session, const std::string& name) {
    SaneDevice device(session, name);
    const std::optional<DeviceOption> modes = device.Option("mode");
    const std::optional<DeviceOption> sources = device.Option("source");
    PrintOut(name);
    PrintOut("  " + Offered("mode", modes));
    if (modes && modes->active) {
        // What --mode picks on this device.
        std::string picks;
        for (ScanMode mode : {ScanMode::kLineart, ScanMode::kGrey, ScanMode::kColour}) {
            std::string value = DeviceModeFor(*modes, mode);
            // Only lineart has a fallback. If DeviceModeFor gives nothing for lineart but "Gray"
            // for grey, the line reads "lineart is Gray at 1 bit, gray is Gray"; a missing grey or
            // colour mode is "not offered".
            if (value.empty() && mode == ScanMode::kLineart) {
                const std::string grey = DeviceModeFor(*modes, ScanMode::kGrey);
                if (!grey.empty()) value = grey + " at 1 bit";
            }
            const char* word = mode == ScanMode::kLineart ? "lineart" : mode == ScanMode::kGrey ? "gray" : "color";
            picks += std::string(picks.empty() ? "" : ", ") + word + " is " + (value.empty() ? "not offered" : value);
        }
        PrintOut("    --mode " + picks);
    }
    PrintOut("  " + Offered("depth", device.Option("depth")));
    PrintOut("  " + Offered("resolution", device.Option("resolution")));
    PrintOut("  " + Offered("source", sources));
    if (sources && sources->active) {
        const std::string flatbed = DeviceSourceFor(*sources, ScanSource::kFlatbed);
        const std::string feeder = DeviceSourceFor(*sources, ScanSource::kFeeder);
        PrintOut("    --source flatbed is " + (flatbed.empty() ? std::string("not offered") : flatbed) + ", adf is " +
                 (feeder.empty() ? std::string("not offered") : feeder));
    }
    PrintOut("  the device's other options, for --device-option NAME=VALUE:");
    for (const std::string& option : device.OptionNames()) {
        // These four already have their lines above, under fixed titles.
        if (option == "mode" || option == "depth" || option == "resolution" || option == "source") continue;
        PrintOut("    " + Offered(option.c_str(), device.Option(option)));
    }
}

int RunDevices(const ParsedArguments& parsed) {
    // Comes before the session is opened, so a stray operand is refused without starting SANE.
    parsed.ExpectOperands(0, {});
    SaneSession session;
    std::optional<std::string> named;
    parsed.Bind({{kDeviceOption, named}});
    if (named) {
        ShowDevice(session, *named);
        return kExitOk;
    }
    const std::vector<ScannerInfo> devices = session.Devices();
    // Only the listing treats an empty result as an error. The --device path has returned by now,
    // so a device that SANE does not list can still be named.
    if (devices.empty()) throw ToolError("SANE", "no scanner found");
    for (const ScannerInfo& device : devices) {
        std::string line = device.name + ": " + device.vendor + " " + device.model;
        if (!device.type.empty()) line += ", " + device.type;
        PrintOut(line);
    }
    return kExitOk;
}

} // namespace

const CommandDef kDevicesCommand = {
    "devices",
    "devices",
    "list the scanners SANE finds, or what one offers",
    "scanfx devices\n"
    "scanfx devices --device NAME",
    R"(Lists the scanners that SANE (libsane) finds, one a line: the name that --device
takes, the vendor and model, and the kind of device. With --device, shows what that
device offers instead: its scan modes, depths, resolutions and sources, each with
the value it is set to now, and which of them 'scanfx scan' picks for --mode and
--source; then its other options by their own names, which 'scanfx scan
--device-option NAME=VALUE' sets.
)",
    {Group(nullptr, kDevicesOptions)},
    R"(SANE finds devices through its configuration (SANE_CONFIG_DIR, else /etc/sane.d);
looking for them can take a few seconds when network scanners are configured. A
backend can be named without being listed: 'test' is SANE's virtual scanner. When
no scanner is found, the exit status is 1.
)",
    "scanfx devices --device test\n",
    RunDevices,
};
