// SPDX-License-Identifier: MIT
/* Scale: the source rows go through the resampler one at a time and every finished
   destination row goes straight into the output buffer, which the record then copies
   through SetData. A 1-bit image is widened to bytes on the way in and packed back
   by a threshold on the way out; which of the two row paths a resize takes is chosen
   once, with its sizes. */
#include "scaling/scale.h"

#include <string.h>

#include "heap/heap.h"
#include "scaling/kernels.h"
#include "scaling/resample.h"

namespace {

/* Largest image extent the resampler takes: a signed 32-bit count. */
constexpr uint32_t kMaxExtent = 0x7FFFFFFFu;

struct ResizePlan;

/* One source row into the resampler, and one finished row out of it into the output:
   straight at 8 bits and more, through the work row of bytes at 1 bit. */
typedef int32_t (*PutSourceRow)(ResampleContext* context, const uint8_t* source, uint8_t* workRow,
                                const ResizePlan& plan, int32_t* ready);
typedef int32_t (*GetDestinationRow)(ResampleContext* context, uint8_t* destination, uint8_t* workRow,
                                     const ResizePlan& plan, int32_t* ready);

/* The sizes of one resize, all checked to fit their 32-bit arithmetic, and its row
   path. */
struct ResizePlan {
    uint32_t newWidth;
    uint32_t srcStride;
    uint32_t dstStride;
    uint32_t handedBytes;  /* dstStride * newHeight */
    uint32_t outputBytes;  /* 2 * (dstStride * newHeight + dstStride) */
    uint32_t rowDataBytes; /* bytes of a destination row holding its pixels' bits whole */
    uint32_t workRowBytes; /* 1 bit: the widened source row or one destination row of
                              bytes; 0 otherwise */
    uint32_t resampleDepth;
    PutSourceRow putRow;
    GetDestinationRow getRow;
};

int32_t PutRowAsItIs(ResampleContext* context, const uint8_t* source, uint8_t*, const ResizePlan&, int32_t* ready) {
    return ResamplePutRow(context, source, ready);
}

int32_t PutRowWidened(ResampleContext* context, const uint8_t* source, uint8_t* workRow, const ResizePlan& plan,
                      int32_t* ready) {
    ExpandBitsToBytes(source, workRow, plan.srcStride);
    return ResamplePutRow(context, workRow, ready);
}

int32_t GetRowAsItIs(ResampleContext* context, uint8_t* destination, uint8_t*, const ResizePlan&, int32_t* ready) {
    return ResampleGetRow(context, destination, ready);
}

int32_t GetRowPacked(ResampleContext* context, uint8_t* destination, uint8_t* workRow, const ResizePlan& plan,
                     int32_t* ready) {
    const int32_t status = ResampleGetRow(context, workRow, ready);
    PackBytesToBits(workRow, destination, plan.newWidth);
    return status;
}

/* False when a size or a byte count of the resize does not fit its 32 bits. */
bool PlanResize(const CS_ImageData& image, uint32_t newWidth, uint32_t newHeight, ResizePlan* plan) {
    const uint64_t depth = static_cast<uint32_t>(image.bitsPerPixel);
    if (image.width <= 0 || image.height <= 0 || newWidth == 0 || newHeight == 0) return false;
    if (newWidth > kMaxExtent || newHeight > kMaxExtent) return false;
    if (!ScanfxStrideFits(static_cast<uint32_t>(image.width), static_cast<uint32_t>(depth))) return false;
    if (!ScanfxStrideFits(newWidth, static_cast<uint32_t>(depth))) return false;
    // Both rows' bits fit in 32 bits, so do their strides.
    plan->srcStride =
        static_cast<uint32_t>(ScanfxStrideBytes(static_cast<uint32_t>(image.width), static_cast<uint32_t>(depth)));
    plan->dstStride = static_cast<uint32_t>(ScanfxStrideBytes(newWidth, static_cast<uint32_t>(depth)));
    // Only the first dstStride * newHeight bytes of the output block are ever written,
    // and only they are handed to SetData; no kernel needs more. The block is twice
    // that and two rows more because its size is part of Scale's contract: a resize
    // whose block would pass 32 bits is refused before anything is allocated
    // (ScaleRefuses.outputOverflow), alike on the 32-bit DLL and on Linux, and the
    // hosts' bound in scanfx/scale_memory.h counts it. The pages past the rows are
    // never touched, so they cost address space rather than memory.
    const uint64_t handed = static_cast<uint64_t>(plan->dstStride) * newHeight;
    const uint64_t output = 2 * (handed + plan->dstStride);
    if (output > UINT32_MAX) return false;
    plan->newWidth = newWidth;
    plan->handedBytes = static_cast<uint32_t>(handed);
    plan->outputBytes = static_cast<uint32_t>(output);
    plan->rowDataBytes = static_cast<uint32_t>((static_cast<uint64_t>(newWidth) * depth) >> 3);
    // One work row serves both ways in turn: the widened source row (8 bytes per
    // stride byte, at most the width and 31) and the destination row of bytes (one a
    // pixel). Twice the wider width and 128 bytes covers either with room to spare;
    // like the output, its size is part of what Scale refuses (ScaleRefuses.workRow).
    const uint64_t width = static_cast<uint32_t>(image.width);
    const uint64_t wider = width > newWidth ? width : newWidth;
    const uint64_t workRow = depth == 1 ? 2 * wider + 128 : 0;
    if (workRow > UINT32_MAX) return false;
    plan->workRowBytes = static_cast<uint32_t>(workRow);
    plan->resampleDepth = depth == 1 ? 8 : static_cast<uint32_t>(depth);
    plan->putRow = depth == 1 ? PutRowWidened : PutRowAsItIs;
    plan->getRow = depth == 1 ? GetRowPacked : GetRowAsItIs;
    return true;
}

/* Zeroes a destination row after its last whole byte of pixels, so the host never
   receives bytes nobody wrote; for 1-bit rows this includes the partly used last
   byte, whose pixels PackBytesToBits then sets. */
void ClearRowEnd(uint8_t* row, const ResizePlan& plan) {
    memset(row + plan.rowDataBytes, 0, plan.dstStride - plan.rowDataBytes);
}

/* Feeds every source row and takes every finished row, along the plan's row path.
   Returns the first nonzero resampler status, or 0. */
int32_t StreamRows(ResampleContext* context, const CS_ImageData& image, const ResizePlan& plan, uint8_t* output,
                   uint8_t* workRow) {
    const uint8_t* source = image.pixels;
    uint8_t* destination = output;
    int32_t ready = 0;
    int32_t status = kResampleOk;
    for (int32_t i = 0; i < image.height && status == kResampleOk; ++i, source += plan.srcStride) {
        status = plan.putRow(context, source, workRow, plan, &ready);
        while (status == kResampleOk && ready != 0) {
            ClearRowEnd(destination, plan);
            status = plan.getRow(context, destination, workRow, plan, &ready);
            destination += plan.dstStride;
        }
    }
    return status;
}

/* The blocks of one resize, each null until allocated. Whatever is still held when the
   resize ends is released here, also when the host's SetData throws: the exception
   then leaves with nothing of the library's allocated. */
struct ResizeBlocks {
    ResizeBlocks() = default;
    ResizeBlocks(const ResizeBlocks&) = delete;
    ResizeBlocks& operator=(const ResizeBlocks&) = delete;
    ~ResizeBlocks() {
        ReleaseBlock(workRow);
        ResampleClose(&context);
        ReleaseBlock(output);
    }
    ResampleContext* context = nullptr;
    uint8_t* output = nullptr;
    uint8_t* workRow = nullptr;
};

/* The resize proper: kResizeFailed on every failure, with the record untouched. The
   resampler is opened first, so that sizes it refuses allocate nothing. */
uint32_t Resize(CS_ImageData* image, uint32_t newWidth, uint32_t newHeight, int32_t cpuLevel) {
    if (image == nullptr || image->pixels == nullptr || !ScanfxIsScaleDepth(image->bitsPerPixel)) return kResizeFailed;
    ResizePlan plan;
    if (!PlanResize(*image, newWidth, newHeight, &plan)) return kResizeFailed;

    ResizeBlocks blocks;
    if (ResampleOpenAtLevel(&blocks.context, static_cast<int32_t>(newWidth), static_cast<int32_t>(newHeight),
                            image->width, image->height, plan.resampleDepth, cpuLevel) != kResampleOk) {
        return kResizeFailed;
    }
    blocks.output = static_cast<uint8_t*>(AllocateBlock(plan.outputBytes));
    if (blocks.output == nullptr) return kResizeFailed;
    if (plan.workRowBytes != 0) {
        blocks.workRow = static_cast<uint8_t*>(AllocateBlock(plan.workRowBytes));
        if (blocks.workRow == nullptr) return kResizeFailed;
    }
    const int32_t status = StreamRows(blocks.context, *image, plan, blocks.output, blocks.workRow);
    // Only the output is held while the host copies it.
    ReleaseBlock(blocks.workRow);
    blocks.workRow = nullptr;
    ResampleClose(&blocks.context);
    if (status != kResampleOk) return kResizeFailed;

    // The record's fields change only once SetData has returned, and its stride is
    // the rule's for the depth it holds then: a SetData that re-labels the rows (24
    // bits as 8, say) gets the stride of its own depth, not the one the rows were
    // made at.
    image->SetData(blocks.output, plan.handedBytes, 1);
    image->width = static_cast<int32_t>(newWidth);
    image->height = static_cast<int32_t>(newHeight);
    image->bytesPerLine = static_cast<int32_t>(
        static_cast<uint32_t>(ScanfxStrideBytes(newWidth, static_cast<uint32_t>(image->bitsPerPixel))));
    return 0;
}

} // namespace

