// SPDX-License-Identifier: MIT
/* What a reader target brings to the reader fuzzer: one call of its reader, and its
   seeds. */
#ifndef SCANFX_TESTS_FUZZ_READER_FUZZER_H
#define SCANFX_TESTS_FUZZ_READER_FUZZER_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "host/core/image.h"
#include "host/formats/image_file.h"
#include "host/formats/input_file.h"
#include "host/formats/output_file.h"

/* Reads one image from in with the reader under test, within options' budget; none
   when the tool would not hand the file to this reader. */
std::optional<Image> ReadForFuzz(InputFile& in, const ReadOptions& options);

/* Small images at every depth, each written by write to a file and read back as a
   seed. */
std::vector<std::vector<uint8_t>> WrittenSeeds(const std::function<void(const Image&, OutputFile&)>& write);

#endif
