// SPDX-License-Identifier: MIT
/* The runners RunImageFiles chooses between: one INPUT OUTPUT pair, every input into
   one document (--join), or a batch of inputs into a folder (--output-dir). Each
   takes the step with the output depth and page fields already applied, and the
   budget of the whole run. */
#ifndef SCANFX_HOST_CLI_RUNNERS_H
#define SCANFX_HOST_CLI_RUNNERS_H

#include <string>
#include <vector>

#include "host/cli/image_job.h"

/* INPUT OUTPUT, parsed's two operands. Throws every failure; returns 0. */
int RunOne(const ParsedArguments& parsed, const FileOptions& options, MemoryBudget& budget, const StepMemory& memory,
           const ImageStep& step);

/* --join: the pages of every input, in order, into one document; with --collate the
   pages of fronts and backs, sheet by sheet. Throws every failure; returns 0. */
int RunJoin(const std::vector<std::string>& inputs, const FileOptions& options, MemoryBudget& budget,
            const StepMemory& memory, const ImageStep& step);

/* --output-dir: every input into the folder, up to options.jobs at once, with progress
   on standard error; a file that fails is reported and the others go on. command
   names the command in a usage error. Returns 0 when every file succeeded, else 1. */
int RunBatch(const std::string& command, const std::vector<std::string>& inputs, const FileOptions& options,
             MemoryBudget& budget, const StepMemory& memory, const ImageStep& step);

#endif
