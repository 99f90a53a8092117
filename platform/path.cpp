// SPDX-License-Identifier: MIT
/* Joining a Windows path and a name with one backslash between them. */
#include <string.h>

#include "platform/file_search.h"
#include "platform/wide_string.h"

extern "C" BOOL WINAPI PathAppendW(WCHAR* path, const WCHAR* more) {
    if (path == nullptr || more == nullptr) return 0;
    size_t head = 0;
    while (head < MAX_PATH && path[head] != 0) ++head;
    if (head == MAX_PATH) return 0;
    while (*more == u'\\') ++more;
    bool separator = head > 0 && path[head - 1] != u'\\';
    size_t tail = wcslen(more);
    size_t total = head + (separator ? 1 : 0) + tail;
    if (total >= MAX_PATH) return 0; /* path is left as it was */
    if (separator) path[head++] = u'\\';
    memcpy(path + head, more, (tail + 1) * sizeof(WCHAR));
    return 1;
}
