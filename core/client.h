// The client record: every piece of state the library keeps between and
// during calls, one record per daemon connection. The 1.0/1.1 exports act on
// the default client (tarn_client_default()); tarn_client_new() makes more;
// the host handler builds one on its stack for each call. Nothing outside a
// record changes after load except the registry of live clients (below), the
// fake transport's script and the handler's identifier counter.
//
// Locks of one record, always taken in this order, never the other way:
//   1. exchange_lock: one call at a time on this client. Held from the start
//      of an operation's exchange (or its recorded refusal) until the
//      operation has read back what it needs; released by publishing (see
//      tarn_client_publish), which copies the working diagnostics to the
//      published ones under lock 2. Never held by a setter or a reader.
//   2. lock (the short lock): configuration, guard flags, published
//      diagnostics and result, warning ring, the 1.0 task cache, events,
//      figures and the 1.0 reply buffers. Held for copies only, never across
//      a transport call, never while taking an exchange_lock.
// Two clients share no lock on the exchange path. The registry lock
// (client.cpp) guards the list links and the pins; it is taken before a
// client's short lock (tarn_io_release reads io under it), never while a
// short lock is held, and is never held while an exchange_lock is waited
// for.
//
// The library keeps no thread-local state: which thread runs a client's
// call, and whether that thread is inside the client's transport, is kept
// in the record itself (exchange_owner, callback_thread), by thread id.
#ifndef TARN_CLIENT_H
#define TARN_CLIENT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn.h"
#include "yyjson.h"

constexpr size_t kEndpointCap = 2048;  // 2047 characters and the NUL
constexpr size_t kTokenCap = 512;      // 511 characters and the NUL
constexpr size_t kErrCap = 1024;
constexpr int32_t kWarnSlots = 64;
constexpr size_t kWarnCap = 200;
constexpr size_t kResultCap = 16777216;  // 1.0 result text bytes, without NUL

// What an exchange uses of the configuration, copied at its start so that
// setters may change the record meanwhile.
struct tarn_client_view {
    const tarn_io *io;
    char endpoint[kEndpointCap];
    char token[kTokenCap];
};

// One call's failure record.
struct tarn_diag_rec {
    int64_t http;
    int32_t rpc_code;
    char errmsg[kErrCap];
    char rpc_msg[kErrCap];
};

// A growable text on the heap; data is null until first used.
struct tarn_text {
    char *data;
    size_t len;
    size_t cap;
};

// Warnings recorded by the running call, appended to the ring when it is
// published. Only the last kWarnSlots matter: the ring keeps no more.
struct tarn_warn_pending {
    char text[kWarnSlots][kWarnCap];
    uint64_t count;
};

struct tarn_task;
struct tarn_file_entry;

// The 1.0 task cache (tasks.cpp): compact records and one arena of texts.
struct tarn_cache {
    tarn_task *tasks;
    size_t task_cap;       // records allocated; the first n_tasks are the snapshot
    int32_t n_tasks = -1;  // -1: no snapshot
    char *arena;           // byte 0 is the empty text that offset 0 names
    size_t arena_len;
    size_t arena_cap;
    bool arena_failed;         // an arena growth failed during this parse
    bool records_reused;       // the record array was kept from the last parse
    size_t clean_from;         // records from this index on are all zero (tasks.cpp)
    tarn_file_entry *entries;  // scratch of one file list, allocated on first use
};

struct tarn_event_baseline;  // events.cpp (tarn_core.h)

constexpr int32_t kRefreshFigures = 5;  // the 1.1 figures of aria2.getGlobalStat, TARN_STAT_* order

// The figures of the last successful refresh. A figure the daemon sent in a
// form the 1.0 readers refuse is kept as unreadable.
struct tarn_figures {
    bool have;
    uint64_t value[kRefreshFigures];
    bool readable[kRefreshFigures];
};

struct tarn_legacy_bufs;    // the 1.0 readers' reply buffers (client.cpp)
struct tarn_snapshot_home;  // the 1.2 snapshots' spare buffers (snapshot.h)
struct tarn_snapshot_builder;
struct tarn_push_state;  // 1.2 push and refresh bookkeeping (exports/push.cpp)

struct tarn_client {
    // --- locks (see the top of this file)
    pthread_mutex_t exchange_lock = PTHREAD_MUTEX_INITIALIZER;
    mutable pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

    // --- configuration; lock. Every store bumps version (atomic, written
    // under lock after the store) so that the exchange copies again.
    const tarn_io *io = {};
    char endpoint[kEndpointCap] = {};
    char token[kTokenCap] = {};
    uint64_t version = 1;
    // Write guard: armed is 1 while writes are armed; shutdown_armed only
    // on top of it. lock.
    int32_t armed = {};
    int32_t shutdown_armed = {};
    // A token this client's texts hide beside its own: on the host
    // handler's per-call client, the default client's, to whose readers its
    // texts are mirrored. Set before the record's first call, by the only
    // thread that sees the record; read by the recorders.
    char also_masked[kTokenCap] = {};
    // Id of the last request built; __atomic operations only.
    int64_t next_id = {};

