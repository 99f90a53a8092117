// SPDX-License-Identifier: MIT
/* Sine and cosine by their Taylor series in 2^-30 fixed point: up to 45 degrees (pi/4
   radians) the eighth term is below 2^-30, so seven terms suffice. */
#include "cleanup/trig.h"

namespace {

/* pi * 2^48. An angle of at most 4500 hundredths times it stays below 2^62. */
constexpr int64_t kPiQ48 = 884279719003555;

/* (a * b) / 2^30 for |a|, |b| at most 2^31, truncated toward zero so that the series
   of -x is exactly the negated series of x. */
int64_t MultiplyQ30(int64_t a, int64_t b) { return a * b / kTrigOne; }

} // namespace

void SineCosine(int32_t angle, int64_t* sine, int64_t* cosine) {
    // The angle in radians, 2^-30 units: angle * pi / 18000.
    const int64_t x = angle * kPiQ48 / 18000 / (int64_t{1} << 18);
    const int64_t x2 = MultiplyQ30(x, x);
    int64_t sineTerm = x;
    int64_t cosineTerm = kTrigOne;
    int64_t sineSum = x;
    int64_t cosineSum = kTrigOne;
    for (int64_t k = 1; k <= 7; ++k) {
        sineTerm = -MultiplyQ30(sineTerm, x2) / ((2 * k) * (2 * k + 1));
        cosineTerm = -MultiplyQ30(cosineTerm, x2) / ((2 * k - 1) * (2 * k));
        sineSum += sineTerm;
        cosineSum += cosineTerm;
    }
    *sine = sineSum;
    *cosine = cosineSum;
}
