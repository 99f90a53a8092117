// SPDX-License-Identifier: MIT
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

/* A colour for the service holding one pixel of the working copy, its other bytes
   zero: the samples red first, bytes times 257 or 16-bit samples low byte first. The
   three samples are stored at once, as the first 8 bytes of the colour, so that the
   service's reading them right after is not held up by reads that span several
   smaller stores. */
template <uint32_t kSampleBits> void ReadPixel(const uint8_t* from, COLOR& colour) {
    uint64_t samples[3];
    for (uint32_t i = 0; i < 3; ++i)
        samples[i] = kSampleBits == 8 ? from[i] * kByteToWord : from[2 * i] + 256u * from[2 * i + 1];
    memset(&colour, 0, sizeof colour);
    RGBCOLOR rgb;
    rgb.red = static_cast<WORD>(samples[0]);
    rgb.green = static_cast<WORD>(samples[1]);
    rgb.blue = static_cast<WORD>(samples[2]);
    uint64_t packed = 0;
    memcpy(&packed, &rgb, sizeof rgb);
    static_assert(sizeof(COLOR) >= sizeof packed, "a colour holds 8 bytes");
    memcpy(&colour, &packed, sizeof packed);
}

/* A converted pixel into the output: each result divided by 257, truncating, or
   stored low byte first. */
template <uint32_t kSampleBits> void WritePixel(const RGBCOLOR& rgb, uint8_t* to) {
    const WORD values[3] = {rgb.red, rgb.green, rgb.blue};
    for (uint32_t i = 0; i < 3; ++i) {
        if constexpr (kSampleBits == 8) {
            to[i] = static_cast<uint8_t>(values[i] / kByteToWord);
        } else {
            to[2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
            to[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
        }
    }
}

/* Converts the working copy's pixels into output, one call of the service per pixel,
   until the service fails at one: kIcmServiceRefused then, with that pixel and the
   rest of output as they were. length is a whole number of pixels: the byte length of
   pixelCount pixels of three samples of kSampleBits. */
template <uint32_t kSampleBits>
int32_t TranslatePixels(HTRANSFORM transform, const uint8_t* working, uint8_t* output, uint32_t length) {
    constexpr uint32_t kPixelBytes = 3 * kSampleBits / 8;
    for (uint32_t p = 0; p < length; p += kPixelBytes) {
        COLOR in;
        COLOR out;
        ReadPixel<kSampleBits>(working + p, in);
        memset(&out, 0, sizeof out);
        if (!TranslateColors(transform, &in, 1, COLOR_RGB, &out, COLOR_RGB)) return kIcmServiceRefused;
        WritePixel<kSampleBits>(out.rgb, output + p);
    }
    return kIcmOk;
}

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

    /* The working copy and the output in one block: a page's block is then large
       enough for the heap to keep it for the next page (heap/heap.h). */
    size_t blockBytes = 0;
    if (__builtin_mul_overflow(size_t{length}, size_t{2}, &blockBytes)) return kIcmNotAccepted;
    auto* working = static_cast<uint8_t*>(AllocateBlock(blockBytes));
    if (working == nullptr) return kIcmNotAccepted;
    uint8_t* output = working + length;
    memset(output, 0, length);
    memcpy(working, pixels, length);

    /* The byte length is pixelCount whole pixels of three 8-bit or 16-bit samples. */
    const int32_t result = sampleBits == 8 ? TranslatePixels<8>(transform, working, output, length)
                                           : TranslatePixels<16>(transform, working, output, length);

    memcpy(pixels, output, length); /* after a failure too: converted pixels, then zeros */
    ReleaseBlock(working);
    return result;
}
