// Client records: the default one, set-up and release, the registry of live
// clients, and the configuration setters (transport, endpoint, token,
// request-id seed). Setters hold the client's short lock only while they
// store, and the exchange copies what it needs under the same lock, so the
// setters may run on any thread at any time, even while an exchange of that
// client is running; none of them records diagnostics.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "snapshot.h"
#include "tarn_core.h"

namespace {

// Constant-initialised: usable before and during any static constructor.
tarn_client g_default;

// The registry of live clients: the default one and every one made by
// tarn_client_new, linked through their reg_* members; tarn_io_release
// walks it. The records of running handler calls are listed apart (they
// are on their callers' stacks, and tarn_io_release leaves them alone);
// tarn_in_any_callback walks both. The lock guards the links and the pins;
// g_unpinned is signalled whenever a record's pins fall to 0 (see client.h
// for the lock's order).
pthread_mutex_t g_registry_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_unpinned = PTHREAD_COND_INITIALIZER;
tarn_client *g_registry = nullptr;
tarn_client *g_transient = nullptr;

tarn_client **list_of(const tarn_client *c) {
    return c->transient ? &g_transient : &g_registry;
}

void registry_add(tarn_client *c) {
    pthread_mutex_lock(&g_registry_lock);
    tarn_client **head = list_of(c);
    c->reg_prev = nullptr;
    c->reg_next = *head;
    if (*head != nullptr) (*head)->reg_prev = c;
    *head = c;
    c->registered = true;
    pthread_mutex_unlock(&g_registry_lock);
}

// The caller holds the registry lock.
void registry_unlink(tarn_client *c) {
    if (!c->registered) return;
    if (c->reg_prev != nullptr)
        c->reg_prev->reg_next = c->reg_next;
    else
        *list_of(c) = c->reg_next;
    if (c->reg_next != nullptr) c->reg_next->reg_prev = c->reg_prev;
    c->registered = false;
}

// The default client joins the registry on first use of the registry.
void registry_default() {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { registry_add(&g_default); });
}

// The caller holds c->lock and has just stored.
void changed(tarn_client *c) {
    __atomic_store_n(&c->version, c->version + 1, __ATOMIC_RELEASE);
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

void text_free(tarn_text *t) {
    free(t->data);
    *t = tarn_text{};
}

}  // namespace

tarn_client *tarn_default() {
    return &g_default;
}

void tarn_client_init(tarn_client *c) {
    // Placement of a fresh record: every member at its initial value.
    new (c) tarn_client();
}

void tarn_client_fini(tarn_client *c) {
    if (c->transient) {
        pthread_mutex_lock(&g_registry_lock);
        registry_unlink(c);
        pthread_mutex_unlock(&g_registry_lock);
    }
    tarn_tasks_free(c);
    if (c->events != nullptr) tarn_event_baseline_free(c->events);
    free(c->events);
    c->events = nullptr;
    tarn_push_release(c);
    tarn_snapshot_home_close(c->snap_home);  // its snapshots may live on
    c->snap_home = nullptr;
    tarn_result_release(c);
    // After every document read from it. A client that never parsed an
    // answer has none, and yyjson's free works out its context from the
    // pointer before it looks at it.
    if (c->parse_alc != nullptr) yyjson_alc_dyn_free(c->parse_alc);
    c->parse_alc = nullptr;
    text_free(&c->result_work);
    text_free(&c->result_pub);
    if (c->legacy != nullptr) free(c->legacy->result);
    free(c->legacy);
    c->legacy = nullptr;
    // No byte of the secret outlives the record.
    memset(c->token, 0, sizeof c->token);
    memset(c->also_masked, 0, sizeof c->also_masked);
    memset(c->view.token, 0, sizeof c->view.token);
    memset(c->sent_token, 0, sizeof c->sent_token);
    pthread_mutex_destroy(&c->exchange_lock);
    pthread_mutex_destroy(&c->lock);
}

tarn_snapshot_builder *tarn_client_snapshot_builder(tarn_client *c) {
    TarnLock lock(c);
    if (c->snap_home == nullptr) c->snap_home = tarn_snapshot_home_new();
    return tarn_snapshot_builder_new_on(c->snap_home);
}

tarn_client *tarn_client_new_record() {
    auto *c = static_cast<tarn_client *>(malloc(sizeof(tarn_client)));
    if (c == nullptr) return nullptr;
    tarn_client_init(c);
    registry_default();
    registry_add(c);
    return c;
}

void tarn_client_list_transient(tarn_client *c) {
    c->transient = true;
    registry_add(c);
}

void tarn_client_free_record(tarn_client *c) {
    // From inside c's own transport callback the record is still in use by
    // the call that runs the transport: it is left alone, as every other
    // call on c from there is refused.
    if (c == nullptr || c == &g_default || tarn_in_callback(c)) return;
    pthread_mutex_lock(&g_registry_lock);
    registry_unlink(c);
    // A tarn_io_release that pinned it before it left the registry ends
    // its visit first; this thread sleeps meanwhile.
    while (c->pins != 0) pthread_cond_wait(&g_unpinned, &g_registry_lock);
    pthread_mutex_unlock(&g_registry_lock);
    tarn_client_fini(c);
    free(c);
}

bool tarn_in_any_callback() {
    // Only this thread marks a record with its own id, so the walk finds
    // every callback it is inside and no other thread's.
    registry_default();
    const uintptr_t self = tarn_thread_self();
    bool inside = false;
    pthread_mutex_lock(&g_registry_lock);
    for (tarn_client *head : {g_registry, g_transient})
        for (tarn_client *c = head; c != nullptr && !inside; c = c->reg_next)
            inside = __atomic_load_n(&c->callback_thread, __ATOMIC_RELAXED) == self;
    pthread_mutex_unlock(&g_registry_lock);
    return inside;
}

