// SPDX-License-Identifier: MIT
/* The image-enhancement object's one operation. It keeps no state of its own, so
   copies and concurrent calls on different records are independent. */
#include "scaling/scale.h"
#include "scanfx/scanfx.h"

int32_t CS_ImageEnhance::Scale(CS_ImageData* image, ScaleExtent newWidth, ScaleExtent newHeight) {
    return ScaleImage(image, static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight));
}
