// The tools' one figure reader (see figure.h).
#include "figure.h"

namespace tarn_tools {

namespace {

// The blanks strtoull skips in the C locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool read_digits(const char *text, size_t len, uint64_t *out) {
    size_t i = 0;
    while (i < len && is_blank(text[i])) ++i;
    if (i < len && text[i] == '+') ++i;
    if (i == len) return false;  // no digits at all
    uint64_t value = 0;
    for (; i < len; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;  // '-', trailing blanks, "0x", units
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;  // above 2^64 - 1
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

}  // namespace

bool read_figure(yyjson_val *value, uint64_t *out) {
    if (yyjson_is_str(value)) return read_digits(yyjson_get_str(value), yyjson_get_len(value), out);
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

}  // namespace tarn_tools
