// Diagnostics: status texts, the last-failure record, the warning ring and
// the result text. Every diagnostic text passes through one writer that
// masks the secret tokens on the whole source text, repairs bytes that are
// not UTF-8, and only then cuts it to its buffer, never inside a character.
// The result text is the daemon's data and is kept as it came, unmasked.
// Writers fill the client's working copy under its exchange lock; the
// guard that ends the call publishes it under the short lock, and the
// readers read the published copy under the short lock only: they never
// wait for a running exchange, and what they copy or read under the lock is
// never half written (tarn_last_rpc_error_message hands out the published
// buffer itself, which the next publish rewrites in place).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"
#include "tarn_version.h"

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

// The longest spelling of a token byte in a JSON string: "\u00XX".
constexpr size_t kEscCap = kTokenCap * 6;

// The tokens the recorders hide: each token of 4 bytes or more, in every
// spelling a JSON string may give it (see mask_token).
constexpr size_t kMaxTokens = 4;

struct MaskSet {
    char raw[kMaxTokens][kTokenCap];
    size_t count;
    size_t total;  // the longest spelling of every token together
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at p (either case) as a number; -1 when they are not.
long hex4(const char *p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_value(p[i]);  // stops at a NUL, which is no digit
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The character that a JSON escape at p (p[0] is the backslash) stands
// for, as UTF-8 into out; returns the bytes of text it takes, 0 when p holds
// no valid escape. A surrogate pair is one character; a lone surrogate
// stands for nothing a token holds (*n is then 0).
size_t json_escape(const char *p, unsigned char out[4], size_t *n) {
    *n = 1;
    switch (p[1]) {
        case '"':
        case '\\':
        case '/':
            out[0] = static_cast<unsigned char>(p[1]);
            return 2;
        case 'b':
            out[0] = '\b';
            return 2;
        case 'f':
            out[0] = '\f';
            return 2;
        case 'n':
            out[0] = '\n';
            return 2;
        case 'r':
            out[0] = '\r';
            return 2;
        case 't':
            out[0] = '\t';
            return 2;
        case 'u':
            break;
        default:
            return 0;
    }
    long u = hex4(p + 2);
    if (u < 0) return 0;
    size_t used = 6;
    if (u >= 0xD800 && u <= 0xDBFF && p[6] == '\\' && p[7] == 'u') {
        long low = hex4(p + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            used = 12;
        }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
        *n = 0;
    } else if (u < 0x80) {
        out[0] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *n = 2;
    } else if (u < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *n = 3;
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *n = 4;
    }
    return used;
}

// The length of the text at p that reads as token (n bytes) when read as
// the content of a JSON string, each backslash starting an escape where it
// can; 0 when it does not.
size_t json_spelling_at(const char *p, const char *token, size_t n) {
    const char *q = p;
    size_t i = 0;
    while (i < n) {
        if (*q == '\0') return 0;
        unsigned char ch[4];
        size_t len = 0;
        size_t used = *q == '\\' ? json_escape(q, ch, &len) : 0;
        if (used == 0) {
            if (*q != token[i]) return 0;
            ++q;
            ++i;
            continue;
        }
        if (len == 0 || len > n - i || memcmp(ch, token + i, len) != 0) return 0;
        q += used;
        i += len;
    }
    return static_cast<size_t>(q - p);
}

// How a JSON writer spells byte c inside a string, into out: c itself, or
// its escape. upper picks the case of a \u00XX escape's hex digits, which
// writers differ on.
size_t written_spelling(unsigned char c, bool upper, char out[6]) {
    static const char kHex[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};
    char letter = 0;
    switch (c) {
        case '"':
            letter = '"';
            break;
        case '\\':
            letter = '\\';
            break;
        case '\b':
            letter = 'b';
            break;
        case '\f':
            letter = 'f';
            break;
        case '\n':
            letter = 'n';
            break;
        case '\r':
            letter = 'r';
            break;
        case '\t':
            letter = 't';
            break;
        default:
            break;
    }
    if (letter != 0) {
        out[0] = '\\';
        out[1] = letter;
        return 2;
    }
    if (c < 0x20) {
        memcpy(out, "\\u00", 4);
        out[4] = kHex[upper][c >> 4];
        out[5] = kHex[upper][c & 15];
        return 6;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

// The bytes of text at p that, written as a JSON string, spell token (n
// bytes) from byte k of p's own spelling on; 0 when they do not.
size_t written_match(const char *p, size_t k, const char *token, size_t n, bool upper) {
    const char *q = p;
    char sp[6];
    size_t len = written_spelling(static_cast<unsigned char>(*q), upper, sp);
    for (size_t i = 0; i < n; ++i, ++k) {
        if (k == len) {
            if (*++q == '\0') return 0;
            len = written_spelling(static_cast<unsigned char>(*q), upper, sp);
            k = 0;
        }
        if (sp[k] != token[i]) return 0;
    }
    return static_cast<size_t>(q - p) + 1;
}

// Masks token where text, once written as a JSON string, would spell it:
// an escape's letters can make up part of it (a tab before "ok-en" is
// written "\tok-en"), so a text the host or a tool writes out as JSON
// must not show the token in that form either.
void mask_written(char *text, const char *token, size_t n) {
    // Without a byte that a writer escapes the text is spelt as it stands,
    // which tarn_mask has covered: most texts end here after one pass.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    while (*u >= 0x20 && *u != '"' && *u != '\\') ++u;
    if (*u == 0) return;
    for (int upper = 0; upper < 2; ++upper) {
        for (char *p = text; *p != '\0'; ++p) {
            char sp[6];
            size_t len = written_spelling(static_cast<unsigned char>(*p), upper != 0, sp);
            for (size_t k = 0; k < len; ++k) {
                if (sp[k] != token[0]) continue;
                size_t span = written_match(p, k, token, n, upper != 0);
                if (span == 0) continue;
                memset(p, '*', span);
                break;
            }
        }
    }
}

// Masks token in text in every spelling: as it stands, in any spelling a
// JSON string may give it (any escape of any character, hex digits in
// either case, "\/", a character beyond ASCII as its \u escape or a pair of
// them), and where the text's own JSON spelling would show it. A daemon's
// or proxy's message may quote the request or the JSON of another message
// as it was written, which need not be our writer's.
void mask_token(char *text, const char *token) {
    tarn_mask(text, token);
    size_t n = strlen(token);
    for (char *p = text; *p != '\0'; ++p) {
        if (*p != '\\' && *p != token[0]) continue;
        size_t span = json_spelling_at(p, token, n);
        if (span > 0) memset(p, '*', span);
    }
    mask_written(text, token, n);
}

void add_token(MaskSet *m, const char *token) {
    if (token == nullptr || strlen(token) < 4) return;  // too short to hide ordinary words
    for (size_t i = 0; i < m->count; ++i)
        if (strcmp(m->raw[i], token) == 0) return;
    if (m->count >= kMaxTokens) return;
    tarn_copy(m->raw[m->count], sizeof m->raw[m->count], token);
    m->total += 6 * strlen(m->raw[m->count]);
    ++m->count;
}

// The token the exchange copied at its start, the one its request was
// built with, the token c's texts hide beside its own (the host handler's
// client: the default client's) and (with_now; not from under the short
// lock) the client's token as it is now.
void collect(tarn_client *c, MaskSet *m, bool with_now) {
    m->count = 0;
    m->total = 0;
    add_token(m, c->view.token);
    add_token(m, c->sent_token);
    add_token(m, c->also_masked);
    if (with_now) {
        char now[kTokenCap];
        tarn_token_copy(c, now);
        add_token(m, now);
        memset(now, 0, sizeof now);
    }
}

// Masks every token in text, one after the other.
void mask_all(char *text, const MaskSet &m) {
    for (size_t i = 0; i < m.count; ++i) mask_token(text, m.raw[i]);
}

// The largest destination the masking copy serves (the last-error text and
// the RPC message).
constexpr size_t kMaskCopyCap = kErrCap;
// Room beyond the cut: an occurrence that starts before the cut ends within
// one spelling's length of it, and one token's masking can change where the
// next one matches only within its own spelling.
constexpr size_t kMaskSlack = kMaxTokens * kEscCap + 8;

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
    mask_token(text, token);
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

void tarn_diag_note(tarn_client *c, const char *text) {
    // From inside one of c's own transport callbacks it touches nothing, as
    // every call from there does.
    if (tarn_in_callback(c)) return;
    // The running call's copies are its exchange's: the token as it is now.
    MaskSet m;
    m.count = 0;
    m.total = 0;
    char now[kTokenCap];
    tarn_token_copy(c, now);
    add_token(&m, now);
    memset(now, 0, sizeof now);
    char masked[kErrCap];
    masked_copy(masked, sizeof masked, text, m);
    memset(m.raw, 0, sizeof m.raw);
    TarnLock lock(c);
    c->pub.http = 0;
    c->pub.rpc_code = 0;
    c->pub.rpc_msg[0] = '\0';
    tarn_copy(c->pub.errmsg, sizeof c->pub.errmsg, masked);
}

void tarn_diag_clear(tarn_client *c) {
    c->work.http = 0;
    c->work.errmsg[0] = '\0';
    c->work.rpc_code = 0;
    c->work.rpc_msg[0] = '\0';
}

void tarn_diag_name_call(tarn_client *c, int32_t status, const char *call) {
    if (status == TARN_OK) return;
    // The 1.0 functions the library's own texts point to, and the 1.2 ones
    // that do the same for a client.
    static const char *const k_names[][2] = {
        {"(tarn_set_endpoint)", "(tarn_client_set_endpoint)"},
        {"(tarn_set_io)", "(tarn_client_set_io)"},
        {"tarn_arm_writes(1)", "tarn_client_arm_writes(c, 1)"},
        {"tarn_arm_shutdown(1)", "tarn_client_arm_shutdown(c, 1)"},
        {"(tarn_arm_writes)", "(tarn_client_arm_writes)"},
        {"tarn_last_rpc_error_code/message", "tarn_client_rpc_code/message"},
    };
    tarn_diag_rec &w = c->work;
    char from[kErrCap + 64];
    if (w.errmsg[0] != '\0') {
        tarn_copy(from, sizeof from, w.errmsg);
    } else if (status == TARN_ENOIO) {
        tarn_copy(from, sizeof from, tarn_strerror(status));
    } else {
        snprintf(from, sizeof from, "%s (%s)", tarn_strerror(status), call);
    }
    // Each name in turn, every occurrence; the text only grows, within
    // the room the recorder cuts.
    char text[kErrCap + 256];
    for (const auto &name : k_names) {
        size_t old_len = strlen(name[0]);
        char *o = text;
        char *end = text + sizeof text - 1;
        const char *p = from;
        while (*p != '\0' && o < end) {
            if (strncmp(p, name[0], old_len) == 0) {
                size_t n = strlen(name[1]);
                if (n > static_cast<size_t>(end - o)) n = static_cast<size_t>(end - o);
                memcpy(o, name[1], n);
                o += n;
                p += old_len;
            } else {
                *o++ = *p++;
            }
        }
        *o = '\0';
        tarn_copy(from, sizeof from, text);
    }
    // An argument refusal says which call refused it.
    if (status == TARN_EINVAL && strstr(from, "(tarn_client_") == nullptr) {
        size_t len = strlen(from);
        snprintf(from + len, sizeof from - len, " (%s)", call);
    }
    if (strcmp(from, w.errmsg) == 0) return;
    // In place for the message: the recorder reads its whole source first.
    tarn_diag_set(c, w.http, from, w.rpc_msg, w.rpc_code);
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
    // from's texts hide from's tokens; the tokens of to are hidden as well,
    // as every recorder of to hides them: no token of any client shows in
    // to's texts. Collected before from's lock, which is no lock of to's.
    MaskSet m;
    collect(to, &m, true);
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
            masked_copy(p.text[p.count % kWarnSlots], kWarnCap, from->warn[i], m);
            ++p.count;
        }
    }
    // In place: the copy reads its whole source before it writes.
    masked_copy(to->work.errmsg, sizeof to->work.errmsg, to->work.errmsg, m);
    masked_copy(to->work.rpc_msg, sizeof to->work.rpc_msg, to->work.rpc_msg, m);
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
    return TARN_VERSION_TEXT;
}
