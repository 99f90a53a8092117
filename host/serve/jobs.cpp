// SPDX-License-Identifier: MIT
/* The server's scan jobs. */
#include "host/serve/jobs.h"

#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/core/problem.h"
#include "host/core/size_request.h"
#include "host/formats/image_file.h"
#include "host/formats/output_file.h"
#include "host/library/scaler.h"

namespace {

/* A thumbnail's longest side. */
constexpr uint32_t kThumbnailSide = 256;

// Wall clock seconds, used for a job's creation and its age in Prune.
int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// A file that is missing, or is not a regular one, counts as 0, so BytesOf can be asked about a
// job that has written nothing yet.
uint64_t SizeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

/* The name of the thumbnail of page (from 1) of job id in the data folder. */
std::string ThumbnailFile(const std::string& id, uint32_t page) { return id + "-" + std::to_string(page) + ".png"; }

// A waiting job has not ended: its worker still holds the device. Removal and pruning are allowed
// for ended jobs alone.
bool Ended(JobState state) {
    return state == JobState::kDone || state == JobState::kFailed || state == JobState::kCancelled;
}

} // namespace

// These names go out as "state" in the server's JSON, so changing one changes what its clients
// see. The empty string is reached by a value outside the enum alone.
const char* JobStateName(JobState state) {
    switch (state) {
    case JobState::kQueued: return "queued";
    case JobState::kScanning: return "scanning";
    case JobState::kWaiting: return "waiting";
    case JobState::kDone: return "done";
    case JobState::kFailed: return "failed";
    case JobState::kCancelled: return "cancelled";
    }
    return "";
}

// 16 bytes give 32 lowercase digits, the form IsJobId and the server's routes expect. The id
// becomes part of file names, which its digits fit without any escaping.
std::string RandomId() {
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        throw ToolError("scanfx serve", "the system gives no random bytes for a job id");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string id;
    for (uint8_t byte : bytes) {
        id.push_back(kDigits[byte >> 4]);
        id.push_back(kDigits[byte & 15]);
    }
    return id;
}

// The size is checked as well as the characters, so an empty text is no id although all_of holds
// for it.
bool IsJobId(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// No thread starts here; a device gets its worker with its first job, in Submit.
JobQueue::JobQueue(SaneSession& session, const std::string& folder, const JobLimits& limits)
    : session_(session), folder_(folder), limits_(limits) {}

// The workers use the members of this object, and destroying a std::thread that is still joinable
// ends the process, so both steps come before the members go.
JobQueue::~JobQueue() {
    Stop();
    Wait();
}

// The joins are made without mutex_, which the workers need to finish their last job. A thread
// already joined is passed over, so the destructor may call this again after the server has.
void JobQueue::Wait() {
    for (auto& entry : devices_) {
        if (entry.second->worker.joinable()) entry.second->worker.join();
    }
}

// Everything that needs no lock is done first. The output given in settings is replaced by a path
// built from the job's id, whose extension the status keeps for naming the result later.
std::string JobQueue::Submit(ScanSettings settings, const std::string& extension) {
    auto job = std::make_unique<Job>();
    job->status.id = RandomId();
    job->status.device = settings.device;
    job->status.extension = extension;
    job->status.created = Now();
    settings.output = folder_ + "/" + job->status.id + extension;
    job->settings = std::move(settings);
    const std::string id = job->status.id;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock that Stop takes, so no job can be queued after Stop has
    // cancelled the others.
    if (stopping_) throw ToolError("scanfx serve", "the server is stopping");
    // Done before the new job is added: the size limit spares the last job in the list, which here
    // is still the previous one.
    Prune();
    const std::string device = job->status.device;
    jobs_.push_back(std::move(job));
    std::unique_ptr<Device>& entry = devices_[device];
    if (!entry) entry = std::make_unique<Device>();
    // The entry may exist without a thread, since WithDeviceIdle makes one too. The new thread
    // first waits for mutex_, held until Submit returns, and takes the device name by copy because
    // it outlives this call.
    if (!entry->worker.joinable()) entry->worker = std::thread([this, device] { Work(device); });
    // All workers and any job waiting for an answer share changed_, so waking one thread could
    // wake the wrong one.
    changed_.notify_all();
    return id;
}

// The body of a device's thread. It looks for the oldest queued job of its own device, runs it and
// starts over; without one it sleeps on changed_, or ends when the queue is stopping. Jobs of
// other devices are left to their own workers.
void JobQueue::Work(const std::string& device) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* next = nullptr;
        for (const std::unique_ptr<Job>& job : jobs_) {
            if (job->status.device == device && job->status.state == JobState::kQueued) {
                next = job.get();
                break;
            }
        }
        if (next == nullptr) {
            // Looked at after the search, which finds nothing once Stop has turned the queued jobs
            // to cancelled.
            if (stopping_) return;
            // No predicate is needed: the loop searches again after any wake, a spurious one
            // included.
            changed_.wait(lock);
            continue;
        }
        // The reference stays valid without mutex_, because a Device is held by pointer and no
        // entry of devices_ is erased.
        std::mutex& busy = devices_[device]->busy;
        lock.unlock();
        {
            std::lock_guard<std::mutex> holding(busy);
            lock.lock();
            if (next->cancel) {
                next->status.state = JobState::kCancelled;
                lock.unlock();
            } else {
                next->status.state = JobState::kScanning;
                lock.unlock();
                // Runs without mutex_: the hooks lock it themselves and it is not recursive, and a
                // scan would otherwise block every request about jobs.
                RunJob(*next);
            }
        }
        lock.lock();
        // The finished result may have taken the folder over its size limit.
        Prune();
        changed_.notify_all();
    }
}

