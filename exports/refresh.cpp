// One request for a whole download screen: the global figures, the three
// listings (the stopped one newest first) and the session id in one
// system.multicall, each listing asking only for what the task accessors
// read. Only when tasks of the last refresh are in no list now, and a cut
// list could hide them, does a second multicall ask the daemon about
// exactly those (aria2.tellStatus), so that each gets its real event. A
// refresh either succeeds whole (snapshot, figures and events replaced
// together under tarn_g_lock) or leaves all three as they were; only
// running out of memory while caching the tasks drops the snapshot, as it
// does for any listing. The exchanges run without the lock.
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// getGlobalStat, tellActive, tellWaiting, tellStopped, getSessionInfo
constexpr int32_t kCalls = 5;
constexpr int32_t kLists = 3;

// The members the task accessors read, in the order they are asked for.
// "files" and "bittorrent" travel whole: the daemon cannot pick inside them.
const char *const k_keys[] = {
    "gid",           "status",      "totalLength", "completedLength",
    "downloadSpeed", "uploadSpeed", "connections", "errorCode",
    "errorMessage",  "dir",         "files",       "bittorrent",
};

// The figures of aria2.getGlobalStat, in TARN_STAT_* order.
const char *const k_stat_keys[] = {"downloadSpeed", "uploadSpeed", "numActive", "numWaiting",
                                   "numStopped"};
constexpr int32_t kStats = static_cast<int32_t>(sizeof k_stat_keys / sizeof k_stat_keys[0]);
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  kStats == 5,
              "the figures are kept in TARN_STAT_* order");

// The figures of the last successful refresh, under tarn_g_lock. A figure
// the daemon sent in a form the 1.0 readers refuse is kept as unreadable.
struct Figures {
    bool have;
    uint64_t value[kStats];
    bool readable[kStats];
};
Figures g_figures = {false, {}, {}};

yyjson_mut_val *keys_array(yyjson_mut_doc *doc) {
    yyjson_mut_val *keys = yyjson_mut_arr(doc);
    for (const char *k : k_keys)
        if (keys == nullptr || !yyjson_mut_arr_add_str(doc, keys, k)) return nullptr;
    return keys;
}

// {"methodName": method, "params": [token, gid, offset, num, keys]}, gid
// only when given, offset and num only for a paged listing (num >= 0), keys
// only when with_keys.
bool add_call(yyjson_mut_doc *doc, yyjson_mut_val *calls, const char *token, const char *method,
              const char *gid, int32_t offset, int32_t num, bool with_keys) {
    yyjson_mut_val *call = yyjson_mut_obj(doc);
    yyjson_mut_val *params = yyjson_mut_arr(doc);
    if (call == nullptr || params == nullptr) return false;
    if (!yyjson_mut_obj_add_str(doc, call, "methodName", method) ||
        !yyjson_mut_obj_add_val(doc, call, "params", params))
        return false;
    bool oom = false;
    yyjson_mut_val *t = tarn_token_param(doc, token, &oom);
    if (oom || (t != nullptr && !yyjson_mut_arr_append(params, t))) return false;
    if (gid != nullptr && !yyjson_mut_arr_add_strcpy(doc, params, gid)) return false;
    if (num >= 0 && (!yyjson_mut_arr_add_sint(doc, params, offset) ||
                     !yyjson_mut_arr_add_sint(doc, params, num)))
        return false;
    if (with_keys && !yyjson_mut_arr_append(params, keys_array(doc))) return false;
    return yyjson_mut_arr_append(calls, call);
}

constexpr const char *kNoMemoryForEvents = "out of memory comparing the tasks for events";

// A constant text: the recorder copies it into its fixed buffer and
// allocates nothing.
int32_t out_of_memory(const char *text) {
    tarn_diag_set(0, text, nullptr, 0);
    return TARN_ENOMEM;
}

int32_t malformed(int64_t http, const char *text) {
    tarn_diag_set(http, text, nullptr, 0);
    return TARN_EPROTO;
}

