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

// ---------------------------------------------------------------------------
// Client record and lock (client.cpp)

constexpr size_t kEndpointCap = 2048;  // 2047 characters and the NUL
constexpr size_t kTokenCap = 512;      // 511 characters and the NUL

struct tarn_client {
    const tarn_io *io;
    char endpoint[kEndpointCap];
    char token[kTokenCap];
    int64_t next_id;  // id of the last request built over this record
};

// The one library-wide mutex. Plain and non-recursive: it guards short
// sections only and is never held across an exchange or a transport call.
extern pthread_mutex_t tarn_g_lock;

// RAII holder for tarn_g_lock.
class TarnLock {
public:
    TarnLock() { pthread_mutex_lock(&tarn_g_lock); }
    ~TarnLock() { pthread_mutex_unlock(&tarn_g_lock); }
    TarnLock(const TarnLock &) = delete;
    TarnLock &operator=(const TarnLock &) = delete;
};

tarn_client *tarn_global_client();
// The live token of g_client (not a copy), read without the lock.
const char *tarn_token_now();

// ---------------------------------------------------------------------------
// Request builder and exchange (request.cpp, exchange.cpp)

struct tarn_req {
    yyjson_mut_doc *doc;
    yyjson_mut_val *params;  // becomes "params"; null for none
    int32_t oom;
};

struct tarn_rpc_outcome {
    int32_t status;
    int64_t http_status;
    yyjson_val *result;  // into the kept response document; valid until the
                         // next exchange starts
};

constexpr const char *kContentType = "application/json; charset=utf-8";
constexpr size_t kResultCap = 16777216;  // result text bytes, without NUL

void tarn_req_begin(tarn_req *req);
void tarn_req_add_token(tarn_req *req, const char *token);
void tarn_req_end(tarn_req *req);

// Appends a copied string to the request's params (sets oom on failure).
void tarn_req_add_str(tarn_req *req, const char *text);
// Appends a signed integer to the request's params (sets oom on failure).
void tarn_req_add_int(tarn_req *req, int64_t value);
// Appends an already built value (null marks oom).
void tarn_req_add_val(tarn_req *req, yyjson_mut_val *val);

int32_t tarn_rpc_client(tarn_client *client, const char *method, tarn_req *req,
                        tarn_rpc_outcome *out);
int32_t tarn_rpc(const char *method, tarn_req *req, tarn_rpc_outcome *out);
// Records a JSON-RPC error value (an "error" member, or a failed call inside
// a system.multicall answer) as the exchange does: its text becomes the
// result text, its code and message the diagnostics; returns the status it
// classifies as (TARN_EAUTH, TARN_ENOTFOUND or TARN_ERPC).
int32_t tarn_rpc_classify_error(yyjson_val *err, int64_t http);
int32_t tarn_rpc_noparams(const char *method, tarn_rpc_outcome *out);

// ---------------------------------------------------------------------------
// Diagnostics (diag.cpp)

constexpr size_t kErrCap = 1024;
constexpr int32_t kWarnSlots = 64;
constexpr size_t kWarnCap = 200;

// Records a failure; texts may be null (empty). Masks g_client's token.
void tarn_diag_set(int64_t http, const char *errmsg, const char *rpc_msg, int32_t rpc_code);
// Adds a warning to the ring. Masks g_client's token.
void tarn_diag_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Masks a token other than g_client's in a writable text.
void tarn_scrub_ext(char *text, const char *token);
// Masks token in text (tokens shorter than 4 characters are left alone).
void tarn_mask(char *text, const char *token);

// The exchange's reset of the diagnostics and the result text.
void tarn_diag_reset();
// Replaces the result text with the first min(len, 16 MiB) bytes of text.
void tarn_result_store(const char *text, size_t len);
// The number of warnings written so far, to mark where an exchange began.
uint64_t tarn_diag_warn_mark();
// Masks a token other than g_client's in the last-error text, the RPC
// message and every warning written since mark (exchanges over other client
// records use it).
void tarn_diag_scrub_recorded(const char *token, uint64_t mark);

// ---------------------------------------------------------------------------
// Task cache (tasks.cpp)

