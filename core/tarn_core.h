// Internal interface of the RPC core: the client record, the request builder
// and exchange, the diagnostics recorders, the task cache and the base64
// encoder. Nothing here is exported from the shared library; the unit tests
// link the object files and reach these routines directly.
#ifndef TARN_CORE_H
#define TARN_CORE_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn.h"
#include "yyjson.h"

#include "client.h"

// ---------------------------------------------------------------------------
// Request builder and exchange (request.cpp, exchange.cpp)

struct tarn_req {
    tarn_client *client;  // the client the request goes to
    yyjson_mut_doc *doc;
    yyjson_mut_val *params;  // becomes "params"; null for none
    int32_t oom;
    char token[kTokenCap];  // the client's token, copied once for this request
    bool have_token;
};

// Owned by the caller, normally a local of the operation. Beside the
// outcome it holds the exchange mutex, from the moment its exchange starts
// until the record goes out of scope: an operation that reads the result
// back (the task cache, a figure) does so before it returns, with no other
// thread's exchange in between. Not copyable.
struct tarn_rpc_outcome {
    int32_t status;
    int64_t http_status;
    yyjson_val *result;         // into the kept response document; valid until the
                                // next exchange starts
    int32_t result_whole;       // 1 when the result text, as its reader gives it, is result
                                // written out whole (the 1.0 reader cuts at 16 MiB)
    bool whole_wanted = false;  // set by a 1.2 operation: no 1.0 cut warning, and an
                                // answer without a result is TARN_EPROTO
    TarnExchangeGuard hold;
};

constexpr const char *kContentType = "application/json; charset=utf-8";
constexpr size_t kTransportCap = 512;  // "transport: " and the error, 511 bytes

void tarn_req_begin(tarn_req *req, tarn_client *client);
// The client's token as copied (under its short lock) for this request, the
// same copy for every use within it.
const char *tarn_req_token(tarn_req *req);
// Appends the token parameter ("token:" and the token) to the request's
// params; nothing for a null or empty token (sets oom on failure).
void tarn_req_add_token(tarn_req *req, const char *token);
// "token:<token>" as a string of doc, for the parameters of a call inside a
// system.multicall; null when token is null or empty, or (with *oom set)
// when it cannot be allocated. The one builder tarn_req_add_token uses too.
yyjson_mut_val *tarn_token_param(yyjson_mut_doc *doc, const char *token, bool *oom);
void tarn_req_end(tarn_req *req);

// Appends a copied string to the request's params (sets oom on failure).
void tarn_req_add_str(tarn_req *req, const char *text);
// Appends a signed integer to the request's params (sets oom on failure).
void tarn_req_add_int(tarn_req *req, int64_t value);
// Appends an already built value (null marks oom).
void tarn_req_add_val(tarn_req *req, yyjson_mut_val *val);

// The exchange. Refused with TARN_EINVAL, touching nothing, when called from
// inside a transport callback of the same client. Takes the client's
// exchange lock into out->hold (or, for a null out, for the call only).
int32_t tarn_rpc_client(tarn_client *client, const char *method, tarn_req *req,
                        tarn_rpc_outcome *out);
// The same over the request's own client.
int32_t tarn_rpc(const char *method, tarn_req *req, tarn_rpc_outcome *out);
// Records a JSON-RPC error value (an "error" member, or a failed call inside
// a system.multicall answer) as the exchange does: its text becomes the
// result text, its code and message the diagnostics; returns the status it
// classifies as (TARN_EAUTH, TARN_ENOTFOUND or TARN_ERPC).
int32_t tarn_rpc_classify_error(tarn_client *c, yyjson_val *err, int64_t http);
int32_t tarn_rpc_noparams(tarn_client *c, const char *method, tarn_rpc_outcome *out);
// Replaces c's working result text (the caller holds c's exchange lock).
void tarn_result_set(tarn_client *c, const char *text, size_t len);
// Whether a JSON-RPC error value names a GID the daemon does not know (as
// the exchange classifies TARN_ENOTFOUND); records nothing.
bool tarn_rpc_error_not_found(yyjson_val *err);
// Hands c's last exchange's response document to the caller, who frees it
// with yyjson_doc_free: its values (the outcome's result) then outlive the
// next exchange. Called under c's exchange lock, before that exchange.
yyjson_doc *tarn_rpc_keep_response(tarn_client *c);
// Frees a document tarn_rpc_keep_response handed out (under c's exchange
// lock): its memory belongs to c's parse allocator.
void tarn_rpc_free_kept(tarn_client *c, yyjson_doc *doc);

