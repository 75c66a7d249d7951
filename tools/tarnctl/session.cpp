// The connection to the daemon for one run: a tarn_curl transport, the
// endpoint and the secret, on the daemon's own client (the write commands'
// typed calls) and on libtarn's default client (the reads that have no
// typed call yet). tarn_client_set_token() and tarn_set_token() copy the
// secret into the library, which sends it with every request; the tool's
// own buffer is wiped right after. When the session closes, the library's
// copies are overwritten with filler of the full length before it is cleared
// (clearing alone ends the text but leaves its bytes). The request texts
// the library and libcurl built along the way are freed unwiped: that is
// beyond the tool's reach.
#include <string.h>

#include <fmt/format.h>

#include "tarn.h"
#include "tarn_curl.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

tarn_curl *g_http;
tarn_client *g_client;
const Settings *g_settings;

constexpr int32_t kConnectTimeoutMs = 10000;

// A URL typed on the command line is a usage error; one from the
// environment or the config file is named as such, and exit 3.
void check_url(const Settings &s) {
    const std::string &url = s.url;
    std::string shown = fmt::format("{} {}", url_origin(s), safe(url));
    int code = s.url_source == "--url" ? kExitUsage : kExitSetup;
    if (url.find("://[") != std::string::npos)
        fail(code, fmt::format("{}: IPv6 literal addresses are not accepted; use "
                               "localhost or 127.0.0.1",
                               shown));
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
        fail(code, fmt::format("{}: the URL starts with http:// or https://", shown));
    if (tarn_set_endpoint(url.c_str()) != TARN_OK)
        fail(code, fmt::format("{} is not accepted: after the scheme only letters, "
                               "digits and \":/._-~\" may follow (no user, query or "
                               "percent escapes)",
                               shown));
}

}  // namespace

const Settings &session_settings() {
    static const Settings *none = new Settings;  // lives until exit; nothing to destroy
    return g_settings != nullptr ? *g_settings : *none;
}

void session_open(const Settings &s, Secret *secret) {
    g_settings = &s;
    check_url(s);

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
            fail(kExitSetup, fmt::format("cannot use the CA file {}: it must be a readable file",
                                         safe(s.ca_file)));
        fail(kExitSetup,
             fmt::format("cannot set up the HTTP transport: {}", tarn_strerror(status)));
    }
    tarn_set_io(tarn_curl_io(g_http));
    const char *token = secret->empty() ? nullptr : secret->c_str();
    int32_t st = tarn_set_token(token);
    g_client = tarn_client_new();
    // The endpoint was accepted above by the same rules.
    int32_t cst = g_client == nullptr ? TARN_ENOMEM : tarn_client_set_token(g_client, token);
    secret->wipe();
    if (g_client == nullptr) fail(kExitFailed, "out of memory");
    tarn_client_set_io(g_client, tarn_curl_io(g_http));
    tarn_client_set_endpoint(g_client, s.url.c_str());
    if (st != TARN_OK || cst != TARN_OK)
        fail(kExitSetup, "the secret is not accepted by the library");
}

tarn_client *session_client() {
    return g_client;
}

void session_close() {
    char filler[Secret::kMax + 1];
    memset(filler, 'x', Secret::kMax);
    filler[Secret::kMax] = '\0';
    tarn_set_token(filler);
    tarn_set_token(nullptr);
    tarn_set_io(nullptr);
    if (g_client != nullptr) {
        tarn_client_set_token(g_client, filler);
        tarn_client_free(g_client);
        g_client = nullptr;
    }
    tarn_curl_free(g_http);
    g_http = nullptr;
}

}  // namespace tarnctl
