// SPDX-License-Identifier: MIT
/* Wide-string functions of the C runtime for the 16-bit WCHAR, with the bounded
   functions' rule: refuse what does not fit, leave the destination empty. */
#include "platform/wide_string.h"

#include <stdarg.h>
#include <string.h>

size_t wcslen(const WCHAR* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    // Testing only a for the end is enough, since a shorter b stops the loop by differing. Both
    // units widen to int, so the difference cannot wrap: "ab" against "abc" gives 0 - 99 = -99.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

const WCHAR* wcschr(const WCHAR* text, WCHAR unit) {
    for (;; ++text) {
        // Tested before the end check, so that a search for 0 finds the terminator instead of
        // returning null.
        if (*text == unit) return text;
        if (*text == 0) return nullptr;
    }
}

errno_t wcscpy_s(WCHAR* destination, size_t count, const WCHAR* source) {
    if (destination == nullptr || count == 0) return kWideInvalid;
    if (source == nullptr) {
        destination[0] = 0;
        return kWideInvalid;
    }
    size_t length = wcslen(source);
    // length leaves out the terminator, so equality is already too long: a count of 4 takes "abc"
    // but not "abcd".
    if (length >= count) {
        destination[0] = 0;
        return kWideTooLong;
    }
    memmove(destination, source, (length + 1) * sizeof(WCHAR));
    return kWideOk;
}

errno_t wcscat_s(WCHAR* destination, size_t count, const WCHAR* source) {
    if (destination == nullptr || count == 0) return kWideInvalid;
    size_t start = 0;
    while (start < count && destination[start] != 0) ++start;
    if (start == count || source == nullptr) { /* no terminator within count, or nothing to add */
        destination[0] = 0;
        return kWideInvalid;
    }
    size_t length = wcslen(source);
    // The room left includes the terminator: with count 8 and "abc" present, 5 units remain, so
    // source may have at most 4.
    if (length >= count - start) {
        destination[0] = 0;
        return kWideTooLong;
    }
    // The copy starts on the old terminator, which is also read when source is destination itself;
    // memmove allows that overlap.
    memmove(destination + start, source, (length + 1) * sizeof(WCHAR));
    return kWideOk;
}

int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    if (buffer == nullptr || count == 0 || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    size_t used = 0;
    bool ok = true;
    auto put = [&](WCHAR unit) {
        if (used + 1 >= count) { /* keep room for the terminator */
            ok = false;
            return;
        }
        buffer[used++] = unit;
    };
    // ok must be tested before *f: a lone '%' at the end leaves f one past the terminator.
    for (const WCHAR* f = format; ok && *f != 0; ++f) {
        if (*f != u'%') {
            put(*f);
            continue;
        }
        ++f;
        if (*f == u'%') {
            put(u'%');
        } else if (*f == u's') {
            const WCHAR* text = va_arg(args, const WCHAR*);
            if (text == nullptr) {
                ok = false;
                break;
            }
            for (; ok && *text != 0; ++text) put(*text);
        } else {
            ok = false; /* a conversion this runtime does not offer, or a lone '%' */
        }
    }
    va_end(args);
    if (!ok) {
        // put may already have stored part of the result, which must not pass for a string.
        buffer[0] = 0;
        return -1;
    }
    buffer[used] = 0;
    return static_cast<int>(used);
}
