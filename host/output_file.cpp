/* Writing an output file through a temporary file beside it, renamed into place only
   once every byte is written. */
#include "host/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "host/errors.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;

/* The temporary files in the making, for the signal handler: fixed arrays, because the
   handler may only read memory that nothing reallocates, and one slot per output that
   a batch writes at once. A slot is claimed through its lock-free flag. */
constexpr int kPendingSlots = kMaxOutputsAtOnce;
char pendingPaths[kPendingSlots][PATH_MAX + 1];
std::atomic<int> pendingState[kPendingSlots]; /* 0 free, 1 being filled, 2 set */
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

void RemovePendingAndDie(int signalNumber) {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingState[i].load() == 2) unlink(pendingPaths[i]);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

/* Claims a slot for path; -1 when none is free or the path does not fit. */
int SetPending(const std::string& path) {
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (pendingState[i].compare_exchange_strong(expected, 1)) {
            memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingState[i].store(2);
            return i;
        }
    }
    return -1;
}

void ClearPending(int& slot) {
    if (slot >= 0) pendingState[slot].store(0);
    slot = -1;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* The mode a new file gets from open(2) with 0666, or an existing target's own mode,
   since mkstemp creates its file readable by the owner only. */
mode_t ModeFor(const std::string& path) {
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string Reason(const char* what) { return std::string(what) + ": " + strerror(errno); }

} // namespace

OutputFile::OutputFile(const std::string& path) : givenPath_(path), path_(path), name_(DisplayName(path, true)) {
    buffer_.resize(kBufferBytes);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        direct_ = true;
        return;
    }
    if (path.empty()) throw ToolError(name_, "no file name");
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw ToolError(name_, "is a directory");
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe is written as it is: renaming over it would replace it.
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw ToolError(name_, Reason("cannot open"));
            direct_ = true;
            ownsFd_ = true;
            return;
        }
        // Through a symbolic link, the file it points to is the one replaced.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            path_ = resolved;
            free(resolved);
        }
    } else if (path.back() == '/') {
        throw ToolError(name_, "is a directory");
    }
    const std::string pattern = DirectoryOf(path_) + "/." + BaseOf(path_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw ToolError(name_, Reason("cannot create"));
    temporaryPath_ = name.data();
    pendingSlot_ = SetPending(temporaryPath_);
    if (fchmod(fd_, ModeFor(path_)) != 0) {
        const std::string reason = Reason("cannot set permissions");
        close(fd_);
        fd_ = -1;
        unlink(temporaryPath_.c_str());
        ClearPending(pendingSlot_);
        throw ToolError(name_, reason);
    }
}

OutputFile::~OutputFile() {
    if (direct_) {
        if (ownsFd_ && fd_ >= 0) close(fd_);
        return;
    }
    if (committed_) return;
    if (fd_ >= 0) close(fd_);
    unlink(temporaryPath_.c_str());
    ClearPending(pendingSlot_);
}

std::string OutputFile::WriteFailure(const char* what) const {
    // A file written through a temporary is removed whole; a device or a pipe may
    // have taken part of the output already.
    return Reason(what) + (direct_ ? "" : " (nothing written; an existing file is kept)");
}

void OutputFile::Flush() {
    const uint8_t* data = buffer_.data();
    size_t left = used_;
    while (left > 0) {
        const ssize_t done = write(fd_, data, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name_, WriteFailure("write error"));
        }
        data += done;
        left -= static_cast<size_t>(done);
    }
    used_ = 0;
}

void OutputFile::Write(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (used_ == buffer_.size()) Flush();
        const size_t room = buffer_.size() - used_;
        const size_t part = size < room ? size : room;
        memcpy(buffer_.data() + used_, bytes, part);
        used_ += part;
        bytes += part;
        size -= part;
    }
}

void OutputFile::Commit() {
    Flush();
    if (direct_ && !ownsFd_) return;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw ToolError(name_, WriteFailure("write error"));
    if (direct_) return;
    if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) throw ToolError(name_, WriteFailure("cannot replace"));
    ClearPending(pendingSlot_);
    committed_ = true;
}

void RemoveOutputOnSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}
