// One request for a whole download screen: the global figures, the three
// listings (the stopped one newest first) and the session id in one
// system.multicall, each listing asking only for what the task accessors
// read. Only when tasks of the last refresh are in no list now, and a cut
// list could hide them, does a second multicall ask the daemon about
// exactly those (aria2.tellStatus), so that each gets its real event. A
// refresh either succeeds whole (snapshot, figures and events replaced
// together under the client's short lock) or leaves all three as they were;
// only running out of memory while caching the tasks drops the snapshot, as
// it does for any listing. The exchanges run without the short lock. The
// 1.1 refresh and the 1.2 one (a snapshot, push, TARN_EVENT_WAIT) share
// every step; each keeps a baseline of its own in the client.
#include <stdlib.h>
#include <string.h>

#include "push.h"
#include "snapshot.h"
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// getGlobalStat, tellActive, tellWaiting, tellStopped, getSessionInfo
constexpr int32_t kCalls = 5;
constexpr int32_t kLists = 3;

// The members a refresh asks the daemon for, in the order they are asked
// for: the daemon sends only those. "files" and "bittorrent" travel whole:
// the daemon cannot pick inside them.
struct Keys {
    const char *const *names;
    size_t n;
};

// The 1.1 refresh: what the 1.0 task accessors read.
const char *const k_keys[] = {
    "gid",           "status",      "totalLength", "completedLength",
    "downloadSpeed", "uploadSpeed", "connections", "errorCode",
    "errorMessage",  "dir",         "files",       "bittorrent",
};
// The 1.2 refresh: every member the snapshot builder reads (snapshot.h),
// the 1.1 ones first.
const char *const k_snapshot_keys[] = {
    "gid",         "status",      "totalLength",  "completedLength", "downloadSpeed",
    "uploadSpeed", "connections", "errorCode",    "errorMessage",    "dir",
    "files",       "bittorrent",  "uploadLength", "infoHash",        "numSeeders",
    "followedBy",  "following",   "belongsTo",
};
// The 1.2 refresh's question about a task no list holds: only what its
// state is read from (tarn_event_state).
const char *const k_state_keys[] = {"status", "totalLength", "completedLength", "bittorrent"};

constexpr Keys kListKeys11 = {k_keys, sizeof k_keys / sizeof k_keys[0]};
constexpr Keys kListKeys12 = {k_snapshot_keys, sizeof k_snapshot_keys / sizeof k_snapshot_keys[0]};
constexpr Keys kStateKeys = {k_state_keys, sizeof k_state_keys / sizeof k_state_keys[0]};

// The figures of aria2.getGlobalStat, in TARN_STAT_* order (their keys:
// tarn_stat_key).
constexpr int32_t kStats = TARN_STAT_STOPPED + 1;
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  kStats == 5,
              "the figures are kept in TARN_STAT_* order");

static_assert(kStats == kRefreshFigures, "the client keeps the 1.1 figures");
using Figures = tarn_figures;  // the client record keeps the last refresh's

yyjson_mut_val *keys_array(yyjson_mut_doc *doc, const Keys &asked) {
    yyjson_mut_val *keys = yyjson_mut_arr(doc);
    for (size_t i = 0; i < asked.n; ++i)
        if (keys == nullptr || !yyjson_mut_arr_add_str(doc, keys, asked.names[i])) return nullptr;
    return keys;
}

// {"methodName": method, "params": [token, gid, offset, num, keys]}, gid
// only when given, offset and num only for a paged listing (num >= 0), keys
// only when keys is not null.
bool add_call(yyjson_mut_doc *doc, yyjson_mut_val *calls, const char *token, const char *method,
              const char *gid, int32_t offset, int32_t num, const Keys *keys) {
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
    if (keys != nullptr && !yyjson_mut_arr_append(params, keys_array(doc, *keys))) return false;
    return yyjson_mut_arr_append(calls, call);
}

