// SPDX-License-Identifier: MIT
/* Writing an output file into an unnamed file, or a named temporary, in the target's
   folder, synced and put in place only once every byte is written. */
#include "host/formats/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "host/core/problem.h"
#include "host/core/text.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;

/* Descriptors left for the rest of the tool beside outputs held open together. */
constexpr size_t kSpareFiles = 64;

/* Tries at a fresh temporary name before giving up on EEXIST. */
constexpr int kNameAttempts = 100;

/* The named temporaries in the making, for the signal handler: fixed arrays, because
   the handler may only read memory that nothing reallocates, and one slot per output
   that a batch writes at once. A slot is claimed through its lock-free flag and
   filled before its file is made; the handler removes a slot's file only once the
   flag says the file exists, so it never removes a name that another process took
   first. */
constexpr int kPendingSlots = kMaxOutputsAtOnce;
int pendingFolders[kPendingSlots];
char pendingNames[kPendingSlots][NAME_MAX + 1];
std::atomic<int> pendingState[kPendingSlots]; /* 0 free, 1 claimed, 2 the file exists */
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

} // namespace

void RemovePendingOutputs() {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingState[i].load() == 2) unlinkat(pendingFolders[i], pendingNames[i], 0);
    }
}

namespace {

void RemovePendingAndDie(int signalNumber) {
    RemovePendingOutputs();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

/* A claimed slot, or -1 when none is free (the file then goes without the clean-up). */
int ClaimPending() {
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (pendingState[i].compare_exchange_strong(expected, 1)) return i;
    }
    return -1;
}

/* Records the name about to be made in a claimed slot; name fits in NAME_MAX. */
void NamePending(int slot, int folderFd, const std::string& name) {
    if (slot < 0) return;
    pendingFolders[slot] = folderFd;
    memcpy(pendingNames[slot], name.c_str(), name.size() + 1);
}

void ArmPending(int slot) {
    if (slot >= 0) pendingState[slot].store(2);
}

void ReleasePending(int& slot) {
    if (slot >= 0) pendingState[slot].store(0);
    slot = -1;
}

std::atomic<int> creationMask{-1};
std::atomic<bool> unnamedAllowed{true};

mode_t ReadMaskNow() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

/* The umask read at start-up, or once on first use for a program that never read it. */
mode_t CreationMask() {
    const int mask = creationMask.load();
    if (mask >= 0) return static_cast<mode_t>(mask);
    static const mode_t firstRead = ReadMaskNow();
    return firstRead;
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

/* ".NAME.XXXXXX", six random letters or digits. */
std::string TemporaryName(const std::string& entry) {
    static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bits))) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    }
    bits += counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
    std::string name = "." + entry + ".";
    for (int i = 0; i < 6; ++i) {
        name.push_back(kSymbols[bits % 62]);
        bits /= 62;
    }
    return name;
}

/* Whether the unnamed file fd can be given a name through /proc, which linkat needs
   without the capability that AT_EMPTY_PATH asks for. */
bool CanLinkUnnamed(int fd) {
    char path[40];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    struct stat status;
    return stat(path, &status) == 0;
}

/* Gives the unnamed file fd the name in folderFd; fails with EEXIST when it is taken. */
int LinkUnnamedAs(int fd, int folderFd, const std::string& name) {
    char path[40];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, folderFd, name.c_str(), AT_SYMLINK_FOLLOW);
}

std::string Reason(const char* what) { return std::string(what) + ": " + strerror(errno); }

/* What a failed write of a file written through a temporary leaves, for its message. */
constexpr char kNothingWritten[] = " (nothing written; an existing file is kept)";

} // namespace

OutputFile::OutputFile(const std::string& path, OutputPlace place)
    : givenPath_(path), name_(DisplayName(path, true)), place_(place) {
    buffer_.resize(kBufferBytes);
    if (path == "-" && place == OutputPlace::kAsNamed) {
        fd_ = STDOUT_FILENO;
        direct_ = true;
        return;
    }
    if (path.empty()) throw ToolError(name_, "no file name");
    try {
        if (place == OutputPlace::kFolderEntry) {
            if (path.back() == '/') throw ToolError(name_, "is a directory");
            entry_ = BaseOf(path);
            OpenFolderEntry(DirectoryOf(path), "");
        } else if (!OpenAsNamed(path)) {
            return;
        }
        CreateTemporary();
    } catch (...) {
        Discard();
        throw;
    }
}

