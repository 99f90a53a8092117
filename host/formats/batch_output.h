// SPDX-License-Identifier: MIT
/* What a batch that writes many inputs into an output folder holds to, shared by the
   tool's --output-dir and the Python module's batches: the name each output gets,
   the refusal of two inputs that would be written under one name, the output folder
   made when missing, and the identity of files, by which an output that would
   replace its own input is found. The outputs themselves are written as OutputFile's
   kFolderEntry (host/formats/output_file.h): never through a link in the folder. */
#ifndef SCANFX_HOST_FORMATS_BATCH_OUTPUT_H
#define SCANFX_HOST_FORMATS_BATCH_OUTPUT_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/formats/image_file.h"

/* The output name in folder for input once read as format at bitsPerPixel: the
   input's file name, with the format's extension when it has another. */
std::string BatchOutputPath(const std::string& folder, const std::string& input, ImageFormat format,
                            uint32_t bitsPerPixel);

/* The refusal of inputs whose outputs would be one file, for a message: names are the
   inputs as they are placed in the output folder (a file name, or a path in a tree
   that the folder mirrors), and two of them whose names differ only in the extension
   are named: "two inputs are named 'a': ...". Empty when every output has a name of
   its own. */
std::string SameOutputProblem(const std::vector<std::string>& names);

/* The output folder of a batch, made when it is missing (one level, as mkdir does),
   also when other processes make it at the same time. Throws ToolError when it
   exists and is not a folder, or cannot be made. */
void MakeOutputFolder(const std::string& folder);

/* A file's identity, to tell that two names are one file. */
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

/* The identity of the file at path (through a link when follow), or false. */
bool IdOf(const std::string& path, bool follow, FileId& id);

/* The refusal of an output that is one of the inputs, naming the setting that allows
   it as overwrite spells it ("--overwrite", or Python's keyword). */
std::string ReplacesInputText(const std::string& overwrite);

#endif
