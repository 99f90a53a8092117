/* The new size of a scale from what the command line asks for. */
#ifndef SCANFX_HOST_CLI_TARGET_SIZE_H
#define SCANFX_HOST_CLI_TARGET_SIZE_H

#include <stdint.h>

/* What was asked: a width, a height, both, or a percentage (thousandths of a percent);
   0 for what was not given. */
struct SizeRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t percentThousandths = 0;
};

/* A size as computed, before it is checked to be one the library can hold. */
struct TargetSize {
    uint64_t width;
    uint64_t height;
};

/* The new size of a sourceWidth x sourceHeight image. A percentage scales both sides;
   one side alone keeps the aspect ratio; both are taken as given. A computed side is
   rounded to the nearest pixel, halves up, and is at least 1. */
TargetSize ComputeTargetSize(uint32_t sourceWidth, uint32_t sourceHeight, const SizeRequest& request);

#endif
