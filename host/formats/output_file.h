// SPDX-License-Identifier: MIT
/* An output file that appears only when complete. The bytes go to an unnamed file in
   the target's folder where the file system has them (O_TMPFILE), else to a named
   temporary file beside the target; on Commit the file is written to the disk, then
   linked or renamed into place, and otherwise it is discarded. "-" writes to standard
   output instead, and an existing device or pipe the user names is written directly.
   Writes are gathered into large blocks.

   What holds for a file written through a temporary:
   - the target's name shows either the file as it was or the whole new file, never a
     part of it, a zero-length file included, after a crash as well (the file is
     synced before it is named);
   - a failure, an exception or SIGINT, SIGTERM or SIGHUP leaves no new name in the
     folder. SIGKILL leaves none either while an unnamed file is written; it can leave
     the named temporary ".NAME.XXXXXX" when the file system has no unnamed files, and
     in the moment between naming a finished file and renaming it over an existing
     target;
   - the new file's permissions are those of the regular file it replaces, else those
     a new file gets (0666 less the umask read at start-up). */
#ifndef SCANFX_HOST_FORMATS_OUTPUT_FILE_H
#define SCANFX_HOST_FORMATS_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/* The refusal of a place to write into that exists and is not a folder. */
constexpr char kNotAFolder[] = "cannot write into it: it exists and is not a folder";

/* The most outputs written at once, for the clean-up on signals. */
constexpr int kMaxOutputsAtOnce = 64;

/* How an output takes its bytes, which says what writing it holds in memory. */
enum class OutputKind {
    /* A regular file, written through its temporary: an encoder may write it as it
       goes and go back to patch what it wrote (Seekable), so a file it builds need not
       be held. Every kFolderEntry output is one. */
    kFile,
    /* Standard output, a pipe or a device, written once in order: a format whose
       encoder goes back is built in memory first. */
    kStream,
};

/* How an output's path is taken. */
enum class OutputPlace {
    /* The path the user named: through a symbolic link, the file it points to is
       replaced; "-" is standard output; an existing device or pipe is written as it
       is (it is not replaced). */
    kAsNamed,
    /* A name in the folder a batch fills: the folder's entry itself is replaced, a
       symbolic link included, never the file a link points to, and the temporary is
       made in that folder. An entry that exists and is neither a regular file nor a
       link (a directory, a pipe, a device, a socket) is refused. */
    kFolderEntry,
};

class ScratchFile;

class OutputFile {
  public:
    /* Makes the temporary file in the target's folder (for kAsNamed through a symbolic
       link, the folder of the file it points to); takes standard output for "-" and
       opens an existing device or pipe as it is (kAsNamed only). Throws ToolError
       when path is empty or a directory, when a kFolderEntry path exists and is not a
       regular file or a link ("is a named pipe, not a regular file"), or when the
       file cannot be created or opened. */
    explicit OutputFile(const std::string& path, OutputPlace place = OutputPlace::kAsNamed);
    /* A kFolderEntry output named name inside folder, where name may lie in sub-folders
       ("colour/deep/page.png", a tree mirrored in the folder a batch fills): each
       sub-folder is made when missing, and one that is a symbolic link or not a folder
       is refused, so that nothing is written outside folder (folder itself, which the
       user names, may be a link). Throws ToolError as kFolderEntry does, and for such
       a sub-folder or a name that leads out of folder (".."). */
    OutputFile(const std::string& folder, const std::string& name);
    /* Without a Commit, discards the temporary file; the target stays as it was. */
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /* The target's name for messages, and the path as given ("-" for standard
       output). */
    const std::string& Name() const { return name_; }
    const std::string& GivenPath() const { return givenPath_; }