constexpr int32_t kMaxTasks = 1000000;
constexpr int32_t kMaxFiles = 4096;
constexpr size_t kPathCap = 8192;

struct tarn_task {
    char gid[64];
    char status[32];
    char dir[8192];
    char error_message[256];
    char display_name[8192];
    uint64_t total_length;
    uint64_t completed_length;
    uint64_t download_speed;
    uint64_t upload_speed;
    uint64_t connections;
    uint64_t error_code;
    int32_t has_error_code;
    char **file_paths;
    uint64_t *file_lengths;
    int32_t *file_selected;
    int32_t file_count;
    int32_t file_cap;
};

// Replace / drop the cache; the caller holds tarn_g_lock.
// A value that is neither an array nor an object gives an empty snapshot;
// an object gives one task.
int32_t tarn_tasks_parse(yyjson_val *value);
// One snapshot from several arrays, in order (non-arrays add nothing); the
// task cap counts all of them together.
int32_t tarn_tasks_parse_lists(yyjson_val *const *lists, int32_t count);
void tarn_tasks_free();
// Reads an unsigned figure; writes *dst only when it returns 1.
int32_t num64(yyjson_val *value, uint64_t *dst);
// Takes tarn_g_lock itself.
int32_t tarn_cache_count();
// No lock: the caller holds tarn_g_lock while it reads the record.
tarn_task *tarn_cache_at(int32_t index);

// ---------------------------------------------------------------------------
// Events between refreshes (events.cpp). Every routine runs with tarn_g_lock
// held by its caller.

struct tarn_event {
    char gid[64];
    int32_t kind;  // TARN_EVENT_*
};

// Compares the tasks of count listings (arrays of task objects) with those
// of the last committed refresh and prepares the events between them; the
// first refresh prepares none. cut_waiting / cut_stopped tell that those
// lists may hold fewer tasks than the daemon has. Returns 0, or -1 when
// memory runs out (nothing prepared). Nothing changes until commit.
int32_t tarn_events_prepare(yyjson_val *const *lists, int32_t count, bool cut_waiting,
                            bool cut_stopped);
// Makes the prepared refresh the one to compare with next, and its events
// the readable ones.
void tarn_events_commit();
// Drops what was prepared; the committed state and events stay.
void tarn_events_discard();
int32_t tarn_events_count();
// Event index, or null when index addresses none.
const tarn_event *tarn_events_at(int32_t index);

// ---------------------------------------------------------------------------
// Arguments given as JSON text (json_args.cpp)

// Records an argument error as the last-error text (HTTP status and RPC code
// 0, RPC message empty), for arguments whose fault the caller cannot see
// from the status alone.
void tarn_arg_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Reads text (not null) as strict JSON. On failure returns null with *status
// TARN_EINVAL and the last-error text "<what> is not valid JSON: ...", or
// TARN_ENOMEM with the diagnostics untouched. The caller frees the document.
yyjson_doc *tarn_json_arg(const char *what, const char *text, int32_t *status);
// TARN_OK when options is an object whose every value is a string or an
// array of strings; else TARN_EINVAL with a last-error text naming the key.
int32_t tarn_options_check(const char *what, yyjson_val *options);

// ---------------------------------------------------------------------------
// Base64 (base64.cpp)

// Standard base64 (RFC 4648 section 4) of n bytes as a malloc'd text of
// exactly 4 * ceil(n / 3) characters; null when it cannot be allocated or
// its size does not fit in size_t.
char *tarn_base64_encode(const uint8_t *bytes, size_t n);

// ---------------------------------------------------------------------------
// Small text helpers (text.cpp, number.cpp)

// Copies src (null counts as empty) into dst of capacity cap, cutting at
// cap - 1 bytes; always NUL-terminates when cap > 0.
void tarn_copy(char *dst, size_t cap, const char *src);

// Reads a whole decimal text of len bytes as an unsigned 64-bit number:
// leading white space and '+' are accepted; a minus sign (also after leading
// blanks), trailing characters, no digits and values above 2^64 - 1 are not.
// Writes *out and returns 1 on success, else returns 0.
int32_t tarn_parse_u64(const char *text, size_t len, uint64_t *out);

#endif  // TARN_CORE_H
