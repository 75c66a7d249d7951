// One request for a whole download screen: the global figures and the three
// listings in one system.multicall, each listing asking only for what the
// task accessors read. A refresh either succeeds whole (snapshot, figures
// and events replaced together under the client's short lock) or leaves all three as
// they were; only running out of memory while caching the tasks drops the
// snapshot, as it does for any listing. The exchange runs without the lock.
#include <stdlib.h>
#include <string.h>

#include "snapshot.h"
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

// {"methodName": method, "params": [token, gid or offset and num, keys]}:
// the gid when given, offset and num only for a paged listing (num >= 0),
// keys only when with_keys.
bool add_call(yyjson_mut_doc *doc, yyjson_mut_val *calls, const char *token, const char *method,
              int32_t num, bool with_keys, const char *gid = nullptr) {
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
            return malformed(c, http,
                             "system.multicall answer holds neither a result nor an error");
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
int32_t take(tarn_client *c, yyjson_val *values[kCalls], int32_t waiting_max, int32_t stopped_max) {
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

// ---------------------------------------------------------------------------
// The 1.2 refresh: the same four calls, then aria2.getSessionInfo (a restart
// shows as a new sessionId) and aria2.tellStatus for every GID a
// notification named since the last refresh, in one system.multicall. Its
// baseline is the client's own 1.2 one (push state), apart from the 1.1
// refresh's, so each face keeps telling its caller every change once.

struct tarn_push_state {
    tarn_events_state events;  // the 1.2 refresh's baseline
    tarn_told *told;           // notifications fed since the last refresh, in order
    int32_t n_told;
    int32_t cap_told;
    char session[128];  // sessionId of the last refresh; empty before the first
};

namespace {

constexpr int32_t kFixedCalls = 5;         // the four of 1.1 and getSessionInfo
constexpr int32_t kMaxStatusCalls = 1000;  // GIDs asked after per refresh; the rest wait

void push_free(tarn_push_state *p) {
    if (p == nullptr) return;
    tarn_events_release(&p->events);
    free(p->told);
    free(p);
}

// c's push state, made on first use; null when memory runs out. The caller
// holds c's short lock.
tarn_push_state *push_of(tarn_client *c) {
    if (c->push == nullptr)
        c->push = static_cast<tarn_push_state *>(calloc(1, sizeof(tarn_push_state)));
    return c->push;
}

// The last kind told for gid since the last refresh, or what that refresh
// saw; 0 for neither.
int32_t told_kind(const tarn_push_state *p, const char *gid) {
    for (int32_t i = p->n_told - 1; i >= 0; --i)
        if (strcmp(p->told[i].gid, gid) == 0) return p->told[i].kind;
    return tarn_events_state_kind(&p->events, gid);
}

int32_t snapshot_oom(tarn_client *c) {
    tarn_diag_warn(c, "task list allocation failed");
    return TARN_ENOMEM;
}

// The refresh's answer into a snapshot and the 1.2 baseline. The caller
// holds c's exchange lock; told[0..n) are the notifications this refresh
// asked after.
int32_t take12(tarn_client *c, yyjson_val *result, int64_t http, int32_t waiting_max,
               int32_t stopped_max, const tarn_told *told, int32_t n_told, int32_t n_status,
               tarn_snapshot **out) {
    size_t want = static_cast<size_t>(kFixedCalls + n_status);
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != want)
        return malformed(c, http, "system.multicall answer does not hold one result per call");
    yyjson_val *values[kFixedCalls] = {};
    for (int32_t i = 0; i < kFixedCalls; ++i) {
        yyjson_val *one = yyjson_arr_get(result, static_cast<size_t>(i));
        if (yyjson_is_obj(one)) return tarn_rpc_classify_error(c, one, http);
        if (!yyjson_is_arr(one) || yyjson_arr_size(one) < 1)
            return malformed(c, http,
                             "system.multicall answer holds neither a result nor an error");
        values[i] = yyjson_arr_get_first(one);
    }
    if (!yyjson_is_obj(values[0]))
        return malformed(c, http, "aria2.getGlobalStat answered something other than an object");
    for (int32_t i = 1; i < kCalls; ++i)
        if (!yyjson_is_arr(values[i]))
            return malformed(c, http, "a listing answered something other than a list");
    yyjson_val *sid = yyjson_obj_get(values[4], "sessionId");
    if (!yyjson_is_str(sid) || yyjson_get_len(sid) >= sizeof(tarn_push_state::session))
        return malformed(c, http, "aria2.getSessionInfo answered no sessionId");

    // The lists the events compare: the three listings, then each status
    // answer (a GID the daemon no longer knows answers an error: skipped).
    yyjson_val **lists =
        static_cast<yyjson_val **>(calloc(static_cast<size_t>(3 + n_status), sizeof(yyjson_val *)));
    if (lists == nullptr) return snapshot_oom(c);
    int32_t n_lists = 0;
    for (int32_t i = 1; i < kCalls; ++i) lists[n_lists++] = values[i];
    for (int32_t i = 0; i < n_status; ++i) {
        yyjson_val *one = yyjson_arr_get(result, static_cast<size_t>(kFixedCalls + i));
        if (yyjson_is_arr(one) && yyjson_is_obj(yyjson_arr_get_first(one)))
            lists[n_lists++] = yyjson_arr_get_first(one);
    }

    Figures f = {true, {}, {}};
    for (int32_t s = 0; s < kStats; ++s)
        f.readable[s] = read_figure(yyjson_obj_get(values[0], k_stat_keys[s]), &f.value[s]);
    uint64_t stopped_total = 0;
    bool total_readable = read_figure(yyjson_obj_get(values[0], "numStoppedTotal"), &stopped_total);
    bool have_total = yyjson_obj_get(values[0], "numStoppedTotal") != nullptr;
    bool cut_waiting = cut(values[2], f, TARN_STAT_WAITING, waiting_max);
    bool cut_stopped = cut(values[3], f, TARN_STAT_STOPPED, stopped_max);

    tarn_push_state *p = c->push;
    bool restarted = p->session[0] != '\0' && strcmp(p->session, yyjson_get_str(sid)) != 0;
    tarn_events_opts opts = {told, n_told, true, restarted};
    int32_t prepared;
    {
        TarnLock lock(c);
        prepared =
            tarn_events_prepare_ex(&p->events, lists, n_lists, cut_waiting, cut_stopped, &opts);
    }
    free(lists);
    if (prepared != 0) return snapshot_oom(c);

    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    int32_t st = b != nullptr ? TARN_OK : TARN_ENOMEM;
    if (st == TARN_OK) st = tarn_snapshot_builder_tasks(b, values + 1, kCalls - 1);
    for (int32_t i = 0; st == TARN_OK && i < n_told; ++i)
        st = tarn_snapshot_builder_event(b, told[i].gid, strlen(told[i].gid), told[i].kind);
    for (int32_t i = 0; st == TARN_OK && i < p->events.n_next_events; ++i) {
        const tarn_event &e = p->events.next_events[i];
        st = tarn_snapshot_builder_event(b, e.gid, strlen(e.gid), e.kind);
    }
    if (st == TARN_OK) {
        tarn_snapshot_builder_flags(b, (cut_waiting ? TARN_SNAP_WAITING_CUT : 0) |
                                           (cut_stopped ? TARN_SNAP_STOPPED_CUT : 0) |
                                           (restarted ? TARN_SNAP_RESTARTED : 0));
        for (int32_t s = 0; st == TARN_OK && s < kStats; ++s)
            st =
                tarn_snapshot_builder_stat(b, s, f.readable[s] ? TARN_OK : TARN_EPROTO, f.value[s]);
        if (st == TARN_OK && have_total)
            st = tarn_snapshot_builder_stat(b, TARN_STAT_STOPPED_TOTAL,
                                            total_readable ? TARN_OK : TARN_EPROTO, stopped_total);
    }
    tarn_snapshot *snap = st == TARN_OK ? tarn_snapshot_builder_finish(b) : nullptr;
    if (st != TARN_OK) tarn_snapshot_builder_free(b);
    TarnLock lock(c);
    if (snap == nullptr) {
        tarn_events_discard(&p->events);
        return snapshot_oom(c);
    }
    tarn_events_commit(&p->events);
    tarn_copy(p->session, sizeof p->session, yyjson_get_str(sid));
    // The notifications asked after are told now; one fed meanwhile stays
    // for the next refresh unless this one has told its state already.
    int32_t kept = 0;
    for (int32_t i = n_told; i < p->n_told; ++i) {
        const tarn_told &t = p->told[i];
        bool seen = false;
        for (int32_t j = kept - 1; j >= 0 && !seen; --j) seen = strcmp(p->told[j].gid, t.gid) == 0;
        if (!seen && tarn_events_state_kind(&p->events, t.gid) == t.kind) continue;
        p->told[kept++] = t;
    }
    p->n_told = kept;
    *out = snap;
    return TARN_OK;
}

}  // namespace

void tarn_push_release(tarn_client *c) {
    push_free(c->push);
    c->push = nullptr;
}

int32_t op_feed(tarn_client *c, const char *text, size_t len) {
    char gid[17];
    int32_t kind = 0;
    int32_t st = tarn_notification_parse(text, len, gid, &kind);
    if (st != TARN_OK) return st;
    TarnLock lock(c);
    tarn_push_state *p = push_of(c);
    if (p == nullptr) return TARN_ENOMEM;
    // Told already, by a refresh or an earlier notification: nothing new.
    if (told_kind(p, gid) == kind) return TARN_OK;
    if (p->n_told == p->cap_told) {
        int32_t cap = p->cap_told < 16 ? 16 : p->cap_told * 2;
        auto *grown = static_cast<tarn_told *>(
            realloc(p->told, static_cast<size_t>(cap) * sizeof(tarn_told)));
        if (grown == nullptr) return TARN_ENOMEM;
        p->told = grown;
        p->cap_told = cap;
    }
    tarn_told &t = p->told[p->n_told++];
    memcpy(t.gid, gid, sizeof t.gid);
    t.kind = kind;
    return TARN_OK;
}

int32_t op_refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max, tarn_snapshot **out) {
    if (waiting_max < 0 || stopped_max < 0) return TARN_EINVAL;
    // The whole refresh holds the client, so that the notifications it asks
    // after and the baseline it compares with stay its own.
    TarnExchangeGuard serial(c);
    if (serial.refused()) return TARN_EINVAL;
    tarn_told *told = nullptr;
    int32_t n_told = 0;
    {
        TarnLock lock(c);
        tarn_push_state *p = push_of(c);
        if (p == nullptr) return TARN_ENOMEM;
        n_told = p->n_told;
        if (n_told > 0) {
            told =
                static_cast<tarn_told *>(malloc(static_cast<size_t>(n_told) * sizeof(tarn_told)));
            if (told == nullptr) return TARN_ENOMEM;
            memcpy(told, p->told, static_cast<size_t>(n_told) * sizeof(tarn_told));
        }
    }
    // One status call per GID, at most kMaxStatusCalls of them.
    const char **gids =
        static_cast<const char **>(calloc(static_cast<size_t>(n_told) + 1, sizeof(const char *)));
    if (gids == nullptr) {
        free(told);
        return TARN_ENOMEM;
    }
    int32_t n_status = 0;
    for (int32_t i = 0; i < n_told && n_status < kMaxStatusCalls; ++i) {
        bool dup = false;
        for (int32_t j = 0; j < n_status && !dup; ++j) dup = strcmp(gids[j], told[i].gid) == 0;
        if (!dup) gids[n_status++] = told[i].gid;
    }

    tarn_req req;
    tarn_req_begin(&req, c);
    const char *token = tarn_req_token(&req);  // one copy for every call
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = doc != nullptr ? yyjson_mut_arr(doc) : nullptr;
    bool built = calls != nullptr &&
                 add_call(doc, calls, token, "aria2.getGlobalStat", -1, false) &&
                 add_call(doc, calls, token, "aria2.tellActive", -1, true) &&
                 add_call(doc, calls, token, "aria2.tellWaiting", waiting_max, true) &&
                 add_call(doc, calls, token, "aria2.tellStopped", stopped_max, true) &&
                 add_call(doc, calls, token, "aria2.getSessionInfo", -1, false);
    for (int32_t i = 0; built && i < n_status; ++i)
        built = add_call(doc, calls, token, "aria2.tellStatus", -1, true, gids[i]);
    tarn_req_add_val(&req, built ? calls : nullptr);
    tarn_rpc_outcome outcome;
    outcome.whole_wanted = true;
    int32_t st = tarn_rpc("system.multicall", &req, &outcome);
    tarn_req_end(&req);
    free(gids);
    if (st == TARN_OK)
        st = take12(c, outcome.result, outcome.http_status, waiting_max, stopped_max, told, n_told,
                    n_status, out);
    free(told);
    return st;
}