int32_t ScaleImageAtLevel(CS_ImageData* image, uint32_t newWidth, uint32_t newHeight, int32_t cpuLevel) {
    // The one place a resize status becomes Scale's result.
    return Resize(image, newWidth, newHeight, cpuLevel) == 0 ? kScaleOk : kScaleFailed;
}

int32_t ScaleImage(CS_ImageData* image, uint32_t newWidth, uint32_t newHeight) {
    return ScaleImageAtLevel(image, newWidth, newHeight, kCpuHighest);
}

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bilevel tables hold pixel 0 in the lowest byte");

/* The eight bytes of each packed byte, as one 64-bit word whose lowest byte (the first
   in memory) is its most significant bit's. */
struct ByteExpansion {
    uint64_t word[256];
};

constexpr ByteExpansion MakeByteExpansion() {
    ByteExpansion table = {};
    for (uint32_t value = 0; value < 256; ++value) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (value & (0x80u >> bit)) table.word[value] |= uint64_t{0xFF} << (8 * bit);
        }
    }
    return table;
}

constexpr ByteExpansion kByteExpansion = MakeByteExpansion();

/* Packs eight bytes, the first in the lowest byte of group: a byte of 128 or more has
   its top bit set. The top bits, moved to bit 0 of each byte, are gathered into the
   top byte by one multiplication: byte j's bit lands at bit 63 - j, and every other
   product bit lands at its own place below bit 56 or past bit 63, so nothing carries
   into the top byte. */