// Runs one scan on the worker's thread and turns its outcome into the job's final state. The hooks
// link the scan to the queue: the cancel flag is polled, questions become the waiting state, and
// pages become thumbnails and a count.
void JobQueue::RunJob(Job& job) {
    ScanHooks hooks;
    hooks.cancelled = [this, &job] {
        std::lock_guard<std::mutex> lock(mutex_);
        return job.cancel;
    };
    std::vector<std::string> notes;
    hooks.note = [&notes](const std::string& text) { notes.push_back(text); };
    // The question's text is dropped; the client learns from the state "waiting" that an answer is
    // wanted.
    hooks.ask = [this, &job](const std::string&) { return AwaitAnswer(job); };
    hooks.page = [this, &job](uint32_t page, const Image& image) {
        // Written before the count rises, so ThumbnailPath does not name a page whose thumbnail is
        // still being made. It is also done outside the lock, as scaling and writing take time.
        WriteThumbnail(job.status.id, page, image);
        std::lock_guard<std::mutex> lock(mutex_);
        job.status.pages = page;
    };
    JobState state = JobState::kDone;
    std::string error;
    try {
        if (RunScanIn(session_, job.settings, hooks) != kExitOk) {
            // The device failed after some pages, which the result keeps; the message
            // is the last note.
            state = JobState::kFailed;
            error = notes.empty() ? "the device failed" : notes.back();
        }
    } catch (const ScanInterrupted&) {
        state = JobState::kCancelled;
    } catch (const std::exception& failure) {
        state = JobState::kFailed;
        error = failure.what();
    }
    // State, error and file change under one lock, so a client that sees "done" sees the file as
    // well.
    std::lock_guard<std::mutex> lock(mutex_);
    job.status.state = state;
    job.status.error = error;
    // Decided by the file's presence, not by the state: a job that failed after some pages can
    // still offer them.
    if (access(job.settings.output.c_str(), F_OK) == 0) job.status.file = job.status.id + job.status.extension;
}

// The fit box limits both sides to kThumbnailSide, and the PNG is written to the data folder under
// the name that ThumbnailPath later gives.
void JobQueue::WriteThumbnail(const std::string& id, uint32_t page, const Image& image) {
    SizeRequest request;
    request.fit = Box{kThumbnailSide, kThumbnailSide};
    const TargetSize size = ComputeTargetSize(image.width, image.height, request);
    const std::string path = folder_ + "/" + ThumbnailFile(id, page);
    // Line art as grey, which keeps its thin lines at this size.
    const Image small = ResizeImage(image, size.width, size.height, path, BilevelScale::kGrey);
    OutputFile out(path, OutputPlace::kFolderEntry);
    WriteOptions options;
    options.format = ImageFormat::kPng;
    WriteImageFile(small, ImageDetails(), out, options);
    out.Commit();
}

// Pruning here applies the age limit even when no new job arrives. Copies are returned, so the
// caller needs no lock to read them.
std::vector<JobStatus> JobQueue::List() {
    std::lock_guard<std::mutex> lock(mutex_);
    Prune();
    std::vector<JobStatus> list;
    for (const std::unique_ptr<Job>& job : jobs_) list.push_back(job->status);
    return list;
}

// Returns a copy that may be out of date at once: the job can move on or be removed when the lock
// is released.
std::optional<JobStatus> JobQueue::Find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Job>& job : jobs_) {
        if (job->status.id == id) return job->status;
    }
    return std::nullopt;
}

// A queued job ends here. For a running one only the flag is set, which hooks.cancelled reports to
// the scan, so its state stays "scanning" until RunJob has finished.
bool JobQueue::Cancel(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Job>& job : jobs_) {
        if (job->status.id != id || Ended(job->status.state)) continue;
        job->cancel = true;
        if (job->status.state == JobState::kQueued) job->status.state = JobState::kCancelled;
        // Wakes AwaitAnswer when the job is waiting for the user.
        changed_.notify_all();
        return true;
    }
    return false;
}

