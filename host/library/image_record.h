// SPDX-License-Identifier: MIT
/* The tool's image record for the library: it shows an image's rows to Scale and keeps
   the rows that Scale hands back. */
#ifndef SCANFX_HOST_LIBRARY_IMAGE_RECORD_H
#define SCANFX_HOST_LIBRARY_IMAGE_RECORD_H

#include <stdint.h>

#include <vector>

#include "host/core/image.h"
#include "scanfx/scanfx.h"

class ImageRecord final : public CS_ImageData {
  public:
    /* A record over source's rows, which the library only reads; source must outlive
       the record or its first successful Scale, whichever comes first. */
    explicit ImageRecord(const Image& source);
    /* A record over height rows of width pixels laid out as the library lays them
       (StrideBytes apart) at rows, which the library only reads; the same lifetime. */
    ImageRecord(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t bitsPerPixel);
    ~ImageRecord() = default;
    ImageRecord(const ImageRecord&) = delete;
    ImageRecord& operator=(const ImageRecord&) = delete;

    /* Not used by the library. */
    void HostOperation() override {}

    /* Copies byteCount bytes of new rows and makes the copy the record's pixels: into
       the destination given to WriteRowsInto when it is byteCount bytes, else into a
       buffer of the record's own. The library frees rows when this returns. Never
       throws: when the copy cannot be made, the record keeps its old rows and
       CopyFailed becomes true. Returns 1. */
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t flag) override;

    /* Has SetData give back source's pixels, the rows the record was made over, before
       it copies the new rows: the library has read them by then, so they need not be
       held beside both its new rows and their copy. source is empty afterwards, also
       when the copy cannot be made. */
    void GiveBackSourceOnData(PixelBuffer& source) { giveBack_ = &source; }

    /* Has SetData copy new rows of exactly byteCount bytes to destination, which must
       outlive the record's Scale, rather than allocate a buffer for them. */
    void WriteRowsInto(uint8_t* destination, uint64_t byteCount);
    /* True when the last SetData copied its rows to that destination. */
    bool RowsWrittenInto() const { return rows_.empty() && pixels == destination_ && destination_ != nullptr; }

    /* True when a SetData could not copy its rows. */
    bool CopyFailed() const { return copyFailed_; }
    /* Number of SetData calls so far, and the byte count of the last. */
    int SetDataCalls() const { return setDataCalls_; }
    uint32_t LastByteCount() const { return lastByteCount_; }

    /* Moves out the rows of the last SetData as an image of the record's width, height
       and depth, with the given maxval. */
    Image TakeImage(uint32_t maxval);

  private:
    PixelBuffer rows_;
    PixelBuffer* giveBack_ = nullptr; /* the source's pixels, given back at SetData */
    uint8_t* destination_ = nullptr;
    uint64_t destinationBytes_ = 0;
    bool copyFailed_ = false;
    int setDataCalls_ = 0;
    uint32_t lastByteCount_ = 0;
};

#endif
