// SPDX-License-Identifier: MIT
/* Sharing the memory limit between the images in work. */
#include "host/core/memory_budget.h"

#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include "host/core/problem.h"
#include "scanfx/cached_memory.h"
#include "scanfx/colour_setup.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCANFX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCANFX_SANITIZED 1
#endif

namespace {

/* Gives the C runtime's freed blocks back to the system. A sanitizer's allocator
   keeps none of them in the C runtime's arenas, whose trimming it does not expect. */
void GiveBackFreedMemory() {
#if !defined(SCANFX_SANITIZED)
    malloc_trim(0);
#endif
}

} // namespace

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        Reset();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryReservation::Reset() {
    // What was freed under the reservation goes back to the system before others may
    // count on it: the C runtime keeps freed blocks of each thread's arena otherwise,
    // and a batch's workers would together hold many images' worth.
    if (budget_ != nullptr) {
        GiveBackFreedMemory();
        budget_->Release(bytes_);
    }
    budget_ = nullptr;
    bytes_ = 0;
}

void MemoryBudget::Check(uint64_t bytes, const std::string& name, const std::string& what) const {
    if (bytes > limit_) {
        throw ToolError(name,
                        what + " needs " + MemoryText(bytes) + " of memory, more than the limit of " +
                            MemoryText(limit_) + " (" + limitName_ + ")",
                        ProblemKind::kMemoryLimit);
    }
}

MemoryBudget::MemoryBudget(uint64_t limitBytes, LibraryCache cache, const char* limitName)
    : limit_(limitBytes), limitName_(limitName), cache_(cache) {
    FitLibraryCacheLocked();
}

MemoryBudget::~MemoryBudget() {
    if (cache_ == LibraryCache::kHeld) {
        ScanfxSetCachedMemoryLimit(0);
        ScanfxSetColourTransformCacheLimit(0);
    }
}

void MemoryBudget::FitLibraryCacheLocked() {
    if (cache_ != LibraryCache::kHeld) return;
    // The library's kept blocks and the colour service's kept transforms lie outside
    // every reservation: they may take only the room the reservations leave, so that
    // they never take the process past the limit. A reservation that takes the room
    // has them given back before it is held; one given back lets them keep more. The
    // transforms, small beside a page, have the room first.
    const uint64_t room = limit_ - held_;
    const uint64_t transformRoom = room < kColourTransformCacheBytes ? room : kColourTransformCacheBytes;
    ScanfxSetColourTransformCacheLimit(transformRoom);
    const uint64_t blockRoom = room - transformRoom;
    ScanfxSetCachedMemoryLimit(blockRoom < kLibraryCacheBytes ? blockRoom : kLibraryCacheBytes);
}

MemoryReservation MemoryBudget::Reserve(uint64_t bytes, const std::string& name, const std::string& what) {
    Check(bytes, name, what);
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return held_ + bytes <= limit_; });
    held_ += bytes;
    FitLibraryCacheLocked();
    return MemoryReservation(this, bytes);
}

void MemoryBudget::Release(uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
        FitLibraryCacheLocked();
    }
    released_.notify_all();
}

uint64_t DefaultMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageBytes <= 0) return uint64_t{4} << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) / 2;
}

std::string DefaultMemoryLimitText() { return MemoryText(DefaultMemoryLimit()); }

std::string MemoryText(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof(text), value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}