// Called through hooks.ask on the worker's thread, which sleeps here with the device still held.
// The wait gives mutex_ up, so that Continue, Cancel or Stop can set what it waits for.
bool JobQueue::AwaitAnswer(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Clears the answer to an earlier page, which would otherwise end this wait at once.
    job.answer = Answer::kNone;
    job.status.state = JobState::kWaiting;
    changed_.notify_all();
    changed_.wait(lock, [&job] { return job.cancel || job.answer != Answer::kNone; });
    job.status.state = JobState::kScanning;
    // A cancel wins over an answer that came with it.
    return !job.cancel && job.answer == Answer::kNext;
}

// An answer is taken in the waiting state alone, so one sent too early is refused and not kept for
// the next question.
bool JobQueue::Continue(const std::string& id, bool next) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Job>& job : jobs_) {
        if (job->status.id != id || job->status.state != JobState::kWaiting) continue;
        job->answer = next ? Answer::kNext : Answer::kFinish;
        changed_.notify_all();
        return true;
    }
    return false;
}

bool JobQueue::Remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if ((*it)->status.id != id || !Ended((*it)->status.state)) continue;
        // The files go first, as their names come from the job that the next line destroys.
        RemoveFiles(**it);
        jobs_.erase(it);
        return true;
    }
    return false;
}

// The lock is released before the path is used, so the file may be gone when the caller opens it.
std::string JobQueue::ResultPath(const std::string& id) {
    const std::optional<JobStatus> status = Find(id);
    return status && !status->file.empty() ? folder_ + "/" + status->file : std::string();
}

std::string JobQueue::ThumbnailPath(const std::string& id, uint32_t page) {
    const std::optional<JobStatus> status = Find(id);
    // Pages count from 1: with 3 written, 1 to 3 have a path, while 0 and 4 have none.
    if (!status || page == 0 || page > status->pages) return std::string();
    return folder_ + "/" + ThumbnailFile(id, page);
}

// Runs work on the caller's thread. A second caller for the same device is turned away as well,
// since work holds busy just as a scan does.
bool JobQueue::WithDeviceIdle(const std::string& device, const std::function<void()>& work) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::unique_ptr<Device>& entry = devices_[device];
    if (!entry) entry = std::make_unique<Device>();
    // This must not block: Work takes mutex_ while it holds busy, so waiting for busy here with
    // mutex_ held would be a deadlock.
    std::unique_lock<std::mutex> holding(entry->busy, std::try_to_lock);
    if (!holding.owns_lock()) return false;
    // Other requests and devices can go on during work; busy is released on return, also when work
    // throws.
    lock.unlock();
    work();
    return true;
}

// Returns without waiting for the scans. It may be called more than once, as the signal thread,
// Run and the destructor do.
void JobQueue::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const std::unique_ptr<Job>& job : jobs_) {
            if (Ended(job->status.state)) continue;
            job->cancel = true;
            // No worker has to take up a queued job to end it, and with none queued each worker
            // leaves its loop.
            if (job->status.state == JobState::kQueued) job->status.state = JobState::kCancelled;
        }
        changed_.notify_all();
    }
}

// Failures of unlink are ignored, since a cancelled or failed job may have no result.
void JobQueue::RemoveFiles(const Job& job) {
    unlink(job.settings.output.c_str());
    for (uint32_t page = 1; page <= job.status.pages; ++page) {
        unlink((folder_ + "/" + ThumbnailFile(job.status.id, page)).c_str());
    }
}

uint64_t JobQueue::BytesOf(const Job& job) const {
    uint64_t bytes = SizeOf(job.settings.output);
    for (uint32_t page = 1; page <= job.status.pages; ++page) {
        bytes += SizeOf(folder_ + "/" + ThumbnailFile(job.status.id, page));
    }
    return bytes;
}

// Two passes: the first drops jobs by age and adds up the sizes of the rest, the second drops
// ended jobs from the oldest on until the total fits. With a limit of 100 and jobs of 60 (done),
// 30 (scanning) and 50 (done), the total of 140 falls to 80 with the first removed, and the pass
// stops.
void JobQueue::Prune() {
    const int64_t now = Now();
    uint64_t total = 0;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const Job& job = **it;
        // The age runs from Submit, not from the end of the scan; a job of exactly the limit's age
        // is kept.
        if (Ended(job.status.state) && now - job.status.created > limits_.maxAgeSeconds) {
            RemoveFiles(job);
            it = jobs_.erase(it);
            continue;
        }
        // Running jobs count towards the total although they cannot be removed.
        total += BytesOf(job);
        ++it;
    }
    // The newest job is kept whatever its size, so that a scan larger than the limit
    // can still be downloaded.
    for (auto it = jobs_.begin(); total > limits_.maxBytes && it != jobs_.end() && *it != jobs_.back();) {
        const Job& job = **it;
        if (!Ended(job.status.state)) {
            ++it;
            continue;
        }
        // The sizes are read again and may have changed since the first pass; the minimum keeps
        // the unsigned total from wrapping round.
        total -= std::min(total, BytesOf(job));
        RemoveFiles(job);
        it = jobs_.erase(it);
    }
}