// ---------------------------------------------------------------------------
// Diagnostics (diag.cpp)

// The recorders write the client's working copy (under its exchange lock)
// and mask, on the whole source text before it is cut: the token the
// exchange copied at its start, the token its request was built with and,
// outside the task parser, the client's token as it is now; each token of
// 4 bytes or more, as it stands and in every spelling a JSON string may
// give it; on the host handler's client also the default client's token
// (also_masked). Bytes that are not UTF-8 become '?', and the cut never
// splits a character.

// Records a failure; texts may be null (empty). Takes c's exchange lock
// unless this thread holds it; records nothing from inside a transport
// callback of c.
void tarn_diag_set(tarn_client *c, int64_t http, const char *errmsg, const char *rpc_msg,
                   int32_t rpc_code);
// tarn_diag_set of a formatted text (RPC message empty, RPC code 0): the
// text is masked as a whole before it is cut, like every recorded text.
void tarn_diag_setf(tarn_client *c, int64_t http, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void tarn_diag_vsetf(tarn_client *c, int64_t http, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// Adds a warning for the running call; the caller holds c's exchange lock
// (and may hold its short lock: the task parser).
void tarn_diag_warn(tarn_client *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Masks a token in a writable text, in place (as it stands and in every
// JSON spelling).
void tarn_scrub_ext(char *text, const char *token);
// Masks token in text in place, as it stands (tokens shorter than 4 bytes
// are left alone).
void tarn_mask(char *text, const char *token);
// Copies src into dst (capacity at most kErrCap) with token masked on the
// whole of src first, then cut at a character boundary (the handler's
// failure report).
void tarn_mask_copy(char *dst, size_t cap, const char *src, const char *token);
// The same with the recorders' tokens (the exchange's transport text).
void tarn_diag_mask(tarn_client *c, char *dst, size_t cap, const char *src);

// Makes from's last finished call (diagnostics, result text, warnings) the
// last call of to as well: the host handler's calls, on clients of their
// own, are what the default client's readers report, as they always were.
void tarn_diag_mirror(tarn_client *to, const tarn_client *from);

// Records text as the failure of a call that made no exchange and must not
// wait for one (a 1.2 setter's refusal): masked, straight into the
// published diagnostics under the short lock, HTTP status and RPC code 0.
// Nothing from inside a transport callback of c.
void tarn_diag_note(tarn_client *c, const char *text);
// Empties the working diagnostics, not the result text (a 1.2 call's start;
// the caller holds c's exchange lock).
void tarn_diag_clear(tarn_client *c);
// Ends a failed 1.2 call (the caller holds c's exchange lock): a failure
// that recorded no text gets one naming call, and a 1.0 function that the
// text names becomes the 1.2 one.
void tarn_diag_name_call(tarn_client *c, int32_t status, const char *call);

// The exchange's reset of the working diagnostics and result text.
void tarn_diag_reset(tarn_client *c);
// c's working result text, for the library's own reads after an exchange
// (under c's exchange lock): never tarn_result_json(), whose copy belongs to
// the application. Valid until the next exchange of c starts. Null when
// a result still waiting to be written could not be, for lack of memory.
const char *tarn_result_text(tarn_client *c);
// The published result text of c written out if it still waits in the last
// finished call's answer; readers of result_pub call it under c's short
// lock (exchange.cpp).
void tarn_result_settle(const tarn_client *c);
// The result part of tarn_client_publish (under c's short lock, by the
// holder of its exchange lock): a written text swaps with the published
// one, a waiting one hands its value and answer over.
void tarn_result_publish(tarn_client *c);
// Frees the answers a record holds (tarn_client_fini), before their
// allocator goes.
void tarn_result_release(tarn_client *c);

// ---------------------------------------------------------------------------
// Task cache (tasks.cpp)

constexpr int32_t kMaxTasks = 1000000;
constexpr int32_t kMaxFiles = 4096;

// Limits of the kept texts, NUL included: a text of this many bytes or more
// is left empty, never cut. Storage follows the texts' real lengths.
constexpr size_t kGidCap = 64;
constexpr size_t kStatusCap = 32;
constexpr size_t kDirCap = 8192;
constexpr size_t kErrorMessageCap = 256;
constexpr size_t kDisplayNameCap = 8192;
constexpr size_t kPathCap = 8192;

// The packed columns of the task cache and of the snapshots: unsigned
// values stored little-endian in the fewest of 0, 1, 2, 4 or 8 bytes that
// hold the largest (0: every value is 0).
inline uint8_t tarn_width_for(uint64_t max) {
    if (max == 0) return 0;
    if (max <= 0xffu) return 1;
    if (max <= 0xffffu) return 2;
    if (max <= 0xffffffffu) return 4;
    return 8;
}

inline void tarn_put_uint(char *p, uint64_t v, unsigned width) {
    for (unsigned b = 0; b < width; ++b)
        p[b] = static_cast<char>(static_cast<uint8_t>(v >> (8 * b)));
}

inline uint64_t tarn_get_uint(const char *p, unsigned width) {
    uint64_t v = 0;
    for (unsigned b = 0; b < width; ++b)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(p[b])) << (8 * b);
    return v;
}

// One cached task, 80 bytes. The texts live in the snapshot's arena (at
// most 4 GiB) and are named by their offset in it (0 is the empty text);
// tarn_cache_text reads them. The
// record array is zeroed, so a record whose source was not an object reads
// as empty texts, zero figures and no files. The file table is carved from
// the arena too and read through the tarn_file_* helpers.
struct tarn_task {
    uint64_t total_length;
    uint64_t completed_length;
    uint64_t download_speed;
    uint64_t upload_speed;
    uint64_t connections;
    uint64_t error_code;
    uint32_t gid;
    uint32_t status;
    uint32_t dir;
    uint32_t error_message;
    uint32_t display_name;
    uint32_t files;      // offset of the file table; meaningful when file_count > 0
    int32_t file_count;  // at most kMaxFiles
    uint8_t has_error_code;
    uint8_t length_width;  // bytes per file length: 0 (all zero), 1, 2, 4 or 8
    uint8_t path_width;    // bytes per path offset: 0 (all empty), 1, 2 or 4
    uint8_t has_selected;  // 0: no file selected, so the table has no bitmap
};

// Replace / drop c's cache; the caller holds c's short lock.
// A value that is neither an array nor an object gives an empty snapshot;
// an object gives one task. On -1 (out of memory) there is no snapshot:
// the cache is dropped, its memory released, and the warning "task list
// allocation failed" recorded.
int32_t tarn_tasks_parse(tarn_client *c, yyjson_val *value);
// One snapshot from several arrays, in order (non-arrays add nothing); the
// task cap counts all of them together. Failure as tarn_tasks_parse.
int32_t tarn_tasks_parse_lists(tarn_client *c, yyjson_val *const *lists, int32_t count);
struct tarn_event_round;  // below

// Drops the cache and the staged lists, their memory released.
void tarn_tasks_free(tarn_client *c);
// The 1.1 refresh's two steps: its lists built aside (the cache untouched;
// with seen, also read for the events as by tarn_tasks_parse_lists' build,
// see tasks.cpp), then swapped in. Out of memory while building drops the
// cache too, as tarn_tasks_parse_lists would have. The caller holds c's
// short lock for each.
int32_t tarn_tasks_stage_lists(tarn_client *c, yyjson_val *const *lists, int32_t count,
                               tarn_event_round *seen);
void tarn_tasks_commit_staged(tarn_client *c);
// Takes c's short lock itself.
int32_t tarn_cache_count(tarn_client *c);
// No lock: the caller holds c's short lock while it reads the record and its
// texts and files through the helpers below.
const tarn_task *tarn_cache_at(const tarn_client *c, int32_t index);
// The text at an offset of a record of the current snapshot.
const char *tarn_cache_text(const tarn_client *c, size_t offset);
// File j of a record; the caller checks 0 <= j < t->file_count.
const char *tarn_file_path(const tarn_client *c, const tarn_task *t, int32_t j);
uint64_t tarn_file_length(const tarn_client *c, const tarn_task *t, int32_t j);
int32_t tarn_file_selected(const tarn_client *c, const tarn_task *t, int32_t j);
// Heap bytes the cache holds now (records and arena, reserved capacity
// included); the caller holds c's short lock.
size_t tarn_cache_bytes(const tarn_client *c);

// ---------------------------------------------------------------------------
// Events between refreshes (events.cpp). Pure functions over a baseline the
// caller owns and guards (a client's, under its short lock); nothing here
// locks, calls the exchange or a transport.

struct tarn_event {
    char gid[64];
    int32_t kind;  // TARN_EVENT_*
};

// The states a GID can be in for the transition table. NONE is "not
// listed" (before: the baseline did not list it; now: no list holds it and
// nobody asked); GONE is "the daemon does not know it" and is never a
// baseline state. SEEDING is an active torrent whose completed length is at
// its total.
enum tarn_task_state : uint8_t {
    TARN_TS_NONE,
    TARN_TS_GONE,
    TARN_TS_ACTIVE,
    TARN_TS_SEEDING,
    TARN_TS_WAITING,
    TARN_TS_PAUSED,
    TARN_TS_COMPLETE,
    TARN_TS_ERROR,
    TARN_TS_REMOVED,
    TARN_TS_OTHER,  // a status word this library does not know
    TARN_TS_COUNT
};

// The one transition table: the event (TARN_EVENT_*, or 0 for none) of a
// GID that was in state before and is now in state after. cut says that a
// cut list could hide the task: for a task the baseline did not list, that
// it may have been listed unseen; for one no list holds now, that it may be
// listed unseen now. Out-of-range states give 0.
int32_t tarn_event_of(uint8_t before, uint8_t after, bool cut);
// The table state of one task object ("status", and for an active torrent
// whether it is seeding).
uint8_t tarn_event_state(yyjson_val *task);

// One task as the diff keeps it.
struct tarn_event_seen {
    uint64_t key;       // the GID as a 64-bit key (its 16 hex digits, else a hash)
    uint64_t fed;       // the notification count when one last told its state (0: none)
    uint32_t queued;    // fed events of this GID not yet in a snapshot
    char gid[kGidCap];  // NUL-terminated
    uint8_t state;      // tarn_task_state
    uint8_t list;       // 0 active, 1 waiting, 2 stopped
    uint8_t seeded;     // seen seeding while listed
    uint8_t dup;        // a later listing of a GID already seen
    // A baseline entry that no list of its refresh held, kept because a cut
    // list may hide it (carried); ask: its state is to be asked of the
    // daemon while no list holds it (not yet asked, or told by a
    // notification since); reconcile: a fed event of it was dropped, so the
    // next refresh tells its state as news.
    uint8_t carried;
    uint8_t ask;
    uint8_t reconcile;
};
// Reads a task object's GID (non-empty, shorter than kGidCap, no NUL) and
// state into out; false, out partly written, for a task without a usable GID.
bool tarn_event_read_task(yyjson_val *task, tarn_event_seen *out);
// The same from a task's members already found (null: absent), as a walk
// that reads them for its own ends finds them: the first of each name.
bool tarn_event_read_members(yyjson_val *gid, yyjson_val *status, yyjson_val *bittorrent,
                             yyjson_val *total, yyjson_val *done, tarn_event_seen *out);

// One refresh's tasks in listing order (active, waiting, stopped), then the
// carried ones; whether the waiting and stopped lists may hold fewer than
// the daemon has, the daemon's session id ("" when not known), and its
// count of every result since it started (numStoppedTotal), when it sent a
// readable one. The caller sets the count after tarn_event_prepare.
struct tarn_event_round {
    tarn_event_seen *tasks;
    size_t n;
    bool cut_waiting;
    bool cut_stopped;
    char session[kGidCap];
    bool has_stopped_total;
    uint64_t stopped_total;
    size_t cap;  // entries allocated (at least n)
};

// What the events are computed against: the last committed round (valid
// once have) and the events it gave.
//
// The 1.2 refresh's baseline (push) is also what notifications update, the
// one record of what the application has been told by any route: a task
// listed, one hidden by a cut and asked about, and one fed in. It keeps a
// task that a cut list hides with the state it was last told (so that a
// notification of that state, or a later poll, tells nothing again), finds
// a GID in O(1) (slot: open addressing over last.tasks, index + 1), and
// remembers the GIDs whose final state (complete, error, removed) or whose
// end (GONE) was told, up to kFinalKept of the latest (at least half as
// many), so that a
// notification arriving after it records nothing.
constexpr size_t kFinalKept = 65536;
struct tarn_event_baseline {
    tarn_event_round last;
    bool have;
    tarn_event *events;
    int32_t n_events;
    bool push;
    uint32_t *slot;
    size_t mask;
    uint64_t *final_keys[2];  // two generations of kFinalKept / 2 keys each
    size_t final_n;           // keys in the newer generation
};

// One refresh on its way from its answer to its commit: the new round, the
// baseline entries each new one matches, the baseline entries no list holds
// now (and which of them to ask the daemon about), and the events.
struct tarn_event_pending {
    tarn_event_round next;
    int64_t *match;     // per next task: index into the baseline, or -1
    size_t *absent;     // baseline indices of the tasks no list holds now
    uint8_t *resolved;  // per absent task: its state now (NONE until answered)
    size_t n_absent;
    size_t *ask;  // indices into absent of those a cut could hide
    size_t n_ask;
    size_t n_last;   // baseline entries when prepared (a notification may add more)
    uint64_t since;  // push: the notification count when the refresh began
    bool restart;    // the session id changed since the baseline
    bool with_wait;  // the 1.2 refresh: a task newly in the waiting list gives WAIT
    tarn_event *events;
    size_t n_events;
    size_t cap_events;
    uint64_t *finals;  // push: keys of the GIDs whose end this refresh told
    size_t n_finals;
    size_t cap_finals;
};

// The mark of an absent task that a cut could hide and that this refresh
// did not ask about (more than one second request holds): it stays in the
// baseline as it was, to be asked by a later refresh.
constexpr uint8_t kNotAsked = 0xff;

void tarn_event_pending_init(tarn_event_pending *p);
void tarn_event_pending_free(tarn_event_pending *p);
// Reads the three lists (arrays of task objects) into p and compares them
// with base: GIDs as 64-bit keys, a side-by-side walk when the order is the
// same, one hash lookup per task otherwise. Returns 0, or -1 when memory
// runs out (p then empty). base is only read.
int32_t tarn_event_prepare(const tarn_event_baseline *base, yyjson_val *const lists[3],
                           bool cut_waiting, bool cut_stopped, const char *session,
                           tarn_event_pending *p);
// The same over tasks already read, in listing order (n of them, from
// malloc, each as tarn_event_read_task leaves it with its list set): p takes
// them over, also when memory runs out.
int32_t tarn_event_prepare_read(const tarn_event_baseline *base, tarn_event_seen *tasks, size_t n,
                                bool cut_waiting, bool cut_stopped, const char *session,
                                tarn_event_pending *p);
// The GIDs to ask the daemon about (aria2.tellStatus), k < ask count, and
// their answers: a tarn_task_state (GONE when the daemon does not know one).
// Those not answered stay kNotAsked.
size_t tarn_event_ask_count(const tarn_event_pending *p);
const char *tarn_event_ask_gid(const tarn_event_baseline *base, const tarn_event_pending *p,
                               size_t k);
void tarn_event_answer(tarn_event_pending *p, size_t k, uint8_t state);
// The events, from the table: the listed tasks' in listing order, then
// those of the tasks no list holds now, in the baseline's order. None
// against a baseline that has no round yet. The tasks kept though no list
// holds them join the new round. With a push baseline, a task that a
// notification told of after the refresh began (p->since) keeps what the
// notification told: the refresh's older view of it tells nothing and
// changes nothing. Returns 0 or -1 (out of memory; p stays valid, to be
// freed).
int32_t tarn_event_finish(const tarn_event_baseline *base, tarn_event_pending *p);
// The new round becomes base's, its events the readable ones; p is emptied.
// Returns 0, or -1 when a push baseline's GID index cannot be made (the
// round is committed all the same; notifications then find nothing until
// the next commit makes it).
int32_t tarn_event_commit(tarn_event_baseline *base, tarn_event_pending *p);
int32_t tarn_event_count_in(const tarn_event_baseline *base);
// Event index, or null when index addresses none.
const tarn_event *tarn_event_at_in(const tarn_event_baseline *base, int32_t index);
// Releases what a baseline holds; it then reads as before the first refresh
// (a push baseline stays one).
void tarn_event_baseline_free(tarn_event_baseline *base);
// Push (1.2): what a notification of gid in the state of kind changes in
// base, count being the notification's number (from 1, one more each). The
// event kind (> 0) when it is news (base then holds that state), 0 when it
// is not (base already has that state, or the GID's final state or its end
// was told: a notification after it is stale), -1 when memory runs out
// (base unchanged). *entry receives the GID's index in base->last.tasks
// when news.
int32_t tarn_event_feed(tarn_event_baseline *base, const char *gid, int32_t kind, uint64_t count,
                        size_t *entry);

// A baseline kept across an application's restart (exports/baseline.cpp).
// The keys of the GIDs whose end base told, the older ones first: how many
// there are, of which the first cap are written to out (may be null).
size_t tarn_event_final_keys(const tarn_event_baseline *base, uint64_t *out, size_t cap);
// Makes *out, a push baseline, from round (its tasks from malloc, each with
// its GID, state, list and flags; keys, duplicates and counts are worked
// out here), have, and the keys of the GIDs whose end was told, older first.
// round is taken over in every case. Returns 0, or -1 when memory runs out
// (*out untouched). *out must hold nothing: it is overwritten.
int32_t tarn_event_baseline_restore(tarn_event_baseline *out, tarn_event_round *round, bool have,
                                    const uint64_t *finals, size_t n_finals);

// The 1.2 bookkeeping of c (exports/refresh.cpp), released with the client.
void tarn_push_release(tarn_client *c);

// ---------------------------------------------------------------------------
// Read-only methods (methods.cpp)

// Whether the len bytes of method name a daemon method on the library's one
// read-only list (system.multicall is not on it: it is judged by the calls
// it holds). A name with a NUL inside is on no list.
bool tarn_method_read_only(const char *method, size_t len);

// ---------------------------------------------------------------------------
// The fake transport (io/fake.cpp)

// The daemon's rule for the members of a task: answer, the answer to the
// request body (malloc'd, taken over), with every task of a listing call
// (aria2.tellActive, tellWaiting, tellStopped, tellStatus, also inside
// system.multicall) that named keys cut down to those members. Returns
// answer itself when nothing was cut or either text is not JSON, else a new
// malloc'd text (answer freed). The fake answers so, and so does every test
// daemon: a request that forgets a key then misses that member.
char *tarn_fake_cut_to_keys(const char *body, char *answer);

// ---------------------------------------------------------------------------
// Arguments given as JSON text (json_args.cpp)

// Records an argument error as the last-error text (HTTP status and RPC code
// 0, RPC message empty), for arguments whose fault the caller cannot see
// from the status alone.
void tarn_arg_error(tarn_client *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The one strict JSON reader of the library (and of the fake transport):
// standard JSON, text never written. big_numbers_as_text keeps a number
// beyond 64-bit integers and finite doubles as its text (a raw value)
// instead of failing or rounding it. err may be null; alc null is the C
// allocator's.
yyjson_doc *tarn_json_read(const char *text, size_t len, bool big_numbers_as_text,
                           yyjson_read_err *err, const yyjson_alc *alc = nullptr);
// Reads text (not null) as strict JSON. On failure returns null with *status
// TARN_EINVAL and the last-error text "<what> is not valid JSON: ...", or
// TARN_ENOMEM with the diagnostics untouched. The caller frees the document.
yyjson_doc *tarn_json_arg(tarn_client *c, const char *what, const char *text, int32_t *status);
// TARN_OK when options is an object whose every value is a string or an
// array of strings; else TARN_EINVAL with a last-error text naming the key.
int32_t tarn_options_check(tarn_client *c, const char *what, yyjson_val *options);

// ---------------------------------------------------------------------------
// Base64 (base64.cpp)

// Standard base64 (RFC 4648 section 4) of n bytes as a malloc'd text of
// exactly 4 * ceil(n / 3) characters; null when it cannot be allocated or
// its size does not fit in size_t.
char *tarn_base64_encode(const uint8_t *bytes, size_t n);

// ---------------------------------------------------------------------------
// Small text helpers (text.cpp, number.cpp)

// The one cutting copy: copies src (null counts as empty) into dst of
// capacity cap, cutting at cap - 1 bytes or a little before, so that the
// copy never ends inside a UTF-8 character; always NUL-terminates when
// cap > 0. Every cut text of the core and the handler goes through it.
void tarn_copy(char *dst, size_t cap, const char *src);
// The same over len bytes of src (which may overlap dst); returns the bytes
// kept.
size_t tarn_copy_n(char *dst, size_t cap, const char *src, size_t len);
// The largest n <= limit such that text[0..n) does not end inside a UTF-8
// character of text[0..len); len itself when len <= limit.
size_t tarn_utf8_cut(const char *text, size_t len, size_t limit);
// Replaces every byte of text[0..len) that is not part of a well-formed
// UTF-8 character with '?'. Returns how many were replaced.
size_t tarn_utf8_repair(char *text, size_t len);

// Reads a whole decimal text of len bytes as an unsigned 64-bit number:
// leading white space and '+' are accepted; a minus sign (also after leading
// blanks), trailing characters, no digits and values above 2^64 - 1 are not.
// Writes *out and returns 1 on success, else returns 0.
int32_t tarn_parse_u64(const char *text, size_t len, uint64_t *out);

// The figure rule of the global figures: a decimal string as tarn_parse_u64
// reads it, or a JSON integer that is not negative; never a real. Writes
// *out only when it returns true. (The tools' copy, tools/shared/figure.cpp,
// is held to it by a unit test.)
bool tarn_read_figure(yyjson_val *value, uint64_t *out);

// The figure rule of the tasks (the 1.0 cache, snapshots, events): the
// global rule, and also a real that is not negative and below 2^64, cut to
// its integer part. A missing value (null pointer) reads as nothing.
// Writes *dst only when it returns 1.
int32_t num64(yyjson_val *value, uint64_t *dst);

// GIDs (gid.cpp), the one owner of what a GID is. A GID as the daemon
// writes one: exactly kGidLen lowercase hexadecimal digits. tarn_is_gid
// holds a JSON value to the same rule (a string, of those digits);
// tarn_gid_value gives such a GID as the number its digits write (false,
// *out untouched, for any other text). Where the daemon's word is taken
// for what it lists, a GID is any text tarn_gid_held takes: 1 to
// kGidCap - 1 bytes, no NUL.
constexpr size_t kGidLen = 16;
bool tarn_gid_valid(const char *text, size_t len);
bool tarn_is_gid(yyjson_val *v);
bool tarn_gid_value(const char *text, size_t len, uint64_t *out);
bool tarn_gid_held(const char *text, size_t len);

#endif  // TARN_CORE_H
