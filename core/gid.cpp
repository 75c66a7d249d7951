// The rules of what a GID is, in one place. A GID as the daemon writes
// every GID it makes: 16 lowercase hexadecimal digits; the notification
// reader and the 1.2 adds' answers hold a GID to it, and the same GID in
// capitals would never match a listed task, so it is refused too. Where
// the library takes the daemon's word for what it lists (the event
// baselines, the host handler's message), a GID is any text it can hold:
// shorter than kGidCap, not empty, no NUL. Touches no state.
#include <string.h>

#include "tarn_core.h"

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool tarn_gid_valid(const char *text, size_t len) {
    if (text == nullptr || len != kGidLen) return false;
    for (size_t i = 0; i < kGidLen; ++i)
        if (!is_lower_hex(text[i])) return false;
    return true;
}

bool tarn_is_gid(yyjson_val *v) {
    return yyjson_is_str(v) && tarn_gid_valid(yyjson_get_str(v), yyjson_get_len(v));
}

bool tarn_gid_held(const char *text, size_t len) {
    return text != nullptr && len > 0 && len < kGidCap && memchr(text, '\0', len) == nullptr;
}

// The digits of a GID, eight bits at a time: a digit's value is its low
// nibble, a letter's (bit 0x40 set, which no digit has) its low nibble + 9;
// the nibbles are then gathered in text order, the first the most
// significant.
bool tarn_gid_value(const char *text, size_t len, uint64_t *out) {
    if (!tarn_gid_valid(text, len)) return false;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    uint64_t value = 0;
    for (size_t half = 0; half < kGidLen; half += 8) {
        uint64_t x;
        memcpy(&x, text + half, 8);
        uint64_t n = (x & 0x0f * kOnes) + ((x >> 6) & kOnes) * 9;
        n = __builtin_bswap64(n);
        n = (n | n >> 4) & 0x00ff00ff00ff00ffULL;
        n = (n | n >> 8) & 0x0000ffff0000ffffULL;
        n = (n | n >> 16) & 0x00000000ffffffffULL;
        value = value << 32 | n;
    }
    *out = value;
    return true;
}
