// Task listings and the accessors over the default client's task cache. A
// listing runs its exchange without the short lock and takes it only to
// replace the cache; the accessors hold it for lookup and copy and never talk to the
// daemon. A listing whose exchange fails never touches the cache; one that
// runs out of memory while caching the answer leaves no snapshot (see
// tasks.cpp).
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"
#include "snapshot.h"

namespace {

// What an accessor returns when its index addresses nothing. Numerically
// TARN_EHTTP, but here only a marker: no diagnostics are recorded.
constexpr int32_t kNothing = -2;

constexpr int32_t kDefaultPage = 100000;  // "all of them" for a non-positive num
constexpr size_t kTaskStrCap = 8192;
static_assert(kGidCap <= kTaskStrCap && kStatusCap <= kTaskStrCap && kDirCap <= kTaskStrCap &&
                  kDisplayNameCap <= kTaskStrCap,
              "every task text fits the shared buffer whole");

// Replaces the cache with the answer of a successful exchange. A parse that
// runs out of memory has already dropped the cache: no snapshot is left.
int32_t take_snapshot(tarn_client *c, int32_t status, const tarn_rpc_outcome &outcome) {
    if (status != TARN_OK) return status;
    int32_t parsed;
    {
        TarnLock lock(c);
        parsed = tarn_tasks_parse(c, outcome.result);
    }
    return parsed == 0 ? TARN_OK : TARN_ENOMEM;
}

int32_t tell_list(const char *method, int32_t offset, int32_t num) {
    tarn_client *c = tarn_default();
    tarn_rpc_outcome outcome;
    int32_t status = op_tell(c, method, true, offset > 0 ? offset : 0, num, nullptr, &outcome);
    return take_snapshot(c, status, outcome);
}

constexpr char kEmpty[] = "";  // the reply when the reply buffers cannot be had

// gid, status, dir and display name share this one buffer.
const char *task_str(int32_t index, uint32_t tarn_task::*field) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return kEmpty;
    const tarn_task *t = tarn_cache_at(c, index);
    tarn_copy(b->task_str, sizeof b->task_str, t != nullptr ? tarn_cache_text(c, t->*field) : "");
    return b->task_str;
}

int32_t task_u64(int32_t index, uint64_t tarn_task::*field, uint64_t *out) {
    if (out == nullptr) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr) return TARN_EINVAL;
    *out = t->*field;
    return TARN_OK;
}

// The file entry, or null when index or file addresses nothing. The caller
// holds the lock.
const tarn_task *task_with_file(const tarn_client *c, int32_t index, int32_t file) {
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr || file < 0 || file >= t->file_count) return nullptr;
    return t;
}

}  // namespace

int32_t op_tell(tarn_client *c, const char *method, bool paged, int32_t offset, int32_t num,
                const char *gid, tarn_rpc_outcome *out) {
    if (gid != nullptr) return gid_method_outcome(c, method, gid, out);
    if (!paged) return tarn_rpc_noparams(c, method, out);
    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_int(&req, offset);
    tarn_req_add_int(&req, num > 0 ? num : kDefaultPage);
    int32_t status = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return status;
}

int32_t tarn_tell_active(void) {
    tarn_client *c = tarn_default();
    tarn_rpc_outcome outcome;
    int32_t status = tarn_rpc_noparams(c, "aria2.tellActive", &outcome);
    return take_snapshot(c, status, outcome);
}

int32_t tarn_tell_waiting(int32_t offset, int32_t num) {
    return tell_list("aria2.tellWaiting", offset, num);
}

int32_t tarn_tell_stopped(int32_t offset, int32_t num) {
    return tell_list("aria2.tellStopped", offset, num);
}

int32_t tarn_tell_status(const char *gid) {
    tarn_client *c = tarn_default();
    tarn_rpc_outcome outcome;
    int32_t status = gid_method_outcome(c, "aria2.tellStatus", gid, &outcome);
    return take_snapshot(c, status, outcome);
}

int32_t tarn_task_count(void) {
    int32_t n = tarn_cache_count(tarn_default());
    return n < 0 ? kNothing : n;
}

const char *tarn_task_gid(int32_t index) {
    return task_str(index, &tarn_task::gid);
}

const char *tarn_task_status(int32_t index) {
    return task_str(index, &tarn_task::status);
}

const char *tarn_task_dir(int32_t index) {
    return task_str(index, &tarn_task::dir);
}

const char *tarn_task_display_name(int32_t index) {
    return task_str(index, &tarn_task::display_name);
}

int32_t tarn_task_total_length(int32_t index, uint64_t *out) {
    return task_u64(index, &tarn_task::total_length, out);
}

int32_t tarn_task_completed_length(int32_t index, uint64_t *out) {
    return task_u64(index, &tarn_task::completed_length, out);
}

int32_t tarn_task_download_speed(int32_t index, uint64_t *out) {
    return task_u64(index, &tarn_task::download_speed, out);
}

int32_t tarn_task_upload_speed(int32_t index, uint64_t *out) {
    return task_u64(index, &tarn_task::upload_speed, out);
}

int32_t tarn_task_connections(int32_t index, uint64_t *out) {
    return task_u64(index, &tarn_task::connections, out);
}

// A task the daemon sent no error code for has none: 0 would read as
// "finished without error".
int32_t tarn_task_error_code(int32_t index, uint64_t *out) {
    if (out == nullptr) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr || t->has_error_code == 0) return TARN_EINVAL;
    *out = t->error_code;
    return TARN_OK;
}

const char *tarn_task_error_message(int32_t index) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return kEmpty;
    const tarn_task *t = tarn_cache_at(c, index);
    tarn_copy(b->error_message, sizeof b->error_message,
              t != nullptr ? tarn_cache_text(c, t->error_message) : "");
    return b->error_message;
}

int32_t tarn_task_progress_permille(int32_t index) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr) return kNothing;
    return tarn_progress_permille(t->total_length, t->completed_length);
}

int32_t tarn_task_eta(int32_t index, uint64_t *seconds) {
    if (seconds == nullptr) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr) return TARN_ENOTFOUND;
    // The one rule of both faces; its "no estimate" is this function's own code.
    if (tarn_eta_seconds(t->total_length, t->completed_length, t->download_speed, seconds) !=
        TARN_OK)
        return TARN_ENOESTIMATE;  // size not known yet, or paused, queued or stalled
    return TARN_OK;
}

int32_t tarn_task_file_count(int32_t index) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    return t != nullptr ? t->file_count : kNothing;
}

const char *tarn_task_file_path(int32_t index, int32_t file) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return kEmpty;
    const tarn_task *t = task_with_file(c, index, file);
    tarn_copy(b->file_path, sizeof b->file_path, t != nullptr ? tarn_file_path(c, t, file) : "");
    return b->file_path;
}

int32_t tarn_task_file_length(int32_t index, int32_t file, uint64_t *out) {
    if (out == nullptr) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = task_with_file(c, index, file);
    if (t == nullptr) return TARN_EINVAL;
    *out = tarn_file_length(c, t, file);
    return TARN_OK;
}

int32_t tarn_task_file_selected(int32_t index, int32_t file) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = task_with_file(c, index, file);
    if (t == nullptr) return kNothing;
    return tarn_file_selected(c, t, file);
}