inline uint8_t PackGroup(uint64_t group) {
    const uint64_t tops = (group >> 7) & 0x0101010101010101u;
    return static_cast<uint8_t>((tops * 0x8040201008040201u) >> 56);
}

} // namespace

void ExpandBitsToBytes(const uint8_t* packed, uint8_t* bytes, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i)
        memcpy(bytes + 8 * static_cast<size_t>(i), &kByteExpansion.word[packed[i]], 8);
}

void ExpandBitsToBytesReference(const uint8_t* packed, uint8_t* bytes, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint32_t value = packed[i];
        for (uint32_t bit = 0; bit < 8; ++bit) bytes[8 * i + bit] = (value & (0x80u >> bit)) ? 0xFF : 0x00;
    }
}

void PackBytesToBits(const uint8_t* bytes, uint8_t* packed, uint32_t pixelCount) {
    // Whole packed bytes are written at once; the pixels of a last, partial byte go
    // bit by bit, keeping the bits after them.
    const uint32_t wholeBytes = pixelCount / 8;
    for (uint32_t i = 0; i < wholeBytes; ++i) {
        uint64_t group;
        memcpy(&group, bytes + 8 * static_cast<size_t>(i), 8);
        packed[i] = PackGroup(group);
    }
    PackBytesToBitsReference(bytes + 8 * static_cast<size_t>(wholeBytes), packed + wholeBytes, pixelCount % 8);
}

void PackBytesToBitsReference(const uint8_t* bytes, uint8_t* packed, uint32_t pixelCount) {
    for (uint32_t i = 0; i < pixelCount; ++i) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (i & 7));
        if (bytes[i] >= 128) {
            packed[i >> 3] = static_cast<uint8_t>(packed[i >> 3] | mask);
        } else {
            packed[i >> 3] = static_cast<uint8_t>(packed[i >> 3] & ~mask);
        }
    }
}
