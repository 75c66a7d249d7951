// The events of the default client's last refresh, read one by one. Each
// accessor holds the client's short lock for its lookup and copy, so it sees
// one refresh's events or the next one's, never a mixture; none talks to the
// daemon.
#include "tarn.h"
#include "tarn_core.h"

int32_t tarn_event_count(void) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    return c->events != nullptr ? tarn_event_count_in(c->events) : 0;
}

const char *tarn_event_gid(int32_t index) {
    static const char kEmpty[] = "";
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    tarn_legacy_bufs *b = tarn_legacy(c);
    if (b == nullptr) return kEmpty;
    const tarn_event *e = c->events != nullptr ? tarn_event_at_in(c->events, index) : nullptr;
    tarn_copy(b->event_gid, sizeof b->event_gid, e != nullptr ? e->gid : "");
    return b->event_gid;
}

int32_t tarn_event_kind(int32_t index) {
    tarn_client *c = tarn_default();
    TarnLock lock(c);
    const tarn_event *e = c->events != nullptr ? tarn_event_at_in(c->events, index) : nullptr;
    return e != nullptr ? e->kind : TARN_ENOTFOUND;
}
