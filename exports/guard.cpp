// The write guard and the daemon's control commands. This module owns the
// rules of the two arming flags of a client (client.h); they are touched
// only under the client's short lock, one read or one update at a time, and
// the lock is never held while recording a refusal or across an exchange.
#include <stdio.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

int32_t read_flag(const tarn_client *c, const int32_t *flag) {
    TarnLock lock(c);
    return *flag;
}

}  // namespace

int32_t tarn_write_guard(tarn_client *c, const char *method) {
    // A command from inside a transport callback of this client is refused
    // like any nested exchange, before a refusal could overwrite the running
    // one's record.
    if (tarn_in_callback(c)) return TARN_EINVAL;
    // Read once: a command past this point runs to its end even if another
    // thread disarms meanwhile.
    if (read_flag(c, &c->armed) != 0) return TARN_OK;
    // The method may be any name a caller gave tarn_call: the recorder
    // masks the whole text before it cuts.
    tarn_diag_setf(c, 0, "%s refused: writes not armed (tarn_arm_writes(1)); no request was sent",
                   method != nullptr ? method : "");
    return TARN_EREFUSED;
}

int32_t op_arm_writes(tarn_client *c, int32_t flag) {
    TarnLock lock(c);
    if (flag != 0) {
        c->armed = 1;  // shutdown arming is left as it was
    } else {
        c->armed = 0;
        c->shutdown_armed = 0;
    }
    return TARN_OK;
}

int32_t op_arm_shutdown(tarn_client *c, int32_t flag) {
    TarnLock lock(c);
    c->shutdown_armed = (flag != 0 && c->armed == 1) ? 1 : 0;
    return TARN_OK;
}

int32_t tarn_arm_writes(int32_t flag) {
    return op_arm_writes(tarn_default(), flag);
}

int32_t tarn_writes_armed(void) {
    tarn_client *c = tarn_default();
    return read_flag(c, &c->armed);
}

int32_t tarn_arm_shutdown(int32_t flag) {
    return op_arm_shutdown(tarn_default(), flag);
}

int32_t tarn_shutdown_armed(void) {
    tarn_client *c = tarn_default();
    return read_flag(c, &c->shutdown_armed);
}

// The commands as both faces run them: the guard first, then the
// arguments, then the request.
int32_t op_gid_command(tarn_client *c, TarnFace face, const char *method, const char *guard_name,
                       const char *gid, tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, guard_name);
    if (st != TARN_OK) return st;
    st = tarn_gid_arg(c, face, "gid", gid);
    if (st != TARN_OK) return st;
    return gid_method_outcome(c, method, gid, out);
}

int32_t op_plain_command(tarn_client *c, const char *method, const char *guard_name,
                         tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, guard_name);
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams(c, method, out);
}

int32_t tarn_pause(const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forcePause" : "aria2.pause";
    tarn_rpc_outcome outcome;
    return op_gid_command(tarn_default(), TarnFace::kLegacy, method, method, gid, &outcome);
}

int32_t tarn_pause_all(int32_t force) {
    // Both variants are refused under one name, the plain method's.
    tarn_rpc_outcome outcome;
    return op_plain_command(tarn_default(), force != 0 ? "aria2.forcePauseAll" : "aria2.pauseAll",
                            "aria2.pauseAll", &outcome);
}

int32_t tarn_unpause(const char *gid) {
    tarn_rpc_outcome outcome;
    return op_gid_command(tarn_default(), TarnFace::kLegacy, "aria2.unpause", "aria2.unpause", gid,
                          &outcome);
}

int32_t tarn_unpause_all(void) {
    tarn_rpc_outcome outcome;
    return op_plain_command(tarn_default(), "aria2.unpauseAll", "aria2.unpauseAll", &outcome);
}

int32_t tarn_remove(const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forceRemove" : "aria2.remove";
    tarn_rpc_outcome outcome;
    return op_gid_command(tarn_default(), TarnFace::kLegacy, method, method, gid, &outcome);
}

int32_t tarn_remove_download_result(const char *gid) {
    tarn_rpc_outcome outcome;
    return op_gid_command(tarn_default(), TarnFace::kLegacy, "aria2.removeDownloadResult",
                          "aria2.removeDownloadResult", gid, &outcome);
}

int32_t tarn_purge_download_result(void) {
    tarn_rpc_outcome outcome;
    return op_plain_command(tarn_default(), "aria2.purgeDownloadResult",
                            "aria2.purgeDownloadResult", &outcome);
}

int32_t tarn_save_session(void) {
    tarn_rpc_outcome outcome;
    return op_plain_command(tarn_default(), "aria2.saveSession", "aria2.saveSession", &outcome);
}

int32_t tarn_shutdown_guard(tarn_client *c) {
    // The second stage: stopping the daemon ends every download at once, so
    // it needs an arming of its own on top of writes.
    if (read_flag(c, &c->shutdown_armed) != 0) return TARN_OK;
    tarn_diag_set(c, 0,
                  "aria2.shutdown refused: tarn_arm_shutdown(1) is required in addition to "
                  "tarn_arm_writes(1); no request was sent",
                  "", 0);
    return TARN_EREFUSED;
}

int32_t op_shutdown(tarn_client *c, int32_t force, tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, "aria2.shutdown");
    if (st != TARN_OK) return st;
    st = tarn_shutdown_guard(c);
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams(c, force != 0 ? "aria2.forceShutdown" : "aria2.shutdown", out);
}

int32_t tarn_shutdown_server(int32_t force) {
    tarn_rpc_outcome outcome;
    return op_shutdown(tarn_default(), force, &outcome);
}