OutputFile::OutputFile(const std::string& folder, const std::string& name)
    : givenPath_(folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name),
      name_(DisplayName(givenPath_, true)), place_(OutputPlace::kFolderEntry) {
    buffer_.resize(kBufferBytes);
    if (folder.empty() || name.empty()) throw ToolError(name_, "no file name");
    try {
        if (name.back() == '/') throw ToolError(name_, "is a directory");
        entry_ = BaseOf(name);
        OpenFolderEntry(folder, name.find('/') == std::string::npos ? "" : DirectoryOf(name));
        CreateTemporary();
    } catch (...) {
        Discard();
        throw;
    }
}

bool OutputFile::OpenAsNamed(const std::string& path) {
    std::string target = path;
    struct stat existing;
    bool replacesRegular = false;
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw ToolError(name_, "is a directory");
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe is written as it is: renaming over it would replace it.
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw ToolError(name_, Reason("cannot open"));
            direct_ = true;
            ownsFd_ = true;
            return false;
        }
        replacesRegular = true;
        // Through a symbolic link, the file it points to is the one replaced.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            free(resolved);
        }
    } else if (path.back() == '/') {
        throw ToolError(name_, "is a directory");
    }
    entry_ = BaseOf(target);
    folderFd_ = open(DirectoryOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) throw ToolError(name_, Reason("cannot create"));
    NoteFolder(DirectoryOf(target));
    // The new file takes the permissions of the file it replaces, or those a new file
    // gets.
    mode_ = replacesRegular ? existing.st_mode & 07777 : 0666 & ~CreationMask();
    return true;
}

void OutputFile::OpenFolderEntry(const std::string& folder, const std::string& subFolders) {
    folderFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) throw ToolError(name_, Reason("cannot create"));
    // Each sub-folder is opened inside the one before, never through a link, so that a
    // link in the tree cannot send the output elsewhere.
    std::string reached = folder;
    for (size_t at = 0; at < subFolders.size();) {
        const size_t slash = subFolders.find('/', at);
        const std::string part = subFolders.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? subFolders.size() : slash + 1;
        if (part.empty() || part == ".") continue;
        reached += (reached.back() == '/' ? "" : "/") + part;
        if (part == "..") throw ToolError(name_, "leads out of the folder " + folder);
        if (mkdirat(folderFd_, part.c_str(), 0777) != 0 && errno != EEXIST) {
            throw ToolError(reached, Reason("cannot make the folder"));
        }
        struct stat status;
        if (fstatat(folderFd_, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throw ToolError(reached, Reason("cannot open the folder"));
        }
        if (S_ISLNK(status.st_mode)) {
            throw ToolError(reached, "is a symbolic link: a batch writes only inside its output folder, never "
                                     "through a link");
        }
        if (!S_ISDIR(status.st_mode)) throw ToolError(reached, kNotAFolder);
        const int next = openat(folderFd_, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) throw ToolError(reached, Reason("cannot open the folder"));
        close(folderFd_);
        folderFd_ = next;
    }
    NoteFolder(reached);
    // The entry itself is what is replaced: a link there is not followed.
    struct stat existing;
    bool replacesRegular = false;
    if (fstatat(folderFd_, entry_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string refusal = NotRegularProblem(existing.st_mode);
        if (!refusal.empty()) throw ToolError(name_, refusal);
        replacesRegular = S_ISREG(existing.st_mode);
    }
    mode_ = replacesRegular ? existing.st_mode & 07777 : 0666 & ~CreationMask();
}

void OutputFile::NoteFolder(const std::string& path) {
    struct stat folder;
    if (fstat(folderFd_, &folder) != 0) throw ToolError(name_, Reason("cannot create"));
    folder_ = path;
    folderDevice_ = folder.st_dev;
    folderInode_ = folder.st_ino;
}

void OutputFile::CreateTemporary() {
    // The temporary is made readable by the owner only; it takes mode_ once made.
    if (unnamedAllowed.load()) {
        // Where the file system has no unnamed files (EOPNOTSUPP, or EISDIR and
        // EINVAL from kernels without them) or /proc is missing, a named temporary
        // is made instead.
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0 && !CanLinkUnnamed(fd_)) {
            close(fd_);
            fd_ = -1;
        }
        unnamed_ = fd_ >= 0;
    }
    if (!unnamed_) CreateNamedTemporary();
    if (fchmod(fd_, mode_) != 0) throw ToolError(name_, Reason("cannot set permissions"));
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
    if (direct_) {
        if (ownsFd_ && fd_ >= 0) close(fd_);
        fd_ = -1;
        return;
    }
    // An unnamed file vanishes with its descriptor.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!committed_ && !temporaryName_.empty()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
    ReleasePending(pendingSlot_);
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
}

