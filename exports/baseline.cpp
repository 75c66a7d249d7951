// A client's 1.2 event baseline as bytes, so that an application that was
// stopped can hand it to its next client: the first refresh of that client
// then tells what changed while no client ran, once.
//
// The bytes, every number little-endian:
//   magic      8  "tarnbase"
//   version    4  kFormat
//   endpoint   4 + n   the endpoint the baseline was made against
//   session    1 + n   the daemon's sessionId as the last refresh read it
//   flags      1  bit 0 a refresh was committed, 1 waiting list cut,
//                 2 stopped list cut, 3 stopped total known
//   stopped    8  the daemon's numStoppedTotal at that refresh
//   tasks      4 + records: GID (1 + n), state, list, flags (bit 0 seeded,
//                 1 carried, 2 ask, 3 to be told again)
//   ended      4 + 8 each: keys of the GIDs whose end was told, older first
//   checksum   8  FNV-1a of every byte before it
// Nothing of it is trusted before the checksum and every field check out.
#include <stdlib.h>
#include <string.h>

#include "push.h"
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

constexpr char kMagic[8] = {'t', 'a', 'r', 'n', 'b', 'a', 's', 'e'};
constexpr uint32_t kFormat = 1;
constexpr uint8_t kHave = 1, kCutWaiting = 2, kCutStopped = 4, kHasTotal = 8;
constexpr uint8_t kSeeded = 1, kCarried = 2, kAsk = 4, kReconcile = 8;
constexpr const char *kNoMemory = "out of memory restoring the baseline";

uint64_t fnv1a(const uint8_t *p, size_t n) {
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return h;
}

