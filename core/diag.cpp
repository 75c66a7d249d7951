// Diagnostics: status texts, the last-failure record, the warning ring and
// the result text. Every text kept here passes through one writer that cuts
// it to its buffer and masks the secret token; nothing here allocates.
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

// Indexed by code + 11, for the codes -11 .. 0.
const char *const k_status_text[] = {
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
static_assert(sizeof k_status_text / sizeof k_status_text[0] == 12,
              "one text per status code from -11 to 0");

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
    tarn_mask(text, token);
}

void tarn_diag_set(int64_t http, const char *errmsg, const char *rpc_msg, int32_t rpc_code) {
    const char *token = tarn_token_now();
    g_http = http;
    tarn_copy(g_errmsg, sizeof g_errmsg, errmsg);
    tarn_mask(g_errmsg, token);
    g_rpc_code = rpc_code;
    tarn_copy(g_rpc_msg, sizeof g_rpc_msg, rpc_msg);
    tarn_mask(g_rpc_msg, token);
}

void tarn_diag_warn(const char *fmt, ...) {
    char *slot = g_warn[g_warn_kept % kWarnSlots];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(slot, kWarnCap, fmt, ap);
    va_end(ap);
    if (n < 0) slot[0] = '\0';
    tarn_mask(slot, tarn_token_now());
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

uint64_t tarn_diag_warn_mark() {
    return g_warn_kept;
}

void tarn_diag_scrub_recorded(const char *token, uint64_t mark) {
    tarn_scrub_ext(g_errmsg, token);
    tarn_scrub_ext(g_rpc_msg, token);
    uint64_t from = mark;
    if (g_warn_kept - from > kWarnSlots) from = g_warn_kept - kWarnSlots;
    for (uint64_t i = from; i < g_warn_kept; ++i) tarn_scrub_ext(g_warn[i % kWarnSlots], token);
}

void tarn_result_store(const char *text, size_t len) {
    if (text == nullptr) len = 0;
    if (len > kResultCap) len = kResultCap;
    if (len > 0) memcpy(g_result, text, len);
    g_result[len] = '\0';
    g_result_len = len;
}

int32_t tarn_last_rpc_error_code(void) {
    return g_rpc_code;
}

const char *tarn_last_rpc_error_message(void) {
    return g_rpc_msg;
}

int32_t tarn_last_http_code(void) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(g_http)));
}

const char *tarn_last_error(void) {
    static char copy[kErrCap];
    TarnLock lock;
    tarn_copy(copy, sizeof copy, g_errmsg);
    return copy;
}

const char *tarn_result_json(void) {
    static char copy[kResultCap + 1];
    TarnLock lock;
    memcpy(copy, g_result, g_result_len + 1);
    return copy;
}

int32_t tarn_warning_count(void) {
    return g_warn_total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(g_warn_total);
}

const char *tarn_warning(int32_t i) {
    static char copy[kWarnCap];
    if (i >= 0 && i < kWarnSlots && static_cast<uint64_t>(i) < g_warn_kept)
        tarn_copy(copy, sizeof copy, g_warn[i]);
    else
        copy[0] = '\0';
    return copy;
}

const char *tarn_strerror(int32_t code) {
    if (code < -11 || code > 0) return "unknown error";
    return k_status_text[code + 11];
}

const char *tarn_version(void) {
    return "1.1.0";
}
