// SPDX-License-Identifier: MIT
/* Text recognised on a page, as the writers take it: the words in reading order, each
   with its box in the page image's pixels, and the page's plain text; recognised
   while the page goes on to its writer, which waits for it only when it needs it. */
#ifndef SCANFX_HOST_CORE_PAGE_TEXT_H
#define SCANFX_HOST_CORE_PAGE_TEXT_H

#include <stdint.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

/* A word: its UTF-8 text, its box (left and top inclusive, right and bottom
   exclusive, from the image's top left corner) and the baseline and top of its line
   at the word, which the text is set on so that a line's words share a size. */
struct TextWord {
    std::string text;
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t baseline = 0; /* the row the line's letters stand on */
    uint32_t lineTop = 0;  /* the line's top row */
};

struct PageText {
    std::vector<TextWord> words;
    std::string text; /* UTF-8, lines ended by '\n', paragraphs by an empty line */
};

/* A page's text as it is being recognised: get() waits for it, and throws what the
   recognition threw (a ToolError naming the file). Not valid() when the page has
   none. */
using PendingText = std::shared_future<std::shared_ptr<const PageText>>;

#endif
