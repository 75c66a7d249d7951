// Internal interface of the RPC core: the client record, the request builder
// and exchange, the diagnostics recorders, the task cache and the base64
// encoder. Nothing here is exported from the shared library; the unit tests
// link the object files and reach these routines directly.
#ifndef TARN_CORE_H
#define TARN_CORE_H

#include <pthread.h>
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
    bool whole_wanted = false;  // set by a 1.2 operation: no 1.0 cut warning
    TarnExchangeGuard hold;
};

constexpr const char *kContentType = "application/json; charset=utf-8";
constexpr size_t kTransportCap = 512;  // "transport: " and the error, 511 bytes

void tarn_req_begin(tarn_req *req, tarn_client *client);
// The client's token as copied (under its short lock) for this request, the
// same copy for every use within it.
const char *tarn_req_token(tarn_req *req);
void tarn_req_add_token(tarn_req *req, const char *token);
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

// ---------------------------------------------------------------------------
// Diagnostics (diag.cpp)

// The recorders write the client's working copy (under its exchange lock)
// and mask, on the whole source text before it is cut: the token the
// exchange copied at its start, the token its request was built with and,
// outside the task parser, the client's token as it is now; each token of
// 4 bytes or more, as it stands and in its JSON-escaped spelling. Bytes that
// are not UTF-8 become '?', and the cut never splits a character.

// Records a failure; texts may be null (empty). Takes c's exchange lock
// unless this thread holds it; records nothing from inside a transport
// callback of c.
void tarn_diag_set(tarn_client *c, int64_t http, const char *errmsg, const char *rpc_msg,
                   int32_t rpc_code);
// Adds a warning for the running call; the caller holds c's exchange lock
// (and may hold its short lock: the task parser).
void tarn_diag_warn(tarn_client *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Masks a token in a writable text, in place (raw and JSON-escaped spellings).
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

// The exchange's reset of the working diagnostics and result text.
void tarn_diag_reset(tarn_client *c);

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
void tarn_tasks_free(tarn_client *c);
// Reads an unsigned figure; writes *dst only when it returns 1.
int32_t num64(yyjson_val *value, uint64_t *dst);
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
// Events between refreshes (events.cpp). Every routine runs with tarn_g_lock
// held by its caller.

struct tarn_event {
    char gid[64];
    int32_t kind;  // TARN_EVENT_*
};

// The 1.2 bookkeeping of c (exports/clients.cpp), released with the client.
void tarn_push_release(tarn_client *c);

// Compares the tasks of count listings (arrays of task objects) with those
// of the last committed refresh and prepares the events between them; the
// first refresh prepares none. cut_waiting / cut_stopped tell that those
// lists may hold fewer tasks than the daemon has. Returns 0, or -1 when
// memory runs out (nothing prepared). Nothing changes until commit.
int32_t tarn_events_prepare(tarn_events_state *s, yyjson_val *const *lists, int32_t count,
                            bool cut_waiting, bool cut_stopped);
// An event a notification told since the last refresh.
struct tarn_told {
    char gid[17];
    int32_t kind;
};
struct tarn_events_opts {
    const tarn_told *told;  // in the order they came; the last one of a GID counts
    int32_t n_told;
    bool with_wait;  // a task newly in the waiting list gives TARN_EVENT_WAIT
    bool restarted;  // the daemon restarted: an unlisted task is gone whatever the cuts
};
// tarn_events_prepare with the 1.2 refresh's options (null: none): a GID
// whose state a notification told compares with that state.
int32_t tarn_events_prepare_ex(tarn_events_state *s, yyjson_val *const *lists, int32_t count,
                               bool cut_waiting, bool cut_stopped, const tarn_events_opts *o);
// The kind of event that leads to the state the last committed refresh saw
// gid in; 0 when it did not list gid (or before the first refresh).
int32_t tarn_events_state_kind(const tarn_events_state *s, const char *gid);
// Makes the prepared refresh the one to compare with next, and its events
// the readable ones.
void tarn_events_commit(tarn_events_state *s);
// Drops what was prepared; the committed state and events stay.
void tarn_events_discard(tarn_events_state *s);
int32_t tarn_events_count(const tarn_events_state *s);
// Event index, or null when index addresses none.
const tarn_event *tarn_events_at(const tarn_events_state *s, int32_t index);
// Releases everything the state holds; it then reads as before the first
// refresh.
void tarn_events_release(tarn_events_state *s);

// ---------------------------------------------------------------------------
// Arguments given as JSON text (json_args.cpp)

// Records an argument error as the last-error text (HTTP status and RPC code
// 0, RPC message empty), for arguments whose fault the caller cannot see
// from the status alone.
void tarn_arg_error(tarn_client *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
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

#endif  // TARN_CORE_H
