// The 1.2 face: client handles, their configuration and guard, their
// diagnostics, and the operations that talk to the daemon. Each operation
// is the one the 1.0/1.1 export runs over the default client, run over the
// given client; what differs is what the caller gets back: texts whole and
// its own, and the GID of an add without its quotes.
#include <string.h>

#include "snapshot.h"
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// An out of memory is the client's last error, since a client of its own
// has no warnings to read.
constexpr const char *kNoMemoryForSnapshot = "out of memory building the snapshot";

// The new GID of an add, from the answer just received (while the outcome
// still holds c's exchange lock). gid is written only when the answer is
// one; it was emptied before the call.
int32_t take_gid(tarn_client *c, const tarn_rpc_outcome &outcome, int32_t status,
                 const char *method, char *gid) {
    if (status != TARN_OK) return status;
    if (!tarn_is_gid(outcome.result)) return tarn_not_answer(c, outcome, method, "a GID");
    if (gid != nullptr) {
        memcpy(gid, yyjson_get_str(outcome.result), kGidLen);
        gid[kGidLen] = '\0';
    }
    return TARN_OK;
}

}  // namespace

// An answer other than the one the call reads (an add's GID, or for a
// Metalink a list of them; a listing's list, a status's task; a command's
// "OK") did not tell the caller what it asked: a protocol fault, not a
// success. The answer stays the result text, for the caller to look at.
int32_t tarn_not_answer(tarn_client *c, const tarn_rpc_outcome &outcome, const char *method,
                        const char *what) {
    tarn_diag_setf(c, outcome.http_status, "%s answer is not %s", method, what);
    return TARN_EPROTO;
}

int32_t tarn_call_refuse(tarn_client *c, const char *text) {
    tarn_diag_set(c, 0, text, nullptr, 0);
    return TARN_EINVAL;
}

tarn_client *tarn_client_new(void) {
    return tarn_client_new_record();
}

void tarn_client_free(tarn_client *c) {
    tarn_client_free_record(c);
}

tarn_client *tarn_client_default(void) {
    return tarn_default();
}

int32_t tarn_client_set_io(tarn_client *c, const tarn_io *io) {
    if (c == nullptr) return TARN_EINVAL;
    return tarn_client_io(c, io);
}

// A refused value is the client's last failure, recorded without waiting
// for a running exchange (the setters never wait for one).
int32_t tarn_client_set_endpoint(tarn_client *c, const char *url) {
    if (c == nullptr) return TARN_EINVAL;
    int32_t st = tarn_client_endpoint_set(c, url);
    if (st != TARN_OK)
        tarn_diag_note(c,
                       "endpoint refused: not an http:// or https:// URL with a host, of URL "
                       "characters, within the length limit (tarn_client_set_endpoint)");
    return st;
}

int32_t tarn_client_set_token(tarn_client *c, const char *token) {
    if (c == nullptr) return TARN_EINVAL;
    int32_t st = tarn_client_token_set(c, token);
    if (st != TARN_OK)
        tarn_diag_note(c, "token refused: longer than 511 bytes (tarn_client_set_token)");
    return st;
}

int32_t tarn_client_arm_writes(tarn_client *c, int32_t flag) {
    if (c == nullptr) return TARN_EINVAL;
    return op_arm_writes(c, flag);
}

int32_t tarn_client_arm_shutdown(tarn_client *c, int32_t flag) {
    if (c == nullptr) return TARN_EINVAL;
    return op_arm_shutdown(c, flag);
}

// The readers give what the last finished call on c left; they take c's
// short lock only, so they never wait for a running exchange. A returned
// text stays valid until the next call on c.
const char *tarn_client_last_error(const tarn_client *c) {
    if (c == nullptr) return "";
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return c->pub.errmsg;
}

int32_t tarn_client_rpc_code(const tarn_client *c) {
    if (c == nullptr) return 0;
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return c->pub.rpc_code;
}

const char *tarn_client_rpc_message(const tarn_client *c) {
    if (c == nullptr) return "";
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return c->pub.rpc_msg;
}

int32_t tarn_client_http_status(const tarn_client *c) {
    if (c == nullptr) return 0;
    tarn_client_sync_reader(c);
    TarnLock lock(c);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c->pub.http)));
}

const char *tarn_client_result(const tarn_client *c, size_t *len) {
    size_t n = 0;
    const char *text = "";
    if (c != nullptr) {
        tarn_client_sync_reader(c);
        TarnLock lock(c);
        tarn_result_settle(c);
        if (c->result_pub.data != nullptr) {
            text = c->result_pub.data;
            n = c->result_pub.len;
        }
    }
    if (len != nullptr) *len = n;
    return text;
}

int32_t tarn_client_call(tarn_client *c, const char *method, const char *params_json) {
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_call", [&] {
        if (method == nullptr) return tarn_call_refuse(c, "method is NULL (tarn_client_call)");
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        return op_call(c, method, params_json, &outcome);
    });
}

int32_t tarn_client_add_uris(tarn_client *c, const char *const *uris, int32_t count,
                             const char *options_json, int32_t position, char gid[17]) {
    if (gid != nullptr) gid[0] = '\0';
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_add_uris", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_add_uris(c, uris, count, options_json, position, &outcome);
        return take_gid(c, outcome, st, "aria2.addUri", gid);
    });
}

