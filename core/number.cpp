// The one reader of decimal figures that the daemon sends as text, and the
// one figure rule built on it: the 1.0 figure readers, the refresh's
// figures and tarnctl read a global figure through tarn_read_figure, and
// the task parser reads text figures through tarn_parse_u64, so all agree
// on what a figure sent as text means. Only the task parser also takes a
// real (cut to its integer part), which the figure rule refuses as
// malformed. Nothing here allocates or reads past the length it is given.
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

bool tarn_read_figure(yyjson_val *value, uint64_t *out) {
    if (yyjson_is_str(value))
        return tarn_parse_u64(yyjson_get_str(value), yyjson_get_len(value), out) != 0;
    if (yyjson_is_uint(value)) {
        *out = yyjson_get_uint(value);
        return true;
    }
    if (yyjson_is_sint(value) && yyjson_get_sint(value) >= 0) {
        *out = static_cast<uint64_t>(yyjson_get_sint(value));
        return true;
    }
    return false;  // missing, negative, a real, or not a number at all
}
