// SPDX-License-Identifier: MIT
/* A file or standard input read through one large buffer: byte by byte for headers and
   plain text, in whole blocks for binary pixels. */
#ifndef SCANFX_HOST_FORMATS_INPUT_FILE_H
#define SCANFX_HOST_FORMATS_INPUT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class InputFile {
  public:
    /* Opens path for reading, or standard input for "-" (which may be a pipe or a
       terminal). Throws ToolError when the file cannot be opened, or when path names
       anything but a regular file (a named pipe, a socket, a device, a folder): those
       are refused without waiting for a writer. */
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /* The file's name for messages. */
    const std::string& Name() const { return name_; }

    /* The next byte without taking it, or -1 at the end of the file. */
    int Peek() {
        if (position_ == end_ && !Fill()) return -1;
        return buffer_[position_];
    }
    /* Takes the next byte, or returns -1 at the end of the file. */
    int Get() {
        if (position_ == end_ && !Fill()) return -1;
        return buffer_[position_++];
    }
    /* Copies up to size bytes (at most a few hundred) from the current position into
       destination without taking them, and returns how many there are: fewer only at
       the end of the file. Throws ToolError on a read error. */
    size_t PeekBytes(uint8_t* destination, size_t size);

    /* Reads up to size bytes into destination and returns how many it read: fewer
       only at the end of the file. Throws ToolError on a read error. */
    size_t Read(uint8_t* destination, size_t size);

    /* For a regular file, the bytes not yet taken, so that a reader can find a short
       file before it allocates for what the header promises; -1 for a pipe or a
       terminal, whose length is unknown. */
    int64_t KnownRemaining() const;

    /* True for a regular file, which can be read at any offset with ReadAt. */
    bool RandomAccess() const { return knownSize_ >= 0; }
    /* For a regular file, its bytes from where it stood when opened; 0 otherwise. */
    uint64_t Size() const { return knownSize_ >= 0 ? static_cast<uint64_t>(knownSize_) : 0; }
    /* For a regular file: reads up to size bytes at offset (counted from where the
       file stood when opened) into destination, whatever has been taken, and returns
       how many it read: fewer only at the end of the file. Throws ToolError on a read
       error. */
    size_t ReadAt(uint64_t offset, uint8_t* destination, size_t size);

  private:
    /* Refills the buffer; false at the end of the file. Throws on a read error. */
    bool Fill();
    /* One read(2), retried on interruption; 0 at the end. Throws on a read error. */
    size_t ReadSome(uint8_t* destination, size_t size);

    std::string name_;
    int fd_ = -1;
    bool ownsFd_ = false;
    bool atEnd_ = false;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    size_t end_ = 0;
    int64_t knownSize_ = -1; /* bytes from the first read on, for a regular file */
    int64_t start_ = 0;      /* the file's offset when opened */
    int64_t delivered_ = 0;  /* bytes read from the file so far, buffered ones included */
};

#endif
