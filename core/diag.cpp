// Diagnostics: status texts, the last-failure record, the warning ring and
// the result text. Every diagnostic text passes through one writer that
// masks the secret tokens on the whole source text, repairs bytes that are
// not UTF-8, and only then cuts it to its buffer, never inside a character.
// The result text is the daemon's data and is kept as it came, unmasked.
// Nothing here allocates. Writers run under the exchange mutex; the readers
// take it too, so that another thread's exchange is never read half
// written.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tarn_core.h"

namespace {

int64_t g_http;
char g_errmsg[kErrCap];
int32_t g_rpc_code;
char g_rpc_msg[kErrCap];
char g_result[kResultCap + 1];
size_t g_result_len;
char g_warn[kWarnSlots][kWarnCap];
// 64-bit so that neither counter can overflow in a process's life; the
// accessor clamps the total to the 32-bit range it reports.
uint64_t g_warn_kept;
uint64_t g_warn_total;

// Indexed by code + 12, for the codes -12 .. 0.
const char *const k_status_text[] = {
    "no estimate: size or speed not known",                   // -12
    "out of memory",                                          // -11
    "invalid argument",                                       // -10
    "unknown error",                                          // -9
    "no transport installed (tarn_set_io)",                   // -8
    "write refused: not armed (tarn_arm_writes)",             // -7
    "no such GID (or its URI data was cleared)",              // -6
    "daemon rejected the token",                              // -5
    "malformed or mismatched JSON-RPC response",              // -4
    "JSON-RPC error (see tarn_last_rpc_error_code/message)",  // -3
    "HTTP error without a JSON-RPC error object",             // -2
    "transport failure (daemon unreachable)",                 // -1
    "OK",                                                     // 0
};
static_assert(sizeof k_status_text / sizeof k_status_text[0] == 13,
              "one text per status code from -12 to 0");

// The token of the client that the running (or the last) exchange used, as
// the exchange copied it at its start. Written and read under the exchange
// mutex.
char g_xtoken[kTokenCap];

constexpr size_t kEscCap = kTokenCap * 6;  // every byte in its six-character escape
constexpr size_t kMaxPatterns = 6;         // three tokens, raw and escaped

// The spellings the recorders hide: each token of 4 bytes or more as it
// stands and, when JSON writes it differently, as yyjson writes it inside a
// string (a daemon or proxy that echoes the request shows that spelling).
struct MaskSet {
    char raw[3][kTokenCap];
    char esc[3][kEscCap];
    const char *pattern[kMaxPatterns];
    size_t count;
    size_t total;  // bytes of all patterns together
};

// The escaped spelling of token, in the writer's own escapes.
void escape_token(const char *token, char *out) {
    static const char k_hex[] = "0123456789ABCDEF";
    char *o = out;
    for (const char *p = token; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        const char *single = nullptr;
        switch (c) {
            case '"':
                single = "\\\"";
                break;
            case '\\':
                single = "\\\\";
                break;
            case '\b':
                single = "\\b";
                break;
            case '\t':
                single = "\\t";
                break;
            case '\n':
                single = "\\n";
                break;
            case '\f':
                single = "\\f";
                break;
            case '\r':
                single = "\\r";
                break;
            default:
                break;
        }
        if (single != nullptr) {
            *o++ = single[0];
            *o++ = single[1];
        } else if (c < 0x20u) {
            memcpy(o, "\\u00", 4);
            o[4] = k_hex[c >> 4];
            o[5] = k_hex[c & 0xFu];
            o += 6;
        } else {
            *o++ = static_cast<char>(c);
        }
    }
    *o = '\0';
}

void add_token(MaskSet *m, const char *token) {
    if (token == nullptr || strlen(token) < 4) return;  // too short to hide ordinary words
    for (size_t i = 0; i < m->count; ++i)
        if (strcmp(m->pattern[i], token) == 0) return;
    size_t slot = m->count / 2;
    if (slot >= 3) return;
    tarn_copy(m->raw[slot], sizeof m->raw[slot], token);
    m->pattern[m->count++] = m->raw[slot];
    m->total += strlen(token);
    escape_token(token, m->esc[slot]);
    if (strcmp(m->esc[slot], token) != 0) {
        m->pattern[m->count++] = m->esc[slot];
        m->total += strlen(m->esc[slot]);
    } else {
        m->pattern[m->count++] = m->raw[slot];  // keeps two entries per slot
    }
}

// The exchange's client token, g_client's token as it is now and the copy
// this thread last put into a request.
void collect(MaskSet *m) {
    m->count = 0;
    m->total = 0;
    add_token(m, g_xtoken);
    char now[kTokenCap];
    tarn_token_copy(now);
    add_token(m, now);
    add_token(m, tarn_token_last_sent());
}

// Masks every pattern in text, one after the other, each as the single
// masking routine does.
void mask_all(char *text, const MaskSet &m) {
    for (size_t i = 0; i < m.count; ++i) tarn_mask(text, m.pattern[i]);
}

// The largest destination the masking copy serves (the last-error text and
// the RPC message).
constexpr size_t kMaskCopyCap = kErrCap;
// Room beyond the cut: an occurrence that starts before the cut ends within
// one pattern length of it, and one pattern's masking can change where the
// next one matches only within its own length.
constexpr size_t kMaskSlack = 3 * (kTokenCap + kEscCap) + 8;

// Copies src into dst (capacity cap): masked on the whole source first,
// bytes that are not UTF-8 replaced, then cut so that it never ends inside a
// character. Only the window the cut can see is worked on, so a source of
// any length costs the same.
void masked_copy(char *dst, size_t cap, const char *src, const MaskSet &m) {
    if (dst == nullptr || cap == 0) return;
    if (src == nullptr) src = "";
    if (cap > kMaskCopyCap) cap = kMaskCopyCap;
    char work[kMaskCopyCap + kMaskSlack + 1];
    size_t window = cap + m.total + 4;
    if (window > sizeof work - 1) window = sizeof work - 1;
    size_t len = strnlen(src, window);
    memcpy(work, src, len);
    work[len] = '\0';
    mask_all(work, m);
    tarn_utf8_repair(work, len);
    tarn_copy_n(dst, cap, work, len);
}

}  // namespace

