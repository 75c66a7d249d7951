// The 1.3 face of the daemon's control on a client: each command is the
// operation the 1.0 export runs (guard, argument checks, request), run on
// the given client as a 1.2 call (its own diagnostics, texts naming the
// call), on the client face: a GID held to the GID rule, every refusal with
// its text. What the face adds is the answer's check: the daemon answers a
// command with the GID it acted on, "OK", a position or [deleted, added],
// and any other answer is a protocol fault, never a success. Also the raw
// call whose result text the caller owns.
#include <stdlib.h>
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// The answer of a command that acted on one download: that GID.
int32_t echoed_gid(tarn_client *c, const tarn_rpc_outcome &outcome, int32_t st, const char *method,
                   const char *gid) {
    if (st != TARN_OK) return st;
    if (!yyjson_is_str(outcome.result) || !yyjson_equals_str(outcome.result, gid))
        return tarn_not_answer(c, outcome, method, "the GID asked");
    return TARN_OK;
}

// The answer of a command with nothing to tell: the text "OK".
int32_t ok_text(tarn_client *c, const tarn_rpc_outcome &outcome, int32_t st, const char *method) {
    if (st != TARN_OK) return st;
    if (!yyjson_is_str(outcome.result) || !yyjson_equals_str(outcome.result, "OK"))
        return tarn_not_answer(c, outcome, method, "\"OK\"");
    return TARN_OK;
}

// A count or position of an answer: a JSON integer from 0 to max.
bool count_in(yyjson_val *v, int64_t max, int64_t *out) {
    if (yyjson_is_uint(v)) {
        uint64_t u = yyjson_get_uint(v);
        if (u > static_cast<uint64_t>(max)) return false;
        *out = static_cast<int64_t>(u);
        return true;
    }
    if (yyjson_is_sint(v)) {
        int64_t s = yyjson_get_sint(v);
        if (s < 0 || s > max) return false;
        *out = s;
        return true;
    }
    return false;
}

// Every client command runs as a 1.2 call: a NULL client is refused with no
// text (there is no record to hold one), the rest through tarn_run_call.
template <typename Op>
int32_t client_call(tarn_client *c, const char *call, Op op) {
    if (c == nullptr) return TARN_EINVAL;
    return tarn_run_call(c, call, op);
}

int32_t gid_command(tarn_client *c, const char *call, const char *method, const char *guard_name,
                    const char *gid) {
    return client_call(c, call, [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_gid_command(c, TarnFace::kClient, method, guard_name, gid, &outcome);
        return echoed_gid(c, outcome, st, method, gid);
    });
}

int32_t plain_command(tarn_client *c, const char *call, const char *method,
                      const char *guard_name) {
    return client_call(c, call, [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_plain_command(c, method, guard_name, &outcome);
        return ok_text(c, outcome, st, method);
    });
}

}  // namespace

int32_t tarn_client_pause(tarn_client *c, const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forcePause" : "aria2.pause";
    return gid_command(c, "tarn_client_pause", method, method, gid);
}

int32_t tarn_client_pause_all(tarn_client *c, int32_t force) {
    // Both variants are refused under one name, as tarn_pause_all's are.
    return plain_command(c, "tarn_client_pause_all",
                         force != 0 ? "aria2.forcePauseAll" : "aria2.pauseAll", "aria2.pauseAll");
}

int32_t tarn_client_unpause(tarn_client *c, const char *gid) {
    return gid_command(c, "tarn_client_unpause", "aria2.unpause", "aria2.unpause", gid);
}

int32_t tarn_client_unpause_all(tarn_client *c) {
    return plain_command(c, "tarn_client_unpause_all", "aria2.unpauseAll", "aria2.unpauseAll");
}

int32_t tarn_client_remove(tarn_client *c, const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forceRemove" : "aria2.remove";
    return gid_command(c, "tarn_client_remove", method, method, gid);
}

int32_t tarn_client_remove_download_result(tarn_client *c, const char *gid) {
    // The daemon answers "OK" here, not the GID.
    return client_call(c, "tarn_client_remove_download_result", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        const char *method = "aria2.removeDownloadResult";
        int32_t st = op_gid_command(c, TarnFace::kClient, method, method, gid, &outcome);
        return ok_text(c, outcome, st, method);
    });
}

