// SPDX-License-Identifier: MIT
/* A colour directory of the tool's own for one conversion run. The library finds a
   source profile only by its file name in the colour directory, so a profile that
   comes from elsewhere (embedded in an image, or a file given by its path) is copied
   into a fresh private folder with the destination the run resolved, and that folder is
   the library's colour directory while the images are converted. */
#ifndef SCANFX_HOST_LIBRARY_PRIVATE_COLOUR_DIR_H
#define SCANFX_HOST_LIBRARY_PRIVATE_COLOUR_DIR_H

#include <stdint.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

/* A new folder of mode 0700 in the temporary directory, "scanfx-colour-PID-XXXXXX"
   with the process's id, holding profiles as files of mode 0600; it and every file it
   was given are removed when the object goes, and on SIGINT, SIGTERM or SIGHUP just
   before the handler that was there before runs (the outputs' clean-up, which then
   ends the process). The process holds a lock on it while it lives. A process ended
   without its clean-up (SIGKILL, a crash) leaves its folder behind, which the next
   one made in the same temporary directory removes: a folder of that naming, not a
   link, owned by the user, whose process is gone and whose lock nobody holds,
   holding files only; links in it are removed, never followed. Only one exists at a
   time in a process: the signal handler's record of it is static. */
class PrivateColourDirectory {
  public:
    /* Makes the folder in $TMPDIR, or in /tmp when TMPDIR is unset, is not an absolute
       path, holds a backslash (the library reads one as a separator), is too long for
       the library's paths or has no room for the folder. Throws ToolError when no folder
       can be made, or when another object of this class exists. */
    PrivateColourDirectory();
    /* Gives the library back the colour directory it had before UseForTheLibrary, then
       removes the files and the folder. */
    ~PrivateColourDirectory();
    PrivateColourDirectory(const PrivateColourDirectory&) = delete;
    PrivateColourDirectory& operator=(const PrivateColourDirectory&) = delete;

    /* The folder's absolute path. */
    const std::string& Path() const { return path_; }

    /* Writes bytes into the folder under name, a file name without a slash. Throws
       ToolError when the name is taken, the file's path is longer than the library's
       paths (259 UTF-16 code units) or the file cannot be written. */
    void Add(const std::string& name, const std::vector<uint8_t>& bytes);

    /* The name of a file that Place put in the folder whose bytes are exactly bytes,
       or empty when there is none. Files are read back only when their size and hash
       are those of bytes. Safe to call from several threads. */
    std::string Find(const std::vector<uint8_t>& bytes);

    /* Find's answer, or when there is none a new file holding bytes under a name made
       from their hash, "profile-0123456789abcdef.icc" (with "-2", "-3" ... before the
       extension when the name is taken by other bytes). Distinct bytes get distinct
       files, the same bytes one file, whichever thread comes first. Safe to call from
       several threads. Throws ToolError when the file cannot be written. */
    std::string Place(const std::vector<uint8_t>& bytes);

    /* Makes the folder the library's colour directory (ScanfxSetColourDirectory) until
       the object goes. Throws ToolError when the library does not take its path. */
    void UseForTheLibrary();

  private:
    struct Placed {
        uint64_t hash;
        uint64_t size;
        std::string name;
    };

    std::string FindLocked(const std::vector<uint8_t>& bytes, uint64_t hash);
    void WriteLocked(const std::string& name, const std::vector<uint8_t>& bytes);

    std::string path_;
    int folder_ = -1;               /* the folder, open, for the files' *at calls */
    std::string previousDirectory_; /* the library's colour directory before; empty: not changed */
    std::mutex mutex_;              /* over names_, placed_ and the files being written */
    std::set<std::string> names_;
    std::vector<Placed> placed_;
};

#endif
