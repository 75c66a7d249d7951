// The one reader of decimal figures that the daemon sends as text, and the
// two figure rules built on it: the 1.0 figure readers and the refresh's
// figures read a global figure through tarn_read_figure (tarnctl and the
// Java binding, on the public interface, hold a copy that a unit test
// keeps to it: tools/shared/figure.cpp); the
// task readers (the 1.0 cache, snapshots, the events' state) read a task's
// figures through num64, which is that rule and also takes a real (cut to
// its integer part), which the global rule refuses as malformed. So all
// agree on what a figure sent as text means. Nothing here allocates or
// reads past the length it is given.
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

// The tasks' rule is the global one plus reals; the plain digits that the
// daemon sends for every task figure take a short road first, as a listing
// reads some ten of them per task.
int32_t num64(yyjson_val *value, uint64_t *dst) {
    if (yyjson_is_str(value)) {
        const char *text = yyjson_get_str(value);
        size_t len = yyjson_get_len(value);
        // Up to 19 plain digits cannot overflow, so they need none of the
        // general reader's checks.
        if (len > 0 && len <= 19) {
            uint64_t v = 0;
            size_t i = 0;
            for (; i < len; ++i) {
                unsigned digit = static_cast<unsigned>(static_cast<uint8_t>(text[i])) - '0';
                if (digit > 9) break;
                v = v * 10 + digit;
            }
            if (i == len) {
                *dst = v;
                return 1;
            }
        }
    }
    if (tarn_read_figure(value, dst)) return 1;
    if (yyjson_is_real(value)) {
        double d = yyjson_get_real(value);
        if (!(d >= 0.0 && d < 18446744073709551616.0)) return 0;  // also NaN
        *dst = static_cast<uint64_t>(d);
        return 1;
    }
    return 0;
}
