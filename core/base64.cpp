// Standard base64 (RFC 4648 section 4) for torrent uploads. It allocates one
// text with malloc and nothing else; a size whose text would not fit in
// size_t is refused before any allocation.
#include <stdint.h>
#include <stdlib.h>

#include "tarn_core.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char *tarn_base64_encode(const uint8_t *bytes, size_t n) {
    // Counted in groups so that 4 * groups + 1 is known to fit before it is
    // computed.
    size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
    if (groups > (SIZE_MAX - 1) / 4) return nullptr;
    if (bytes == nullptr && n != 0) return nullptr;
    char *text = static_cast<char *>(malloc(4 * groups + 1));
    if (text == nullptr) return nullptr;

    char *w = text;
    size_t i = 0;
    for (; n - i >= 3; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 |
                     static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 0x3f];
        *w++ = kAlphabet[(v >> 6) & 0x3f];
        *w++ = kAlphabet[v & 0x3f];
    }
    size_t rest = n - i;
    if (rest != 0) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 0x3f];
        *w++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : '=';
        *w++ = '=';
    }
    *w = '\0';
    return text;
}
