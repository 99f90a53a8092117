// SPDX-License-Identifier: MIT
/* Buffered reading of an input file or of standard input. */
#include "host/formats/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/problem.h"
#include "host/core/text.h"

namespace {

// 256 KiB. This is also the size from which Read bypasses the buffer, and the most that one
// PeekBytes call can ask for.
constexpr size_t kBufferBytes = 1 << 18;

} // namespace

InputFile::InputFile(const std::string& path) : name_(DisplayName(path, false)) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        // Opened without blocking and read only as a regular file, so that a named
        // pipe with no writer or a device is refused rather than waited on.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat status;
        if (fd_ < 0) {
            // A socket cannot be opened at all: it is named for what it is.
            const int error = errno;
            // The error of open is saved above because this stat may overwrite errno.
            const std::string problem = stat(path.c_str(), &status) == 0 ? NotRegularProblem(status.st_mode) : "";
            throw ToolError(name_, problem.empty() ? std::string("cannot open: ") + strerror(error) : problem);
        }
        std::string problem = fstat(fd_, &status) != 0 ? std::string("cannot open: ") + strerror(errno)
                                                       : NotRegularProblem(status.st_mode);
        if (problem.empty()) {
            // Only the opening was meant not to block: ReadSome takes every errno but EINTR for a
            // failure, so a read that would have to wait must block instead.
            const int flags = fcntl(fd_, F_GETFL);
            if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                problem = std::string("cannot open: ") + strerror(errno);
            }
        }
        if (!problem.empty()) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here.
            close(fd_);
            throw ToolError(name_, problem);
        }
        ownsFd_ = true;
    }
    struct stat status;
    if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        // Standard input may be a regular file that was partly read before: 1000 bytes at offset
        // 100 give a knownSize_ of 900 and a start_ of 100.
        const off_t start = lseek(fd_, 0, SEEK_CUR);
        if (start >= 0 && start <= status.st_size) {
            knownSize_ = static_cast<int64_t>(status.st_size - start);
            start_ = static_cast<int64_t>(start);
        }
    }
    buffer_.resize(kBufferBytes);
}

// delivered_ counts bytes taken from the descriptor, so those still unread in the buffer are
// subtracted: of 1000 bytes, 600 delivered with 200 unread leave 600. Gives -1 when the size is
// not known, and 0 when the file has grown past it.
int64_t InputFile::KnownRemaining() const {
    if (knownSize_ < 0) return -1;
    const int64_t taken = delivered_ - static_cast<int64_t>(end_ - position_);
    return knownSize_ > taken ? knownSize_ - taken : 0;
}

InputFile::~InputFile() {
    if (ownsFd_) close(fd_);
}

// Makes one successful read, which may be short; 0 means the end, which is remembered so that the
// descriptor is not asked again.
size_t InputFile::ReadSome(uint8_t* destination, size_t size) {
    if (atEnd_) return 0;
    for (;;) {
        const ssize_t got = read(fd_, destination, size);
        if (got > 0) {
            delivered_ += got;
            return static_cast<size_t>(got);
        }
        if (got == 0) {
            atEnd_ = true;
            return 0;
        }
        if (errno != EINTR) throw ToolError(name_, std::string("read error: ") + strerror(errno));
    }
}

// pread leaves the descriptor's offset alone, and the buffer and delivered_ are not touched, so
// this can be mixed with Read. offset counts from start_; the result is short only at the end.
size_t InputFile::ReadAt(uint64_t offset, uint8_t* destination, size_t size) {
    size_t done = 0;
    while (done < size) {
        const uint64_t at = static_cast<uint64_t>(start_) + offset + done;
        // A position past INT64_MAX would turn negative as off_t, so it counts as past the end.
        if (at > static_cast<uint64_t>(INT64_MAX)) break;
        const ssize_t got = pread(fd_, destination + done, size - done, static_cast<off_t>(at));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name_, std::string("read error: ") + strerror(errno));
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// Overwrites the buffer, so its bytes must all have been consumed.
bool InputFile::Fill() {
    position_ = 0;
    end_ = ReadSome(buffer_.data(), buffer_.size());
    return end_ != 0;
}

size_t InputFile::PeekBytes(uint8_t* destination, size_t size) {
    if (end_ - position_ < size) {
        // Moves what is left to the front and tops the buffer up behind it.
        memmove(buffer_.data(), buffer_.data() + position_, end_ - position_);
        end_ -= position_;
        position_ = 0;
        // A pipe may hand over a few bytes at a time, so only a read of 0 ends the loop early.
        while (end_ < size) {
            const size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
            if (got == 0) break;
            end_ += got;
        }
    }
    const size_t available = end_ - position_ < size ? end_ - position_ : size;
    memcpy(destination, buffer_.data() + position_, available);
    return available;
}

size_t InputFile::Read(uint8_t* destination, size_t size) {
    if (size == 0) return 0;
    size_t done = end_ - position_ < size ? end_ - position_ : size;
    memcpy(destination, buffer_.data() + position_, done);
    position_ += done;
    // Large reads go straight into the destination; small ones through the buffer.
    while (done < size) {
        const size_t wanted = size - done;
        // The buffer is empty by now, so reading past it keeps the order. With 100 bytes buffered,
        // a Read of 300000 copies those, then asks for 299900 directly; if 200000 come, the last
        // 99900 go through Fill.
        if (wanted >= buffer_.size()) {
            const size_t got = ReadSome(destination + done, wanted);
            if (got == 0) break;
            done += got;
        } else {
            if (!Fill()) break;
            const size_t part = end_ < wanted ? end_ : wanted;
            memcpy(destination + done, buffer_.data(), part);
            position_ = part;
            done += part;
        }
    }
    return done;
}