// Takes the five answers apart: each is [value] or an error object. The
// first failed call decides the status, classified as a failed exchange is.
int32_t unpack(yyjson_val *result, int64_t http, yyjson_val *values[kCalls]) {
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != kCalls)
        return malformed(http, "system.multicall answer is not a list of 5 results");
    for (int32_t i = 0; i < kCalls; ++i) {
        yyjson_val *one = yyjson_arr_get(result, static_cast<size_t>(i));
        if (yyjson_is_obj(one)) return tarn_rpc_classify_error(one, http);
        if (!yyjson_is_arr(one) || yyjson_arr_size(one) < 1)
            return malformed(http, "system.multicall answer holds neither a result nor an error");
        values[i] = yyjson_arr_get_first(one);
    }
    if (!yyjson_is_obj(values[0]))
        return malformed(http, "aria2.getGlobalStat answered something other than an object");
    for (int32_t i = 1; i <= kLists; ++i)
        if (!yyjson_is_arr(values[i]))
            return malformed(http, "a listing answered something other than a list");
    if (!yyjson_is_obj(values[4]))
        return malformed(http, "aria2.getSessionInfo answered something other than an object");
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

// The second multicall: aria2.tellStatus of each GID a cut list could
// hide, with the same keys; each answer goes into p as the GID's state now.
int32_t ask_hidden(const char *token, tarn_event_pending *p) {
    tarn_event_baseline *base = tarn_events_global();
    size_t n = tarn_event_ask_count(p);
    tarn_req req;
    tarn_req_begin(&req);
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = yyjson_mut_arr(doc);
    bool built = calls != nullptr;
    for (size_t k = 0; built && k < n; ++k) {
        const char *gid;
        {
            TarnLock lock;
            gid = tarn_event_ask_gid(base, p, k);
            built = add_call(doc, calls, token, "aria2.tellStatus", gid, 0, -1, true);
        }
    }
    tarn_req_add_val(&req, built ? calls : nullptr);
    tarn_rpc_outcome outcome;
    int32_t st = tarn_rpc("system.multicall", &req, &outcome);
    tarn_req_end(&req);
    if (st != TARN_OK) return st;
    yyjson_val *result = outcome.result;
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != n)
        return malformed(outcome.http_status,
                         "system.multicall answer does not hold one result per aria2.tellStatus");
    for (size_t k = 0; k < n; ++k) {
        yyjson_val *one = yyjson_arr_get(result, k);
        if (yyjson_is_obj(one)) {
            // A GID the daemon has forgotten is gone; any other failure
            // fails the refresh, as it would have failed the first call.
            if (!tarn_rpc_error_not_found(one))
                return tarn_rpc_classify_error(one, outcome.http_status);
            tarn_event_answer(p, k, TARN_TS_GONE);
            continue;
        }
        yyjson_val *task = yyjson_is_arr(one) ? yyjson_arr_get_first(one) : nullptr;
        if (!yyjson_is_obj(task))
            return malformed(outcome.http_status,
                             "aria2.tellStatus answered something other than a task");
        tarn_event_answer(p, k, tarn_event_state(task));
    }
    return TARN_OK;
}

// Frees the kept first answer on every way out of a refresh.
struct KeptDoc {
    yyjson_doc *doc = nullptr;
    ~KeptDoc() { yyjson_doc_free(doc); }
};

}  // namespace