constexpr const char *kNoMemoryForEvents = "out of memory comparing the tasks for events";
constexpr const char *kNoMemoryForCache = "out of memory caching the tasks";
constexpr const char *kNoMemoryForSnapshot = "out of memory building the snapshot";

// A constant text: the recorder copies it into its fixed buffer and
// allocates nothing.
int32_t out_of_memory(tarn_client *c, const char *text) {
    tarn_diag_set(c, 0, text, nullptr, 0);
    return TARN_ENOMEM;
}

int32_t malformed(tarn_client *c, int64_t http, const char *text) {
    tarn_diag_set(c, http, text, nullptr, 0);
    return TARN_EPROTO;
}

// Takes the five answers apart: each is [value] or an error object. The
// first failed call decides the status, classified as a failed exchange is.
int32_t unpack(tarn_client *c, yyjson_val *result, int64_t http, yyjson_val *values[kCalls]) {
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != kCalls)
        return malformed(c, http, "system.multicall answer is not a list of 5 results");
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
    for (int32_t i = 1; i <= kLists; ++i)
        if (!yyjson_is_arr(values[i]))
            return malformed(c, http, "a listing answered something other than a list");
    if (!yyjson_is_obj(values[4]))
        return malformed(c, http, "aria2.getSessionInfo answered something other than an object");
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
// hide, as many as fit one request of kAskBytes (the daemon refuses a
// request over its --rpc-max-request-size, 2 MiB by default) and at most
// kAskMost; each answer goes into p as the GID's state now. Those left over
// stay in the baseline as they were, for the next refresh to ask.
constexpr size_t kAskBytes = 512 * 1024;
constexpr size_t kAskMost = 1000;

// The bytes one aria2.tellStatus call takes at most in the request: its
// fixed text and keys, and the token and GID each written with every byte
// escaped (\u00XX).
size_t ask_bytes(const char *token, const char *gid, const Keys &keys) {
    size_t n = 64 + 6 * (strlen(token) + strlen(gid));
    for (size_t i = 0; i < keys.n; ++i) n += strlen(keys.names[i]) + 3;
    return n;
}

int32_t ask_hidden(tarn_client *c, tarn_event_baseline *base, const char *token,
                   tarn_event_pending *p) {
    const Keys &keys = p->with_wait ? kStateKeys : kListKeys11;
    tarn_req req;
    tarn_req_begin(&req, c);
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = yyjson_mut_arr(doc);
    bool built = calls != nullptr;
    size_t n = 0, bytes = 0, count = tarn_event_ask_count(p);
    for (; built && n < count && n < kAskMost; ++n) {
        TarnLock lock(c);
        const char *gid = tarn_event_ask_gid(base, p, n);
        bytes += ask_bytes(token != nullptr ? token : "", gid, keys);
        if (n > 0 && bytes > kAskBytes) break;
        built = add_call(doc, calls, token, "aria2.tellStatus", gid, 0, -1, &keys);
    }
    tarn_req_add_val(&req, built ? calls : nullptr);
    tarn_rpc_outcome outcome;
    int32_t st = tarn_rpc("system.multicall", &req, &outcome);
    tarn_req_end(&req);
    if (st != TARN_OK) return st;
    yyjson_val *result = outcome.result;
    if (!yyjson_is_arr(result) || yyjson_arr_size(result) != n)
        return malformed(c, outcome.http_status,
                         "system.multicall answer does not hold one result per aria2.tellStatus");
    for (size_t k = 0; k < n; ++k) {
        yyjson_val *one = yyjson_arr_get(result, k);
        if (yyjson_is_obj(one)) {
            // A GID the daemon has forgotten is gone; any other failure
            // fails the refresh, as it would have failed the first call.
            if (!tarn_rpc_error_not_found(one))
                return tarn_rpc_classify_error(c, one, outcome.http_status);
            tarn_event_answer(p, k, TARN_TS_GONE);
            continue;
        }
        yyjson_val *task = yyjson_is_arr(one) ? yyjson_arr_get_first(one) : nullptr;
        if (!yyjson_is_obj(task))
            return malformed(c, outcome.http_status,
                             "aria2.tellStatus answered something other than a task");
        tarn_event_answer(p, k, tarn_event_state(task));
    }
    return TARN_OK;
}

