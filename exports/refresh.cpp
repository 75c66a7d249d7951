// One request for a whole download screen: the global figures and the three
// listings in one system.multicall, each listing asking only for what the
// task accessors read. A refresh either succeeds whole (snapshot, figures
// and events replaced together under the client's short lock) or leaves all three as
// they were; only running out of memory while caching the tasks drops the
// snapshot, as it does for any listing. The exchange runs without the lock.
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"
#include "snapshot.h"

namespace {

constexpr int32_t kCalls = 4;  // getGlobalStat, tellActive, tellWaiting, tellStopped

// The members the task accessors read, in the order they are asked for.
// "files" and "bittorrent" travel whole: the daemon cannot pick inside them.
const char *const k_keys[] = {
    "gid",           "status",      "totalLength", "completedLength",
    "downloadSpeed", "uploadSpeed", "connections", "errorCode",
    "errorMessage",  "dir",         "files",       "bittorrent",
};

// The figures of aria2.getGlobalStat, in TARN_STAT_* order.
constexpr int32_t kStats = kRefreshFigures;
const char *const k_stat_keys[] = {"downloadSpeed", "uploadSpeed", "numActive", "numWaiting",
                                   "numStopped"};
static_assert(static_cast<int32_t>(sizeof k_stat_keys / sizeof k_stat_keys[0]) == kStats,
              "one key per figure");
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  kStats == 5,
              "the figures are kept in TARN_STAT_* order");

using Figures = tarn_figures;  // kept in the client record

// The rules of the tarn_global_* readers: a decimal string or a JSON
// integer, never negative, never a real.
bool read_figure(yyjson_val *v, uint64_t *out) {
    if (yyjson_is_str(v)) return tarn_parse_u64(yyjson_get_str(v), yyjson_get_len(v), out) != 0;
    if (yyjson_is_uint(v)) {
        *out = yyjson_get_uint(v);
        return true;
    }
    if (yyjson_is_sint(v) && yyjson_get_sint(v) >= 0) {
        *out = static_cast<uint64_t>(yyjson_get_sint(v));
        return true;
    }
    return false;
}

yyjson_mut_val *keys_array(yyjson_mut_doc *doc) {
    yyjson_mut_val *keys = yyjson_mut_arr(doc);
    for (const char *k : k_keys)
        if (keys == nullptr || !yyjson_mut_arr_add_str(doc, keys, k)) return nullptr;
    return keys;
}

// {"methodName": method, "params": [token, offset, num, keys]}, offset and
// num only for a paged listing (num >= 0), keys only when with_keys.
bool add_call(yyjson_mut_doc *doc, yyjson_mut_val *calls, const char *token, const char *method,
              int32_t num, bool with_keys) {
    yyjson_mut_val *call = yyjson_mut_obj(doc);
    yyjson_mut_val *params = yyjson_mut_arr(doc);
    if (call == nullptr || params == nullptr) return false;
    if (!yyjson_mut_obj_add_str(doc, call, "methodName", method) ||
        !yyjson_mut_obj_add_val(doc, call, "params", params))
        return false;
    bool oom = false;
    yyjson_mut_val *t = tarn_token_param(doc, token, &oom);
    if (oom || (t != nullptr && !yyjson_mut_arr_append(params, t))) return false;
    if (num >= 0 &&
        (!yyjson_mut_arr_add_sint(doc, params, 0) || !yyjson_mut_arr_add_sint(doc, params, num)))
        return false;
    if (with_keys && !yyjson_mut_arr_append(params, keys_array(doc))) return false;
    return yyjson_mut_arr_append(calls, call);
}

int32_t malformed(tarn_client *c, int64_t http, const char *text) {
    tarn_diag_set(c, http, text, nullptr, 0);
    return TARN_EPROTO;
}

