// SPDX-License-Identifier: MIT
/* The three forms in which the resampler divides its unsigned 32-bit sums: not at all,
   by a shift for the enlarged axis's 65536, and by any other divisor as a multiply and
   shifts. Each form is a small function object, so a loop is instantiated once per
   form and holds no test of the divisor; which form a divisor takes is decided once,
   when the resampler's kernels are chosen. Every form gives the truncated quotient of
   every 32-bit numerator, exactly as the division operator does. */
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

/* The forms by index, in the order above. */
enum : int32_t {
    kQuotientKeep = 0,
    kQuotientShift = 1,
    kQuotientFixed = 2,
    kQuotientCount = 3,
};

/* The form that divides by divisor (1 or more). */
inline int32_t QuotientIndex(uint32_t divisor) {
    if (divisor == 1) return kQuotientKeep;
    if (divisor == 65536) return kQuotientShift;
    return kQuotientFixed;
}

#endif