// Frees the kept first answer on every way out of a refresh.
struct KeptDoc {
    tarn_client *client = nullptr;
    yyjson_doc *doc = nullptr;
    ~KeptDoc() {
        if (client != nullptr) tarn_rpc_free_kept(client, doc);
    }
};

// What one refresh read: the answer's values (valid while the outcome and
// the kept first document live), its figures, cuts and events.
struct Round {
    tarn_rpc_outcome outcome;
    KeptDoc first;
    yyjson_val *values[kCalls] = {};
    Figures f = {true, {}, {}};
    bool cut_waiting = false;
    bool cut_stopped = false;
    tarn_event_pending pending;
    tarn_snapshot_builder *builder = nullptr;  // the 1.2 refresh's, its tasks filled by run
    Round() { tarn_event_pending_init(&pending); }
    ~Round() {
        tarn_event_pending_free(&pending);
        tarn_snapshot_builder_free(builder);
    }
    Round(const Round &) = delete;
    Round &operator=(const Round &) = delete;
};

// Both exchanges of a refresh of c against base, up to the events; the
// caller holds c's exchange lock, and finds the events and commits (or
// drops them) in one section under the short lock, so that a notification
// fed meanwhile is either before the events or after the commit. since is
// the push baseline's count of notifications when the refresh began.
//
// The lists are built first, and the diff reads each task's GID and state
// from that fill: the walk over the freshly parsed answer is the one the
// tasks need anyway, and a second walk over megabytes of values nothing
// else touches would cost as much again. With stage (the 1.1 refresh) they
// go into the client's staged cache, which the caller swaps in; otherwise
// into r->builder (the 1.2 refresh's snapshot), when the caller made one.
int32_t run(tarn_client *c, tarn_event_baseline *base, int32_t waiting_max, int32_t stopped_max,
            bool with_wait, bool stage, uint64_t since, Round *r) {
    tarn_req req;
    tarn_req_begin(&req, c);
    const char *token = tarn_req_token(&req);  // one copy for every call
    yyjson_mut_doc *doc = req.doc;
    yyjson_mut_val *calls = doc != nullptr ? yyjson_mut_arr(doc) : nullptr;
    // The stopped list from offset -1: the daemon then lists its newest
    // results first, so a list cut short holds the latest news.
    const Keys *keys = stage ? &kListKeys11 : &kListKeys12;
    bool built = calls != nullptr &&
                 add_call(doc, calls, token, "aria2.getGlobalStat", nullptr, 0, -1, nullptr) &&
                 add_call(doc, calls, token, "aria2.tellActive", nullptr, 0, -1, keys) &&
                 add_call(doc, calls, token, "aria2.tellWaiting", nullptr, 0, waiting_max, keys) &&
                 add_call(doc, calls, token, "aria2.tellStopped", nullptr, -1, stopped_max, keys) &&
                 add_call(doc, calls, token, "aria2.getSessionInfo", nullptr, 0, -1, nullptr);
    tarn_req_add_val(&req, built ? calls : nullptr);
    r->outcome.whole_wanted = with_wait;
    int32_t st = tarn_rpc("system.multicall", &req, &r->outcome);
    if (st != TARN_OK) {
        tarn_req_end(&req);
        return st;
    }
    st = unpack(c, r->outcome.result, r->outcome.http_status, r->values);
    if (st != TARN_OK) {
        tarn_req_end(&req);
        return st;
    }
    yyjson_val *const *values = r->values;
    for (int32_t s = 0; s < kStats; ++s)
        r->f.readable[s] =
            tarn_read_figure(yyjson_obj_get(values[0], tarn_stat_key(s)), &r->f.value[s]);
    r->cut_waiting = cut(values[2], r->f, TARN_STAT_WAITING, waiting_max);
    r->cut_stopped = cut(values[3], r->f, TARN_STAT_STOPPED, stopped_max);
    yyjson_val *sid = yyjson_obj_get(values[4], "sessionId");
    const char *session = yyjson_is_str(sid) && yyjson_get_len(sid) < kGidCap &&
                                  strlen(yyjson_get_str(sid)) == yyjson_get_len(sid)
                              ? yyjson_get_str(sid)
                              : "";
    int32_t prepared = 0;
    bool staged = true;
    tarn_event_round seen = {};
    if (!stage && r->builder != nullptr &&
        tarn_snapshot_builder_tasks_read(r->builder, values + 1, &seen) != TARN_OK) {
        free(seen.tasks);
        tarn_req_end(&req);
        return out_of_memory(c, kNoMemoryForSnapshot);
    }
    {
        TarnLock lock(c);
        if (stage && tarn_tasks_stage_lists(c, values + 1, kLists, &seen) != 0) {
            free(seen.tasks);
            staged = false;
        } else if (seen.tasks != nullptr) {
            prepared = tarn_event_prepare_read(base, seen.tasks, seen.n, r->cut_waiting,
                                               r->cut_stopped, session, &r->pending);
        } else {
            // Lists cut at the task cap (or no builder): read from the
            // answer, whose every task takes part.
            prepared = tarn_event_prepare(base, values + 1, r->cut_waiting, r->cut_stopped, session,
                                          &r->pending);
        }
        if (prepared == 0)
            r->pending.next.has_stopped_total =
                tarn_read_figure(yyjson_obj_get(values[0], tarn_stat_key(TARN_STAT_STOPPED_TOTAL)),
                                 &r->pending.next.stopped_total);
        r->pending.since = since;
    }
    // Recorded outside the short lock, which the recorder takes itself.
    if (!staged) {
        tarn_req_end(&req);
        return out_of_memory(c, kNoMemoryForCache);
    }
    if (prepared != 0) {
        tarn_req_end(&req);
        return out_of_memory(c, kNoMemoryForEvents);
    }
    r->pending.with_wait = with_wait;
    if (tarn_event_ask_count(&r->pending) > 0) {
        // The second exchange would free the first answer, which is read
        // after it still: the 1.2 snapshot's figures take its global stat
        // (add_figures). Its lists are in the fill already.
        r->first.client = c;
        r->first.doc = tarn_rpc_keep_response(c);
        st = ask_hidden(c, base, token, &r->pending);
    }
    tarn_req_end(&req);
    return st;
}

