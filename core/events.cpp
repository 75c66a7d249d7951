// Events between refreshes: what each GID's state became, found by comparing
// the listed tasks with those of the previous refresh (the baseline). Every
// routine here is a function of the baseline it is handed and the lists it
// reads; the process-wide baseline of tarn_refresh is one instance among any
// number. Nothing here calls the exchange or a transport, and nothing takes
// a lock: the caller decides which lock guards its baseline.
#include <stdlib.h>
#include <string.h>

#include "members.h"
#include "tarn_core.h"

namespace {

// The one transition table. Rows: the state the baseline knew (NONE: not
// listed); columns: the state now (NONE: in no list and not asked, GONE:
// the daemon no longer knows it). The first table holds when no cut could
// hide the task, the second when one could: a task unlisted last time may
// have been there unseen, one unlisted now may be there unseen.
constexpr int8_t _ = 0;
constexpr int8_t S = TARN_EVENT_START;
constexpr int8_t P = TARN_EVENT_PAUSE;
constexpr int8_t T = TARN_EVENT_STOP;
constexpr int8_t C = TARN_EVENT_COMPLETE;
constexpr int8_t E = TARN_EVENT_ERROR;
constexpr int8_t B = TARN_EVENT_BT_COMPLETE;
constexpr int8_t G = TARN_EVENT_GONE;

constexpr int kStates = TARN_TS_COUNT;
const int8_t k_table[2][kStates][kStates] = {
    {
        // now: NONE GONE ACTIVE SEEDING WAITING PAUSED COMPLETE ERROR REMOVED OTHER
        /* NONE     */ {_, _, S, B, _, P, C, E, T, _},
        /* GONE     */ {_, _, _, _, _, _, _, _, _, _},  // never a baseline state
        /* ACTIVE   */ {G, G, _, B, _, P, C, E, T, _},
        /* SEEDING  */ {G, G, _, _, _, P, C, E, T, _},
        /* WAITING  */ {G, G, S, B, _, P, C, E, T, _},
        /* PAUSED   */ {G, G, S, B, _, _, C, E, T, _},
        /* COMPLETE */ {G, G, S, B, _, P, _, E, T, _},
        /* ERROR    */ {G, G, S, B, _, P, C, _, T, _},
        /* REMOVED  */ {G, G, S, B, _, P, C, E, _, _},
        /* OTHER    */ {G, G, S, B, _, P, C, E, T, _},
    },
    {
        /* NONE     */ {_, _, _, _, _, _, _, _, _, _},
        /* GONE     */ {_, _, _, _, _, _, _, _, _, _},
        /* ACTIVE   */ {_, G, _, B, _, P, C, E, T, _},
        /* SEEDING  */ {_, G, _, _, _, P, C, E, T, _},
        /* WAITING  */ {_, G, S, B, _, P, C, E, T, _},
        /* PAUSED   */ {_, G, S, B, _, _, C, E, T, _},
        /* COMPLETE */ {_, G, S, B, _, P, _, E, T, _},
        /* ERROR    */ {_, G, S, B, _, P, C, _, T, _},
        /* REMOVED  */ {_, G, S, B, _, P, C, E, _, _},
        /* OTHER    */ {_, G, S, B, _, P, C, E, T, _},
    },
};
static_assert(TARN_TS_NONE == 0 && TARN_TS_GONE == 1 && TARN_TS_ACTIVE == 2 &&
                  TARN_TS_SEEDING == 3 && TARN_TS_WAITING == 4 && TARN_TS_PAUSED == 5 &&
                  TARN_TS_COMPLETE == 6 && TARN_TS_ERROR == 7 && TARN_TS_REMOVED == 8 &&
                  TARN_TS_OTHER == 9 && TARN_TS_COUNT == 10,
              "the table's rows and columns are in tarn_task_state order");

constexpr uint8_t kListActive = 0, kListWaiting = 1, kListStopped = 2;

bool is_stopped(uint8_t state) {
    return state == TARN_TS_COMPLETE || state == TARN_TS_ERROR || state == TARN_TS_REMOVED;
}

// A GID as a 64-bit key: a GID as the daemon writes one (tarn_gid_valid)
// is its own key, the number its digits write; any other text is hashed
// (FNV-1a). Keys only narrow the search: equal keys are confirmed on the
// text. hex says which it was.
uint64_t gid_key(const char *gid, size_t len, bool *hex) {
    uint64_t value;
    *hex = tarn_gid_value(gid, len, &value);
    if (*hex) return value;
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= static_cast<uint8_t>(gid[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

bool same(const tarn_event_seen &a, const tarn_event_seen &b) {
    return a.key == b.key && strcmp(a.gid, b.gid) == 0;
}

// An open-addressing table of entry indices by key, sized for n entries.
struct Index {
    uint32_t *slot;  // index + 1; 0 is empty
    size_t mask;

    bool init(size_t n) {
        size_t cap = 16;
        while (cap < n * 2) cap <<= 1;
        slot = static_cast<uint32_t *>(calloc(cap, sizeof(uint32_t)));
        mask = cap - 1;
        return slot != nullptr;
    }
    void release() { free(slot); }
    size_t home(uint64_t key) const {
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & mask;
    }
    // The index of the entry equal to e, or inserts i and returns -1.
    int64_t find_or_add(const tarn_event_seen *tasks, size_t i) {
        const tarn_event_seen &e = tasks[i];
        for (size_t s = home(e.key);; s = (s + 1) & mask) {
            if (slot[s] == 0) {
                slot[s] = static_cast<uint32_t>(i + 1);
                return -1;
            }
            if (same(tasks[slot[s] - 1], e)) return static_cast<int64_t>(slot[s] - 1);
        }
    }
    int64_t find(const tarn_event_seen *tasks, const tarn_event_seen &e) const {
        for (size_t s = home(e.key);; s = (s + 1) & mask) {
            if (slot[s] == 0) return -1;
            if (same(tasks[slot[s] - 1], e)) return static_cast<int64_t>(slot[s] - 1);
        }
    }
};

void release_round(tarn_event_round *r) {
    free(r->tasks);
    r->tasks = nullptr;
    r->n = 0;
    r->cap = 0;
}

// Room for one more task in r, doubling: a round grows by notifications one
// GID at a time, and by the tasks a refresh keeps though no list holds them.
bool room_for_one(tarn_event_round *r) {
    if (r->cap < r->n) r->cap = r->n;  // filled by a reader that sized it exactly
    if (r->n < r->cap) return true;
    size_t cap = r->cap < 16 ? 16 : r->cap * 2;
    auto grown = static_cast<tarn_event_seen *>(realloc(r->tasks, cap * sizeof(tarn_event_seen)));
    if (grown == nullptr) return false;
    r->tasks = grown;
    r->cap = cap;
    return true;
}

// Reads the listed tasks into r. Tasks without a usable GID take no part:
// nothing could name them in an event.
bool collect(tarn_event_round *r, yyjson_val *const lists[3]) {
    size_t cap = 0;
    for (int l = 0; l < 3; ++l) cap += yyjson_arr_size(lists[l]);
    r->n = 0;
    r->tasks = nullptr;
    if (cap == 0) return true;
    if (cap > UINT32_MAX - 1) return false;
    // Not zeroed: every member of an entry is written before it counts.
    r->tasks = static_cast<tarn_event_seen *>(malloc(cap * sizeof(tarn_event_seen)));
    if (r->tasks == nullptr) return false;
    for (uint8_t l = 0; l < 3; ++l) {
        yyjson_arr_iter it = yyjson_arr_iter_with(lists[l]);
        yyjson_val *task;
        while ((task = yyjson_arr_iter_next(&it)) != nullptr) {
            tarn_event_seen *s = &r->tasks[r->n];
            if (!tarn_event_read_task(task, s)) continue;
            s->list = l;
            ++r->n;
        }
    }
    return true;
}

// Appends an event, growing the array as events come: the steady state has
// none, and a refresh of many tasks should not pay for room it never uses.
bool push_event(tarn_event_pending *p, const char *gid, int32_t kind) {
    if (kind == 0) return true;
    if (p->n_events == p->cap_events) {
        size_t cap = p->cap_events == 0 ? 16 : p->cap_events * 2;
        auto *grown = static_cast<tarn_event *>(realloc(p->events, cap * sizeof(tarn_event)));
        if (grown == nullptr) return false;
        p->events = grown;
        p->cap_events = cap;
    }
    tarn_event *e = &p->events[p->n_events++];
    tarn_copy(e->gid, sizeof e->gid, gid);
    e->kind = kind;
    return true;
}

// The event of a GID that the baseline knew and that came back after a
// daemon restart: starting and pausing are the restart's own doing (the
// daemon resumes what its session file holds and queues the rest).
int32_t after_restart(int32_t kind) {
    return kind == TARN_EVENT_START || kind == TARN_EVENT_PAUSE ? 0 : kind;
}

// The table's event for a GID seen in the baseline (or not: NONE) and now,
// with the two rules that lie outside single states: a torrent that seeded
// while listed does not complete twice, and a GID that came back after a
// daemon restart is not news for starting or pausing.
int32_t event_of_seen(uint8_t before, bool seeded, uint8_t after, bool cut, bool restarted);

}  // namespace

int32_t tarn_event_of(uint8_t before, uint8_t after, bool cut) {
    if (before >= kStates || after >= kStates) return 0;
    return k_table[cut ? 1 : 0][before][after];
}

namespace {

uint8_t state_of_word(yyjson_val *status) {
    if (!yyjson_is_str(status)) return TARN_TS_OTHER;
    const char *w = unsafe_yyjson_get_str(status);
    switch (unsafe_yyjson_get_len(status)) {
        case 5:
            if (memcmp(w, "error", 5) == 0) return TARN_TS_ERROR;
            break;
        case 6:
            if (memcmp(w, "paused", 6) == 0) return TARN_TS_PAUSED;
            if (memcmp(w, "active", 6) == 0) return TARN_TS_ACTIVE;
            break;
        case 7:
            if (memcmp(w, "waiting", 7) == 0) return TARN_TS_WAITING;
            if (memcmp(w, "removed", 7) == 0) return TARN_TS_REMOVED;
            break;
        case 8:
            if (memcmp(w, "complete", 8) == 0) return TARN_TS_COMPLETE;
            break;
        default:
            break;
    }
    return TARN_TS_OTHER;
}

// The members the diff reads, found in one walk over the task (the first
// member of each name counts, as for every lookup of the library).
// The members the events read, as the one member reader (members.h) finds
// them in a task object.
struct Members {
    yyjson_val *gid = nullptr, *status = nullptr, *bittorrent = nullptr, *total = nullptr,
               *done = nullptr;
};

Members members_of(yyjson_val *task) {
    Members m;
    if (!yyjson_is_obj(task)) return m;
    tarn_task_members all;
    tarn_scan_task(task, &all);
    m.gid = all.text[tarn_member::kGid];
    m.status = all.text[tarn_member::kStatus];
    m.bittorrent = all.bittorrent;
    m.total = all.figure[tarn_member::kTotal];
    m.done = all.figure[tarn_member::kCompleted];
    return m;
}

// A torrent that is active with its completed length at its total is
// seeding.
uint8_t state_of(const Members &m) {
    uint8_t state = state_of_word(m.status);
    if (state != TARN_TS_ACTIVE || m.bittorrent == nullptr) return state;
    uint64_t total = 0, done = 0;
    if (!num64(m.total, &total) || !num64(m.done, &done)) return state;
    return total > 0 && done >= total ? static_cast<uint8_t>(TARN_TS_SEEDING) : state;
}

}  // namespace

uint8_t tarn_event_state(yyjson_val *task) {
    return state_of(members_of(task));
}

bool tarn_event_read_task(yyjson_val *task, tarn_event_seen *out) {
    Members m = members_of(task);
    return tarn_event_read_members(m.gid, m.status, m.bittorrent, m.total, m.done, out);
}

bool tarn_event_read_members(yyjson_val *gid, yyjson_val *status, yyjson_val *bittorrent,
                             yyjson_val *total, yyjson_val *done, tarn_event_seen *out) {
    Members m;
    m.gid = gid;
    m.status = status;
    m.bittorrent = bittorrent;
    m.total = total;
    m.done = done;
    if (!yyjson_is_str(m.gid)) return false;
    size_t len = yyjson_get_len(m.gid);
    const char *text = yyjson_get_str(m.gid);
    static_assert(sizeof out->gid == kGidCap, "a baseline holds every GID tarn_gid_held takes");
    if (!tarn_gid_held(text, len)) return false;
    bool hex;
    out->key = gid_key(text, len, &hex);
    memcpy(out->gid, text, len);
    out->gid[len] = '\0';
    out->state = state_of(m);
    out->seeded = out->state == TARN_TS_SEEDING ? 1 : 0;
    out->dup = 0;
    out->fed = 0;
    out->queued = 0;
    out->carried = 0;
    out->ask = 0;
    out->reconcile = 0;
    return true;
}

void tarn_event_pending_init(tarn_event_pending *p) {
    memset(p, 0, sizeof *p);
}

void tarn_event_pending_free(tarn_event_pending *p) {
    release_round(&p->next);
    free(p->match);
    free(p->absent);
    free(p->resolved);
    free(p->ask);
    free(p->events);
    free(p->finals);
    tarn_event_pending_init(p);
}

int32_t tarn_event_prepare(const tarn_event_baseline *base, yyjson_val *const lists[3],
                           bool cut_waiting, bool cut_stopped, const char *session,
                           tarn_event_pending *p) {
    tarn_event_pending_free(p);
    tarn_event_round read;
    if (!collect(&read, lists)) return -1;
    return tarn_event_prepare_read(base, read.tasks, read.n, cut_waiting, cut_stopped, session, p);
}

namespace {

// The state an absent task keeps, not asked about: a push baseline's task
// that a cut hides and whose state the daemon (or a notification it was
// asked about since) already told.
constexpr uint8_t kKept = 0xfe;

}  // namespace

int32_t tarn_event_prepare_read(const tarn_event_baseline *base, tarn_event_seen *tasks, size_t n,
                                bool cut_waiting, bool cut_stopped, const char *session,
                                tarn_event_pending *p) {
    tarn_event_pending_free(p);
    p->next.tasks = tasks;
    p->next.n = n;
    p->next.cap = n;
    p->next.cut_waiting = cut_waiting;
    p->next.cut_stopped = cut_stopped;
    tarn_copy(p->next.session, sizeof p->next.session, session);
    const tarn_event_round &last = base->last;
    tarn_event_round &next = p->next;
    p->n_last = last.n;
    if (next.n > 0) {
        p->match = static_cast<int64_t *>(malloc(next.n * sizeof(int64_t)));
        if (p->match == nullptr) {
            tarn_event_pending_free(p);
            return -1;
        }
        for (size_t i = 0; i < next.n; ++i) p->match[i] = -1;
    }
    // Nothing to compare with: the first refresh is the baseline (a push
    // baseline may hold notifications fed before it, which it compares
    // with all the same, telling nothing of them).
    if (!base->have && last.n == 0) return 0;
    p->restart = base->have && last.session[0] != '\0' && next.session[0] != '\0' &&
                 strcmp(last.session, next.session) != 0;

    // Which previous entries are listed again: in the steady state the
    // lists come back in the same order, and a walk side by side finds
    // every one without a lookup.
    uint8_t *listed = static_cast<uint8_t *>(calloc(last.n + 1, 1));
    if (listed == nullptr) {
        tarn_event_pending_free(p);
        return -1;
    }
    bool same_order = next.n == last.n;
    for (size_t i = 0; same_order && i < next.n; ++i)
        same_order = same(next.tasks[i], last.tasks[i]) && !last.tasks[i].carried;
    if (same_order) {
        for (size_t i = 0; i < next.n; ++i) {
            next.tasks[i].dup = last.tasks[i].dup;
            if (!last.tasks[i].dup) p->match[i] = static_cast<int64_t>(i);
            listed[i] = 1;
        }
    } else {
        Index now = {nullptr, 0}, before = {nullptr, 0};
        if (!now.init(next.n) || !before.init(last.n)) {
            now.release();
            before.release();
            free(listed);
            tarn_event_pending_free(p);
            return -1;
        }
        for (size_t j = 0; j < last.n; ++j)
            if (!last.tasks[j].dup) before.find_or_add(last.tasks, j);
        for (size_t i = 0; i < next.n; ++i) {
            if (now.find_or_add(next.tasks, i) >= 0) {
                next.tasks[i].dup = 1;  // the first listing of a GID is the one kept
                continue;
            }
            int64_t j = before.find(last.tasks, next.tasks[i]);
            p->match[i] = j;
            if (j >= 0) listed[j] = 1;
        }
        now.release();
        before.release();
    }

    // What the lists no longer hold: certain when every list that could
    // hold it now was listed whole (a stopped task stays stopped; any other
    // may have moved to any list), else asked about; a push baseline asks
    // again only about a task told of since it was last asked.
    size_t absent = 0;
    for (size_t j = 0; j < last.n; ++j)
        if (!listed[j] && !last.tasks[j].dup) ++absent;
    if (absent > 0) {
        p->absent = static_cast<size_t *>(malloc(absent * sizeof(size_t)));
        p->resolved = static_cast<uint8_t *>(calloc(absent, 1));
        p->ask = static_cast<size_t *>(malloc(absent * sizeof(size_t)));
        if (p->absent == nullptr || p->resolved == nullptr || p->ask == nullptr) {
            free(listed);
            tarn_event_pending_free(p);
            return -1;
        }
        for (size_t j = 0; j < last.n; ++j) {
            const tarn_event_seen &was = last.tasks[j];
            if (listed[j] || was.dup) continue;
            bool hidden = is_stopped(was.state) ? cut_stopped : (cut_waiting || cut_stopped);
            uint8_t resolved = TARN_TS_NONE;
            // After a restart the daemon may have dropped what it held.
            if (hidden && was.carried && !was.ask && !was.reconcile && !p->restart) {
                resolved = kKept;
            } else if (hidden) {
                resolved = kNotAsked;
                p->ask[p->n_ask++] = p->n_absent;
            }
            p->resolved[p->n_absent] = resolved;
            p->absent[p->n_absent++] = j;
        }
    }
    free(listed);
    return 0;
}

size_t tarn_event_ask_count(const tarn_event_pending *p) {
    return p->n_ask;
}

const char *tarn_event_ask_gid(const tarn_event_baseline *base, const tarn_event_pending *p,
                               size_t k) {
    return base->last.tasks[p->absent[p->ask[k]]].gid;
}

void tarn_event_answer(tarn_event_pending *p, size_t k, uint8_t state) {
    p->resolved[p->ask[k]] = state;
}

namespace {

// --- The push baseline's GID index and its record of ended GIDs --------------

size_t slot_home(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & mask;
}

// The entry of gid in base's round, or -1. Without an index (none made
// yet, or memory ran out making it) the round is searched.
int64_t find_entry(const tarn_event_baseline *base, const char *gid, uint64_t key) {
    const tarn_event_seen *t = base->last.tasks;
    if (base->slot == nullptr) {
        for (size_t i = 0; i < base->last.n; ++i)
            if (t[i].key == key && !t[i].dup && strcmp(t[i].gid, gid) == 0)
                return static_cast<int64_t>(i);
        return -1;
    }
    for (size_t s = slot_home(key, base->mask);; s = (s + 1) & base->mask) {
        uint32_t v = base->slot[s];
        if (v == 0) return -1;
        if (t[v - 1].key == key && strcmp(t[v - 1].gid, gid) == 0) return v - 1;
    }
}

void slot_add(tarn_event_baseline *base, size_t i) {
    const tarn_event_seen &e = base->last.tasks[i];
    for (size_t s = slot_home(e.key, base->mask);; s = (s + 1) & base->mask) {
        uint32_t v = base->slot[s];
        if (v == 0) {
            base->slot[s] = static_cast<uint32_t>(i + 1);
            return;
        }
        if (same(base->last.tasks[v - 1], e)) return;  // the first entry of a GID is the one found
    }
}

// Makes the index over every entry of the round, with room for twice as
// many; false (no index) when memory runs out.
bool index_round(tarn_event_baseline *base) {
    free(base->slot);
    base->slot = nullptr;
    size_t n = base->last.n, cap = 64;
    if (n >= UINT32_MAX / 4) return false;
    while (cap < n * 4) cap <<= 1;
    base->slot = static_cast<uint32_t *>(calloc(cap, sizeof(uint32_t)));
    if (base->slot == nullptr) return false;
    base->mask = cap - 1;
    for (size_t i = 0; i < n; ++i)
        if (!base->last.tasks[i].dup) slot_add(base, i);
    return true;
}

// Ended GIDs: two generations of open-addressing key sets, the newer filled
// up to half its room, then made the older (the older forgotten): the
// latest kFinalKept / 2 GIDs at least, kFinalKept at most, each found in
// O(1). Only the daemon's own
// GIDs (16 hex digits, their own key) are kept: a notification names no
// other.
constexpr size_t kFinalRoom = kFinalKept;  // slots of one generation, half of them used

bool final_has(const tarn_event_baseline *base, uint64_t key) {
    for (uint64_t *gen : base->final_keys) {
        if (gen == nullptr) continue;
        for (size_t s = slot_home(key, kFinalRoom - 1);; s = (s + 1) & (kFinalRoom - 1)) {
            if (gen[s] == 0) break;
            if (gen[s] == key + 1) return true;
        }
    }
    return false;
}

// key + 1 is stored, so that 0 marks an empty slot (the key ~0 is the one
// GID "ffffffffffffffff", kept as a hash would be: never matched, so a
// notification after its end records as before).
bool final_add(tarn_event_baseline *base, uint64_t key) {
    if (key == UINT64_MAX || final_has(base, key)) return true;
    if (base->final_keys[0] == nullptr || base->final_n >= kFinalRoom / 2) {
        auto *fresh = static_cast<uint64_t *>(calloc(kFinalRoom, sizeof(uint64_t)));
        if (fresh == nullptr) return false;
        free(base->final_keys[1]);
        base->final_keys[1] = base->final_keys[0];
        base->final_keys[0] = fresh;
        base->final_n = 0;
    }
    uint64_t *gen = base->final_keys[0];
    size_t s = slot_home(key, kFinalRoom - 1);
    while (gen[s] != 0) s = (s + 1) & (kFinalRoom - 1);
    gen[s] = key + 1;
    ++base->final_n;
    return true;
}

void final_forget(tarn_event_baseline *base) {
    for (uint64_t *&gen : base->final_keys) {
        free(gen);
        gen = nullptr;
    }
    base->final_n = 0;
}

// Notes for the commit that gid's end was told (push baselines only).
bool note_final(tarn_event_pending *p, const tarn_event_seen &e) {
    if (!tarn_gid_valid(e.gid, strlen(e.gid))) return true;
    if (p->n_finals == p->cap_finals) {
        size_t cap = p->cap_finals == 0 ? 16 : p->cap_finals * 2;
        auto grown = static_cast<uint64_t *>(realloc(p->finals, cap * sizeof(uint64_t)));
        if (grown == nullptr) return false;
        p->finals = grown;
        p->cap_finals = cap;
    }
    p->finals[p->n_finals++] = e.key;
    return true;
}

// The event of a state a notification told whose event was dropped from
// the full pile (reconcile), told now as news; nothing for any other.
bool tell_dropped(tarn_event_pending *p, const tarn_event_seen &e) {
    if (!e.reconcile) return true;
    return push_event(p, e.gid, event_of_seen(TARN_TS_NONE, false, e.state, false, false));
}

// Keeps e in the new round though no list holds it.
// still_to_tell keeps a mark of a dropped fed event that this refresh did
// not tell (the GID was not asked about): a later refresh tells it.
bool carry(tarn_event_pending *p, const tarn_event_seen &e, uint8_t state, bool ask,
           bool still_to_tell) {
    if (!room_for_one(&p->next)) return false;
    tarn_event_seen &kept = p->next.tasks[p->next.n++];
    kept = e;
    kept.state = state;
    if (state == TARN_TS_SEEDING) kept.seeded = 1;
    kept.carried = 1;
    kept.ask = ask ? 1 : 0;
    kept.dup = 0;
    kept.queued = 0;
    kept.reconcile = still_to_tell ? e.reconcile : 0;
    return true;
}

}  // namespace

int32_t tarn_event_finish(const tarn_event_baseline *base, tarn_event_pending *p) {
    const tarn_event_round &last = base->last;
    tarn_event_round &next = p->next;
    // A baseline without a round yet tells nothing (a push one still keeps
    // what notifications told).
    const bool tell = base->have;
    const bool push = base->push;
    // Push: entries notifications added while the refresh ran; those no
    // list holds are kept as the notifications told them.
    size_t added = last.n > p->n_last ? last.n - p->n_last : 0;
    uint8_t *added_listed = nullptr;
    if (push && added > 0) {
        added_listed = static_cast<uint8_t *>(calloc(added, 1));
        if (added_listed == nullptr) return -1;
    }
    // Room for every task the new round may keep, at once: a burst keeps
    // many, and growing by doubling would copy them again and again.
    size_t keep = next.n + p->n_absent + added;
    if (keep > next.cap && keep > next.n + 16) {
        auto grown =
            static_cast<tarn_event_seen *>(realloc(next.tasks, keep * sizeof(tarn_event_seen)));
        if (grown == nullptr) {
            free(added_listed);
            return -1;
        }
        next.tasks = grown;
        next.cap = keep;
    }
    auto told_since = [&](const tarn_event_seen *e) {
        return push && e != nullptr && e->fed > p->since;
    };

    // A result not listed last time is news unless the stopped list was cut
    // then and the result may have been beyond the cut. The list runs newest
    // first, so the results new since the baseline are its first ones: as
    // many as the daemon's count of results grew (it only grows, removals
    // and purges included, until a restart), or, without counts, those
    // before the first result that was listed last time.
    bool counted = last.has_stopped_total && next.has_stopped_total && !p->restart &&
                   next.stopped_total >= last.stopped_total;
    uint64_t fresh = counted ? next.stopped_total - last.stopped_total : 0;
    uint64_t stopped_at = 0;  // position in the stopped list
    bool below_known_result = false;
    const size_t listed_n = next.n;  // carried tasks join after these
    for (size_t i = 0; i < listed_n; ++i) {
        tarn_event_seen &now = next.tasks[i];
        uint64_t position = now.list == kListStopped ? stopped_at++ : 0;
        if (now.dup) continue;
        int64_t j = p->match[i];
        if (j < 0 && added_listed != nullptr) {
            int64_t k = find_entry(base, now.gid, now.key);
            if (k >= static_cast<int64_t>(p->n_last)) {
                j = k;
                added_listed[k - static_cast<int64_t>(p->n_last)] = 1;
            }
        }
        const tarn_event_seen *was = j >= 0 ? &last.tasks[j] : nullptr;
        if (told_since(was)) {
            // A notification came after this refresh asked: what it told
            // is newer than this listing.
            now.state = was->state;
            now.seeded = was->seeded;
            now.fed = was->fed;
            if (tell && !tell_dropped(p, *was)) {
                free(added_listed);
                return -1;
            }
            continue;
        }
        if (was != nullptr) {
            if (was->list == kListStopped && now.list == kListStopped && !was->carried)
                below_known_result = true;
            if (was->seeded) now.seeded = 1;
            now.fed = was->fed;
        }
        bool reconciled = was != nullptr && was->reconcile;
        uint8_t before =
            was != nullptr && !reconciled ? was->state : static_cast<uint8_t>(TARN_TS_NONE);
        bool cut = false;
        if (was == nullptr) {
            if (now.list == kListWaiting) cut = last.cut_waiting;
            if (now.list == kListStopped)
                cut = last.cut_stopped && (counted ? position >= fresh : below_known_result);
            // An end already told, of a task that left the lists and came
            // back into view.
            if (push && is_stopped(now.state) && final_has(base, now.key)) continue;
        }
        int32_t kind = event_of_seen(before, was != nullptr && was->seeded && !reconciled,
                                     now.state, cut, was != nullptr && p->restart);
        // Newly queued: the 1.2 refresh's own kind, outside the 1.1 table.
        if (kind == 0 && p->with_wait && now.state == TARN_TS_WAITING &&
            before != TARN_TS_WAITING && !cut && !(was != nullptr && p->restart))
            kind = TARN_EVENT_WAIT;
        if (tell && !push_event(p, now.gid, kind)) {
            free(added_listed);
            return -1;
        }
    }
    // Then the GIDs no list holds now, in the previous refresh's order.
    bool ok = true;
    for (size_t k = 0; ok && k < p->n_absent; ++k) {
        const tarn_event_seen &was = last.tasks[p->absent[k]];
        uint8_t after = p->resolved[k];
        if (told_since(&was) || after == kNotAsked) {
            // To be asked by a later refresh.
            ok = carry(p, was, was.state, true, !told_since(&was));
            if (ok && tell && told_since(&was)) ok = tell_dropped(p, was);
            continue;
        }
        if (after == kKept) {
            ok = carry(p, was, was.state, false, false);
            continue;
        }
        bool back = after != TARN_TS_NONE && after != TARN_TS_GONE;
        uint8_t before = was.reconcile ? static_cast<uint8_t>(TARN_TS_NONE) : was.state;
        int32_t kind = event_of_seen(before, was.seeded != 0 && !was.reconcile, after, false,
                                     back && p->restart);
        if (tell && !push_event(p, was.gid, kind)) ok = false;
        // Push keeps what the daemon answered for a task a cut hides, so
        // that a notification of that state tells nothing again; an end
        // leaves the round for the record of ended GIDs.
        if (ok && push)
            ok = back && !is_stopped(after) ? carry(p, was, after, false, false)
                                            : note_final(p, was);
    }
    for (size_t a = 0; ok && a < added; ++a)
        if (!added_listed[a])
            ok = carry(p, last.tasks[p->n_last + a], last.tasks[p->n_last + a].state, true, true);
    free(added_listed);
    return ok ? 0 : -1;
}

int32_t tarn_event_commit(tarn_event_baseline *base, tarn_event_pending *p) {
    release_round(&base->last);
    base->last = p->next;
    p->next = tarn_event_round{};
    base->have = true;
    free(base->events);
    base->events = p->events;
    base->n_events = static_cast<int32_t>(p->n_events);
    p->events = nullptr;
    p->n_events = 0;
    int32_t st = 0;
    if (base->push) {
        if (p->restart) final_forget(base);  // the daemon's GIDs may come back
        for (size_t i = 0; i < p->n_finals; ++i)
            if (!final_add(base, p->finals[i])) st = -1;
        // Every fed event is in the snapshot of this commit now.
        for (size_t i = 0; i < base->last.n; ++i) base->last.tasks[i].queued = 0;
        if (!index_round(base)) st = -1;
    }
    tarn_event_pending_free(p);
    return st;
}

namespace {

int32_t event_of_seen(uint8_t before, bool seeded, uint8_t after, bool cut, bool restarted) {
    if (after == TARN_TS_SEEDING && seeded) after = TARN_TS_ACTIVE;
    int32_t kind = tarn_event_of(before, after, cut);
    return restarted ? after_restart(kind) : kind;
}

}  // namespace

int32_t tarn_event_count_in(const tarn_event_baseline *base) {
    return base->n_events;
}

const tarn_event *tarn_event_at_in(const tarn_event_baseline *base, int32_t index) {
    if (index < 0 || index >= base->n_events) return nullptr;
    return &base->events[index];
}

void tarn_event_baseline_free(tarn_event_baseline *base) {
    release_round(&base->last);
    free(base->events);
    free(base->slot);
    final_forget(base);
    bool push = base->push;
    *base = tarn_event_baseline{};
    base->push = push;
}

namespace {

// The state a notification tells, and the list that holds a task in it.
uint8_t state_told(int32_t kind) {
    switch (kind) {
        case TARN_EVENT_START:
            return TARN_TS_ACTIVE;
        case TARN_EVENT_BT_COMPLETE:
            return TARN_TS_SEEDING;
        case TARN_EVENT_PAUSE:
            return TARN_TS_PAUSED;
        case TARN_EVENT_STOP:
            return TARN_TS_REMOVED;
        case TARN_EVENT_COMPLETE:
            return TARN_TS_COMPLETE;
        case TARN_EVENT_ERROR:
            return TARN_TS_ERROR;
        default:
            return TARN_TS_NONE;
    }
}

uint8_t list_of(uint8_t state) {
    if (is_stopped(state)) return kListStopped;
    if (state == TARN_TS_WAITING || state == TARN_TS_PAUSED) return kListWaiting;
    return kListActive;
}

}  // namespace

int32_t tarn_event_feed(tarn_event_baseline *base, const char *gid, int32_t kind, uint64_t count,
                        size_t *entry) {
    uint8_t st = state_told(kind);
    size_t len = strlen(gid);
    if (st == TARN_TS_NONE || !tarn_gid_held(gid, len)) return 0;
    bool hex;
    uint64_t key = gid_key(gid, len, &hex);
    if (base->slot == nullptr) index_round(base);  // none before the first (or after a failure)
    // An end is final for its GID: whatever is told of it afterwards is
    // older news that arrived late.
    if (hex && final_has(base, key)) return 0;
    int64_t i = find_entry(base, gid, key);
    if (i >= 0) {
        tarn_event_seen &was = base->last.tasks[i];
        if (is_stopped(was.state)) return 0;
        int32_t news = event_of_seen(was.state, was.seeded != 0, st, false, false);
        if (news == 0) return 0;
        was.state = st;
        was.list = list_of(st);
        if (st == TARN_TS_SEEDING) was.seeded = 1;
        was.fed = count;
        was.ask = 1;
        *entry = static_cast<size_t>(i);
        return news;
    }
    // Not in the round: it learns of the GID now, so that the next refresh
    // compares with what the application was told.
    if (!room_for_one(&base->last)) return -1;
    if (base->slot != nullptr && (base->last.n + 1) * 2 > base->mask + 1) {
        // The index doubles (amortised O(1)); without memory for it, the
        // round is searched until the next commit makes one.
        if (!index_round(base)) {
            free(base->slot);
            base->slot = nullptr;
        }
    }
    size_t at = base->last.n++;
    tarn_event_seen &e = base->last.tasks[at];
    e.key = key;
    memcpy(e.gid, gid, len + 1);
    e.state = st;
    e.list = list_of(st);
    e.seeded = st == TARN_TS_SEEDING ? 1 : 0;
    e.dup = 0;
    e.fed = count;
    e.queued = 0;
    e.carried = 1;
    e.ask = 1;
    e.reconcile = 0;
    if (base->slot != nullptr) slot_add(base, at);
    *entry = at;
    return event_of_seen(TARN_TS_NONE, false, st, false, false);
}

// --- A baseline kept across an application's restart (exports/baseline.cpp)

size_t tarn_event_final_keys(const tarn_event_baseline *base, uint64_t *out, size_t cap) {
    size_t n = 0;
    // The older generation first, so that adding them again in this order
    // keeps the newer ones the longest.
    for (int g = 1; g >= 0; --g) {
        const uint64_t *gen = base->final_keys[g];
        if (gen == nullptr) continue;
        for (size_t s = 0; s < kFinalRoom; ++s) {
            if (gen[s] == 0) continue;
            if (out != nullptr && n < cap) out[n] = gen[s] - 1;
            ++n;
        }
    }
    return n;
}

int32_t tarn_event_baseline_restore(tarn_event_baseline *out, tarn_event_round *round, bool have,
                                    const uint64_t *finals, size_t n_finals) {
    tarn_event_baseline fresh{};
    fresh.push = true;
    fresh.last = *round;
    *round = tarn_event_round{};
    fresh.have = have;
    tarn_event_round &r = fresh.last;
    if (r.cap < r.n) r.cap = r.n;
    Index seen = {nullptr, 0};
    bool ok = seen.init(r.n);
    for (size_t i = 0; ok && i < r.n; ++i) {
        tarn_event_seen &e = r.tasks[i];
        bool hex;
        e.key = gid_key(e.gid, strlen(e.gid), &hex);
        e.fed = 0;
        e.queued = 0;
        // The first listing of a GID is the one kept, as a refresh keeps it.
        e.dup = seen.find_or_add(r.tasks, i) >= 0 ? 1 : 0;
    }
    seen.release();
    for (size_t i = 0; ok && i < n_finals; ++i)
        if (finals[i] != 0 && finals[i] != UINT64_MAX) ok = final_add(&fresh, finals[i]);
    // Without an index, notifications search the round until the first
    // commit makes one: slower, not wrong.
    if (ok) (void)index_round(&fresh);
    if (!ok) {
        tarn_event_baseline_free(&fresh);
        return -1;
    }
    *out = fresh;
    return 0;
}