    // --- the running call; exchange_lock
    tarn_client_view view = {};       // the configuration as the exchange copied it
    uint64_t view_version = {};       // version the view was copied at (0: none yet)
    char sent_token[kTokenCap] = {};  // token put into the request being sent
    tarn_diag_rec work = {};          // this call's diagnostics, published at its end
    tarn_text result_work = {};       // this call's result text (whole)
    bool result_dirty = {};           // result_work holds this call's text
    // Non-null: this call's result text is still to be written from this
    // value of resdoc (see result_pending in exchange.cpp).
    yyjson_val *result_value = {};
    tarn_warn_pending pending = {};  // this call's warnings
    yyjson_doc *resdoc = {};         // parsed answer of the last exchange
    // The memory answers are parsed into, kept from one exchange to the next
    // (yyjson's dynamic allocator keeps the blocks documents free) so that a
    // listing polled over and over reads into pages it already has; given
    // back after sixteen answers in a row under a quarter of the largest.
    yyjson_alc *parse_alc = {};
    size_t parse_largest = {};
    int32_t parse_idle = {};
    int32_t parse_kept = {};  // documents handed out (a refresh's first answer)

    // --- what the last finished call left; lock
    tarn_diag_rec pub = {};
    // The published result text. While pub_value is non-null the text is
    // still to be written from that value of pub_doc: the first reader
    // writes it, under lock, and clears pub_value (hence mutable: readers
    // take a const record). pub_doc is the last finished call's parsed
    // answer; it may be the running call's resdoc too, until that call's
    // next exchange starts. Only a holder of exchange_lock sets or frees
    // pub_doc (its memory is parse_alc's), and does so under lock.
    mutable tarn_text result_pub = {};
    mutable yyjson_val *pub_value = {};
    yyjson_doc *pub_doc = {};
    char warn[kWarnSlots][kWarnCap] = {};
    uint64_t warn_kept = {};  // 64-bit: cannot overflow in a process's life
    uint64_t warn_total = {};

    // --- the 1.0 listings' task cache, the refresh's events and figures;
    // lock (written only while exchange_lock is held too)
    tarn_cache cache = {};
    // The 1.1 refresh fills its lists here first and swaps them in only once
    // every exchange of the refresh succeeded; the cache it replaced stays
    // as the next refresh's buffers. Touched under the exchange lock, and
    // under the short lock while filled or swapped (tasks.cpp).
    tarn_cache staged = {};
    tarn_event_baseline *events = {};  // the 1.1 refresh's, made by its first success
    tarn_figures figures = {};
    tarn_push_state *push = {};  // allocated by the first 1.2 refresh or feed
    // What this client's 1.2 snapshots share with it (snapshot.h): the spare
    // buffers a freed snapshot leaves for the next build. Made by the first
    // build; the record holds one reference, dropped by tarn_client_fini,
    // and snapshots that outlive the client keep the home, not the client.
    tarn_snapshot_home *snap_home = {};

    // --- the 1.0/1.1 readers' reply buffers; lock
    tarn_legacy_bufs *legacy = {};

    // --- who runs the call; __atomic operations only. A thread id
    // (tarn_thread_self) or 0. exchange_owner is the thread holding
    // exchange_lock, stored after taking it and cleared before letting it
    // go; callback_thread is the thread inside one of this client's
    // transport callbacks (post or free), set and cleared by the holder of
    // exchange_lock around each callback. Only a thread's own stores can
    // make either equal its id, so comparing with one's own id needs no
    // lock.
    uintptr_t exchange_owner = {};
    mutable uintptr_t callback_thread = {};

    // --- registry of live clients; the registry lock
    tarn_client *reg_prev = {};
    tarn_client *reg_next = {};
    bool registered = {};
    // A handler call's record on its stack: listed only so that
    // tarn_in_any_callback finds its callbacks; tarn_io_release skips it.
    bool transient = {};
    // How many tarn_io_release calls are visiting this client: changed
    // under the registry lock (with __atomic stores, so that a test may
    // watch it); tarn_client_free waits for 0 on the registry's condition.
    int32_t pins = {};
};

// Sets up a record in place (a stack record of the handler); the default
// client is set up at load. tarn_client_fini releases what it holds.
void tarn_client_init(tarn_client *c);
void tarn_client_fini(tarn_client *c);

// The record of the 1.0/1.1 exports.
tarn_client *tarn_default();

