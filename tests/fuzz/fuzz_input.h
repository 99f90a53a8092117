// SPDX-License-Identifier: MIT
/* Reading a fuzzer's bytes as the fields of a call, and writing seeds in the same
   layout. Every read is defined for every input: past the end, numbers read as 0 and
   strings as empty, so any byte string is a valid (if dull) case. */
#ifndef SCANFX_TESTS_FUZZ_FUZZ_INPUT_H
#define SCANFX_TESTS_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "scanfx/wide_char.h"

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }

    /* A UTF-16 string of the units up to the next unit 0 (taken, not kept), or to the
       end. Lone surrogates and every other unit come through as they are. */
    std::u16string Wide() {
        std::u16string text;
        while (position_ + 1 < size_) {
            const char16_t unit = static_cast<char16_t>(data_[position_] | data_[position_ + 1] << 8);
            position_ += 2;
            if (unit == 0) break;
            text.push_back(unit);
        }
        if (position_ + 1 == size_) ++position_;
        return text;
    }

    /* The bytes not read yet. */
    const uint8_t* Rest() const { return data_ + position_; }
    size_t RestSize() const { return size_ - position_; }
    void Skip(size_t count) { position_ = count < RestSize() ? position_ + count : size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

/* Builds a seed in FuzzInput's layout. */
class SeedWriter {
public:
    SeedWriter& Byte(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    SeedWriter& U16(uint16_t value) { return Byte(static_cast<uint8_t>(value)).Byte(static_cast<uint8_t>(value >> 8)); }
    SeedWriter& U32(uint32_t value) { return U16(static_cast<uint16_t>(value)).U16(static_cast<uint16_t>(value >> 16)); }
    SeedWriter& Wide(const std::u16string& text) {
        for (char16_t unit : text) U16(unit);
        return U16(0);
    }
    SeedWriter& Bytes(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

/* Stops the run with a message: libFuzzer takes the abort as a finding and keeps the
   input. */
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition);          \
            abort();                                                                                   \
        }                                                                                              \
    } while (0)

/* Each target's seeds: small valid cases in its layout, written by the target's seed
   program into the corpus that a campaign starts from. */
std::vector<std::vector<uint8_t>> FuzzSeeds();

#endif
