// SPDX-License-Identifier: MIT
/* Sine and cosine of an angle in hundredths of a degree, in fixed point, for the
   skew search and the rotation: integer arithmetic only, so every processor gives the
   same bits. */
#ifndef SCANFX_CLEANUP_TRIG_H
#define SCANFX_CLEANUP_TRIG_H

#include <stdint.h>

/* One in the fixed point of SineCosine: 2^30. */
constexpr int64_t kTrigOne = int64_t{1} << 30;

/* sin and cos of angle hundredths of a degree (|angle| at most 4500) in units of
   1/kTrigOne, within 2 units; sine(-a) is exactly -sine(a). */
void SineCosine(int32_t angle, int64_t* sine, int64_t* cosine);

#endif
