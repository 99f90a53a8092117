/* Computing the new size of a scale. All products stay in 64 bits: sides are below
   2^31 and percentages at most 10^8 thousandths. */
#include "host/cli/target_size.h"

namespace {

/* numerator / denominator rounded to the nearest whole number, halves up, at least 1. */
uint64_t RoundedAtLeastOne(uint64_t numerator, uint64_t denominator) {
    const uint64_t value = (2 * numerator + denominator) / (2 * denominator);
    return value == 0 ? 1 : value;
}

} // namespace

TargetSize ComputeTargetSize(uint32_t sourceWidth, uint32_t sourceHeight, const SizeRequest& request) {
    if (request.percentThousandths != 0) {
        constexpr uint64_t kWhole = 100 * 1000;
        return {RoundedAtLeastOne(uint64_t{sourceWidth} * request.percentThousandths, kWhole),
                RoundedAtLeastOne(uint64_t{sourceHeight} * request.percentThousandths, kWhole)};
    }
    if (request.width != 0 && request.height != 0) return {request.width, request.height};
    if (request.width != 0) {
        return {request.width, RoundedAtLeastOne(uint64_t{sourceHeight} * request.width, sourceWidth)};
    }
    return {RoundedAtLeastOne(uint64_t{sourceWidth} * request.height, sourceHeight), request.height};
}
