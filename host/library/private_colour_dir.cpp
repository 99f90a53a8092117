// SPDX-License-Identifier: MIT
/* The tool's private colour directory: the folder, its files by content, and their
   removal on the way out and on the signals that end the tool. */
#include "host/library/private_colour_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "host/core/problem.h"
#include "host/library/colour.h"
#include "host/library/wide_text.h"
#include "scanfx/colour_setup.h"

namespace {

/* The longest path the library keeps, in UTF-16 code units, terminator excluded. */
constexpr size_t kLongestLibraryPath = 259;

/* Room left in the folder's path for the names Place makes: "profile-", 16 hex digits,
   a counter and ".icc". */
constexpr size_t kPlacedNameRoom = 40;

/* The folders' names: the prefix, the process's id, a dash and mkdtemp's six
   characters, "scanfx-colour-4242-a1B2c3". */
constexpr const char kFolderPrefix[] = "scanfx-colour-";
constexpr size_t kFolderPrefixLength = sizeof kFolderPrefix - 1;
constexpr size_t kRandomLength = 6;

/* What the signal handler removes: the folder, open, and its files' names in a list
   that only grows while the folder exists. Every entry is filled before it is
   published and its file made only after, so the handler never reads half an entry
   and never misses a file that exists. */
struct FileEntry {
    FileEntry* next;
    char name[NAME_MAX + 1];
};
std::atomic<FileEntry*> removalFiles{nullptr};
std::atomic<int> removalFolder{-1};
char removalFolderPath[PATH_MAX];
std::atomic<bool> oneExists{false};
static_assert(std::atomic<FileEntry*>::is_always_lock_free, "the signal handler reads the list");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the folder");

constexpr int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kRemovalSignalCount = sizeof(kRemovalSignals) / sizeof(kRemovalSignals[0]);
/* The actions before ours, written before ours is set and read only by it. */
struct sigaction previousActions[kRemovalSignalCount];
bool handled[kRemovalSignalCount];

/* Removes the folder's files and the folder; only calls that are safe in a signal
   handler. A file that is not (yet) there is no error. */
void RemoveFolderNow() {
    const int folder = removalFolder.load();
    if (folder < 0) return;
    for (FileEntry* entry = removalFiles.load(); entry != nullptr; entry = entry->next)
        unlinkat(folder, entry->name, 0);
    rmdir(removalFolderPath);
}

void RemoveFolderAndPassOn(int signalNumber, siginfo_t* info, void* context) {
    RemoveFolderNow();
    for (size_t i = 0; i < kRemovalSignalCount; ++i) {
        if (kRemovalSignals[i] != signalNumber) continue;
        const struct sigaction& before = previousActions[i];
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signalNumber, info, context);
            return;
        }
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signalNumber);
            return;
        }
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

/* Our handler before whatever was there; a signal that was ignored stays ignored. */
void InstallRemoval() {
    for (size_t i = 0; i < kRemovalSignalCount; ++i) {
        handled[i] = false;
        if (sigaction(kRemovalSignals[i], nullptr, &previousActions[i]) != 0) continue;
        if ((previousActions[i].sa_flags & SA_SIGINFO) == 0 && previousActions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = RemoveFolderAndPassOn;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        handled[i] = sigaction(kRemovalSignals[i], &action, nullptr) == 0;
    }
}

/* The removal signals held back from the calling thread while it lives, so that the
   folder is recorded for the handler before one of them can end the tool. */
class RemovalSignalsHeld {
  public:
    RemovalSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : kRemovalSignals) sigaddset(&held, signalNumber);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~RemovalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    RemovalSignalsHeld(const RemovalSignalsHeld&) = delete;
    RemovalSignalsHeld& operator=(const RemovalSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

void UninstallRemoval() {
    for (size_t i = 0; i < kRemovalSignalCount; ++i) {
        if (handled[i]) sigaction(kRemovalSignals[i], &previousActions[i], nullptr);
        handled[i] = false;
    }
}

/* FNV-1a, 64 bits: only to name files and to skip reading back most of them, so it
   needs no resistance to collisions, which Find settles by comparing the bytes. */
uint64_t HashOf(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
    return hash;
}

size_t LibraryLength(const std::string& path) {
    WideString wide;
    return Utf8ToWide(path, wide) ? wide.size() : SIZE_MAX;
}

/* The process id in name when it is a folder name of ours, else 0. */
pid_t OwnerInName(const char* name) {
    if (strncmp(name, kFolderPrefix, kFolderPrefixLength) != 0) return 0;
    const char* digits = name + kFolderPrefixLength;
    uint64_t pid = 0;
    const char* at = digits;
    for (; *at >= '0' && *at <= '9' && at - digits < 10; ++at) pid = pid * 10 + static_cast<uint64_t>(*at - '0');
    if (at == digits || *digits == '0' || *at != '-' || strlen(at + 1) != kRandomLength) return 0;
    if (pid > static_cast<uint64_t>(INT32_MAX)) return 0;
    return static_cast<pid_t>(pid);
}

/* The names in folder (open), "." and ".." left out; false when it cannot be listed. */
bool ListFolder(int folder, std::vector<std::string>& names) {
    names.clear();
    const int listed = dup(folder);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) close(listed);
        return false;
    }
    // The copy shares the folder's position in the listing.
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(listing);
    return true;
}

