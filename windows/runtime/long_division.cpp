// SPDX-License-Identifier: MIT
/* The 64-bit divisions that the compiler calls on 32-bit x86, which msvcrt.dll does
   not provide everywhere. Each takes the dividend and the divisor on the stack, pops
   them itself and returns in edx:eax: the __stdcall convention under a plain name. The
   quotient is found one bit at a time with 32-bit steps only, so nothing here calls
   back into these functions. */
#include <stdint.h>

namespace {

struct QuotientAndRemainder {
    uint64_t quotient;
    uint64_t remainder;
};

QuotientAndRemainder DivideUnsigned(uint64_t dividend, uint64_t divisor) {
    QuotientAndRemainder result = {0, 0};
    if (divisor == 0) {
        /* As the processor's division does: a fault, not an answer. */
        __builtin_trap();
    }
    for (int bit = 63; bit >= 0; --bit) {
        result.remainder = (result.remainder << 1) | ((dividend >> bit) & 1);
        result.quotient <<= 1;
        if (result.remainder >= divisor) {
            result.remainder -= divisor;
            result.quotient |= 1;
        }
    }
    return result;
}

uint64_t Magnitude(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

} // namespace

/* Truncating division, as the / and % operators define it. */
extern "C" int64_t __stdcall DivideSigned64(int64_t dividend, int64_t divisor) __asm__("__alldiv");
extern "C" int64_t __stdcall RemainderSigned64(int64_t dividend, int64_t divisor) __asm__("__allrem");
extern "C" uint64_t __stdcall DivideUnsigned64(uint64_t dividend, uint64_t divisor) __asm__("__aulldiv");
extern "C" uint64_t __stdcall RemainderUnsigned64(uint64_t dividend, uint64_t divisor) __asm__("__aullrem");

int64_t __stdcall DivideSigned64(int64_t dividend, int64_t divisor) {
    const uint64_t quotient = DivideUnsigned(Magnitude(dividend), Magnitude(divisor)).quotient;
    return (dividend < 0) != (divisor < 0) ? static_cast<int64_t>(0 - quotient) : static_cast<int64_t>(quotient);
}

int64_t __stdcall RemainderSigned64(int64_t dividend, int64_t divisor) {
    const uint64_t remainder = DivideUnsigned(Magnitude(dividend), Magnitude(divisor)).remainder;
    return dividend < 0 ? static_cast<int64_t>(0 - remainder) : static_cast<int64_t>(remainder);
}

uint64_t __stdcall DivideUnsigned64(uint64_t dividend, uint64_t divisor) {
    return DivideUnsigned(dividend, divisor).quotient;
}

uint64_t __stdcall RemainderUnsigned64(uint64_t dividend, uint64_t divisor) {
    return DivideUnsigned(dividend, divisor).remainder;
}
