// SPDX-License-Identifier: MIT
/* libsane-hang: a SANE backend for the scan's tests of a device that does not answer
   its cancel, as a backend whose reader thread never ends leaves it. SANE's dll
   backend finds it through LD_LIBRARY_PATH when the configuration's dll.conf names
   "hang". Its two devices scan 8-bit grey pages of 100 x 100 pixels that never come:
   "hang:frame" reads nothing, again and again, until the scan is cancelled, and
   "hang:error" fails its first read; in both, sane_cancel never returns. */
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

SANE_Device kFrame = {"frame", "scanfx tests", "never finishes its frame", "virtual device"};
SANE_Device kError = {"error", "scanfx tests", "fails its first read", "virtual device"};
const SANE_Device* kDevices[] = {&kFrame, &kError, nullptr};

/* The one option, its count, as SANE requires. */
SANE_Option_Descriptor kCount = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                                 SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                                 SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {nullptr}};

/* A handle is the device it opened. */
SANE_Handle HandleOf(const SANE_Device* device) { return const_cast<SANE_Device*>(device); }

} // namespace

extern "C" {

SANE_Status sane_hang_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version != nullptr) *version = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_hang_exit() {}

SANE_Status sane_hang_get_devices(const SANE_Device*** list, SANE_Bool) {
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_hang_open(SANE_String_Const name, SANE_Handle* handle) {
    if (name[0] == '\0' || strcmp(name, kFrame.name) == 0) {
        *handle = HandleOf(&kFrame);
    } else if (strcmp(name, kError.name) == 0) {
        *handle = HandleOf(&kError);
    } else {
        return SANE_STATUS_INVAL;
    }
    return SANE_STATUS_GOOD;
}

void sane_hang_close(SANE_Handle) {}

const SANE_Option_Descriptor* sane_hang_get_option_descriptor(SANE_Handle, SANE_Int option) {
    return option == 0 ? &kCount : nullptr;
}

SANE_Status sane_hang_control_option(SANE_Handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info) {
    if (info != nullptr) *info = 0;
    if (option != 0 || action != SANE_ACTION_GET_VALUE) return SANE_STATUS_INVAL;
    *static_cast<SANE_Word*>(value) = 1;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_hang_get_parameters(SANE_Handle, SANE_Parameters* parameters) {
    parameters->format = SANE_FRAME_GRAY;
    parameters->last_frame = SANE_TRUE;
    parameters->bytes_per_line = 100;
    parameters->pixels_per_line = 100;
    parameters->lines = 100;
    parameters->depth = 8;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_hang_start(SANE_Handle) { return SANE_STATUS_GOOD; }

SANE_Status sane_hang_read(SANE_Handle handle, SANE_Byte*, SANE_Int, SANE_Int* length) {
    *length = 0;
    if (handle == HandleOf(&kError)) return SANE_STATUS_IO_ERROR;
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return SANE_STATUS_GOOD;
}

void sane_hang_cancel(SANE_Handle) {
    for (;;) pause();
}

SANE_Status sane_hang_set_io_mode(SANE_Handle, SANE_Bool) { return SANE_STATUS_UNSUPPORTED; }

SANE_Status sane_hang_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

} // extern "C"
