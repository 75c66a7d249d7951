// Creating and releasing a transport: checks the options, sets up the one
// libcurl easy handle every post reuses, and hands out the tarn_io record.
// Every handle option is fixed here, once; post() only sets what changes
// per request.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "curl_internal.h"

namespace {

using tarn_curl_impl::free_text;
using tarn_curl_impl::post;

void set_status(int32_t *status, int32_t value) {
    if (status != nullptr) *status = value;
}

bool options_valid(const tarn_curl_options &o) {
    if (o.version != TARN_CURL_OPTIONS_VERSION) return false;
    if (o.connect_timeout_ms < 0 || o.timeout_ms < 0) return false;
    if (o.tls_no_verify != 0 && o.tls_no_verify != 1) return false;
    if (o.max_response_bytes < 0 || o.max_response_bytes > INT32_MAX) return false;
    if (o.ca_file != nullptr) {
        // libcurl would only notice a missing CA file at the first post;
        // refusing it here keeps a typo from surfacing as a TLS failure.
        struct stat st;
        if (o.ca_file[0] == '\0' || stat(o.ca_file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        FILE *f = fopen(o.ca_file, "rb");
        if (f == nullptr) return false;
        fclose(f);
    }
    return true;
}

// Every option the handle keeps for its whole life. Returns false when the
// running libcurl refuses one of them: a transport that cannot promise "no
// redirects, http and https only, verified TLS" must not be handed out.
bool configure(tarn_curl *h, const tarn_curl_options &o) {
    CURL *e = h->easy;
    long verify = o.tls_no_verify ? 0L : 1L;
    bool ok =
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->errbuf) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 0L) == CURLE_OK &&
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
#else
        curl_easy_setopt(e, CURLOPT_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK &&
#endif
        // An empty proxy disables proxies, the environment's included.
        curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(h->connect_timeout_ms)) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(h->timeout_ms)) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify * 2L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_USERAGENT, "tarn_curl/1.0") == CURLE_OK;
    if (ok && o.ca_file != nullptr) ok = curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file) == CURLE_OK;
    return ok;
}

// A client of libtarn that still has this transport installed must drop it
// before the record goes, or its next call posts through freed memory.
// libtarn_curl is not linked against libtarn, so it asks the process for
// libtarn's release function at the moment it needs it, by symbol version:
// a libtarn older than 1.2 has none, and then there is nothing to ask. A
// libtarn loaded with RTLD_LOCAL is not in the global scope; it is found by
// its SONAME among the loaded objects, never loaded by this.
void drop_from_tarn(const tarn_io *io) {
    void *sym = dlvsym(RTLD_DEFAULT, "tarn_io_release", "TARN_1.2");
    void *handle = nullptr;
    if (sym == nullptr) {
#ifdef __ANDROID__
        handle = dlopen("libtarn.so", RTLD_LAZY | RTLD_NOLOAD);
#else
        handle = dlopen("libtarn.so.1", RTLD_LAZY | RTLD_NOLOAD);
#endif
        if (handle != nullptr) sym = dlvsym(handle, "tarn_io_release", "TARN_1.2");
    }
    if (sym != nullptr) {
        int32_t (*release)(const tarn_io *);
        static_assert(sizeof release == sizeof sym, "function and object pointers differ");
        memcpy(&release, &sym, sizeof release);
        release(io);
    }
    if (handle != nullptr) dlclose(handle);
}

}  // namespace

extern "C" {

void tarn_curl_options_init(tarn_curl_options *opt) {
    if (opt == nullptr) return;
    const tarn_curl_options defaults = TARN_CURL_OPTIONS_INIT;
    *opt = defaults;
}

tarn_curl *tarn_curl_new(const tarn_curl_options *opt, int32_t *status) {
    tarn_curl_options o = TARN_CURL_OPTIONS_INIT;
    if (opt != nullptr) o = *opt;
    if (!options_valid(o)) {
        set_status(status, TARN_EINVAL);
        return nullptr;
    }
    tarn_curl *h = static_cast<tarn_curl *>(calloc(1, sizeof *h));
    if (h == nullptr) {
        set_status(status, TARN_ENOMEM);
        return nullptr;
    }
    h->connect_timeout_ms =
        o.connect_timeout_ms != 0 ? o.connect_timeout_ms : TARN_CURL_DEFAULT_CONNECT_TIMEOUT_MS;
    h->timeout_ms = o.timeout_ms != 0 ? o.timeout_ms : TARN_CURL_DEFAULT_TIMEOUT_MS;
    h->max_response_bytes =
        o.max_response_bytes != 0 ? o.max_response_bytes : TARN_CURL_DEFAULT_MAX_RESPONSE_BYTES;

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        free(h);
        set_status(status, TARN_ETRANSPORT);
        return nullptr;
    }
    h->easy = curl_easy_init();
    if (h->easy == nullptr || !configure(h, o)) {
        // curl_easy_init fails only for want of memory; a refused option
        // means this libcurl lacks a feature the transport relies on.
        int32_t why = h->easy == nullptr ? TARN_ENOMEM : TARN_ETRANSPORT;
        if (h->easy != nullptr) curl_easy_cleanup(h->easy);
        free(h);
        curl_global_cleanup();
        set_status(status, why);
        return nullptr;
    }
    // Slot order: user, get, post, free.
    h->io.user = h;
    h->io.get = nullptr;
    h->io.post = post;
    h->io.free = free_text;
    set_status(status, TARN_OK);
    return h;
}

void tarn_curl_free(tarn_curl *http) {
    if (http == nullptr) return;
    drop_from_tarn(&http->io);
    tarn_curl_impl::drop_kept(http);
    curl_easy_cleanup(http->easy);
    free(http);
    curl_global_cleanup();
}

const tarn_io *tarn_curl_io(tarn_curl *http) {
    return http != nullptr ? &http->io : nullptr;
}

}  // extern "C"