// ---------------------------------------------------------------------------
// The 1.2 refresh over the client's push state (push.h).

int32_t snapshot_oom(tarn_client *c) {
    return out_of_memory(c, kNoMemoryForSnapshot);
}

// The snapshot's figures, read from the first answer.
int32_t add_figures(tarn_snapshot_builder *b, const Round &r) {
    int32_t st = TARN_OK;
    for (int32_t s = 0; st == TARN_OK && s < kStats; ++s)
        st =
            tarn_snapshot_builder_stat(b, s, r.f.readable[s] ? TARN_OK : TARN_EPROTO, r.f.value[s]);
    // Read before the call: its arguments are evaluated in no set order.
    // Missing is a fault, as for the figures above.
    uint64_t v = 0;
    bool readable =
        tarn_read_figure(yyjson_obj_get(r.values[0], tarn_stat_key(TARN_STAT_STOPPED_TOTAL)), &v);
    if (st == TARN_OK)
        st = tarn_snapshot_builder_stat(b, TARN_STAT_STOPPED_TOTAL,
                                        readable ? TARN_OK : TARN_EPROTO, v);
    return st;
}

// The events of a snapshot, the fed ones first, and its flags. The caller
// holds c's short lock.
int32_t add_events(tarn_snapshot_builder *b, const Round &r, const tarn_push_state *p) {
    bool dropped = false;
    int32_t st = tarn_push_add_fed(b, p, &dropped);
    for (size_t i = 0; st == TARN_OK && i < r.pending.n_events; ++i) {
        const tarn_event &e = r.pending.events[i];
        st = tarn_snapshot_builder_event(b, e.gid, strlen(e.gid), e.kind);
    }
    tarn_snapshot_builder_flags(b, (r.cut_waiting ? TARN_SNAP_WAITING_CUT : 0) |
                                       (r.cut_stopped ? TARN_SNAP_STOPPED_CUT : 0) |
                                       (r.pending.restart ? TARN_SNAP_RESTARTED : 0) |
                                       (dropped ? TARN_SNAP_EVENTS_DROPPED : 0));
    return st;
}

}  // namespace