bool OutputFile::TakeTemporaryName(const std::function<bool(const std::string&)>& make) {
    pendingSlot_ = ClaimPending();
    for (int attempt = 1;; ++attempt) {
        const std::string name = TemporaryName(entry_);
        if (name.size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            break;
        }
        NamePending(pendingSlot_, folderFd_, name);
        if (make(name)) {
            temporaryName_ = name;
            ArmPending(pendingSlot_);
            return true;
        }
        if (errno != EEXIST || attempt == kNameAttempts) break;
    }
    const int error = errno;
    ReleasePending(pendingSlot_);
    errno = error;
    return false;
}

void OutputFile::CreateNamedTemporary() {
    const bool made = TakeTemporaryName([this](const std::string& name) {
        fd_ = openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd_ >= 0;
    });
    if (!made) throw ToolError(name_, Reason("cannot create"));
}

void OutputFile::LinkUnnamed() {
    // With nothing under the target's name, the file takes it at once.
    if (LinkUnnamedAs(fd_, folderFd_, entry_) == 0) return;
    if (errno != EEXIST) throw ToolError(name_, WriteFailure("cannot replace"));
    // linkat never replaces a name: the file takes a fresh temporary name, which is
    // renamed over the target, and which the signal handler removes until then.
    const bool linked =
        TakeTemporaryName([this](const std::string& name) { return LinkUnnamedAs(fd_, folderFd_, name) == 0; });
    if (!linked) throw ToolError(name_, WriteFailure("cannot replace"));
}

void OutputFile::RefuseSpecialEntry() const {
    struct stat existing;
    if (fstatat(folderFd_, entry_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) return;
    const std::string refusal = NotRegularProblem(existing.st_mode);
    if (!refusal.empty()) throw ToolError(name_, refusal);
}

std::string OutputFile::WriteFailure(const char* what) const {
    // A file written through a temporary is removed whole; a device or a pipe may
    // have taken part of the output already.
    return Reason(what) + (direct_ ? "" : kNothingWritten);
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
    if (sealed_) throw ToolError(name_, "cannot write: the file is complete already");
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

std::unique_ptr<ScratchFile> OutputFile::OpenScratch() const {
    if (direct_) return nullptr;
    int fd = unnamedAllowed.load() ? openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    for (int attempt = 1; fd < 0 && attempt <= kNameAttempts; ++attempt) {
        const std::string name = TemporaryName(entry_);
        fd = openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unlinkat(folderFd_, name.c_str(), 0);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) throw ToolError(name_, Reason("cannot create a scratch file"));
    return std::make_unique<ScratchFile>(fd, name_);
}

ScratchFile::~ScratchFile() { close(fd_); }

void ScratchFile::Append(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = pwrite(fd_, bytes, size, static_cast<off_t>(size_));
        if (done < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name_, Reason("write error") + kNothingWritten);
        }
        bytes += done;
        size_ += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
}

void ScratchFile::ReadAt(uint64_t offset, void* data, size_t size) const {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = pread(fd_, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            throw ToolError(name_, Reason("read error"));
        }
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
}

bool OutputFile::Seekable() const { return !direct_ && !sealed_; }

void OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (!Seekable()) throw ToolError(name_, "cannot write: the file is complete already");
    Flush();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name_, WriteFailure("write error"));
        }
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
}