int32_t tarn_client_purge_download_result(tarn_client *c) {
    return plain_command(c, "tarn_client_purge_download_result", "aria2.purgeDownloadResult",
                         "aria2.purgeDownloadResult");
}

int32_t tarn_client_save_session(tarn_client *c) {
    return plain_command(c, "tarn_client_save_session", "aria2.saveSession", "aria2.saveSession");
}

int32_t tarn_client_shutdown_server(tarn_client *c, int32_t force) {
    return client_call(c, "tarn_client_shutdown_server", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_shutdown(c, force, &outcome);
        return ok_text(c, outcome, st, force != 0 ? "aria2.forceShutdown" : "aria2.shutdown");
    });
}

int32_t tarn_client_change_option(tarn_client *c, const char *gid, const char *const *keys,
                                  const char *const *values, int32_t count) {
    return client_call(c, "tarn_client_change_option", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st =
            op_change_options(c, TarnFace::kClient, true, gid, keys, values, count, &outcome);
        return ok_text(c, outcome, st, "aria2.changeOption");
    });
}

int32_t tarn_client_change_global_option(tarn_client *c, const char *const *keys,
                                         const char *const *values, int32_t count) {
    return client_call(c, "tarn_client_change_global_option", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st =
            op_change_options(c, TarnFace::kClient, false, nullptr, keys, values, count, &outcome);
        return ok_text(c, outcome, st, "aria2.changeGlobalOption");
    });
}

int32_t tarn_client_change_position(tarn_client *c, const char *gid, int32_t pos, int32_t how,
                                    int64_t *new_pos) {
    return client_call(c, "tarn_client_change_position", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_change_position(c, TarnFace::kClient, gid, pos, how, &outcome);
        if (st != TARN_OK) return st;
        int64_t at = 0;
        if (!count_in(outcome.result, INT64_MAX, &at))
            return tarn_not_answer(c, outcome, "aria2.changePosition", "a position");
        if (new_pos != nullptr) *new_pos = at;
        return TARN_OK;
    });
}

int32_t tarn_client_change_uri(tarn_client *c, const char *gid, int32_t file_index,
                               const char *const *del_uris, int32_t del_count,
                               const char *const *add_uris, int32_t add_count, int32_t position,
                               int32_t *deleted, int32_t *added) {
    return client_call(c, "tarn_client_change_uri", [&] {
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_change_uri(c, TarnFace::kClient, gid, file_index, del_uris, del_count,
                                   add_uris, add_count, position, &outcome);
        if (st != TARN_OK) return st;
        // [deleted, added]: each at most what was asked, since each URI to
        // delete removes one at most and each to add adds one at most.
        yyjson_val *r = outcome.result;
        int64_t d = 0, a = 0;
        if (!yyjson_is_arr(r) || yyjson_arr_size(r) != 2 ||
            !count_in(yyjson_arr_get(r, 0), del_count, &d) ||
            !count_in(yyjson_arr_get(r, 1), add_count, &a))
            return tarn_not_answer(c, outcome, "aria2.changeUri", "[deleted, added] counts");
        if (deleted != nullptr) *deleted = static_cast<int32_t>(d);
        if (added != nullptr) *added = static_cast<int32_t>(a);
        return TARN_OK;
    });
}

int32_t tarn_client_call_copy(tarn_client *c, const char *method, const char *params_json,
                              char **result, size_t *len) {
    if (result != nullptr) *result = nullptr;
    if (len != nullptr) *len = 0;
    return client_call(c, "tarn_client_call_copy", [&] {
        if (result == nullptr) return tarn_call_refuse(c, "result is NULL");
        if (method == nullptr) return tarn_call_refuse(c, "method is NULL");
        tarn_rpc_outcome outcome;
        outcome.whole_wanted = true;
        int32_t st = op_call(c, method, params_json, &outcome);
        if (st != TARN_OK) return st;
        // Written as tarn_client_result writes it (compact, the same
        // writer), into a block of the C allocator that the caller frees.
        size_t n = 0;
        char *text = yyjson_val_write(outcome.result, 0, &n);
        if (text == nullptr) {
            tarn_diag_set(c, 0, "out of memory copying the result", nullptr, 0);
            return TARN_ENOMEM;
        }
        *result = text;
        if (len != nullptr) *len = n;
        return TARN_OK;
    });
}

void tarn_text_free(char *text) {
    free(text);
}