// Takes the four answers apart: each is [value] or an error object. The
// first failed call decides the status, classified as a failed exchange is.
int32_t unpack(tarn_client *c, yyjson_val *result, int64_t http, yyjson_val *values[kCalls]) {
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != kCalls)
        return malformed(c, http, "system.multicall answer is not a list of 4 results");
    for (int32_t i = 0; i < kCalls; ++i) {
        yyjson_val *one = yyjson_arr_get(result, static_cast<size_t>(i));
        if (yyjson_is_obj(one)) return tarn_rpc_classify_error(c, one, http);
        if (!yyjson_is_arr(one) || yyjson_arr_size(one) < 1)
            return malformed(c, http, "system.multicall answer holds neither a result nor an error");
        values[i] = yyjson_arr_get_first(one);
    }
    if (!yyjson_is_obj(values[0]))
        return malformed(c, http, "aria2.getGlobalStat answered something other than an object");
    for (int32_t i = 1; i < kCalls; ++i)
        if (!yyjson_is_arr(values[i]))
            return malformed(c, http, "a listing answered something other than a list");
    return TARN_OK;
}

// Whether a listing may hold fewer tasks than the daemon has. The figures
// of the same multicall count them (the daemon answers all four calls in
// one go); without a readable figure, a full page counts as cut.
bool cut(yyjson_val *list, const Figures &f, int32_t stat, int32_t max) {
    size_t listed = yyjson_arr_size(list);
    if (f.readable[stat]) return listed < f.value[stat];
    return listed >= static_cast<size_t>(max);
}

// A refresh's answer into the snapshot, the figures and the events: all of
// them or (out of memory) none.
int32_t take(tarn_client *c, yyjson_val *values[kCalls], int32_t waiting_max,
             int32_t stopped_max) {
    Figures f = {true, {}, {}};
    for (int32_t s = 0; s < kStats; ++s)
        f.readable[s] = read_figure(yyjson_obj_get(values[0], k_stat_keys[s]), &f.value[s]);
    bool cut_waiting = cut(values[2], f, TARN_STAT_WAITING, waiting_max);
    bool cut_stopped = cut(values[3], f, TARN_STAT_STOPPED, stopped_max);

    TarnLock lock(c);
    if (tarn_events_prepare(&c->events, values + 1, kCalls - 1, cut_waiting, cut_stopped) != 0)
        return TARN_ENOMEM;
    if (tarn_tasks_parse_lists(c, values + 1, kCalls - 1) != 0) {
        tarn_events_discard(&c->events);
        return TARN_ENOMEM;
    }
    tarn_events_commit(&c->events);
    c->figures = f;
    return TARN_OK;
}

}  // namespace

int32_t tarn_refresh(int32_t waiting_max, int32_t stopped_max) {
    if (waiting_max < 0 || stopped_max < 0) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    tarn_req req;
    tarn_req_begin(&req, c);
    const char *token = tarn_req_token(&req);  // one copy for all four calls
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = yyjson_mut_arr(doc);
    bool built = calls != nullptr &&
                 add_call(doc, calls, token, "aria2.getGlobalStat", -1, false) &&
                 add_call(doc, calls, token, "aria2.tellActive", -1, true) &&
                 add_call(doc, calls, token, "aria2.tellWaiting", waiting_max, true) &&
                 add_call(doc, calls, token, "aria2.tellStopped", stopped_max, true);
    tarn_req_add_val(&req, built ? calls : nullptr);
    tarn_rpc_outcome outcome;
    int32_t st = tarn_rpc("system.multicall", &req, &outcome);
    tarn_req_end(&req);
    if (st != TARN_OK) return st;

    yyjson_val *values[kCalls] = {};
    st = unpack(c, outcome.result, outcome.http_status, values);
    if (st != TARN_OK) return st;
    return take(c, values, waiting_max, stopped_max);
}

int32_t tarn_refresh_stat(int32_t which, uint64_t *out) {
    if (out == nullptr || which < 0 || which >= kStats) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    if (!c->figures.have) return TARN_ENOTFOUND;
    if (!c->figures.readable[which]) return TARN_EPROTO;
    *out = c->figures.value[which];
    return TARN_OK;
}

int32_t tarn_task_eta(int32_t index, uint64_t *seconds) {
    if (seconds == nullptr) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_task *t = tarn_cache_at(c, index);
    if (t == nullptr) return TARN_ENOTFOUND;
    return tarn_eta_seconds(t->total_length, t->completed_length, t->download_speed, seconds);
}
