// Events between two refreshes: what each GID's state became, found by
// comparing the listed tasks with those of the previous refresh. The state
// kept from one refresh to the next is this module's own (GID, status, and
// whether a torrent is seeding), independent of the task cache, which the
// 1.0 listings replace at will. Every routine runs with the client's short lock held by
// its caller; nothing here calls the exchange or a transport.
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

enum State : uint8_t { kOther, kActive, kWaiting, kPaused, kComplete, kError, kRemoved };

}  // namespace

struct tarn_seen {
    char gid[64];
    uint8_t state;
    uint8_t seeding;  // a torrent, active, completed length at its total
    uint8_t dup;      // a later listing of a GID already seen
};

namespace {

using Seen = tarn_seen;
// One refresh's tasks: in listing order, and as pointers sorted by GID for
// lookups. The lists' cut flags say which tasks may exist unlisted.
using Round = tarn_round;

void release(Round *r) {
    free(r->tasks);
    free(r->by_gid);
    *r = Round{nullptr, nullptr, 0, false, false};
}

State state_of(yyjson_val *status) {
    static const struct {
        const char *word;
        State state;
    } k_words[] = {{"active", kActive},     {"waiting", kWaiting}, {"paused", kPaused},
                   {"complete", kComplete}, {"error", kError},     {"removed", kRemoved}};
    if (!yyjson_is_str(status)) return kOther;
    for (const auto &w : k_words)
        if (yyjson_equals_str(status, w.word)) return w.state;
    return kOther;
}

bool is_stopped(uint8_t state) {
    return state == kComplete || state == kError || state == kRemoved;
}

bool seeding(yyjson_val *task, State state) {
    if (state != kActive || yyjson_obj_get(task, "bittorrent") == nullptr) return false;
    uint64_t total = 0, done = 0;
    if (!num64(yyjson_obj_get(task, "totalLength"), &total)) return false;
    if (!num64(yyjson_obj_get(task, "completedLength"), &done)) return false;
    return total > 0 && done >= total;
}

int by_gid(const void *a, const void *b) {
    int c = strcmp((*static_cast<Seen *const *>(a))->gid, (*static_cast<Seen *const *>(b))->gid);
    if (c != 0) return c;
    // Equal GIDs keep listing order, so the first listing is the one kept.
    const Seen *pa = *static_cast<Seen *const *>(a);
    const Seen *pb = *static_cast<Seen *const *>(b);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

const Seen *find(const Round &r, const char *gid) {
    size_t lo = 0, hi = r.n;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strcmp(r.by_gid[mid]->gid, gid);
        if (c == 0) {
            while (mid > 0 && strcmp(r.by_gid[mid - 1]->gid, gid) == 0) --mid;
            return r.by_gid[mid];
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Reads the listed tasks into r. Tasks without a usable GID take no part:
// nothing could name them in an event.
bool collect(Round *r, yyjson_val *const *lists, int32_t count) {
    size_t cap = 0;
    for (int32_t l = 0; l < count; ++l)
        cap += yyjson_is_obj(lists[l]) ? 1 : yyjson_arr_size(lists[l]);
    if (cap == 0) return true;
    r->tasks = static_cast<Seen *>(calloc(cap, sizeof(Seen)));
    r->by_gid = static_cast<Seen **>(calloc(cap, sizeof(Seen *)));
    if (r->tasks == nullptr || r->by_gid == nullptr) return false;
    for (int32_t l = 0; l < count; ++l) {
        // An object is one task (the answer of aria2.tellStatus).
        bool single = yyjson_is_obj(lists[l]);
        yyjson_arr_iter it = yyjson_arr_iter_with(lists[l]);
        yyjson_val *task;
        bool first = true;
        while ((task = single ? (first ? lists[l] : nullptr) : yyjson_arr_iter_next(&it)) !=
               nullptr) {
            first = false;
            yyjson_val *gid = yyjson_obj_get(task, "gid");
            if (!yyjson_is_str(gid) || yyjson_get_len(gid) == 0 ||
                yyjson_get_len(gid) >= sizeof(Seen::gid) ||
                memchr(yyjson_get_str(gid), '\0', yyjson_get_len(gid)) != nullptr)
                continue;
            Seen *s = &r->tasks[r->n];
            memcpy(s->gid, yyjson_get_str(gid), yyjson_get_len(gid));
            State st = state_of(yyjson_obj_get(task, "status"));
            s->state = st;
            s->seeding = seeding(task, st) ? 1 : 0;
            r->by_gid[r->n] = s;
            ++r->n;
        }
    }
    qsort(r->by_gid, r->n, sizeof(Seen *), by_gid);
    for (size_t i = 1; i < r->n; ++i)
        if (strcmp(r->by_gid[i - 1]->gid, r->by_gid[i]->gid) == 0) r->by_gid[i]->dup = 1;
    return true;
}

// Which list of a refresh holds a task in this state; whether that list was
// listed whole. The active list is never cut.
bool whole_for(const Round &r, uint8_t state) {
    if (is_stopped(state)) return !r.cut_stopped;
    if (state == kWaiting || state == kPaused) return !r.cut_waiting;
    return true;
}

int32_t kind_for(const Seen &now, const Seen *before, const Round &prev, bool with_wait) {
    if (before == nullptr) {
        // Unlisted last time: new, unless the list that would have held it
        // in its present state was cut, in which case it may simply have
        // been there unseen.
        if (!whole_for(prev, now.state)) return 0;
    } else if (before->state == now.state) {
        bool bt_done = now.state == kActive && now.seeding && !before->seeding;
        return bt_done ? TARN_EVENT_BT_COMPLETE : 0;
    }
    switch (now.state) {
        case kActive:
            return TARN_EVENT_START;
        case kPaused:
            return TARN_EVENT_PAUSE;
        case kRemoved:
            return TARN_EVENT_STOP;
        case kComplete:
            return TARN_EVENT_COMPLETE;
        case kError:
            return TARN_EVENT_ERROR;
        case kWaiting:
            return with_wait ? TARN_EVENT_WAIT : 0;
        default:
            return 0;  // a status word this library does not know
    }
}

// The state an event tells, for a notification fed in since the last
// refresh.
State state_told(int32_t kind) {
    switch (kind) {
        case TARN_EVENT_START:
        case TARN_EVENT_BT_COMPLETE:
            return kActive;
        case TARN_EVENT_PAUSE:
            return kPaused;
        case TARN_EVENT_STOP:
            return kRemoved;
        case TARN_EVENT_COMPLETE:
            return kComplete;
        case TARN_EVENT_ERROR:
            return kError;
        case TARN_EVENT_WAIT:
            return kWaiting;
        default:
            return kOther;
    }
}

// The event that leads to a state.
int32_t kind_of_state(uint8_t state, bool seeding) {
    switch (state) {
        case kActive:
            return seeding ? TARN_EVENT_BT_COMPLETE : TARN_EVENT_START;
        case kPaused:
            return TARN_EVENT_PAUSE;
        case kRemoved:
            return TARN_EVENT_STOP;
        case kComplete:
            return TARN_EVENT_COMPLETE;
        case kError:
            return TARN_EVENT_ERROR;
        case kWaiting:
            return TARN_EVENT_WAIT;
        default:
            return 0;
    }
}

void push(tarn_event *events, int32_t *n, const char *gid, int32_t kind) {
    tarn_event *e = &events[*n];
    tarn_copy(e->gid, sizeof e->gid, gid);
    e->kind = kind;
    ++*n;
}

// A task listed last time and not now is gone only when every list that
// could hold it now was listed whole: a stopped task stays stopped, an
// active or waiting one may have moved to any list.
bool gone(const Seen &before, const Round &next) {
    if (is_stopped(before.state)) return !next.cut_stopped;
    return !next.cut_waiting && !next.cut_stopped;
}

}  // namespace

int32_t tarn_events_prepare(tarn_events_state *s, yyjson_val *const *lists, int32_t count,
                            bool cut_waiting, bool cut_stopped) {
    return tarn_events_prepare_ex(s, lists, count, cut_waiting, cut_stopped, nullptr);
}

int32_t tarn_events_prepare_ex(tarn_events_state *s, yyjson_val *const *lists, int32_t count,
                               bool cut_waiting, bool cut_stopped, const tarn_events_opts *o) {
    static const tarn_events_opts k_plain = {nullptr, 0, false, false};
    if (o == nullptr) o = &k_plain;
    tarn_events_discard(s);
    s->next.cut_waiting = cut_waiting;
    s->next.cut_stopped = cut_stopped;
    if (!collect(&s->next, lists, count)) {
        tarn_events_discard(s);
        return -1;
    }
    if (!s->have) return 0;  // the baseline: nothing to compare with
    size_t most = s->next.n + s->prev.n;
    if (most == 0) return 0;
    s->next_events = static_cast<tarn_event *>(calloc(most, sizeof(tarn_event)));
    if (s->next_events == nullptr) {
        tarn_events_discard(s);
        return -1;
    }
    for (size_t i = 0; i < s->next.n; ++i) {
        const Seen &now = s->next.tasks[i];
        if (now.dup) continue;
        const Seen *before = find(s->prev, now.gid);
        // What a notification told since the last refresh counts as seen:
        // the application has been told that state already.
        Seen told;
        for (int32_t t = o->n_told - 1; t >= 0; --t) {
            if (strcmp(o->told[t].gid, now.gid) != 0) continue;
            told = now;
            told.state = state_told(o->told[t].kind);
            told.seeding = before != nullptr ? before->seeding : now.seeding;
            if (o->told[t].kind == TARN_EVENT_BT_COMPLETE) told.seeding = 1;
            before = &told;
            break;
        }
        int32_t kind = kind_for(now, before, s->prev, o->with_wait);
        if (kind != 0) push(s->next_events, &s->n_next_events, now.gid, kind);
    }
    for (size_t i = 0; i < s->prev.n; ++i) {
        const Seen &before = s->prev.tasks[i];
        if (before.dup || find(s->next, before.gid) != nullptr) continue;
        // After a restart a task that did not come back is gone whatever
        // the cuts: the daemon's queue was rebuilt from its session file.
        if (o->restarted || gone(before, s->next))
            push(s->next_events, &s->n_next_events, before.gid, TARN_EVENT_GONE);
    }
    return 0;
}

int32_t tarn_events_state_kind(const tarn_events_state *s, const char *gid) {
    if (!s->have) return 0;
    const Seen *seen = find(s->prev, gid);
    return seen != nullptr ? kind_of_state(seen->state, seen->seeding != 0) : 0;
}

void tarn_events_commit(tarn_events_state *s) {
    release(&s->prev);
    s->prev = s->next;
    s->next = Round{nullptr, nullptr, 0, false, false};
    s->have = true;
    free(s->events);
    s->events = s->next_events;
    s->n_events = s->n_next_events;
    s->next_events = nullptr;
    s->n_next_events = 0;
}

void tarn_events_discard(tarn_events_state *s) {
    release(&s->next);
    free(s->next_events);
    s->next_events = nullptr;
    s->n_next_events = 0;
}

int32_t tarn_events_count(const tarn_events_state *s) {
    return s->n_events;
}

const tarn_event *tarn_events_at(const tarn_events_state *s, int32_t index) {
    if (index < 0 || index >= s->n_events) return nullptr;
    return &s->events[index];
}

void tarn_events_release(tarn_events_state *s) {
    tarn_events_discard(s);
    release(&s->prev);
    free(s->events);
    *s = tarn_events_state{};
}
