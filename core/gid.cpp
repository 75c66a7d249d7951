// The one rule of what a GID is: 16 lowercase hexadecimal digits, as the
// daemon writes every GID it makes. The notification reader and the 1.2
// adds' answers hold a GID to it; the same GID in capitals would never
// match a listed task, so it is refused too. Touches no state.
#include "tarn_core.h"

bool tarn_gid_valid(const char *text, size_t len) {
    if (text == nullptr || len != kGidLen) return false;
    for (size_t i = 0; i < kGidLen; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

bool tarn_is_gid(yyjson_val *v) {
    return yyjson_is_str(v) && tarn_gid_valid(yyjson_get_str(v), yyjson_get_len(v));
}
