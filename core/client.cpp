// The process-wide client record and its setters: transport, endpoint, token
// and request-id seed. The setters of the transport, endpoint and token hold
// tarn_g_lock only while they store, and everything that reads those copies
// what it needs under the same lock; the request-id seed is stored with an
// atomic write, as the exchange takes ids. So the setters may run on any
// thread at any time, even while an exchange is running; none of them
// records diagnostics.
#include <string.h>

#include <initializer_list>

#include "tarn_core.h"

pthread_mutex_t tarn_g_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

tarn_client g_client;  // zero-initialised: no transport, no endpoint, id 0

// The token as this thread last read it for a request: the exchange and the
// recorders mask it beside the live one, so a token changed by another
// thread between building a request and recording its failure is hidden
// all the same.
thread_local char t_token[kTokenCap];
thread_local bool t_holds_lock;  // this thread holds tarn_g_lock

// Every setter of transport, endpoint or token bumps the version (under
// tarn_g_lock, after its store). A thread keeps its own copies of what its
// exchanges read and takes the lock to copy again only when the version has
// moved: an application polling every second changes its configuration far
// less often than that. Starts at 1, so that 0 means "no copy yet".
uint64_t g_client_version = 1;
thread_local uint64_t t_token_version;
thread_local tarn_client_view t_view;
thread_local uint64_t t_view_version;

uint64_t client_version() {
    return __atomic_load_n(&g_client_version, __ATOMIC_ACQUIRE);
}

// The caller holds tarn_g_lock and has just stored.
void client_changed() {
    __atomic_store_n(&g_client_version, g_client_version + 1, __ATOMIC_RELEASE);
}

constexpr size_t kHttpLen = 7;   // "http://"
constexpr size_t kHttpsLen = 8;  // "https://"

bool url_char_allowed(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && strchr(":/._-~", c) != nullptr;
}

// Only plain scheme://host[:port][/path] texts pass: anything that could
// carry credentials, a query or an escape is refused rather than sent.
bool endpoint_acceptable(const char *url) {
    if (url == nullptr || url[0] == '\0') return false;
    size_t skip;
    if (strncmp(url, "http://", kHttpLen) == 0)
        skip = kHttpLen;
    else if (strncmp(url, "https://", kHttpsLen) == 0)
        skip = kHttpsLen;
    else
        return false;
    const char *rest = url + skip;
    if (rest[0] == '\0') return false;
    for (const char *p = rest; *p != '\0'; ++p)
        if (!url_char_allowed(static_cast<unsigned char>(*p))) return false;
    return strlen(url) <= kEndpointCap - 1;
}

}  // namespace

TarnLock::TarnLock() {
    pthread_mutex_lock(&tarn_g_lock);
    t_holds_lock = true;
}

TarnLock::~TarnLock() {
    t_holds_lock = false;
    pthread_mutex_unlock(&tarn_g_lock);
}

tarn_client *tarn_global_client() {
    return &g_client;
}

const char *tarn_token_now() {
    // The version is read before the copy: a token set in between is copied
    // now and copied again next time, never missed.
    uint64_t v = client_version();
    if (v != t_token_version) {
        tarn_token_copy(t_token);
        t_token_version = v;
    }
    return t_token;
}

void tarn_token_copy(char *out) {
    if (t_holds_lock) {
        tarn_copy(out, kTokenCap, g_client.token);
        return;
    }
    TarnLock lock;
    tarn_copy(out, kTokenCap, g_client.token);
}

const char *tarn_token_last_sent() {
    return t_token;
}

const tarn_client_view *tarn_client_view_of(const tarn_client *client, tarn_client_view *scratch) {
    if (client != &g_client) {
        tarn_client_snapshot(client, scratch);
        return scratch;
    }
    uint64_t v = client_version();
    if (v != t_view_version) {
        tarn_client_snapshot(client, &t_view);
        t_view_version = v;
    }
    return &t_view;
}

void tarn_client_snapshot(const tarn_client *client, tarn_client_view *view) {
    TarnLock lock;
    view->io = client->io;
    tarn_copy(view->endpoint, sizeof view->endpoint, client->endpoint);
    tarn_copy(view->token, sizeof view->token, client->token);
}

int32_t tarn_set_io(const tarn_io *io) {
    TarnLock lock;
    g_client.io = io;
    client_changed();
    return TARN_OK;
}

// Each client record that still has io installed drops it; the
// process-wide record is the only one so far. Taking the exchange mutex
// first lets an operation that is posting through io finish before the
// caller frees it (lock order: exchange mutex, then the short lock).
int32_t tarn_io_release(const tarn_io *io) {
    if (io == nullptr) return 0;
    TarnExchangeGuard serial(TarnExchangeGuard::kReader);
    TarnLock lock;
    int32_t dropped = 0;
    for (tarn_client *client : {&g_client}) {
        if (client->io != io) continue;
        client->io = nullptr;
        ++dropped;
    }
    if (dropped > 0) client_changed();
    return dropped;
}

int32_t tarn_set_endpoint(const char *url) {
    if (!endpoint_acceptable(url)) return TARN_EINVAL;
    TarnLock lock;
    tarn_copy(g_client.endpoint, sizeof g_client.endpoint, url);
    client_changed();
    return TARN_OK;
}

const char *tarn_endpoint(void) {
    static char copy[kEndpointCap + 1];
    TarnLock lock;
    tarn_copy(copy, sizeof copy, g_client.endpoint);
    return copy;
}

int32_t tarn_set_token(const char *token) {
    if (token == nullptr) token = "";
    if (strlen(token) >= kTokenCap) return TARN_EINVAL;
    TarnLock lock;
    // No byte of an earlier, longer secret stays behind the new one.
    memset(g_client.token, 0, sizeof g_client.token);
    tarn_copy(g_client.token, sizeof g_client.token, token);
    client_changed();
    return TARN_OK;
}

int32_t tarn_set_id_seed(uint64_t seed) {
    // next_id holds the id of the last request, so the next one carries
    // seed + 1; reducing modulo 2^63 keeps the counter non-negative.
    __atomic_store_n(&g_client.next_id,
                     static_cast<int64_t>(seed & static_cast<uint64_t>(INT64_MAX)),
                     __ATOMIC_RELAXED);
    return TARN_OK;
}