/* Removes the entries of folder (open), when none of them is a folder, and then the
   folder, name in base, without following a link: a link is removed as the link it is. */
void RemoveStaleFolder(int base, const char* name, int folder) {
    std::vector<std::string> entries;
    if (!ListFolder(folder, entries)) return;
    for (const std::string& entry : entries) {
        struct stat status;
        if (fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) return;
    }
    for (const std::string& entry : entries) unlinkat(folder, entry.c_str(), 0);
    unlinkat(base, name, AT_REMOVEDIR);
}

/* Removes from the temporary directory base the private colour directories that
   tools of this user ended without their clean-up left behind (SIGKILL, a crash):
   folders of our naming, not links, owned by the user, whose process is gone (no
   process of that id) and which no process holds (each holds its own locked while
   it lives, so that a process of the same id in another namespace keeps its own),
   holding no folder. Anything else is left as it is. */
void RemoveStaleFolders(const std::string& base) {
    const int baseFolder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFolder < 0) return;
    std::vector<std::string> names;
    ListFolder(baseFolder, names);
    const uid_t user = geteuid();
    for (const std::string& name : names) {
        const pid_t owner = OwnerInName(name.c_str());
        if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat named;
        if (fstatat(baseFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != user) {
            continue;
        }
        const int folder = openat(baseFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        struct stat opened;
        // The folder opened is the one looked at, and nobody holds it.
        if (fstat(folder, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            opened.st_uid == user && flock(folder, LOCK_EX | LOCK_NB) == 0) {
            RemoveStaleFolder(baseFolder, name.c_str(), folder);
        }
        close(folder);
    }
    close(baseFolder);
}

/* The folder of the temporary directory base, made; empty when it cannot be. */
std::string MakeFolderIn(std::string base, int& error) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = (base == "/" ? base : base + "/") + kFolderPrefix + std::to_string(getpid()) + "-" +
                          std::string(kRandomLength, 'X');
    if (pattern.size() >= PATH_MAX || LibraryLength(pattern) > kLongestLibraryPath - 1 - kPlacedNameRoom) {
        error = ENAMETOOLONG;
        return std::string();
    }
    if (mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return std::string();
    }
    return pattern;
}

} // namespace

PrivateColourDirectory::PrivateColourDirectory() {
    if (oneExists.exchange(true)) {
        throw ToolError("colour directory", "the tool's private colour directory is made twice");
    }
    const RemovalSignalsHeld held;
    int error = 0;
    const char* tmpdir = getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/' && strchr(tmpdir, '\\') == nullptr) path_ = MakeFolderIn(tmpdir, error);
    if (path_.empty()) path_ = MakeFolderIn("/tmp", error);
    if (path_.empty()) {
        oneExists.store(false);
        throw ToolError("/tmp", std::string("cannot make the tool's private colour directory: ") + strerror(error));
    }
    folder_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_ < 0) {
        error = errno;
        rmdir(path_.c_str());
        oneExists.store(false);
        throw ToolError(path_, std::string("cannot open the tool's private colour directory: ") + strerror(error));
    }
    // Held while the folder lives, so that no other process takes it for a stale one;
    // where the file system has no such locks, no process can take any folder for one.
    flock(folder_, LOCK_EX | LOCK_NB);
    memcpy(removalFolderPath, path_.c_str(), path_.size() + 1);
    removalFolder.store(folder_);
    InstallRemoval();
    try {
        RemoveStaleFolders(path_.substr(0, path_.rfind('/') == 0 ? 1 : path_.rfind('/')));
    } catch (const std::bad_alloc&) {
        // Left for a later run: this one's folder is made.
    }
}