size_t OutputFile::ReadAt(uint64_t offset, void* data, size_t size) {
    if (!Seekable()) throw ToolError(name_, "cannot read: the file is complete already");
    Flush();
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t done = pread(fd_, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (done < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name_, WriteFailure("read error"));
        }
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    return got;
}

void OutputFile::Seal() {
    if (sealed_) return;
    Flush();
    // On the disk before it has the target's name, so that a crash leaves the old
    // file or the whole new one under it. EINVAL: a file system that cannot sync.
    if (!direct_ && fsync(fd_) != 0 && errno != EINVAL) throw ToolError(name_, WriteFailure("write error"));
    std::vector<uint8_t>().swap(buffer_);
    sealed_ = true;
    // An unnamed file waits for its Commit on its own descriptor: the folder's is
    // opened again then. A named temporary keeps it, for the clean-up on signals.
    if (!direct_ && unnamed_) {
        close(folderFd_);
        folderFd_ = -1;
    }
}

void OutputFile::ReopenFolder() {
    if (folderFd_ >= 0) return;
    folderFd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat folder;
    if (folderFd_ < 0 || fstat(folderFd_, &folder) != 0) throw ToolError(name_, WriteFailure("cannot replace"));
    if (folder.st_dev != folderDevice_ || folder.st_ino != folderInode_) {
        throw ToolError(name_, "cannot replace: its folder was moved or replaced while it was written (nothing "
                               "written; an existing file is kept)");
    }
}

void OutputFile::Commit() {
    Seal();
    if (direct_) {
        if (!ownsFd_) return;
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw ToolError(name_, WriteFailure("write error"));
        return;
    }
    ReopenFolder();
    // The entry may have changed while the file was written.
    if (place_ == OutputPlace::kFolderEntry) RefuseSpecialEntry();
    struct stat own;
    if (fstat(fd_, &own) == 0) {
        device_ = own.st_dev;
        inode_ = own.st_ino;
    }
    if (unnamed_) {
        LinkUnnamed();
        close(fd_);
        fd_ = -1;
        if (temporaryName_.empty()) {
            committed_ = true; // linked under the target's name: nothing was there
            newName_ = true;
            return;
        }
    } else {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw ToolError(name_, WriteFailure("write error"));
    }
    struct stat existing;
    const bool replaces = fstatat(folderFd_, entry_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat(folderFd_, temporaryName_.c_str(), folderFd_, entry_.c_str()) != 0) {
        throw ToolError(name_, WriteFailure("cannot replace"));
    }
    ReleasePending(pendingSlot_);
    temporaryName_.clear();
    committed_ = true;
    newName_ = !replaces;
}

void OutputFile::Withdraw() {
    if (!committed_ || !newName_ || folderFd_ < 0) return;
    struct stat existing;
    if (fstatat(folderFd_, entry_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && existing.st_dev == device_ &&
        existing.st_ino == inode_) {
        unlinkat(folderFd_, entry_.c_str(), 0);
    }
    newName_ = false;
}

void CommitTogether(std::vector<std::unique_ptr<OutputFile>>& outputs) {
    for (const std::unique_ptr<OutputFile>& output : outputs) output->Seal();
    for (size_t i = 0; i < outputs.size(); ++i) {
        try {
            outputs[i]->Commit();
        } catch (...) {
            for (size_t j = 0; j < i; ++j) outputs[j]->Withdraw();
            throw;
        }
    }
}

uint64_t RoomForHeldOutputs() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return UINT64_MAX;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur > kSpareFiles ? limit.rlim_cur - kSpareFiles : 0;
}

void ReadCreationMask() { creationMask.store(static_cast<int>(ReadMaskNow())); }

void AllowUnnamedTemporaries(bool allowed) { unnamedAllowed.store(allowed); }

void RemoveOutputOnSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    WriteErrorOnClosedPipes();
}

void WriteErrorOnClosedPipes() { signal(SIGPIPE, SIG_IGN); }
