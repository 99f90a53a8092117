// SPDX-License-Identifier: MIT
/* The values of settings read from text, whoever gives the text (an option's value on
   the command line, a scanner job's field, a Python argument): one parser for each kind
   of value, each throwing a FieldError that names the setting by its field. */
#ifndef SCANFX_HOST_CORE_VALUE_TEXT_H
#define SCANFX_HOST_CORE_VALUE_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/core/values.h"

/* A named value of a setting with choices; names are matched without regard to case. */
struct Choice {
    const char* name;
    int value;
    const char* help; /* one line, for the manual; may be null for an alias */
};

struct ChoiceList {
    const Choice* items;
    size_t count;
};

/* Each reads text as the value of the setting field, and throws FieldError naming
   field for text it does not take. */
/* A size in pixels, 1 to 2^31 - 1. */
uint32_t ParsePixels(const std::string& field, const std::string& text);
/* Above 0 and up to 100000, three decimals at most: thousandths. */
uint64_t ParsePercent(const std::string& field, const std::string& text);
/* WxH, two sizes in pixels. */
Box ParseBox(const std::string& field, const std::string& text);
/* N or XxY: dots per inch above 0, up to 1000000, three decimals. */
Density ParseDensity(const std::string& field, const std::string& text);
/* Bytes, with K, M, G or T for binary multiples. */
uint64_t ParseMemorySize(const std::string& field, const std::string& text);
/* A whole number from 1 to limit. */
uint32_t ParseCount(const std::string& field, const std::string& text, uint32_t limit);
/* Page numbers and ranges from 1, in increasing order: "3", "2-5,8", "4-" (to the last). */
PageList ParsePages(const std::string& field, const std::string& text);
/* LEFT,TOP,WIDTHxHEIGHT in millimetres, three decimals at most. */
Rectangle ParseArea(const std::string& field, const std::string& text);
/* A paper size by name (a4, a5, letter, legal) or WxH in millimetres, at 0,0. */
Rectangle ParsePaper(const std::string& field, const std::string& text);
/* NAME=VALUE, the name not empty. */
Setting ParseSetting(const std::string& field, const std::string& text);
/* One of choices, by its name. */
int ParseChoice(const std::string& field, const std::string& text, const ChoiceList& choices);

#endif