PrivateColourDirectory::~PrivateColourDirectory() {
    if (!previousDirectory_.empty()) ScanfxSetColourDirectory(previousDirectory_.c_str());
    RemoveFolderNow();
    removalFolder.store(-1);
    UninstallRemoval();
    FileEntry* entry = removalFiles.exchange(nullptr);
    while (entry != nullptr) {
        FileEntry* next = entry->next;
        delete entry;
        entry = next;
    }
    close(folder_);
    oneExists.store(false);
}

void PrivateColourDirectory::Add(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (names_.count(name) != 0) throw ToolError(name, "already in the tool's private colour directory");
    WriteLocked(name, bytes);
}

std::string PrivateColourDirectory::Find(const std::vector<uint8_t>& bytes) {
    const uint64_t hash = HashOf(bytes);
    const std::lock_guard<std::mutex> lock(mutex_);
    return FindLocked(bytes, hash);
}

std::string PrivateColourDirectory::Place(const std::vector<uint8_t>& bytes) {
    const uint64_t hash = HashOf(bytes);
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string name = FindLocked(bytes, hash);
    if (!name.empty()) return name;
    char stem[32];
    snprintf(stem, sizeof stem, "profile-%016llx", static_cast<unsigned long long>(hash));
    name = std::string(stem) + ".icc";
    for (unsigned counter = 2; names_.count(name) != 0; ++counter) {
        name = std::string(stem) + "-" + std::to_string(counter) + ".icc";
    }
    WriteLocked(name, bytes);
    placed_.push_back(Placed{hash, bytes.size(), name});
    return name;
}

void PrivateColourDirectory::UseForTheLibrary() {
    const std::string before = ColourDirectoryInUse();
    if (ScanfxSetColourDirectory(path_.c_str()) != 1) {
        throw ToolError(path_, "the library does not take the tool's private colour directory: its path is too long",
                        ProblemKind::kLibrary);
    }
    previousDirectory_ = before;
}

std::string PrivateColourDirectory::FindLocked(const std::vector<uint8_t>& bytes, uint64_t hash) {
    for (const Placed& placed : placed_) {
        if (placed.hash != hash || placed.size != bytes.size()) continue;
        // A file that cannot be read back is not taken for the bytes.
        const std::string path = path_ + "/" + placed.name;
        try {
            if (ReadColourFile(path, path) == bytes) return placed.name;
        } catch (const ToolError&) {
        }
    }
    return std::string();
}

void PrivateColourDirectory::WriteLocked(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (name.empty() || name.size() > NAME_MAX || !ColourNameProblem(name).empty() || name == "." || name == "..") {
        throw ToolError(name, "cannot be a file name in the tool's private colour directory");
    }
    if (LibraryLength(path_ + "/" + name) > kLongestLibraryPath) {
        throw ToolError(name, "its path in the tool's private colour directory " + path_ +
                                  " is too long for the library (" + std::to_string(kLongestLibraryPath) +
                                  " UTF-16 code units at most); set TMPDIR to a shorter folder");
    }
    // Recorded for the signal handler before the file exists, so that it never misses it.
    FileEntry* entry = new FileEntry;
    memcpy(entry->name, name.c_str(), name.size() + 1);
    entry->next = removalFiles.load();
    removalFiles.store(entry);
    names_.insert(name);

    const int file = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = file < 0 ? errno : 0;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    if (file >= 0 && close(file) != 0 && error == 0) error = errno;
    if (error != 0) {
        unlinkat(folder_, name.c_str(), 0);
        throw ToolError(path_ + "/" + name,
                        std::string("cannot write a profile into the tool's private colour directory: ") +
                            strerror(error));
    }
}
