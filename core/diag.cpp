// Diagnostics: status texts, the last-failure record, the warning ring and
// the result text. Every diagnostic text passes through one writer that
// masks the secret tokens on the whole source text, repairs bytes that are
// not UTF-8, and only then cuts it to its buffer, never inside a character.
// The result text is the daemon's data and is kept as it came, unmasked.
// Writers fill the client's working copy under its exchange lock; the
// guard that ends the call publishes it under the short lock, and the
// readers read the published copy under the short lock only: they never
// wait for a running exchange, and never see one half written.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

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

// The token the exchange copied at its start, the one its request was
// built with and (with_now; not from under the short lock) the client's
// token as it is now.
void collect(tarn_client *c, MaskSet *m, bool with_now) {
    m->count = 0;
    m->total = 0;
    add_token(m, c->view.token);
    add_token(m, c->sent_token);
    if (with_now) {
        char now[kTokenCap];
        tarn_token_copy(c, now);
        add_token(m, now);
        memset(now, 0, sizeof now);
    }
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

void tarn_diag_set(tarn_client *c, int64_t http, const char *errmsg, const char *rpc_msg,
                   int32_t rpc_code) {
    // Outside an exchange (the write guard's refusal, an argument error) the
    // recorder takes the exchange lock itself, so it never writes under a
    // running exchange; from inside a transport callback of this client it
    // records nothing at all.
    TarnExchangeGuard serial(c);
    if (serial.refused()) return;
    MaskSet m;
    collect(c, &m, true);
    c->work.http = http;
    masked_copy(c->work.errmsg, sizeof c->work.errmsg, errmsg, m);
    c->work.rpc_code = rpc_code;
    masked_copy(c->work.rpc_msg, sizeof c->work.rpc_msg, rpc_msg, m);
}

void tarn_diag_vsetf(tarn_client *c, int64_t http, const char *fmt, va_list ap) {
    // Formatted whole up to the masking window, as the warnings are, so that
    // a token crossing the cut is masked before it: cutting at the buffer
    // first would leave all but its last bytes readable.
    char text[kErrCap + kMaskSlack];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0) text[0] = '\0';
    tarn_diag_set(c, http, text, "", 0);
}

void tarn_diag_setf(tarn_client *c, int64_t http, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tarn_diag_vsetf(c, http, fmt, ap);
    va_end(ap);
}

void tarn_diag_mask(tarn_client *c, char *dst, size_t cap, const char *src) {
    MaskSet m;
    collect(c, &m, true);
    masked_copy(dst, cap, src, m);
}

void tarn_diag_warn(tarn_client *c, const char *fmt, ...) {
    // Formatted whole (up to the masking window) so that a token straddling
    // the slot's end is masked before the cut.
    char text[kWarnCap + kMaskSlack];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
    MaskSet m;
    collect(c, &m, false);
    tarn_warn_pending &p = c->pending;
    masked_copy(p.text[p.count % kWarnSlots], kWarnCap, text, m);
    ++p.count;
}

void tarn_diag_reset(tarn_client *c) {
    c->work.http = 0;
    c->work.errmsg[0] = '\0';
    c->work.rpc_code = 0;
    c->work.rpc_msg[0] = '\0';
    tarn_result_set(c, nullptr, 0);
}

void tarn_client_publish(tarn_client *c) {
    TarnLock lock(c);
    c->pub.http = c->work.http;
    c->pub.rpc_code = c->work.rpc_code;
    tarn_copy(c->pub.errmsg, sizeof c->pub.errmsg, c->work.errmsg);
    tarn_copy(c->pub.rpc_msg, sizeof c->pub.rpc_msg, c->work.rpc_msg);
    tarn_result_publish(c);
    tarn_warn_pending &p = c->pending;
    uint64_t first = p.count > static_cast<uint64_t>(kWarnSlots) ? p.count - kWarnSlots : 0;
    for (uint64_t i = first; i < p.count; ++i) {
        tarn_copy(c->warn[c->warn_kept % kWarnSlots], kWarnCap, p.text[i % kWarnSlots]);
        ++c->warn_kept;
    }
    c->warn_total += p.count;
    p.count = 0;
}

void tarn_diag_mirror(tarn_client *to, const tarn_client *from) {
    TarnExchangeGuard serial(to);
    if (serial.refused()) return;
    {
        TarnLock lock(from);
        tarn_result_settle(from);
        to->work = from->pub;
        tarn_result_set(to, from->result_pub.data,
                        from->result_pub.data != nullptr ? from->result_pub.len : 0);
        uint64_t kept =
            from->warn_kept < static_cast<uint64_t>(kWarnSlots) ? from->warn_kept : kWarnSlots;
        for (uint64_t i = 0; i < kept; ++i) {
            tarn_warn_pending &p = to->pending;
            tarn_copy(p.text[p.count % kWarnSlots], kWarnCap, from->warn[i]);
            ++p.count;
        }
    }
}

// The readers read the last finished call of the default client (see
// tarn_client_sync_reader); none of them waits for a running exchange.
int32_t tarn_last_rpc_error_code(void) {
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return c->pub.rpc_code;
}

const char *tarn_last_rpc_error_message(void) {
    tarn_client_sync_reader(tarn_default());
    return tarn_default()->pub.rpc_msg;
}

int32_t tarn_last_http_code(void) {
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c->pub.http)));
}

const char *tarn_last_error(void) {
    static const char empty[] = "";  // when the reply buffers cannot be had
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return empty;
    tarn_copy(b->last_error, sizeof b->last_error, c->pub.errmsg);
    return b->last_error;
}

const char *tarn_result_json(void) {
    static const char empty[] = "";  // when the reply buffers cannot be had
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return empty;
    if (b->result == nullptr) {
        b->result = static_cast<char *>(malloc(kResultCap + 1));
        if (b->result == nullptr) return empty;
    }
    tarn_result_settle(c);
    const tarn_text &t = c->result_pub;
    size_t len = t.data != nullptr ? t.len : 0;
    // Cut at the limit, or a little before it so as not to end inside a
    // UTF-8 character.
    if (len > kResultCap) len = tarn_utf8_cut(t.data, len, kResultCap);
    if (len > 0) memcpy(b->result, t.data, len);
    b->result[len] = '\0';
    return b->result;
}

int32_t tarn_warning_count(void) {
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return c->warn_total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c->warn_total);
}

const char *tarn_warning(int32_t i) {
    static const char empty[] = "";  // when the reply buffers cannot be had
    tarn_client *c = tarn_default();
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return empty;
    if (i >= 0 && i < kWarnSlots && static_cast<uint64_t>(i) < c->warn_kept)
        tarn_copy(b->warning, sizeof b->warning, c->warn[i]);
    else
        b->warning[0] = '\0';
    return b->warning;
}

const char *tarn_strerror(int32_t code) {
    if (code < TARN_ENOESTIMATE || code > 0) return "unknown error";
    return k_status_text[code - TARN_ENOESTIMATE];
}

const char *tarn_version(void) {
    return "1.3.0";
}
