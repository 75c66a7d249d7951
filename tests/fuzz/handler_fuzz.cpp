// Fuzz target for the host handler: a settings JSON, a download request JSON
// and the daemon's answer (through the fake transport), split from one input
// at NUL bytes, with a last part of control bytes choosing the buffer size
// and how the transport answers. Both operations run on every input. Beyond
// "no crash, no leak" it checks what a host relies on:
//   - the output is untouched on MIVEL_ENOSPACE, and otherwise either
//     untouched or one NUL-terminated JSON object within out_cap;
//   - the status is one of the handler's codes;
//   - no configured token of 4 or more bytes (as it stands or JSON-escaped)
//     shows in an error report or in the diagnostics;
//   - the diagnostics are valid UTF-8.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn.h"
#include "tarn_handler.h"
#include "yyjson.h"

namespace {

constexpr unsigned char kPoison = 0xA5;
constexpr int32_t kCaps[] = {0, 1, 24, 64, 160, 512, 4096};
constexpr int64_t kHttp[] = {200, 400, 429, 500, 503, 0};

std::vector<std::string> split(const uint8_t *data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(4);
    return parts;
}

// Independent of the library's own repair routine on purpose.
bool valid_utf8(const char *s) {
    auto p = reinterpret_cast<const unsigned char *>(s);
    while (*p != 0) {
        unsigned char c = *p;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        if (n == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))) return false;
        if (n == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))) return false;
        p += n;
    }
    return true;
}

// The token as yyjson writes it inside a JSON string, without the quotes.
std::string escaped(const std::string &token) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) return token;
    yyjson_mut_doc_set_root(doc, yyjson_mut_strncpy(doc, token.data(), token.size()));
    size_t len = 0;
    char *json = yyjson_mut_write(doc, 0, &len);
    std::string out = json != nullptr && len >= 2 ? std::string(json + 1, len - 2) : token;
    free(json);
    yyjson_mut_doc_free(doc);
    return out;
}

// Tokens of '*' characters could be spelt by the mask itself.
bool checkable(const std::string &token) {
    return token.size() >= 4 && token.find('*') == std::string::npos;
}

bool shows(const char *text, const std::string &token, const std::string &esc) {
    if (!checkable(token)) return false;
    return strstr(text, token.c_str()) != nullptr || strstr(text, esc.c_str()) != nullptr;
}

void check_diagnostics(const std::string &token, const std::string &esc) {
    const char *texts[] = {tarn_last_error(), tarn_last_rpc_error_message(),
                           tarn_warning((tarn_warning_count() + 63) % 64)};
    for (const char *t : texts) {
        if (!valid_utf8(t)) abort();
        if (shows(t, token, esc)) abort();
    }
}

void check_output(int32_t status, const unsigned char *out, int32_t cap, const std::string &token,
                  const std::string &esc) {
    switch (status) {
        case MIVEL_OK:
        case MIVEL_EAUTH:
        case MIVEL_ENOTFOUND:
        case MIVEL_ERATELIMIT:
        case MIVEL_EUNAVAILABLE:
        case MIVEL_EFAILED:
        case MIVEL_EUNSUPPORTED:
        case MIVEL_EINVAL:
        case MIVEL_ENOSPACE:
            break;
        default:
            abort();
    }
    bool touched = false;
    for (int32_t i = 0; i < cap; ++i) touched = touched || out[i] != kPoison;
    if (status == MIVEL_ENOSPACE && touched) abort();
    if (!touched) {
        if (status == MIVEL_OK) abort();  // a success always delivers
        return;
    }
    const void *nul = memchr(out, 0, static_cast<size_t>(cap));
    if (nul == nullptr) abort();
    size_t len = static_cast<size_t>(static_cast<const unsigned char *>(nul) - out);
    yyjson_doc *doc =
        yyjson_read(reinterpret_cast<const char *>(out), len, 0);  // also proves UTF-8
    bool object = yyjson_is_obj(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    if (!object) abort();
    // A success hands back the configuration (validate) or the daemon's data
    // (download); only error reports must keep the secret.
    if (status != MIVEL_OK && shows(reinterpret_cast<const char *>(out), token, esc)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> part = split(data, size);
    const std::string &settings = part[0], &request = part[1], &answer = part[2], &ctl = part[3];
    auto byte = [&](size_t i) { return i < ctl.size() ? static_cast<unsigned char>(ctl[i]) : 0u; };
    int32_t cap = kCaps[byte(0) % (sizeof kCaps / sizeof kCaps[0])];
    if (ctl.empty()) cap = 4096;
    int32_t mode = byte(1) % 4 == 3 ? 1 : 0;  // 1: the post fails with answer as its text
    int64_t http = kHttp[byte(2) % (sizeof kHttp / sizeof kHttp[0])];

    tarn_fake_reset();
    tarn_fake_route("*", nullptr, mode, http, answer.c_str());

    // The token the handler will use, as its own loader reads it.
    tarn_handler::handler_ctx ctx;
    std::string token;
    if (tarn_handler::load(&ctx, tarn_io_fake(), settings.c_str(), nullptr, 0) == MIVEL_OK)
        token = ctx.token;
    const std::string esc = escaped(token);

    // Exactly out_cap bytes, so that a write past the end is caught.
    auto *out = static_cast<unsigned char *>(malloc(cap > 0 ? static_cast<size_t>(cap) : 1));
    if (out == nullptr) return 0;
    char *out_arg = cap > 0 || byte(3) % 2 == 0 ? reinterpret_cast<char *>(out) : nullptr;

    const mivel_handler *h = mivel_get();
    memset(out, kPoison, cap > 0 ? static_cast<size_t>(cap) : 1);
    int32_t st = h->validate(tarn_io_fake(), settings.c_str(), out_arg, cap);
    check_output(st, out, cap, token, esc);
    check_diagnostics(token, esc);

    memset(out, kPoison, cap > 0 ? static_cast<size_t>(cap) : 1);
    const char *req = byte(4) % 8 == 7 ? nullptr : request.c_str();
    st = h->download(tarn_io_fake(), settings.c_str(), req, out_arg, cap);
    check_output(st, out, cap, token, esc);
    check_diagnostics(token, esc);

    free(out);
    return 0;
}
