// Creating and releasing a transport: checks the options, keeps the pool
// of libcurl easy handles that posts take and give back, and hands out the
// tarn_io record. Every handle option is fixed when its handle is made, from
// the options kept in the record; post() only sets what changes per request.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "curl_internal.h"

namespace {

using tarn_curl_impl::free_text;
using tarn_curl_impl::post;
using tarn_curl_impl::Slot;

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

// Every option a handle keeps for its whole life. Returns false when the
// running libcurl refuses one of them: a transport that cannot promise "no
// redirects, http and https only, verified TLS" must not be handed out.
bool configure(const tarn_curl *h, Slot *s) {
    CURL *e = s->easy;
    bool ok =
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf) == CURLE_OK &&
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
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, h->verify) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, h->verify * 2L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_USERAGENT, "tarn_curl/1.0") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SHARE, h->share) == CURLE_OK;
    if (ok && h->ca_file != nullptr)
        ok = curl_easy_setopt(e, CURLOPT_CAINFO, h->ca_file) == CURLE_OK;
    return ok;
}

// A new slot with its handle set up, or NULL (*why says which failure).
Slot *new_slot(const tarn_curl *h, int32_t *why) {
    Slot *s = static_cast<Slot *>(calloc(1, sizeof *s));
    if (s == nullptr) {
        *why = TARN_ENOMEM;
        return nullptr;
    }
    s->easy = curl_easy_init();
    if (s->easy == nullptr || !configure(h, s)) {
        // curl_easy_init fails only for want of memory; a refused option
        // means this libcurl lacks a feature the transport relies on.
        *why = s->easy == nullptr ? TARN_ENOMEM : TARN_ETRANSPORT;
        if (s->easy != nullptr) curl_easy_cleanup(s->easy);
        free(s);
        return nullptr;
    }
    return s;
}

// Closes the slot's connection and releases it; a receive buffer it has
// lent out stays the caller's (free_text no longer finds it).
void free_slot(Slot *s) {
    if (!s->kept_lent) free(s->kept);
    curl_easy_cleanup(s->easy);
    free(s);
}

// The share's lock callbacks: one mutex per kind of data, as libcurl asks.
// A kind it does not know takes the share's own lock rather than none.
pthread_mutex_t *lock_of(void *user, curl_lock_data data) {
    tarn_curl *h = static_cast<tarn_curl *>(user);
    int i = static_cast<int>(data);
    if (i < 0 || i >= CURL_LOCK_DATA_LAST) i = CURL_LOCK_DATA_SHARE;
    return &h->share_locks[i];
}

void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    pthread_mutex_lock(lock_of(user, data));
}

void share_unlock(CURL *, curl_lock_data data, void *user) {
    pthread_mutex_unlock(lock_of(user, data));
}

// DNS answers and TLS sessions, shared under the locks above. Connections
// stay in their handles: libcurl's shared connection cache has had races
// between threads, and a pool of handles each keeping its connection
// reuses connections as well (a thread's next post takes the handle it
// gave back, connection included).
CURLSH *new_share(tarn_curl *h) {
    CURLSH *sh = curl_share_init();
    if (sh == nullptr) return nullptr;
    bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_USERDATA, static_cast<void *>(h)) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(sh);
        return nullptr;
    }
    return sh;
}

