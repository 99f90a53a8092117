// SPDX-License-Identifier: MIT
/* The colour service's entries for its own tests, which libscanfx_platform.so does not
   export: a transform made as CreateColorTransformW makes one, its grid evaluated at a
   given level (platform/colour_evaluator.h), and the level a transform evaluates at. */
#ifndef SCANFX_PLATFORM_COLOUR_SERVICE_INTERNAL_H
#define SCANFX_PLATFORM_COLOUR_SERVICE_INTERNAL_H

#include <stdint.h>

#include "platform/colour_service.h"

/* CreateColorTransformW with the grid evaluation at level (kEvaluatorPlain or
   kEvaluatorHighest); CreateColorTransformW is this at kEvaluatorHighest. */
HTRANSFORM CreateColorTransformAtLevel(const LOGCOLORSPACEW* logColorSpace, HPROFILE destination, HPROFILE target,
                                       DWORD flags, int32_t level);

/* The level at which the transform's colours are evaluated on its grid; -1 when Little
   CMS evaluates them (another pipeline, or not the service's transform). */
int32_t TransformGridLevel(HTRANSFORM transform);

#endif
