// The connection to the daemon for one run: a tarn_curl transport installed
// into libtarn, the endpoint and the secret. The secret is wiped from this
// program's memory once the library holds it.
#include <string.h>

#include "tarn.h"
#include "tarn_curl.h"
#include "tarnctl.h"

namespace {

tarn_curl *g_http;

constexpr int32_t kConnectTimeoutMs = 10000;

}  // namespace

int session_open(const Settings &s) {
    std::string token;
    int rc = token_load(s, &token);
    if (rc != kExitOk) return rc;

    tarn_curl_options opt;
    tarn_curl_options_init(&opt);
    if (s.timeout_ms > 0) {
        opt.timeout_ms = s.timeout_ms;
        opt.connect_timeout_ms =
            s.timeout_ms < kConnectTimeoutMs ? s.timeout_ms : kConnectTimeoutMs;
    }
    if (!s.ca_file.empty()) opt.ca_file = s.ca_file.c_str();
    if (s.insecure) {
        warn("TLS certificate verification is off (--insecure): the secret can be intercepted");
        opt.tls_no_verify = 1;
    }
    int32_t status = TARN_OK;
    g_http = tarn_curl_new(&opt, &status);
    if (g_http == nullptr) {
        if (status == TARN_EINVAL && !s.ca_file.empty())
            return fail_setup("cannot use the CA file %s", s.ca_file.c_str());
        return fail_setup("cannot set up the HTTP transport: %s", tarn_strerror(status));
    }
    tarn_set_io(tarn_curl_io(g_http));
    if (tarn_set_endpoint(s.url.c_str()) != TARN_OK) {
        explicit_bzero(&token[0], token.size());
        return fail_usage(nullptr,
                          "--url %s is not accepted (http:// or https://, then letters, digits "
                          "and \":/._-~\" only)",
                          s.url.c_str());
    }
    int32_t st = tarn_set_token(token.empty() ? nullptr : token.c_str());
    if (!token.empty()) explicit_bzero(&token[0], token.size());
    if (st != TARN_OK) return fail_setup("the secret is not accepted: %s", tarn_strerror(st));
    return kExitOk;
}

void session_close() {
    tarn_set_token(nullptr);
    tarn_set_io(nullptr);
    tarn_curl_free(g_http);
    g_http = nullptr;
}
