// The events of the last refresh, read one by one. Each accessor holds
// tarn_g_lock for its lookup and copy, so it sees one refresh's events or
// the next one's, never a mixture; none talks to the daemon.
#include "tarn.h"
#include "tarn_core.h"

int32_t tarn_event_count(void) {
    TarnLock lock;
    return tarn_event_count_in(tarn_events_global());
}

const char *tarn_event_gid(int32_t index) {
    static char buf[sizeof(tarn_event::gid)];
    TarnLock lock;
    const tarn_event *e = tarn_event_at_in(tarn_events_global(), index);
    tarn_copy(buf, sizeof buf, e != nullptr ? e->gid : "");
    return buf;
}

int32_t tarn_event_kind(int32_t index) {
    TarnLock lock;
    const tarn_event *e = tarn_event_at_in(tarn_events_global(), index);
    return e != nullptr ? e->kind : TARN_ENOTFOUND;
}
