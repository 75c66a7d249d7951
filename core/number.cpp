// The one reader of decimal figures that the daemon sends as text: the task
// parser and the global-statistics readers both go through it, so the two
// agree on what a figure sent as text means. Figures sent as JSON numbers
// are read by each caller: both take non-negative integers, and only the
// task parser also takes a real (cut to its integer part), which the figure
// readers refuse as malformed. It never allocates and never reads past the
// length it is given.
#include "tarn_core.h"

namespace {

// The blanks strtoull skips in the C locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Hand-written rather than strtoull: the text comes from JSON strings, which
// may hold a NUL before their end, and a figure must be consumed over its
// whole length, not just up to the first NUL. strtoull would also turn a
// leading minus into a huge positive number, which the daemon never means.
int32_t tarn_parse_u64(const char *text, size_t len, uint64_t *out) {
    if (text == nullptr) return 0;
    size_t i = 0;
    while (i < len && is_blank(text[i])) ++i;
    if (i < len && text[i] == '+') ++i;
    if (i == len) return 0;  // no digits at all
    uint64_t value = 0;
    for (; i < len; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return 0;  // '-', trailing blanks, "0x", units
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;  // above 2^64 - 1
        value = value * 10 + digit;
    }
    *out = value;
    return 1;
}
