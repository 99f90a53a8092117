// SPDX-License-Identifier: MIT
/* The server's scans: jobs queued per device and run one at a time on each device by
   a thread of its own, their files in the data folder (named by the job's id alone),
   kept within a size and an age limit. */
#ifndef SCANFX_HOST_SERVE_JOBS_H
#define SCANFX_HOST_SERVE_JOBS_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/scan/sane_device.h"
#include "host/scan/scan_job.h"

enum class JobState { kQueued, kScanning, kWaiting, kDone, kFailed, kCancelled };

/* "queued", "scanning", "waiting", "done", "failed" or "cancelled". */
const char* JobStateName(JobState state);

/* What a job's status tells. */
struct JobStatus {
    std::string id;
    std::string device;
    JobState state = JobState::kQueued;
    uint32_t pages = 0;    /* written so far */
    std::string error;     /* for a failed job */
    std::string file;      /* the result's name in the data folder once done, else empty */
    std::string extension; /* the result's, ".pdf" */
    int64_t created = 0;   /* seconds since the epoch */
};

/* 32 hexadecimal digits from getrandom; throws ToolError when there are none. */
std::string RandomId();

/* Whether text is such an id: 32 lowercase hexadecimal digits. */
bool IsJobId(const std::string& text);

struct JobLimits {
    uint64_t maxBytes = 0;     /* of all results and thumbnails together */
    int64_t maxAgeSeconds = 0; /* of a finished job */
};

class JobQueue {
  public:
    /* Jobs with their files in folder (which exists, private to the user). */
    JobQueue(SaneSession& session, const std::string& folder, const JobLimits& limits);
    /* Stops as Stop does and waits for the threads to end. */
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    /* Queues a scan as settings say, whose output is made the job's own file (its
       format's extension given); gives the job's id. settings.device must be named. */
    std::string Submit(ScanSettings settings, const std::string& extension);

    std::vector<JobStatus> List();
    std::optional<JobStatus> Find(const std::string& id);

    /* Asks a queued or running job to stop; false when there is no such job or it has
       ended. */
    bool Cancel(const std::string& id);
    /* Answers the job id waiting for the user (a prompted batch's next page): the next
       page when next, else the end of the batch, whose pages are then written. False
       when no such job waits. */
    bool Continue(const std::string& id, bool next);
    /* Removes an ended job and its files; false when there is no such job or it has
       not ended (cancel it first). */
    bool Remove(const std::string& id);

    /* The path of a file of job id in the folder: its result (page 0) or the thumbnail
       of page n (from 1); empty when there is none. */
    std::string ResultPath(const std::string& id);
    std::string ThumbnailPath(const std::string& id, uint32_t page);

    /* Runs work with device held, so that no job scans with it meanwhile; false
       (work not run) when a job is scanning with it. */
    bool WithDeviceIdle(const std::string& device, const std::function<void()>& work);

    /* Cancels every job not ended and takes no more; the threads end when their scans
       have stopped. */
    void Stop();
    /* Waits for the threads to end, after Stop. */
    void Wait();

  private:
    /* What the user said to a waiting job. */
    enum class Answer { kNone, kNext, kFinish };
    struct Job {
        JobStatus status;
        ScanSettings settings;
        bool cancel = false;
        Answer answer = Answer::kNone;
    };
    struct Device {
        std::mutex busy; /* held while the device scans */
        std::thread worker;
    };

    void Work(const std::string& device);
    void RunJob(Job& job);
    /* Waits, in state waiting, until the user answers job or it is cancelled: true
       for the next page. */
    bool AwaitAnswer(Job& job);
    void WriteThumbnail(const std::string& id, uint32_t page, const Image& image);
    /* Removes ended jobs past the age limit, then the oldest ended ones but the newest
       job while the folder holds more than the size limit. Called with mutex_ held. */
    void Prune();
    void RemoveFiles(const Job& job);
    /* The bytes of job's files. */
    uint64_t BytesOf(const Job& job) const;

    SaneSession& session_;
    const std::string folder_;
    const JobLimits limits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Job>> jobs_; /* in the order they came */
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

#endif
