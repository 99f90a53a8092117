/* An output file that appears only when complete: the bytes go to a temporary file
   beside the target, which replaces the target on Commit and is removed otherwise.
   "-" writes to standard output instead, and an existing device or pipe is written
   directly. Writes are gathered into large blocks. */
#ifndef SCANFX_HOST_OUTPUT_FILE_H
#define SCANFX_HOST_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The most outputs written at once, for the clean-up on signals. */
constexpr int kMaxOutputsAtOnce = 64;

class OutputFile {
  public:
    /* Creates the temporary file beside path, or beside the file that a symbolic link
       path points to; takes standard output for "-" and opens an existing device or
       pipe as it is. Throws ToolError when path is a directory or the file cannot be
       created or opened. */
    explicit OutputFile(const std::string& path);
    /* Without a Commit, removes the temporary file; the target stays as it was. */
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /* The target's name for messages, and the path as given ("-" for standard
       output). */
    const std::string& Name() const { return name_; }
    const std::string& GivenPath() const { return givenPath_; }

    /* Appends size bytes. Throws ToolError on a write error. */
    void Write(const void* data, size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    /* Writes out what is buffered, closes the file and renames it over the target
       (for a direct output: writes out and closes). Throws ToolError on failure,
       after which the destructor removes the temporary. */
    void Commit();

  private:
    void Flush();
    /* The message of a failed write, saying what became of the file. */
    std::string WriteFailure(const char* what) const;

    std::string givenPath_;
    std::string path_;
    std::string name_;
    std::string temporaryPath_;
    int fd_ = -1;
    bool direct_ = false; /* standard output, a device or a pipe: no temporary */
    bool ownsFd_ = false; /* a direct output the object opened and closes */
    bool committed_ = false;
    int pendingSlot_ = -1; /* the signal handler's record of the temporary */
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

/* Has SIGINT, SIGTERM and SIGHUP remove the temporary files of the outputs being
   written before the tool dies of them, and makes a file-size limit (SIGXFSZ) a write
   error rather than death. */
void RemoveOutputOnSignals();

#endif
