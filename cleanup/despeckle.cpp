// SPDX-License-Identifier: MIT
/* Despeckling: each 8-connected component of dark pixels is followed from its first
   pixel in reading order, at most maxPixels + 1 of them. The pixels followed are
   lightened at once (so the search never meets them again) and listed with their old
   values; a component that stays within maxPixels is a speck and stays lightened, a
   larger one (or one that meets a pixel already known to belong to a large one) is
   put back and its pixels marked in a bitmap. Every pixel is followed at most once. */
#include "cleanup/page_access.h"

namespace {

/* A pixel followed, and its samples before it was lightened. */
struct Followed {
    int32_t x;
    int32_t y;
    uint16_t samples[3];
    uint16_t unused;
};
static_assert(sizeof(Followed) == 16, "the list's entries as ScanfxCleanupWorkBytes counts them");

class SpeckPage {
  public:
    SpeckPage(ScanfxImage& page, const Background& background) : page_(page), background_(background) {
        pixelBytes_ = page.bitsPerPixel / 8;
        sampleBytes_ = SampleBytesOf(page.bitsPerPixel);
        channels_ = ChannelsOf(page.bitsPerPixel);
    }

    bool IsDark(int32_t x, int32_t y) const {
        const uint8_t* row = RowOf(page_, y);
        if (page_.bitsPerPixel == 1) return BitAt(row, x);
        return 2 * GreyAt(page_, row, x) < background_.grey;
    }

    /* Lightens the pixel, keeping its samples in entry. */
    void Lighten(Followed* entry) {
        uint8_t* row = RowOf(page_, entry->y);
        if (page_.bitsPerPixel == 1) {
            SetBit(row, entry->x, false);
            return;
        }
        uint8_t* pixel = row + static_cast<size_t>(entry->x) * static_cast<size_t>(pixelBytes_);
        for (int32_t c = 0; c < channels_; ++c) {
            if (sampleBytes_ == 2) {
                entry->samples[c] = static_cast<uint16_t>(Load16(pixel + 2 * c));
                Store16(pixel + 2 * c, background_.sample[c]);
            } else {
                entry->samples[c] = pixel[c];
                pixel[c] = static_cast<uint8_t>(background_.sample[c]);
            }
        }
    }

    void Restore(const Followed& entry) {
        uint8_t* row = RowOf(page_, entry.y);
        if (page_.bitsPerPixel == 1) {
            SetBit(row, entry.x, true);
            return;
        }
        uint8_t* pixel = row + static_cast<size_t>(entry.x) * static_cast<size_t>(pixelBytes_);
        for (int32_t c = 0; c < channels_; ++c) {
            if (sampleBytes_ == 2) {
                Store16(pixel + 2 * c, entry.samples[c]);
            } else {
                pixel[c] = static_cast<uint8_t>(entry.samples[c]);
            }
        }
    }

    int32_t Width() const { return page_.width; }
    int32_t Height() const { return page_.height; }

  private:
    ScanfxImage& page_;
    const Background& background_;
    int32_t pixelBytes_ = 0;
    int32_t sampleBytes_ = 0;
    int32_t channels_ = 0;
};

} // namespace

extern "C" int32_t ScanfxDespeckle(ScanfxImage* page, int32_t maxPixels, int64_t* removed) {
    if (!IsUsableImage(page) || maxPixels < 1 || maxPixels > kScanfxDespeckleLimit) return kScanfxCleanupBadArgument;
    WorkBlocks blocks;
    if (!PlanWork(kScanfxCleanupDespeckle, *page, maxPixels, &blocks)) return kScanfxCleanupBadArgument;
    if (!blocks.AllocateAll()) return kScanfxCleanupNoMemory;
    // large: a bitmap of the pixels of components found larger than a speck, 1-bit rows.
    const ScanfxImage large = {static_cast<uint8_t*>(blocks.Block(0)), page->width, page->height, 1};
    memset(large.pixels, 0, RowBytes(large) * static_cast<size_t>(page->height));
    Followed* list = static_cast<Followed*>(blocks.Block(1));

    Background background = {};
    if (page->bitsPerPixel != 1) {
        background = FindBackground(*page);
        // On a dark page nothing is darker than half of it in a way that means specks.
        if (background.grey < 64) {
            if (removed != nullptr) *removed = 0;
            return kScanfxCleanupOk;
        }
    }
    SpeckPage speckPage(*page, background);
    int64_t lightened = 0;
    const int32_t width = page->width;
    const int32_t height = page->height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (!speckPage.IsDark(x, y) || BitAt(RowOf(large, y), x)) continue;
            int32_t count = 1;
            list[0].x = x;
            list[0].y = y;
            speckPage.Lighten(&list[0]);
            bool isLarge = false;
            for (int32_t next = 0; next < count && !isLarge; ++next) {
                const int32_t cx = list[next].x;
                const int32_t cy = list[next].y;
                for (int32_t ny = cy - 1; ny <= cy + 1 && !isLarge; ++ny) {
                    if (ny < 0 || ny >= height) continue;
                    for (int32_t nx = cx - 1; nx <= cx + 1; ++nx) {
                        if (nx < 0 || nx >= width || !speckPage.IsDark(nx, ny)) continue;
                        if (BitAt(RowOf(large, ny), nx) || count > maxPixels) {
                            isLarge = true;
                            break;
                        }
                        list[count].x = nx;
                        list[count].y = ny;
                        speckPage.Lighten(&list[count]);
                        ++count;
                    }
                }
            }
            if (count > maxPixels) isLarge = true;
            if (!isLarge) {
                lightened += count;
                continue;
            }
            for (int32_t i = 0; i < count; ++i) {
                speckPage.Restore(list[i]);
                SetBit(RowOf(large, list[i].y), list[i].x, true);
            }
        }
    }
    if (removed != nullptr) *removed = lightened;
    return kScanfxCleanupOk;
}
