// SPDX-License-Identifier: MIT
/* Running a command's step over a batch of inputs into a folder, several at once, with
   progress on standard error. */
#include <stdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "host/cli/page_loop.h"
#include "host/cli/runners.h"
#include "host/core/problem.h"
#include "host/core/progress.h"
#include "host/core/text.h"
#include "host/formats/batch_output.h"
#include "host/formats/formats.h"

namespace {

/* Standard error for a batch: notes and failures as lines, and the progress line
   "3 of 10 files, 12.5 megapixels/s, 0:42 left" beneath them. Shared by the batch's
   workers. */
class BatchProgress {
  public:
    // A true quiet goes to the progress line alone; the counts here run the same either way, so
    // the exit status does not depend on it.
    BatchProgress(size_t total, bool quiet) : total_(total), line_(quiet) {}

    void Line(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        line_.Message(text);
    }

    // Called once WriteDocument has returned, so a file that throws on its way adds neither to
    // done_ nor to the pixels behind the rate.
    void Done(uint64_t pixels) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        pixels_ += pixels;
        Draw();
    }

    // A failed file counts as finished in the progress line, but its pixels are not added.
    void Failed(const std::string& message) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++failed_;
        line_.Message(message);
    }

    void Finish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        line_.End();
        if (failed_ != 0) fprintf(stderr, "scanfx: %zu of %zu files failed\n", failed_, total_);
    }

    // Reads failed_ without the lock, so it may be called only when no worker is running any more,
    // as RunBatch does after the joins.
    bool AllDone() const { return failed_ == 0; }

  private:
    // The caller must hold mutex_: the counts are read here unlocked, and taking the lock again
    // would deadlock, as std::mutex is not recursive.
    void Draw() {
        if (!line_.Drawn()) return;
        const double seconds = line_.Seconds();
        const size_t finished = done_ + failed_;
        char text[160];
        const double rate = seconds > 0 ? static_cast<double>(pixels_) / 1e6 / seconds : 0;
        int length = snprintf(text, sizeof(text), "%zu of %zu files, %.1f megapixels/s", finished, total_, rate);
        // The estimate takes the files left to need the mean time of those finished, failures
        // included. With 3 of 10 files finished after 18 seconds it is 18 / 3 * 7 = 42 seconds,
        // shown as "0:42 left". Before the first file is finished there is no mean to divide by,
        // and after the last there is nothing left to estimate.
        if (finished > 0 && finished < total_ && length > 0) {
            const long left = static_cast<long>(
                seconds / static_cast<double>(finished) * static_cast<double>(total_ - finished) + 0.5);
            snprintf(text + length, sizeof(text) - static_cast<size_t>(length), ", %ld:%02ld left", left / 60,
                     left % 60);
        }
        line_.Draw(text);
    }

    const size_t total_;
    ProgressLine line_;
    std::mutex mutex_;
    size_t done_ = 0;
    size_t failed_ = 0;
    uint64_t pixels_ = 0;
};

} // namespace

// Whatever is wrong with the batch as a whole throws here, before the output folder is made and
// before a thread starts. From then on a failure belongs to one file: it is reported and counted,
// and the other files go on.
int RunBatch(const std::string& command, const std::vector<std::string>& inputs, const FileOptions& options,
             MemoryBudget& budget, const StepMemory& memory, const ImageStep& step) {
    if (inputs.empty()) throw UsageError(command, "missing INPUT");
    std::vector<std::string> names;
    for (const std::string& input : inputs) {
        if (input == "-") throw UsageError(command, "a batch (--output-dir) reads files, not standard input");
        names.push_back(BaseName(input));
    }
    const std::string sameOutput = SameOutputProblem(names);
    if (!sameOutput.empty()) throw UsageError(command, sameOutput);
    MakeOutputFolder(options.outputDirectory);
    // The inputs, so that an output that is one of them is found (the output folder
    // is the input's own, with its name and format unchanged).
    std::set<FileId> inputIds;
    for (const std::string& input : inputs) {
        FileId id;
        // An input that yields no identity is passed over here and does not stop the batch.
        if (IdOf(input, true, id)) inputIds.insert(id);
    }

    BatchProgress progress(inputs.size(), options.quiet);
    const PageJob job{options, budget, memory, step, [&](const std::string& note) { progress.Line(note); }};
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            // The atomic counter gives each index to exactly one worker. It may run past the
            // number of inputs, by one for each worker that finds nothing left.
            const size_t index = next.fetch_add(1);
            if (index >= inputs.size()) return;
            const std::string& input = inputs[index];
            try {
                // The output's format and name depend on the input's own kind and depth unless a
                // format was asked for, so they are settled only when the first image is loaded.
                auto target = [&](const LoadedImage& first) {
                    DocumentTarget to{"", options.write, options.split};
                    to.write.format = OutputFormatFor("", options.write.format ? options.write.format : first.kind);
                    to.path =
                        BatchOutputPath(options.outputDirectory, input, *to.write.format, first.image.bitsPerPixel);
                    FileId existing;
                    // The set is filled before the threads start and only read after that, so the
                    // workers need no lock for it.
                    if (!options.overwrite && IdOf(to.path, false, existing) && inputIds.count(existing) != 0) {
                        throw ToolError(to.path, ReplacesInputText("--overwrite"));
                    }
                    return to;
                };
                progress.Done(WriteDocument(job, input, target));
            } catch (const std::bad_alloc&) {
                // The exception carries no file name, so the input is named here. Nothing may
                // leave the loop by throwing: an exception that escapes a thread's function ends
                // the whole process.
                progress.Failed(input + ": not enough memory");
            } catch (const std::exception& failure) {
                progress.Failed(failure.what());
            }
        }
    };
    // More workers than inputs would find nothing to do: 8 jobs over 3 inputs make 3 workers.
    size_t workers = options.jobs < inputs.size() ? options.jobs : inputs.size();
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is itself a worker, so even when no thread can be
    // started the batch is still done.
    for (size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // The threads there are do the work.
        }
    }
    work();
    // The workers use the locals of this function by reference, so all of them must have ended
    // before it returns or reads the outcome.
    for (std::thread& thread : threads) thread.join();
    progress.Finish();
    return progress.AllDone() ? kExitOk : kExitFailed;
}