namespace {

// The next client that has io, pinned, or null when none has: found and
// pinned under the registry lock.
tarn_client *pin_next_with(const tarn_io *io) {
    tarn_client *found = nullptr;
    pthread_mutex_lock(&g_registry_lock);
    for (tarn_client *c = g_registry; c != nullptr && found == nullptr; c = c->reg_next) {
        TarnLock lock(c);
        if (c->io == io) found = c;
    }
    if (found != nullptr) __atomic_store_n(&found->pins, found->pins + 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_registry_lock);
    return found;
}

// tarn_client_free waits until no tarn_io_release has its client pinned
// before it releases the record.
void unpin(tarn_client *c) {
    pthread_mutex_lock(&g_registry_lock);
    __atomic_store_n(&c->pins, c->pins - 1, __ATOMIC_RELAXED);
    if (c->pins == 0) pthread_cond_broadcast(&g_unpinned);
    pthread_mutex_unlock(&g_registry_lock);
}

}  // namespace

int32_t tarn_io_release(const tarn_io *io) {
    if (io == nullptr) return 0;
    // One client at a time: pinned under the registry lock, then dropped
    // with the registry lock released, so that a client's running call is
    // never waited for while the registry is held. Only the client being
    // visited is pinned: a running call may free any other client from its
    // transport (which waits for that client's pins) without the two
    // waiting for each other. A dropped client no longer has io, so the
    // search from the head ends.
    registry_default();
    // From inside any transport callback nothing is waited for: the call
    // running on another client might itself be waiting for this one (two
    // clients releasing each other's transports from their posts). The
    // transport is dropped at once under the short lock all the same, so
    // that no exchange starts through it any more; one that had already
    // started on another thread runs to its end with it.
    const bool waits = !tarn_in_any_callback();
    int32_t dropped = 0;
    while (tarn_client *c = pin_next_with(io)) {
        {
            // An operation posting through io finishes first.
            TarnExchangeGuard serial;
            if (waits) serial.enter(c);
            TarnLock lock(c);
            if (c->io == io) {
                c->io = nullptr;
                changed(c);
                ++dropped;
            }
        }
        unpin(c);
    }
    return dropped;
}

tarn_legacy_bufs *tarn_legacy(tarn_client *c) {
    if (c->legacy == nullptr)
        c->legacy = static_cast<tarn_legacy_bufs *>(calloc(1, sizeof(tarn_legacy_bufs)));
    return c->legacy;
}

void tarn_token_copy(const tarn_client *c, char *out) {
    TarnLock lock(c);
    tarn_copy(out, kTokenCap, c->token);
}

const tarn_client_view *tarn_client_view_of(tarn_client *c) {
    // The version is read before the copy: a setter that stores in between
    // is copied now and copied again next time, never missed.
    uint64_t v = __atomic_load_n(&c->version, __ATOMIC_ACQUIRE);
    if (v != c->view_version) {
        TarnLock lock(c);
        c->view.io = c->io;
        tarn_copy(c->view.endpoint, sizeof c->view.endpoint, c->endpoint);
        memset(c->view.token, 0, sizeof c->view.token);
        tarn_copy(c->view.token, sizeof c->view.token, c->token);
        c->view_version = v;
    }
    return &c->view;
}

int32_t tarn_client_io(tarn_client *c, const tarn_io *io) {
    TarnLock lock(c);
    c->io = io;
    changed(c);
    return TARN_OK;
}

int32_t tarn_client_endpoint_set(tarn_client *c, const char *url) {
    if (!endpoint_acceptable(url)) return TARN_EINVAL;
    TarnLock lock(c);
    tarn_copy(c->endpoint, sizeof c->endpoint, url);
    changed(c);
    return TARN_OK;
}

int32_t tarn_client_token_set(tarn_client *c, const char *token) {
    if (token == nullptr) token = "";
    if (strlen(token) >= kTokenCap) return TARN_EINVAL;
    TarnLock lock(c);
    // No byte of an earlier, longer secret stays behind the new one.
    memset(c->token, 0, sizeof c->token);
    tarn_copy(c->token, sizeof c->token, token);
    changed(c);
    return TARN_OK;
}

int32_t tarn_set_io(const tarn_io *io) {
    return tarn_client_io(&g_default, io);
}

int32_t tarn_set_endpoint(const char *url) {
    return tarn_client_endpoint_set(&g_default, url);
}

const char *tarn_endpoint(void) {
    static const char empty[] = "";  // when the reply buffers cannot be had
    TarnLock lock(&g_default);
    tarn_legacy_bufs *b = tarn_legacy(&g_default);
    if (b == nullptr) return empty;
    tarn_copy(b->endpoint, sizeof b->endpoint, g_default.endpoint);
    return b->endpoint;
}

int32_t tarn_set_token(const char *token) {
    return tarn_client_token_set(&g_default, token);
}

int32_t tarn_set_id_seed(uint64_t seed) {
    // next_id holds the id of the last request, so the next one carries
    // seed + 1; reducing modulo 2^63 keeps the counter non-negative.
    __atomic_store_n(&g_default.next_id,
                     static_cast<int64_t>(seed & static_cast<uint64_t>(INT64_MAX)),
                     __ATOMIC_RELAXED);
    return TARN_OK;
}