int32_t tarn_client_add_torrent(tarn_client *c, const uint8_t *bytes, uint64_t count,
                                const char *const *uris, int32_t uri_count,
                                const char *options_json, int32_t position, char gid[17]) {
    if (gid != nullptr) gid[0] = '\0';
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_add_torrent", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_add_file(c, "aria2.addTorrent", true, bytes, count, uris, uri_count,
                                 options_json, position, &outcome);
        return take_gid(c, outcome, st, "aria2.addTorrent", gid);
    });
}

int32_t tarn_client_add_metalink(tarn_client *c, const uint8_t *bytes, uint64_t count,
                                 const char *options_json, int32_t position) {
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_add_metalink", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_add_file(c, "aria2.addMetalink", false, bytes, count, nullptr, 0,
                                 options_json, position, &outcome);
        if (st != TARN_OK) return st;
        // One GID per download the file describes.
        yyjson_val *list = outcome.result;
        bool ok = yyjson_is_arr(list);
        size_t i, n;
        yyjson_val *v;
        yyjson_arr_foreach(list, i, n, v) ok = ok && tarn_is_gid(v);
        return ok ? TARN_OK : tarn_not_answer(c, outcome, "aria2.addMetalink", "a list of GIDs");
    });
}

namespace {

int32_t list_once(tarn_client *c, int32_t which, int32_t offset, int32_t num, const char *gid,
                  tarn_snapshot **out) {
    if (out == nullptr) return tarn_call_refuse(c, "out is NULL (tarn_client_list)");
    tarn_rpc_outcome outcome;
    outcome.whole_wanted = true;
    int32_t st;
    const char *method;
    switch (which) {
        case TARN_LIST_ACTIVE:
            method = "aria2.tellActive";
            st = op_tell(c, method, false, 0, 0, nullptr, &outcome);
            break;
        // The daemon counts a negative offset from the end of the list; the
        // 1.0 listings send 0 for it instead.
        case TARN_LIST_WAITING:
            method = "aria2.tellWaiting";
            st = op_tell(c, method, true, offset, num, nullptr, &outcome);
            break;
        case TARN_LIST_STOPPED:
            method = "aria2.tellStopped";
            st = op_tell(c, method, true, offset, num, nullptr, &outcome);
            break;
        case TARN_LIST_STATUS:
            if (gid == nullptr || gid[0] == '\0')
                return tarn_call_refuse(c, "TARN_LIST_STATUS without a GID (tarn_client_list)");
            method = "aria2.tellStatus";
            st = op_tell(c, method, false, 0, 0, gid, &outcome);
            break;
        default:
            return tarn_call_refuse(c, "no such list (tarn_client_list)");
    }
    if (st != TARN_OK) return st;
    // A list answers a listing and one task a status, as the refresh reads
    // them: anything else would pass for an empty list or a task of nothing.
    if (which == TARN_LIST_STATUS ? !yyjson_is_obj(outcome.result) : !yyjson_is_arr(outcome.result))
        return tarn_not_answer(c, outcome, method, which == TARN_LIST_STATUS ? "a task" : "a list");
    // Built while the outcome still holds the client: the answer is its.
    tarn_snapshot_builder *b = tarn_client_snapshot_builder(c);
    yyjson_val *answer = outcome.result;
    if (b == nullptr || tarn_snapshot_builder_tasks(b, &answer, 1) != TARN_OK) {
        tarn_snapshot_builder_free(b);
        tarn_diag_set(c, 0, kNoMemoryForSnapshot, nullptr, 0);
        return TARN_ENOMEM;
    }
    *out = tarn_snapshot_builder_finish(b);
    if (*out == nullptr) {
        tarn_diag_set(c, 0, kNoMemoryForSnapshot, nullptr, 0);
        return TARN_ENOMEM;
    }
    return TARN_OK;
}

}  // namespace

int32_t tarn_client_list(tarn_client *c, int32_t which, int32_t offset, int32_t num,
                         const char *gid, tarn_snapshot **out) {
    if (out != nullptr) *out = nullptr;
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_list",
                         [&] { return list_once(c, which, offset, num, gid, out); });
}

int32_t tarn_client_refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max,
                            tarn_snapshot **out) {
    if (out != nullptr) *out = nullptr;
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, "tarn_client_refresh", [&] {
        if (out == nullptr) return tarn_call_refuse(c, "out is NULL (tarn_client_refresh)");
        if (waiting_max < 0 || stopped_max < 0)
            return tarn_call_refuse(c, "waiting_max or stopped_max below 0 (tarn_client_refresh)");
        return op_refresh(c, waiting_max, stopped_max, out);
    });
}

int32_t tarn_client_feed(tarn_client *c, const char *notification, size_t len) {
    if (c == nullptr || notification == nullptr) return TARN_EINVAL;
    // A call from inside c's own transport callback is refused as any is.
    if (tarn_in_callback(c)) return TARN_EINVAL;
    return op_feed(c, notification, len, nullptr);
}

int32_t tarn_client_feed_news(tarn_client *c, const char *notification, size_t len, int32_t *news) {
    if (news != nullptr) *news = 0;
    if (c == nullptr || notification == nullptr || news == nullptr) return TARN_EINVAL;
    if (tarn_in_callback(c)) return TARN_EINVAL;
    return op_feed(c, notification, len, news);
}
