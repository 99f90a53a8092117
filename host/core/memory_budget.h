// SPDX-License-Identifier: MIT
/* The tool's limit on the memory its images take (--max-memory): each image's needs
   are judged from its header before its pixels are allocated, and images worked on at
   once share the limit. */
#ifndef SCANFX_HOST_CORE_MEMORY_BUDGET_H
#define SCANFX_HOST_CORE_MEMORY_BUDGET_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>

class MemoryBudget;

/* Bytes held from a budget until the reservation is destroyed or reset; the memory
   freed under it is given back to the system first. */
class MemoryReservation {
  public:
    MemoryReservation() = default;
    MemoryReservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~MemoryReservation() { Reset(); }
    MemoryReservation(MemoryReservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
        other.budget_ = nullptr;
    }
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    void Reset();

  private:
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

/* Whether a budget holds the library's kept blocks (scanfx/cached_memory.h) and the
   colour service's kept transforms (scanfx/colour_setup.h) too. */
enum class LibraryCache {
    kNotHeld, /* the budget leaves both caches alone */
    kHeld,    /* for as long as the budget lives, the colour service keeps transforms
                 up to kColourTransformCacheBytes and the library freed blocks up to
                 kLibraryCacheBytes, together never more than the room the budget's
                 reservations leave, so that the limit holds them too; both are turned
                 off again when the budget is destroyed. One such budget in a process
                 at a time. */
};

/* The most that a budget holding the library's cache lets it keep: room for a few
   pages' output blocks. */
constexpr uint64_t kLibraryCacheBytes = uint64_t{1} << 30;

/* The most that it lets the colour service keep: a few transforms of the best
   quality (a grid of 49 nodes a side, about 0.8 MiB, and their profiles). */
constexpr uint64_t kColourTransformCacheBytes = uint64_t{8} << 20;

class MemoryBudget {
  public:
    /* limitName is how the caller gives the limit, which the messages name: the
       tool's option, or the argument of a Python call. */
    explicit MemoryBudget(uint64_t limitBytes, LibraryCache cache = LibraryCache::kNotHeld,
                          const char* limitName = "--max-memory");
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t Limit() const { return limit_; }

    /* Throws ToolError naming `name` when bytes (for `what`, "the image") exceed the
       limit; holds nothing. */
    void Check(uint64_t bytes, const std::string& name, const std::string& what) const;

    /* Checks bytes as Check does, then waits until they fit beside what other
       reservations hold and holds them; a budget that holds the library's cache
       first gives back the kept blocks that no longer fit in the room left. A caller
       holds at most one reservation at a time, so that waiting cannot deadlock. */
    MemoryReservation Reserve(uint64_t bytes, const std::string& name, const std::string& what);

  private:
    friend class MemoryReservation;
    void Release(uint64_t bytes);
    /* Sets the library's cache limit to the room left; mutex_ held or no other user. */
    void FitLibraryCacheLocked();

    const uint64_t limit_;
    const char* const limitName_;
    const LibraryCache cache_;
    std::mutex mutex_;
    std::condition_variable released_;
    uint64_t held_ = 0;
};

/* The default limit: half of the machine's physical memory (sysconf), or 4 GiB when
   it cannot be told. */
uint64_t DefaultMemoryLimit();

/* The default limit in words, as help and documentation give it. */
inline constexpr char kDefaultMemoryLimitWords[] = "half the physical memory";

/* The default limit on this machine as MemoryText gives it ("7.8 GiB"). */
std::string DefaultMemoryLimitText();

/* Bytes as a short text for messages: "1.5 GiB", "300 MiB", "512 bytes". */
std::string MemoryText(uint64_t bytes);

#endif