void tarn_mask(char *text, const char *token) {
    if (text == nullptr || token == nullptr) return;
    size_t n = strlen(token);
    if (n < 4) return;  // too short to mask without hiding ordinary words
    char *p = text;
    while ((p = strstr(p, token)) != nullptr) {
        memset(p, '*', n);
        ++p;
    }
}

void tarn_scrub_ext(char *text, const char *token) {
    if (text == nullptr || token == nullptr || strlen(token) < 4) return;
    tarn_mask(text, token);
    char esc[kEscCap];
    escape_token(token, esc);
    tarn_mask(text, esc);
}

void tarn_mask_copy(char *dst, size_t cap, const char *src, const char *token) {
    MaskSet m;
    m.count = 0;
    m.total = 0;
    add_token(&m, token);
    masked_copy(dst, cap, src, m);
}

void tarn_diag_exchange_token(const char *token) {
    tarn_copy(g_xtoken, sizeof g_xtoken, token);
}

void tarn_diag_set(int64_t http, const char *errmsg, const char *rpc_msg, int32_t rpc_code) {
    // Outside an exchange (the write guard's refusal) the recorder takes the
    // exchange mutex itself, so it never writes under a running exchange;
    // from inside a transport callback it records nothing at all.
    TarnExchangeGuard serial(TarnExchangeGuard::kOperation);
    if (serial.refused()) return;
    MaskSet m;
    collect(&m);
    g_http = http;
    masked_copy(g_errmsg, sizeof g_errmsg, errmsg, m);
    g_rpc_code = rpc_code;
    masked_copy(g_rpc_msg, sizeof g_rpc_msg, rpc_msg, m);
}

void tarn_diag_vsetf(int64_t http, const char *fmt, va_list ap) {
    // Formatted whole up to the masking window, as the warnings are, so that
    // a token crossing the cut is masked before it: cutting at the buffer
    // first would leave all but its last bytes readable.
    char text[kErrCap + kMaskSlack];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0) text[0] = '\0';
    tarn_diag_set(http, text, "", 0);
}

void tarn_diag_setf(int64_t http, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tarn_diag_vsetf(http, fmt, ap);
    va_end(ap);
}

void tarn_diag_mask(char *dst, size_t cap, const char *src) {
    MaskSet m;
    collect(&m);
    masked_copy(dst, cap, src, m);
}

void tarn_diag_warn(const char *fmt, ...) {
    // Formatted whole (up to the masking window) so that a token straddling
    // the slot's end is masked before the cut.
    char text[kWarnCap + kMaskSlack];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
    MaskSet m;
    collect(&m);
    masked_copy(g_warn[g_warn_kept % kWarnSlots], kWarnCap, text, m);
    ++g_warn_kept;
    ++g_warn_total;
}

void tarn_diag_reset() {
    g_http = 0;
    g_errmsg[0] = '\0';
    g_rpc_code = 0;
    g_rpc_msg[0] = '\0';
    g_result[0] = '\0';
    g_result_len = 0;
}

void tarn_result_store(const char *text, size_t len) {
    if (text == nullptr) len = 0;
    // Cut at the limit, or a little before it so as not to end inside a
    // UTF-8 character.
    if (len > kResultCap) len = tarn_utf8_cut(text, len, kResultCap);
    if (len > 0 && text != g_result) memcpy(g_result, text, len);
    g_result[len] = '\0';
    g_result_len = len;
}

char *tarn_result_area() {
    return g_result;
}

const char *tarn_result_text() {
    tarn_result_settle();
    return g_result;
}

// The readers wait for a running exchange (another thread's) to finish, so
// they never see it half written; from inside a transport callback they
// read what the running exchange has so far.
int32_t tarn_last_rpc_error_code(void) {
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    return g_rpc_code;
}

const char *tarn_last_rpc_error_message(void) {
    return g_rpc_msg;
}

int32_t tarn_last_http_code(void) {
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(g_http)));
}

const char *tarn_last_error(void) {
    static char copy[kErrCap];
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    TarnLock lock;
    tarn_copy(copy, sizeof copy, g_errmsg);
    return copy;
}

const char *tarn_result_json(void) {
    static char copy[kResultCap + 1];
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    tarn_result_settle();
    TarnLock lock;
    memcpy(copy, g_result, g_result_len + 1);
    return copy;
}

int32_t tarn_warning_count(void) {
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    return g_warn_total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(g_warn_total);
}

const char *tarn_warning(int32_t i) {
    static char copy[kWarnCap];
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    TarnLock lock;
    if (i >= 0 && i < kWarnSlots && static_cast<uint64_t>(i) < g_warn_kept)
        tarn_copy(copy, sizeof copy, g_warn[i]);
    else
        copy[0] = '\0';
    return copy;
}

const char *tarn_strerror(int32_t code) {
    if (code < TARN_ENOESTIMATE || code > 0) return "unknown error";
    return k_status_text[code - TARN_ENOESTIMATE];
}

const char *tarn_version(void) {
    return "1.1.0";
}
