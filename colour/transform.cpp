/* Building the colour transform and converting RGB buffers through it, one pixel per
   call of the colour service. */
#include <string.h>

#include "colour/bounded_text.h"
#include "colour/icm_func.h"
#include "platform/global_memory.h"
#include "heap/heap.h"
#include "platform/wide_string.h"

namespace {

constexpr DWORD kTransformFlags = BEST_MODE | USE_RELATIVE_COLORIMETRIC; /* 0x20003 */
constexpr DWORD kLogColourSpaceVersion = 0x400;

/* An 8-bit sample reaches the service as v * 257, so 0..255 spans 0..65535 exactly
   and an unchanged value divides back to v. */
constexpr uint32_t kByteToWord = 257;

}  // namespace

int32_t CICMFunc::CreateTransform(int32_t mode, int32_t sourceSelector, uint32_t) {
    WCHAR sourcePath[MAX_PATH];
    WCHAR destinationPath[MAX_PATH];
    memset(sourcePath, 0, sizeof sourcePath);
    memset(destinationPath, 0, sizeof destinationPath);

    int32_t selected = SelectProfiles(mode, sourceSelector, sourcePath, destinationPath);
    if (selected != kIcmOk) return selected;

    HPROFILE destination = OpenProfile(destinationPath);
    if (destination == nullptr) return kIcmServiceRefused;

    auto* source = static_cast<LOGCOLORSPACEW*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(LOGCOLORSPACEW)));
    if (source == nullptr) {
        CloseColorProfile(destination);
        return kIcmServiceRefused;
    }
    source->lcsSignature = LCS_SIGNATURE;
    source->lcsVersion = kLogColourSpaceVersion;
    source->lcsSize = sizeof(LOGCOLORSPACEW);
    source->lcsIntent = LCS_GM_GRAPHICS;
    CopyBounded(source->lcsFilename, MAX_PATH, sourcePath); /* both buffers hold MAX_PATH: it fits */

    SetLastError(ERROR_SUCCESS);
    HTRANSFORM made = CreateColorTransformW(source, destination, nullptr, kTransformFlags);

    /* The transform held so far is released rather than lost. */
    if (transform != nullptr) DeleteColorTransform(transform);
    transform = made;

    CloseColorProfile(destination);
    GlobalFree(source);
    return made == nullptr ? kIcmServiceRefused : kIcmOk;
}

int32_t CICMFunc::TranslateBuffer(uint8_t* pixels, uint32_t pixelCount, uint32_t, uint32_t bitsPerPixel) {
    const uint32_t sampleBits = bitsPerPixel / 3;
    const uint64_t totalBits = static_cast<uint64_t>(pixelCount) * sampleBits * 3;
    if (totalBits >> 32 != 0) return kIcmNotAccepted; /* the byte length would not cover the buffer */
    const uint32_t length = static_cast<uint32_t>(totalBits) >> 3;
    /* The length comes first: with no byte to convert nothing is read or written,
       whatever the depth. */
    if (length == 0) return kIcmOk;
    /* Two-byte reads with one-byte writes fit no pixel layout. */
    if (sampleBits != 8 && sampleBits != 16) return kIcmNotAccepted;
    if (pixels == nullptr) return kIcmNotAccepted;
    /* Without a transform every pixel would fail and the buffer come back zero; the
       caller's pixels are worth more than that. */
    if (transform == nullptr) return kIcmServiceRefused;

    auto* working = static_cast<uint8_t*>(AllocateBlock(length));
    if (working == nullptr) return kIcmNotAccepted;
    auto* output = static_cast<uint8_t*>(AllocateBlock(length));
    if (output == nullptr) {
        ReleaseBlock(working);
        return kIcmNotAccepted;
    }
    memset(output, 0, length);
    memcpy(working, pixels, length);

    uint32_t p = 0;
    uint32_t q = 0;
    uint32_t holders[3] = {0, 0, 0}; /* red, green, blue; a sample past the end keeps its last value */
    int32_t result = kIcmOk;
    while (p < length) {
        for (uint32_t& holder : holders) {
            if (sampleBits == 8) {
                if (p < length) holder = working[p++] * kByteToWord;
            } else {
                if (p < length - 1) holder = working[p] + 256u * working[p + 1];
                p += 2;
            }
        }
        COLOR in;
        COLOR out;
        memset(&in, 0, sizeof in);
        memset(&out, 0, sizeof out);
        in.rgb.red = static_cast<WORD>(holders[0]);
        in.rgb.green = static_cast<WORD>(holders[1]);
        in.rgb.blue = static_cast<WORD>(holders[2]);
        if (!TranslateColors(transform, &in, 1, COLOR_RGB, &out, COLOR_RGB)) {
            result = kIcmServiceRefused;
            break;
        }
        const WORD values[3] = {out.rgb.red, out.rgb.green, out.rgb.blue};
        if (sampleBits == 16) {
            for (uint32_t i = 0; i < 6 && q < length; ++i)
                output[q++] = static_cast<uint8_t>(i % 2 == 0 ? values[i / 2] & 0xFF : values[i / 2] >> 8);
        } else {
            for (uint32_t i = 0; i < 3 && q < length; ++i) output[q++] = static_cast<uint8_t>(values[i] / kByteToWord);
        }
    }

    memcpy(pixels, output, length); /* after a failure too: converted pixels, then zeros */
    ReleaseBlock(working);
    ReleaseBlock(output);
    return result;
}