// Releases everything of h but h itself; every slot must be idle.
void release_parts(tarn_curl *h) {
    for (Slot *s = h->all; s != nullptr;) {
        Slot *next = s->next_all;
        free_slot(s);
        s = next;
    }
    h->all = nullptr;
    h->idle = nullptr;
    if (h->share != nullptr) curl_share_cleanup(h->share);
    for (pthread_mutex_t &m : h->share_locks) pthread_mutex_destroy(&m);
    pthread_mutex_destroy(&h->pool_lock);
    free(h->ca_file);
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
    h->verify = o.tls_no_verify ? 0L : 1L;
    pthread_mutex_init(&h->pool_lock, nullptr);
    for (pthread_mutex_t &m : h->share_locks) pthread_mutex_init(&m, nullptr);
    if (o.ca_file != nullptr && (h->ca_file = tarn_curl_impl::copy_text(o.ca_file)) == nullptr) {
        release_parts(h);
        free(h);
        set_status(status, TARN_ENOMEM);
        return nullptr;
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        release_parts(h);
        free(h);
        set_status(status, TARN_ETRANSPORT);
        return nullptr;
    }
    // The first handle is made here: a libcurl that refuses one of the
    // options is found out before the transport is handed out.
    int32_t why = TARN_ENOMEM;
    h->share = new_share(h);
    Slot *first = h->share != nullptr ? new_slot(h, &why) : nullptr;
    if (first == nullptr) {
        release_parts(h);
        free(h);
        curl_global_cleanup();
        set_status(status, why);
        return nullptr;
    }
    h->all = first;
    h->idle = first;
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
    release_parts(http);
    free(http);
    curl_global_cleanup();
}

const tarn_io *tarn_curl_io(tarn_curl *http) {
    return http != nullptr ? &http->io : nullptr;
}

int32_t tarn_curl_trim(tarn_curl *http) {
    if (http == nullptr) return TARN_EINVAL;
    tarn_curl_impl::trim_idle(http);
    return TARN_OK;
}

}  // extern "C"

namespace tarn_curl_impl {

Slot *take_slot(tarn_curl *h, char **buf, size_t *cap) {
    *buf = nullptr;
    *cap = 0;
    pthread_mutex_lock(&h->pool_lock);
    // The most recently given back slot whose buffer has come back, so that
    // a response another thread still reads is not taken from it; failing
    // that, the most recent one, whose lent buffer becomes its reader's.
    Slot **at = &h->idle;
    for (Slot **p = &h->idle; *p != nullptr; p = &(*p)->next_idle)
        if (!(*p)->kept_lent) {
            at = p;
            break;
        }
    Slot *s = *at;
    if (s != nullptr) {
        *at = s->next_idle;
        s->next_idle = nullptr;
        if (s->kept_lent) {
            s->kept = nullptr;
            s->kept_cap = 0;
            s->kept_lent = false;
            s->kept_idle = 0;
        }
        *buf = s->kept;
        *cap = s->kept_cap;
        s->kept = nullptr;
        s->kept_cap = 0;
    }
    pthread_mutex_unlock(&h->pool_lock);
    if (s != nullptr) return s;

    // Every handle is busy: one more, set up outside the lock.
    int32_t why = TARN_ENOMEM;
    s = new_slot(h, &why);
    if (s == nullptr) return nullptr;
    pthread_mutex_lock(&h->pool_lock);
    s->next_all = h->all;
    h->all = s;
    pthread_mutex_unlock(&h->pool_lock);
    return s;
}

void put_slot_locked(tarn_curl *h, Slot *s) {
    s->next_idle = h->idle;
    h->idle = s;
}

size_t trim_idle(tarn_curl *h) {
    size_t bytes = 0;
    Slot *gone = nullptr;
    pthread_mutex_lock(&h->pool_lock);
    for (Slot *s = h->idle; s != nullptr; s = s->next_idle) {
        for (Slot **p = &h->all; *p != nullptr; p = &(*p)->next_all)
            if (*p == s) {
                *p = s->next_all;
                break;
            }
        if (!s->kept_lent) bytes += s->kept_cap;
    }
    gone = h->idle;
    h->idle = nullptr;
    pthread_mutex_unlock(&h->pool_lock);
    // Closing connections may take a moment: outside the lock.
    while (gone != nullptr) {
        Slot *next = gone->next_idle;
        free_slot(gone);
        gone = next;
    }
    return bytes;
}

}  // namespace tarn_curl_impl
