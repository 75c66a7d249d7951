// Helpers of the host-handler tests: calls through the table the host gets,
// a poisoned output buffer to prove "untouched", and the request bodies the
// handler is expected to send.
#ifndef TARN_TEST_HANDLER_HELPERS_H
#define TARN_TEST_HANDLER_HELPERS_H

#include <string>

#include "support.h"
#include "tarn.h"

// A namespace of their own: other test files may use the same short names.
namespace handler_test {

constexpr const char *kHostSettings = "{\"Host\":\"127.0.0.1\"}";
constexpr const char *kHostUrl = "http://127.0.0.1:6800/jsonrpc";
constexpr const char *kGidAnswer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"2089b05ecca3d829\"}";

inline int32_t validate(const tarn_io *io, const char *settings, char *out, int32_t cap) {
    return mivel_get()->validate(io, settings, out, cap);
}

inline int32_t download(const tarn_io *io, const char *settings, const char *request, char *out,
                        int32_t cap) {
    return mivel_get()->download(io, settings, request, out, cap);
}

// An output buffer filled with a marker, so a test sees whether the handler
// wrote into it at all.
struct OutBuf {
    static constexpr int32_t kCap = 8192;
    char bytes[kCap];
    OutBuf() { poison(); }
    void poison() { std::memset(bytes, '#', sizeof bytes); }
    bool untouched() const {
        for (char c : bytes)
            if (c != '#') return false;
        return true;
    }
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
};

inline std::string error_json(const std::string &text) {
    return "{\"error\":\"" + text + "\"}";
}

// The parameter list a request carries: the token first when there is one.
inline std::string token_param(const std::string &token) {
    return token.empty() ? std::string() : "\"token:" + token + "\"";
}

inline std::string global_option_body(const std::string &token) {
    return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.getGlobalOption\",\"params\":[" +
           token_param(token) + "]}";
}

inline std::string add_uri_body(const std::string &token, const std::string &link) {
    std::string params = token_param(token);
    if (!params.empty()) params += ",";
    return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.addUri\",\"params\":[" + params +
           "[\"" + link + "\"]]}";
}

inline std::string download_result(const std::string &link, const std::string &name,
                                   const std::string &gid) {
    return "{\"InstantURL\":\"" + link + "\",\"InstantName\":\"" + name +
           "\",\"InstantSize\":0,\"message\":\"" + gid + "\"}";
}

}  // namespace handler_test

#endif  // TARN_TEST_HANDLER_HELPERS_H
