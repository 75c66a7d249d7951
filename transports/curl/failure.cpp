// Turns a failed transfer into one line that names the cause, so that an
// application can show it as is. A dropped connection after a large request
// is told apart: aria2 answers a request above its --rpc-max-request-size
// by closing the connection, which libcurl sees only as a send or receive
// failure.
#include <stdio.h>

#include "curl_internal.h"

namespace tarn_curl_impl {

namespace {

// The error buffer holds libcurl's specific words ("Failed to connect to
// 127.0.0.1 port 6800 after 0 ms: Couldn't connect to server"); the generic
// text of the code is the fallback.
const char *detail_of(const Failure &f) {
    return (f.detail != nullptr && f.detail[0] != '\0') ? f.detail : curl_easy_strerror(f.code);
}

bool has_prefix_nocase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0' || (*text | 0x20) != *prefix) return false;
    return true;
}

bool dropped_before_answer(const Failure &f) {
    if (f.http_status != 0) return false;
    return f.code == CURLE_SEND_ERROR || f.code == CURLE_RECV_ERROR || f.code == CURLE_GOT_NOTHING;
}

void describe_drop(const Failure &f, char *out, size_t cap) {
    unsigned long long n = static_cast<unsigned long long>(f.request_size);
    if (f.request_size >= kLargeRequest)
        snprintf(out, cap,
                 "connection closed by the daemon before answering (request of %llu bytes; "
                 "the daemon refuses requests above its --rpc-max-request-size): %s",
                 n, detail_of(f));
    else
        snprintf(out, cap,
                 "connection closed by the daemon before answering (request of %llu bytes): %s", n,
                 detail_of(f));
}

}  // namespace

char *describe_failure(const Failure &f) {
    char text[768];
    const char *d = detail_of(f);
    if (dropped_before_answer(f)) {
        describe_drop(f, text, sizeof text);
        return copy_text(text);
    }
    switch (f.code) {
        case CURLE_COULDNT_CONNECT:
            snprintf(text, sizeof text, "cannot connect to the daemon: %s", d);
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            snprintf(text, sizeof text, "cannot resolve the daemon's host name: %s", d);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            snprintf(text, sizeof text,
                     "no answer within the time limit (connect %d ms, total %d ms): %s",
                     static_cast<int>(f.connect_timeout_ms), static_cast<int>(f.timeout_ms), d);
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            snprintf(
                text, sizeof text,
                "TLS verification of the daemon failed (name its CA with the ca_file option): %s",
                d);
            break;
        case CURLE_SSL_CACERT_BADFILE:
            snprintf(text, sizeof text, "cannot load the CA file: %s", d);
            break;
        case CURLE_SSL_CONNECT_ERROR:
            snprintf(text, sizeof text, "TLS handshake with the daemon failed: %s", d);
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // libcurl also gives this code for an answer whose status line
            // it refuses ("HTTP/1.1 000"): with an http(s) URL, the fault
            // is the server's answer, not the scheme.
            if (f.url != nullptr &&
                (has_prefix_nocase(f.url, "http://") || has_prefix_nocase(f.url, "https://")))
                snprintf(text, sizeof text,
                         "the server's answer is not an HTTP response libcurl accepts: %s", d);
            else
                snprintf(text, sizeof text,
                         "unsupported URL scheme (http:// and https:// only): %s", d);
            break;
        case CURLE_URL_MALFORMAT:
            snprintf(text, sizeof text, "malformed URL: %s", d);
            break;
        case CURLE_WRITE_ERROR:
            if (f.sink != nullptr && f.sink->too_large)
                snprintf(text, sizeof text, "response larger than %llu bytes refused",
                         static_cast<unsigned long long>(f.sink->limit));
            else if (f.sink != nullptr && f.sink->oom)
                snprintf(text, sizeof text, "out of memory receiving the response");
            else
                snprintf(text, sizeof text, "%s", d);
            break;
        case CURLE_OUT_OF_MEMORY:
            snprintf(text, sizeof text, "out of memory in libcurl");
            break;
        default:
            // The remaining codes are rarer; libcurl's own words name them well
            // enough, with the code for a search.
            snprintf(text, sizeof text, "%s (libcurl error %d)", d, static_cast<int>(f.code));
            break;
    }
    return copy_text(text);
}

}  // namespace tarn_curl_impl