    /* Appends size bytes. Throws ToolError on a write error, "FILE: write error:
       REASON" (a closed pipe is "Broken pipe"). */
    void Write(const void* data, size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    /* kStream for standard output and an existing device or pipe, else kFile. */
    OutputKind Kind() const { return direct_ ? OutputKind::kStream : OutputKind::kFile; }

    /* True when the file is written through a temporary and is not complete yet, so
       that it can be written and read anywhere with WriteAt and ReadAt (an encoder
       that goes back to patch what it wrote); false for a direct output. */
    bool Seekable() const;
    /* Writes size bytes at offset of a Seekable file, past its end too (a gap reads as
       zeros). A file is written either this way or with Write, not both. Throws
       ToolError as Write does. */
    void WriteAt(uint64_t offset, const void* data, size_t size);
    /* Reads up to size bytes at offset of a Seekable file, fewer at its end. Throws
       ToolError, "FILE: read error: REASON", when the file cannot be read. */
    size_t ReadAt(uint64_t offset, void* data, size_t size);

    /* A file beside the output's temporary, in the same folder, for what an encoder
       puts aside until it writes the output (a PDF's pages, which qpdf writes at the
       end), so that the bytes are on that file system rather than in memory: unnamed
       where the file system has unnamed files, else named ".NAME.XXXXXX" for the
       moment it takes to make it and remove its name again; either way it is gone
       once closed. Null for a direct output. Throws ToolError, "FILE: cannot create a
       scratch file: REASON". */
    std::unique_ptr<ScratchFile> OpenScratch() const;

    /* Writes out what is buffered, syncs the file and puts it in place of the target
       (for a direct output: writes out and closes). Throws ToolError on failure,
       after which the destructor discards the temporary. */
    void Commit();

    /* Completes the file without putting it in place: writes out what is buffered,
       syncs it and gives the buffer back, so that many complete files can wait for
       their Commit at the cost of one descriptor each (an unnamed file's own; its
       folder is opened again at Commit and refused if it is no longer the same
       folder). Nothing more can be written. Throws ToolError on a write error. */
    void Seal();

    /* After a Commit that gave the target's name to a new file (nothing was there),
       removes that name again while it still names this file; a replaced file cannot
       come back and stays. */
    void Withdraw();

  private:
    /* For kAsNamed: opens the folder the target is in (through a link, the folder of
       the file it points to) and sets mode_; false when the path is an existing device
       or pipe, which is then open as fd_ for direct writing. */
    bool OpenAsNamed(const std::string& path);
    /* For kFolderEntry: opens subFolders inside folder (see the constructor) and sets
       mode_ from the entry there, refusing an entry that is not a file or a link. */
    void OpenFolderEntry(const std::string& folder, const std::string& subFolders);
    /* Keeps the path and identity of the folder folderFd_ holds, to open it again
       once Seal has closed it. */
    void NoteFolder(const std::string& path);
    /* Makes the unnamed file or the named temporary, with mode_. */
    void CreateTemporary();
    /* Closes what is open and removes a named temporary not yet renamed. */
    void Discard();
    /* Gives the file a fresh hidden name in the folder through make (true when the
       name was taken, else false with errno set), recorded for the signal handler
       from before it exists. False, with errno, when no name could be taken. */
    bool TakeTemporaryName(const std::function<bool(const std::string&)>& make);
    void CreateNamedTemporary();
    /* Names the finished unnamed file: the target's name when it is free, else a fresh
       temporary name for the rename over the target. */
    void LinkUnnamed();
    /* Opens the folder again after Seal closed it; throws when it is not the folder
       the file was made in. */
    void ReopenFolder();
    /* Throws the refusal of a kFolderEntry target that is no longer a file or link. */
    void RefuseSpecialEntry() const;
    void Flush();
    /* The message of a failed write, saying what became of the file. */
    std::string WriteFailure(const char* what) const;

    std::string givenPath_;
    std::string name_;
    OutputPlace place_;
    int folderFd_ = -1;  /* the folder the target's name is in */
    std::string folder_; /* its path, and its identity, to open it again */
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    std::string entry_;         /* the target's name in that folder */
    std::string temporaryName_; /* a named temporary in that folder, when one exists */
    mode_t mode_ = 0;           /* the permissions the new file gets */
    int fd_ = -1;
    bool direct_ = false;  /* standard output, a device or a pipe: no temporary */
    bool ownsFd_ = false;  /* a direct output the object opened and closes */
    bool unnamed_ = false; /* fd_ is an unnamed file, linked in on Commit */
    bool committed_ = false;
    bool sealed_ = false;  /* complete: written out and synced */
    bool newName_ = false; /* the Commit gave the target's name to the file */
    dev_t device_ = 0;     /* the file's identity, for Withdraw */
    ino_t inode_ = 0;
    int pendingSlot_ = -1; /* the signal handler's record of the named temporary */
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

/* Bytes put aside while an output is written (OutputFile::OpenScratch), appended and
   read back; its problems name the output. */
class ScratchFile {
  public:
    ScratchFile(int fd, const std::string& name) : fd_(fd), name_(name) {}
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    /* The bytes appended so far. */
    uint64_t Size() const { return size_; }
    /* Appends size bytes. Throws ToolError, "FILE: write error: REASON". */
    void Append(const void* data, size_t size);
    /* Reads the size bytes at offset, which were appended. Throws ToolError, "FILE:
       read error: REASON". */
    void ReadAt(uint64_t offset, void* data, size_t size) const;

  private:
    const int fd_;
    const std::string name_;
    uint64_t size_ = 0;
};

/* Puts outputs in place together, all or none: each is sealed first (a write error
   fails them all, and none is put in place), then each is committed in turn. When
   one cannot be, those committed before it are withdrawn (the names they took are
   removed; files they replaced stay replaced) and the rest are discarded, and its
   error is thrown. */
void CommitTogether(std::vector<std::unique_ptr<OutputFile>>& outputs);

/* How many outputs can be held complete until they are committed together, a
   descriptor each (a named temporary takes two), beside a margin for the rest of the
   tool: the soft limit of open files, first raised to the hard one. */
uint64_t RoomForHeldOutputs();

/* Reads the file-creation mask (umask) that new outputs' permissions follow, once:
   reading it means setting it for a moment, which only a single thread may do, so the
   tool calls this at start-up and nothing changes the mask afterwards. Outputs made
   without this call read the mask on first use. */
void ReadCreationMask();

/* Has SIGINT, SIGTERM and SIGHUP remove the named temporary files of the outputs being
   written before the tool dies of them, makes a file-size limit (SIGXFSZ) a write
   error rather than death, and a closed pipe (SIGPIPE) the write error EPIPE of the
   file written. */
void RemoveOutputOnSignals();

/* Makes a closed pipe the write error EPIPE again, as RemoveOutputOnSignals does, for
   after a library that set SIGPIPE's action back to the default (SANE's backends do,
   from the threads that read their devices). */
void WriteErrorOnClosedPipes();

/* Removes the named temporary files of the outputs being written, as the handler
   RemoveOutputOnSignals installs does: only calls that are safe in a signal handler,
   or while another thread holds the C library's locks, for a tool about to end
   without unwinding (_exit). */
void RemovePendingOutputs();

/* For the tests of the named fallback: with false, outputs made afterwards use a named
   temporary even where the file system has unnamed ones. */
void AllowUnnamedTemporaries(bool allowed);

#endif
