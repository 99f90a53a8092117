// SPDX-License-Identifier: MIT
/* The four forms in which the resampler divides its unsigned 32-bit sums: not at all,
   by a shift for the enlarged axis's 65536, by a divisor of a sum of samples as one
   multiply and a shift, and by any other divisor as a multiply and shifts. Each form is
   a small function object, so a loop is instantiated once per form and holds no test
   of the divisor; which form a divisor takes is decided once, when the resampler's
   kernels are chosen. Every form gives the truncated quotient, exactly as the division
   operator does: of every 32-bit numerator, or for SampleQuotient of every numerator
   that a sum of samples can reach. */
#ifndef SCANFX_SCALING_DIVIDE_H
#define SCANFX_SCALING_DIVIDE_H

#include <libdivide.h>
#include <stdint.h>

/* Divisor 1. */
struct KeepQuotient {
    static KeepQuotient For(uint32_t) { return {}; }
    [[gnu::always_inline]] uint32_t operator()(uint32_t value) const { return value; }
};

/* Divisor 65536, the enlarged axis's unit. */
struct ShiftQuotient {
    static ShiftQuotient For(uint32_t) { return {}; }
    [[gnu::always_inline]] uint32_t operator()(uint32_t value) const { return value >> 16; }
};

/* Any divisor of 2 or more, through libdivide's branch-free form: one high multiply,
   a subtraction, an addition and two shifts, which the compiler vectorises. It is
   exact for every numerator and divisor; only divisor 1 has no branch-free form. */
class FixedQuotient {
  public:
    explicit FixedQuotient(uint32_t divisor) : magic_(libdivide::libdivide_u32_branchfree_gen(divisor)) {}
    static FixedQuotient For(uint32_t divisor) { return FixedQuotient(divisor); }
    [[gnu::always_inline]] uint32_t operator()(uint32_t value) const {
        return libdivide::libdivide_u32_branchfree_do(value, &magic_);
    }

  private:
    libdivide::libdivide_u32_branchfree_t magic_;
};

/* A divisor of the resampler's sums, which are samples (at most largest, 255 or 65535)
   times weights that add up to the divisor, so no numerator passes largest times the
   divisor: for a divisor d from 2 to SampleQuotientLimit(largest), the high half of
   the numerator times magic = ceil(2^(32 + k) / d), shifted right by k, where
   2^k < d <= 2^(k + 1). magic is below 2^32, as 2^k / d < 1, and exceeds 2^(32 + k) / d
   by e / (d 2^(32 + k)) with e = magic d - 2^(32 + k), 0 <= e < d. For N = q d + r,
   N magic / 2^(32 + k) = q + (r + N e / 2^(32 + k)) / d, whose floor is q exactly when
   N e < (d - r) 2^(32 + k). The left side grows with N and the right one falls with r,
   so of the numerators up to largest d the one that decides is largest d - 1 (r = d - 1,
   the right side 2^(32 + k)), and (largest d - 1) e < largest d^2 <= largest d 2^(k + 1)
   <= 2^(32 + k) as long as d (largest + 1) <= 2^31: the limit. One high multiply and a
   shift, where FixedQuotient's form, good for every numerator, adds three steps. */
class SampleQuotient {
  public:
    explicit SampleQuotient(uint32_t divisor) {
        int32_t k = 0;
        while ((uint64_t{2} << k) < divisor) ++k;
        shift_ = k;
        const uint64_t unit = uint64_t{1} << (32 + k);
        magic_ = static_cast<uint32_t>((unit + divisor - 1) / divisor);
    }
    static SampleQuotient For(uint32_t divisor) { return SampleQuotient(divisor); }
    [[gnu::always_inline]] uint32_t operator()(uint32_t value) const {
        return static_cast<uint32_t>((uint64_t{value} * magic_) >> 32) >> shift_;
    }
    uint32_t Magic() const { return magic_; }
    int32_t Shift() const { return shift_; }

  private:
    uint32_t magic_;
    int32_t shift_;
};

/* The largest divisor SampleQuotient takes for sums of samples of at most largest:
   2^23 for 8-bit samples, 2^15 for 16-bit ones. */
constexpr uint32_t SampleQuotientLimit(uint32_t largest) {
    return static_cast<uint32_t>((uint64_t{1} << 31) / (uint64_t{largest} + 1));
}
static_assert(SampleQuotientLimit(255) == 8388608 && SampleQuotientLimit(65535) == 32768, "the limits said");

/* The forms by index, in the order above. */
enum : int32_t {
    kQuotientKeep = 0,
    kQuotientShift = 1,
    kQuotientSample = 2,
    kQuotientFixed = 3,
    kQuotientCount = 4,
};

/* The form that divides by divisor (1 or more) sums of samples of at most largest
   times weights adding up to the divisor. */
inline int32_t QuotientIndex(uint32_t divisor, uint32_t largest) {
    if (divisor == 1) return kQuotientKeep;
    if (divisor == 65536) return kQuotientShift;
    if (divisor <= SampleQuotientLimit(largest)) return kQuotientSample;
    return kQuotientFixed;
}

#endif
