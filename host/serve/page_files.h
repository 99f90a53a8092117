// SPDX-License-Identifier: MIT
/* The page's files (page/ in the source tree), built into the tool by
   embed_page.cmake so that the server needs nothing beside it. */
#ifndef SCANFX_HOST_SERVE_PAGE_FILES_H
#define SCANFX_HOST_SERVE_PAGE_FILES_H

#include <stddef.h>

struct PageFile {
    const char* name; /* "index.html", served as "/" and the others under their name */
    const unsigned char* bytes;
    size_t size;
};

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

#endif