// Writes into buf while there is room and counts every byte all the same,
// so that one pass both sizes and fills.
struct Writer {
    uint8_t *buf;
    size_t cap;
    size_t n = 0;
    void bytes(const void *p, size_t len) {
        if (buf != nullptr && n + len <= cap) memcpy(buf + n, p, len);
        n += len;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u32(uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        bytes(b, 8);
    }
};

struct Reader {
    const uint8_t *p;
    size_t len;
    size_t at = 0;
    bool ok = true;
    const uint8_t *take(size_t n) {
        if (!ok || len - at < n) {
            ok = false;
            return nullptr;
        }
        const uint8_t *q = p + at;
        at += n;
        return q;
    }
    uint8_t u8() {
        const uint8_t *q = take(1);
        return q != nullptr ? q[0] : 0;
    }
    uint32_t u32() {
        const uint8_t *q = take(4);
        uint32_t v = 0;
        for (int i = 0; q != nullptr && i < 4; ++i) v |= static_cast<uint32_t>(q[i]) << (8 * i);
        return v;
    }
    uint64_t u64() {
        const uint8_t *q = take(8);
        uint64_t v = 0;
        for (int i = 0; q != nullptr && i < 8; ++i) v |= static_cast<uint64_t>(q[i]) << (8 * i);
        return v;
    }
};

// The whole save of base against endpoint; the caller holds c's short lock.
void write_baseline(Writer &w, const char *endpoint, const tarn_event_baseline &base,
                    const uint64_t *finals, size_t n_finals) {
    const tarn_event_round &r = base.last;
    w.bytes(kMagic, sizeof kMagic);
    w.u32(kFormat);
    size_t elen = strlen(endpoint);
    w.u32(static_cast<uint32_t>(elen));
    w.bytes(endpoint, elen);
    size_t slen = strlen(r.session);
    w.u8(static_cast<uint8_t>(slen));
    w.bytes(r.session, slen);
    w.u8(static_cast<uint8_t>((base.have ? kHave : 0) | (r.cut_waiting ? kCutWaiting : 0) |
                              (r.cut_stopped ? kCutStopped : 0) |
                              (r.has_stopped_total ? kHasTotal : 0)));
    w.u64(r.stopped_total);
    w.u32(static_cast<uint32_t>(r.n));
    for (size_t i = 0; i < r.n; ++i) {
        const tarn_event_seen &e = r.tasks[i];
        size_t glen = strlen(e.gid);
        w.u8(static_cast<uint8_t>(glen));
        w.bytes(e.gid, glen);
        w.u8(e.state);
        w.u8(e.list);
        // A fed event no snapshot has carried yet is not told: the next
        // client tells that GID's state as news, as when the event is
        // dropped from a full pile.
        bool untold = e.queued > 0 || e.reconcile;
        w.u8(static_cast<uint8_t>((e.seeded ? kSeeded : 0) | (e.carried ? kCarried : 0) |
                                  (e.ask || untold ? kAsk : 0) | (untold ? kReconcile : 0)));
    }
    w.u32(static_cast<uint32_t>(n_finals));
    for (size_t i = 0; i < n_finals; ++i) w.u64(finals[i]);
}

// Why bytes are refused, or null when they read as a baseline of endpoint;
// on success round, have and the ended keys hold what they say.
const char *read_baseline(const uint8_t *bytes, size_t len, const char *endpoint,
                          tarn_event_round *round, bool *have, uint64_t **finals,
                          size_t *n_finals) {
    if (len < sizeof kMagic + 4 + 8 || memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return "bytes are not a saved baseline";
    Reader in{bytes, len - 8};
    in.take(sizeof kMagic);
    uint32_t format = in.u32();
    if (format != kFormat) return "bytes are a baseline of another format version";
    Reader sum{bytes + len - 8, 8};
    if (sum.u64() != fnv1a(bytes, len - 8)) return "bytes are damaged (checksum)";
    uint32_t elen = in.u32();
    const uint8_t *ep = in.take(elen);
    if (!in.ok) return "bytes are damaged (truncated)";
    if (elen != strlen(endpoint) || memcmp(ep, endpoint, elen) != 0)
        return "bytes are the baseline of another endpoint";
    uint8_t slen = in.u8();
    const uint8_t *sp = in.take(slen);
    if (!in.ok || slen >= kGidCap || memchr(sp, '\0', slen) != nullptr)
        return "bytes are damaged (session)";
    uint8_t flags = in.u8();
    if ((flags & ~(kHave | kCutWaiting | kCutStopped | kHasTotal)) != 0)
        return "bytes are damaged (flags)";
    uint64_t total = in.u64();
    uint32_t n = in.u32();
    // Each record takes 5 bytes at least: a count beyond what the bytes
    // hold is damage, not a reason to allocate.
    if (!in.ok || n > (in.len - in.at) / 5) return "bytes are damaged (task count)";
    tarn_event_round r{};
    r.cut_waiting = (flags & kCutWaiting) != 0;
    r.cut_stopped = (flags & kCutStopped) != 0;
    r.has_stopped_total = (flags & kHasTotal) != 0;
    r.stopped_total = total;
    memcpy(r.session, sp, slen);
    r.session[slen] = '\0';
    if (n > 0) {
        r.tasks = static_cast<tarn_event_seen *>(malloc(n * sizeof(tarn_event_seen)));
        if (r.tasks == nullptr) return kNoMemory;
    }
    const char *why = nullptr;
    for (uint32_t i = 0; why == nullptr && i < n; ++i) {
        tarn_event_seen &e = r.tasks[i];
        memset(&e, 0, sizeof e);
        uint8_t glen = in.u8();
        const uint8_t *g = in.take(glen);
        uint8_t state = in.u8(), list = in.u8(), bits = in.u8();
        if (!in.ok) {
            why = "bytes are damaged (truncated)";
        } else if (!tarn_gid_held(reinterpret_cast<const char *>(g), glen)) {
            why = "bytes are damaged (a GID)";
        } else if (state < TARN_TS_ACTIVE || state >= TARN_TS_COUNT || list > 2 ||
                   (bits & ~(kSeeded | kCarried | kAsk | kReconcile)) != 0) {
            why = "bytes are damaged (a task)";
        } else {
            memcpy(e.gid, g, glen);
            e.gid[glen] = '\0';
            e.state = state;
            e.list = list;
            e.seeded = (bits & kSeeded) != 0;
            e.carried = (bits & kCarried) != 0;
            e.ask = (bits & kAsk) != 0;
            e.reconcile = (bits & kReconcile) != 0;
        }
    }
    uint32_t f = in.u32();
    if (why == nullptr &&
        (!in.ok || f > kFinalKept || f != (in.len - in.at) / 8 || (in.len - in.at) % 8 != 0))
        why = "bytes are damaged (ended GIDs)";
    uint64_t *keys = nullptr;
    if (why == nullptr && f > 0) {
        keys = static_cast<uint64_t *>(malloc(f * sizeof(uint64_t)));
        if (keys == nullptr) why = kNoMemory;
        for (uint32_t i = 0; keys != nullptr && i < f; ++i) keys[i] = in.u64();
    }
    if (why != nullptr) {
        free(r.tasks);
        free(keys);
        return why;
    }
    r.n = n;
    r.cap = n;
    *round = r;
    *have = (flags & kHave) != 0;
    *finals = keys;
    *n_finals = f;
    return nullptr;
}

int32_t refuse(tarn_client *c, const char *why, const char *call) {
    tarn_diag_setf(c, 0, "%s (%s)", why, call);
    return why == kNoMemory ? TARN_ENOMEM : TARN_EINVAL;
}

}  // namespace

int32_t tarn_client_baseline_save(tarn_client *c, void *buf, size_t cap, size_t *len) {
    if (len != nullptr) *len = 0;
    if (c == nullptr) return TARN_EINVAL;
    constexpr const char *kCall = "tarn_client_baseline_save";
    return tarn_run_call(c, kCall, [&] {
        if (len == nullptr) return refuse(c, "len is NULL", kCall);
        size_t n_finals = 0;
        uint64_t *finals = nullptr;
        size_t need = 0;
        // The ended GIDs are counted, then copied with the lock held
        // again: a refresh cannot run meanwhile (this call holds c's
        // exchange lock), and a notification adds no ended GID.
        {
            TarnLock lock(c);
            tarn_push_state *p = tarn_push_of(c);
            if (p == nullptr) {
                tarn_diag_set(c, 0, "out of memory saving the baseline (tarn_client_baseline_save)",
                              nullptr, 0);
                return TARN_ENOMEM;
            }
            n_finals = tarn_event_final_keys(tarn_push_baseline(p), nullptr, 0);
        }
        if (n_finals > 0) {
            finals = static_cast<uint64_t *>(malloc(n_finals * sizeof(uint64_t)));
            if (finals == nullptr) {
                tarn_diag_set(c, 0, "out of memory saving the baseline (tarn_client_baseline_save)",
                              nullptr, 0);
                return TARN_ENOMEM;
            }
        }
        {
            TarnLock lock(c);
            const tarn_event_baseline *base = tarn_push_baseline(tarn_push_of(c));
            n_finals = tarn_event_final_keys(base, finals, n_finals);
            Writer size{nullptr, 0};
            write_baseline(size, c->endpoint, *base, finals, n_finals);
            need = size.n + 8;
            if (buf != nullptr && cap >= need) {
                Writer w{static_cast<uint8_t *>(buf), cap};
                write_baseline(w, c->endpoint, *base, finals, n_finals);
                w.u64(fnv1a(static_cast<uint8_t *>(buf), w.n));
            }
        }
        free(finals);
        *len = need;
        if (buf == nullptr || cap < need) {
            tarn_diag_setf(c, 0, "buf holds %zu bytes, the baseline needs %zu (%s)",
                           buf == nullptr ? static_cast<size_t>(0) : cap, need, kCall);
            return TARN_EINVAL;
        }
        return TARN_OK;
    });
}

int32_t tarn_client_baseline_restore(tarn_client *c, const void *bytes, size_t len) {
    if (c == nullptr) return TARN_EINVAL;
    constexpr const char *kCall = "tarn_client_baseline_restore";
    return tarn_run_call(c, kCall, [&] {
        if (bytes == nullptr) return refuse(c, "bytes is NULL", kCall);
        char endpoint[kEndpointCap];
        {
            TarnLock lock(c);
            tarn_copy(endpoint, sizeof endpoint, c->endpoint);
        }
        if (endpoint[0] == '\0')
            return refuse(c, "no endpoint set: set the daemon's endpoint first", kCall);
        tarn_event_round round{};
        bool have = false;
        uint64_t *finals = nullptr;
        size_t n_finals = 0;
        const char *why = read_baseline(static_cast<const uint8_t *>(bytes), len, endpoint, &round,
                                        &have, &finals, &n_finals);
        if (why != nullptr) return refuse(c, why, kCall);
        tarn_event_baseline fresh{};
        int32_t made = tarn_event_baseline_restore(&fresh, &round, have, finals, n_finals);
        free(finals);
        if (made != 0) return refuse(c, kNoMemory, kCall);
        const char *late = nullptr;
        {
            TarnLock lock(c);
            tarn_push_state *p = tarn_push_of(c);
            tarn_event_baseline *base = p != nullptr ? tarn_push_baseline(p) : nullptr;
            if (p == nullptr)
                late = kNoMemory;
            else if (strcmp(endpoint, c->endpoint) != 0)
                late = "bytes are the baseline of another endpoint";
            else if (base->have || base->last.n > 0 || tarn_push_count(p) > 0)
                late =
                    "c has refreshed or taken a notification already: restore into a new "
                    "client, before its first refresh";
            else {
                tarn_event_baseline_free(base);  // holds nothing yet
                *base = fresh;
            }
        }
        if (late == nullptr) return TARN_OK;
        tarn_event_baseline_free(&fresh);
        // Recorded with the short lock let go: the recorder takes it.
        return refuse(c, late, kCall);
    });
}