// A new record on the heap, registered; null when memory runs out.
tarn_client *tarn_client_new_record();
// Lists a record of a handler call (on its stack) among the live clients
// for tarn_in_any_callback only; tarn_client_fini takes it off again.
void tarn_client_list_transient(tarn_client *c);
// Unregisters and releases a record of tarn_client_new_record; null and the
// default client are left alone.
void tarn_client_free_record(tarn_client *c);

// The setters of one client (the 1.0 and 1.2 exports both call them).
int32_t tarn_client_io(tarn_client *c, const tarn_io *io);
int32_t tarn_client_endpoint_set(tarn_client *c, const char *url);
int32_t tarn_client_token_set(tarn_client *c, const char *token);

// The calling thread's id as the records keep it; never 0.
uintptr_t tarn_thread_self();

// The thread's part in the calls of a client, kept in the record: the
// thread holding its exchange_lock (exchange_owner) and the thread inside
// one of its transport callbacks (callback_thread), so that:
//   - a further guard of the same client on the holding thread passes
//     without locking (an operation that runs an exchange inside its own
//     guarded section);
//   - from inside a transport callback of a client, an operation on that
//     same client is refused (TARN_EINVAL, touching nothing); on another
//     client it runs.
class TarnExchangeGuard {
public:
    TarnExchangeGuard() = default;  // holds nothing until enter()
    explicit TarnExchangeGuard(tarn_client *c) { enter(c); }
    ~TarnExchangeGuard() { leave(); }
    TarnExchangeGuard(const TarnExchangeGuard &) = delete;
    TarnExchangeGuard &operator=(const TarnExchangeGuard &) = delete;

    // Takes c's exchange_lock unless this thread holds it already. Returns
    // false, taking nothing, inside a transport callback of c.
    bool enter(tarn_client *c);
    // Publishes and releases when this guard took the lock.
    void leave();
    bool refused() const { return refused_; }

private:
    tarn_client *client_ = nullptr;
    bool owner_ = false;
    bool refused_ = false;
};

// Marks c's record as having this thread inside one of its transport
// callbacks, for the callback's duration. The caller holds c's
// exchange_lock.
class TarnInTransport {
public:
    explicit TarnInTransport(const tarn_client *c);
    ~TarnInTransport();
    TarnInTransport(const TarnInTransport &) = delete;
    TarnInTransport &operator=(const TarnInTransport &) = delete;

private:
    const tarn_client *client_;
    uintptr_t prev_;  // the mark before this callback (a nested one)
};

// True while this thread is inside a transport callback of c: one read of
// c's record.
bool tarn_in_callback(const tarn_client *c);
// True while this thread is inside a transport callback of any live
// client, a handler call's included: a walk of the registry under its
// lock, one read per record (client.cpp).
bool tarn_in_any_callback();

// RAII holder of a client's short lock.
class TarnLock {
public:
    explicit TarnLock(const tarn_client *c) : m_(&c->lock) { pthread_mutex_lock(m_); }
    ~TarnLock() { pthread_mutex_unlock(m_); }
    TarnLock(const TarnLock &) = delete;
    TarnLock &operator=(const TarnLock &) = delete;

private:
    pthread_mutex_t *m_;
};

// Copies what the last finished call left behind out of the working copy:
// diagnostics, the result text when this call replaced it, and the
// warnings. Runs when the guard that took exchange_lock leaves.
void tarn_client_publish(tarn_client *c);

// For the diagnostic readers: on the thread that runs a call of c (an
// operation reading back, a transport callback reading diagnostics), that
// call's record is published as it stands, so the thread reads its own call;
// any other thread reads c's last finished call.
void tarn_client_sync_reader(const tarn_client *c);

// The exchange's view of c's configuration, copied under lock only when a
// setter has run since the last copy. The caller holds exchange_lock.
const tarn_client_view *tarn_client_view_of(tarn_client *c);

// Copies c's token as it is now (kTokenCap bytes) under c's short lock.
void tarn_token_copy(const tarn_client *c, char *out);

// A snapshot builder that reuses the buffers of c's freed snapshots (a
// plain one when c's home cannot be made); null when memory runs out.
// Takes c's short lock.
tarn_snapshot_builder *tarn_client_snapshot_builder(tarn_client *c);

// The 1.0 readers' reply buffers of c, allocated on first use; null when
// memory runs out. The caller holds c's short lock.
struct tarn_legacy_bufs {
    char endpoint[kEndpointCap + 1];
    char last_error[kErrCap];
    char warning[kWarnCap];
    char task_str[8192];
    char error_message[256];
    char file_path[8192];
    char event_gid[64];
    char *result;  // 16 MiB and the NUL, allocated on the first read
};
tarn_legacy_bufs *tarn_legacy(tarn_client *c);

#endif  // TARN_CLIENT_H
