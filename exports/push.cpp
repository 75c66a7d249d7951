// The 1.2 refresh's own bookkeeping, one per client (c->push): its
// baseline, which notifications update at once, and the events they told
// that no snapshot has carried yet (a refresh that fails keeps them for the
// next). The feed (op_feed) lives here; the refresh (refresh.cpp) reads and
// commits through the functions of push.h. Everything here runs under the
// client's short lock, taken by the caller or, for op_feed, itself.
#include "push.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "snapshot.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// At most this many fed events wait for a refresh (tarn.h); beyond, the
// oldest goes.
constexpr size_t kFedKept = 65536;

struct Told {
    char gid[17];
    int32_t kind;
    size_t entry;  // the GID's entry in the baseline's round
};

// The fed events in their order: a ring that grows by doubling up to
// kFedKept.
struct Pile {
    Told *items = nullptr;
    size_t head = 0, n = 0, cap = 0;
    const Told &at(size_t i) const { return items[(head + i) % cap]; }
    // Room for one more without dropping (false: memory ran out).
    bool room() {
        if (n < cap || cap == kFedKept) return true;
        size_t more = cap == 0 ? 16 : cap * 2;
        auto grown = static_cast<Told *>(malloc(more * sizeof(Told)));
        if (grown == nullptr) return false;
        for (size_t i = 0; i < n; ++i) grown[i] = at(i);
        free(items);
        items = grown;
        head = 0;
        cap = more;
        return true;
    }
    // After room(): the oldest is dropped (into *dropped) when full.
    bool add(const Told &t, Told *dropped) {
        bool full = n == cap;
        if (full) {
            *dropped = items[head];
            head = (head + 1) % cap;
            --n;
        }
        items[(head + n) % cap] = t;
        ++n;
        return full;
    }
    void clear() { head = n = 0; }
    void release() {
        free(items);
        *this = Pile{};
    }
};

}  // namespace

struct tarn_push_state {
    tarn_event_baseline base;  // what the application has been told, by any route
    Pile fed;                  // events notifications told, not yet in a snapshot
    uint64_t count = 0;        // notifications taken
    bool dropped = false;      // fed events were dropped since the last snapshot
};

tarn_push_state *tarn_push_of(tarn_client *c) {
    if (c->push == nullptr) {
        void *mem = calloc(1, sizeof(tarn_push_state));
        if (mem != nullptr) {
            c->push = new (mem) tarn_push_state();
            c->push->base.push = true;
        }
    }
    return c->push;
}

tarn_event_baseline *tarn_push_baseline(tarn_push_state *p) {
    return &p->base;
}

uint64_t tarn_push_count(const tarn_push_state *p) {
    return p->count;
}

int32_t tarn_push_add_fed(tarn_snapshot_builder *b, const tarn_push_state *p, bool *dropped) {
    *dropped = p->dropped;
    int32_t st = TARN_OK;
    for (size_t i = 0; st == TARN_OK && i < p->fed.n; ++i) {
        const Told &t = p->fed.at(i);
        st = tarn_snapshot_builder_event(b, t.gid, strlen(t.gid), t.kind);
    }
    return st;
}

void tarn_push_delivered(tarn_push_state *p) {
    p->fed.clear();
    p->dropped = false;
}

void tarn_push_release(tarn_client *c) {
    if (c->push == nullptr) return;
    tarn_event_baseline_free(&c->push->base);
    c->push->fed.release();
    c->push->~tarn_push_state();
    free(c->push);
    c->push = nullptr;
}

int32_t op_feed(tarn_client *c, const char *text, size_t len, int32_t *news) {
    char gid[17];
    int32_t kind = 0;
    int32_t st = tarn_notification_parse(text, len, gid, &kind);
    if (st != TARN_OK) return st;
    TarnLock lock(c);
    tarn_push_state *p = tarn_push_of(c);
    // Room first: once the baseline has learnt the news, nothing may fail.
    if (p == nullptr || !p->fed.room()) return TARN_ENOMEM;
    size_t entry = 0;
    int32_t told = tarn_event_feed(&p->base, gid, kind, p->count + 1, &entry);
    if (told < 0) return TARN_ENOMEM;
    ++p->count;
    if (news != nullptr) *news = told > 0 ? 1 : 0;
    if (told == 0) return TARN_OK;
    Told t;
    memcpy(t.gid, gid, sizeof t.gid);
    t.kind = told;
    t.entry = entry;
    ++p->base.last.tasks[entry].queued;
    Told gone;
    if (p->fed.add(t, &gone)) {
        // The oldest fed event is lost: when it was its GID's last, the
        // next refresh tells that GID's state as news instead.
        p->dropped = true;
        tarn_event_seen &e = p->base.last.tasks[gone.entry];
        if (e.queued > 0 && --e.queued == 0 && strcmp(e.gid, gone.gid) == 0) {
            e.reconcile = 1;
            e.ask = 1;
        }
    }
    return TARN_OK;
}
