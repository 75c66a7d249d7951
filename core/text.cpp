// Small text routines shared by the core and the handler: the one cutting
// copy, which never ends inside a UTF-8 character, and the repair of bytes
// that are not UTF-8 at all. Every text the library hands out passes through
// them, so a host may hand it straight to a UTF-8 consumer (Java's
// NewStringUTF aborts under CheckJNI on a cut character). They never
// allocate.
#include <string.h>

#include "tarn_core.h"

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Length of the well-formed UTF-8 sequence at text[0..avail), or 0 when the
// bytes there are not one (a stray continuation, an overlong form, a
// surrogate, a value above U+10FFFF, or a sequence cut short).
size_t sequence_len(const unsigned char *s, size_t avail) {
    unsigned char c = s[0];
    if (c < 0x80u) return 1;
    size_t need;
    unsigned char lo = 0x80u, hi = 0xBFu;  // bounds of the second byte
    if (c >= 0xC2u && c <= 0xDFu) {
        need = 2;
    } else if (c >= 0xE0u && c <= 0xEFu) {
        need = 3;
        if (c == 0xE0u) lo = 0xA0u;  // overlong
        if (c == 0xEDu) hi = 0x9Fu;  // surrogates
    } else if (c >= 0xF0u && c <= 0xF4u) {
        need = 4;
        if (c == 0xF0u) lo = 0x90u;  // overlong
        if (c == 0xF4u) hi = 0x8Fu;  // above U+10FFFF
    } else {
        return 0;
    }
    if (avail < need) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < need; ++i)
        if (!is_continuation(static_cast<char>(s[i]))) return 0;
    return need;
}

}  // namespace

size_t tarn_utf8_cut(const char *text, size_t len, size_t limit) {
    if (len <= limit) return len;
    // Cutting before text[n] splits a character exactly when text[n]
    // continues one; a character is at most 4 bytes, so at most 3 steps back
    // (more only in text that was not UTF-8 to begin with).
    size_t n = limit;
    for (int step = 0; step < 3 && n > 0 && is_continuation(text[n]); ++step) --n;
    return is_continuation(text[n]) ? limit : n;
}

size_t tarn_copy_n(char *dst, size_t cap, const char *src, size_t len) {
    if (dst == nullptr || cap == 0) return 0;
    if (src == nullptr) len = 0;
    size_t n = tarn_utf8_cut(src, len, cap - 1);
    if (n > 0) memmove(dst, src, n);
    dst[n] = '\0';
    return n;
}

void tarn_copy(char *dst, size_t cap, const char *src) {
    tarn_copy_n(dst, cap, src, src != nullptr ? strlen(src) : 0);
}

size_t tarn_utf8_repair(char *text, size_t len) {
    size_t replaced = 0;
    auto s = reinterpret_cast<unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        size_t n = sequence_len(s + i, len - i);
        if (n == 0) {
            s[i] = '?';
            ++replaced;
            n = 1;
        }
        i += n;
    }
    return replaced;
}