int32_t tarn_refresh(int32_t waiting_max, int32_t stopped_max) {
    if (waiting_max < 0 || stopped_max < 0) return TARN_EINVAL;
    // Both exchanges and what is read back between them run as one
    // operation.
    TarnExchangeGuard serial(TarnExchangeGuard::kOperation);
    if (serial.refused()) return TARN_EINVAL;
    const char *token = tarn_token_now();  // one copy for every call
    tarn_req req;
    tarn_req_begin(&req);
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = yyjson_mut_arr(doc);
    // The stopped list from offset -1: the daemon then lists its newest
    // results first, so a list cut short holds the latest news.
    bool built = calls != nullptr &&
                 add_call(doc, calls, token, "aria2.getGlobalStat", nullptr, 0, -1, false) &&
                 add_call(doc, calls, token, "aria2.tellActive", nullptr, 0, -1, true) &&
                 add_call(doc, calls, token, "aria2.tellWaiting", nullptr, 0, waiting_max, true) &&
                 add_call(doc, calls, token, "aria2.tellStopped", nullptr, -1, stopped_max, true) &&
                 add_call(doc, calls, token, "aria2.getSessionInfo", nullptr, 0, -1, false);
    tarn_req_add_val(&req, built ? calls : nullptr);
    tarn_rpc_outcome outcome;
    int32_t st = tarn_rpc("system.multicall", &req, &outcome);
    tarn_req_end(&req);
    if (st != TARN_OK) return st;

    yyjson_val *values[kCalls] = {};
    st = unpack(outcome.result, outcome.http_status, values);
    if (st != TARN_OK) return st;

    Figures f = {true, {}, {}};
    for (int32_t s = 0; s < kStats; ++s)
        f.readable[s] = tarn_read_figure(yyjson_obj_get(values[0], k_stat_keys[s]), &f.value[s]);
    bool cut_waiting = cut(values[2], f, TARN_STAT_WAITING, waiting_max);
    bool cut_stopped = cut(values[3], f, TARN_STAT_STOPPED, stopped_max);
    yyjson_val *sid = yyjson_obj_get(values[4], "sessionId");
    const char *session = yyjson_is_str(sid) && yyjson_get_len(sid) < kGidCap &&
                                  strlen(yyjson_get_str(sid)) == yyjson_get_len(sid)
                              ? yyjson_get_str(sid)
                              : "";

    tarn_event_pending pending;
    tarn_event_pending_init(&pending);
    struct Drop {
        tarn_event_pending *p;
        ~Drop() { tarn_event_pending_free(p); }
    } drop{&pending};
    tarn_event_baseline *base = tarn_events_global();
    {
        TarnLock lock;
        if (tarn_event_prepare(base, values + 1, cut_waiting, cut_stopped, session, &pending) != 0)
            return out_of_memory(kNoMemoryForEvents);
        pending.next.has_stopped_total = tarn_read_figure(
            yyjson_obj_get(values[0], "numStoppedTotal"), &pending.next.stopped_total);
    }
    KeptDoc first;
    if (tarn_event_ask_count(&pending) > 0) {
        // The first answer's lists are cached after the second exchange,
        // which would otherwise free them.
        first.doc = tarn_rpc_keep_response();
        st = ask_hidden(token, &pending);
        if (st != TARN_OK) return st;
    }

    TarnLock lock;
    if (tarn_event_finish(base, &pending) != 0) return out_of_memory(kNoMemoryForEvents);
    if (tarn_tasks_parse_lists(values + 1, kLists) != 0)
        return out_of_memory("out of memory caching the tasks");
    tarn_event_commit(base, &pending);
    g_figures = f;
    return TARN_OK;
}

int32_t tarn_refresh_stat(int32_t which, uint64_t *out) {
    if (out == nullptr || which < 0 || which >= kStats) return TARN_EINVAL;
    TarnLock lock;
    if (!g_figures.have) return TARN_ENOTFOUND;
    if (!g_figures.readable[which]) return TARN_EPROTO;
    *out = g_figures.value[which];
    return TARN_OK;
}

int32_t tarn_task_eta(int32_t index, uint64_t *seconds) {
    if (seconds == nullptr) return TARN_EINVAL;
    TarnLock lock;
    const tarn_task *t = tarn_cache_at(index);
    if (t == nullptr) return TARN_ENOTFOUND;
    if (t->total_length == 0) return TARN_ENOESTIMATE;  // size not known yet
    if (t->completed_length >= t->total_length) {
        *seconds = 0;
        return TARN_OK;
    }
    if (t->download_speed == 0) return TARN_ENOESTIMATE;  // paused, queued or stalled
    uint64_t left = t->total_length - t->completed_length;
    uint64_t speed = t->download_speed;
    *seconds = left / speed + (left % speed != 0 ? 1 : 0);
    return TARN_OK;
}