int32_t op_refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max, tarn_snapshot **out) {
    if (waiting_max < 0 || stopped_max < 0) return TARN_EINVAL;
    // Both exchanges and what is read back between them run as one
    // operation.
    TarnExchangeGuard serial(c);
    if (serial.refused()) return TARN_EINVAL;
    tarn_push_state *p;
    uint64_t since;
    {
        TarnLock lock(c);
        p = tarn_push_of(c);
        since = p != nullptr ? tarn_push_count(p) : 0;
    }
    // Recorded with the short lock let go: the recorder takes it.
    if (p == nullptr) return out_of_memory(c, kNoMemoryForEvents);
    Round r;
    r.builder = tarn_client_snapshot_builder(c);
    if (r.builder == nullptr) return snapshot_oom(c);
    int32_t st = run(c, tarn_push_baseline(p), waiting_max, stopped_max, true, false, since, &r);
    if (st != TARN_OK) return st;
    if (add_figures(r.builder, r) != TARN_OK) return snapshot_oom(c);
    int32_t finished, built = TARN_ENOMEM;
    {
        // The events and the commit in one section: a notification fed
        // while the refresh ran is in the baseline the events compare
        // with, and one fed from now on compares with the committed round.
        TarnLock lock(c);
        finished = tarn_event_finish(tarn_push_baseline(p), &r.pending);
        if (finished == 0) built = add_events(r.builder, r, p);
        if (built == TARN_OK) {
            // A GID index that cannot be made leaves notifications to
            // search the round until the next commit: slower, not wrong.
            (void)tarn_event_commit(tarn_push_baseline(p), &r.pending);
            tarn_push_delivered(p);
        }
    }
    if (finished != 0) return out_of_memory(c, kNoMemoryForEvents);
    if (built != TARN_OK) return snapshot_oom(c);
    tarn_snapshot_builder *b = r.builder;
    r.builder = nullptr;
    *out = tarn_snapshot_builder_finish(b);  // the builder has not failed: never null
    return *out != nullptr ? TARN_OK : snapshot_oom(c);
}

int32_t tarn_refresh(int32_t waiting_max, int32_t stopped_max) {
    if (waiting_max < 0 || stopped_max < 0) return TARN_EINVAL;
    tarn_client *c = tarn_default();
    TarnExchangeGuard serial(c);
    if (serial.refused()) return TARN_EINVAL;
    bool have;
    {
        TarnLock lock(c);
        if (c->events == nullptr)
            c->events = static_cast<tarn_event_baseline *>(calloc(1, sizeof(tarn_event_baseline)));
        have = c->events != nullptr;
    }
    if (!have) return out_of_memory(c, kNoMemoryForEvents);
    Round r;
    int32_t st = run(c, c->events, waiting_max, stopped_max, false, true, 0, &r);
    if (st != TARN_OK) return st;
    int32_t finished;
    {
        TarnLock lock(c);
        finished = tarn_event_finish(c->events, &r.pending);
        if (finished == 0) {
            tarn_tasks_commit_staged(c);
            tarn_event_commit(c->events, &r.pending);
            c->figures = r.f;
        }
    }
    return finished == 0 ? TARN_OK : out_of_memory(c, kNoMemoryForEvents);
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
