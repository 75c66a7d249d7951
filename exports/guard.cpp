// The write guard and the daemon's control commands. This module owns the two
// arming flags; they are touched only under tarn_g_lock, one read or one
// update at a time, and the lock is never held while recording a refusal or
// across an exchange.
#include <stdio.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// 1 while writes are armed; shutdown is armed only on top of writes, so
// g_shutdown_armed is 1 only while g_armed is 1.
int32_t g_armed = 0;
int32_t g_shutdown_armed = 0;

int32_t read_flag(const int32_t *flag) {
    TarnLock lock;
    return *flag;
}

}  // namespace

int32_t tarn_write_guard(const char *method) {
    // A command from inside a transport callback is refused like any nested
    // exchange, before a refusal could overwrite the running one's record.
    if (tarn_exchange_nested()) return TARN_EINVAL;
    // Read once: a command past this point runs to its end even if another
    // thread disarms meanwhile.
    if (read_flag(&g_armed) != 0) return TARN_OK;
    // The method may be any name a caller gave tarn_call: the recorder
    // masks the whole text before it cuts.
    tarn_diag_setf(0, "%s refused: writes not armed (tarn_arm_writes(1)); no request was sent",
                   method != nullptr ? method : "");
    return TARN_EREFUSED;
}

int32_t tarn_arm_writes(int32_t flag) {
    TarnLock lock;
    if (flag != 0) {
        g_armed = 1;  // shutdown arming is left as it was
    } else {
        g_armed = 0;
        g_shutdown_armed = 0;
    }
    return TARN_OK;
}

int32_t tarn_writes_armed(void) {
    return read_flag(&g_armed);
}

int32_t tarn_arm_shutdown(int32_t flag) {
    TarnLock lock;
    g_shutdown_armed = (flag != 0 && g_armed == 1) ? 1 : 0;
    return TARN_OK;
}

int32_t tarn_shutdown_armed(void) {
    return read_flag(&g_shutdown_armed);
}

int32_t tarn_pause(const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forcePause" : "aria2.pause";
    int32_t st = tarn_write_guard(method);
    if (st != TARN_OK) return st;
    return gid_method(method, gid);
}

int32_t tarn_pause_all(int32_t force) {
    // Both variants are refused under one name, the plain method's.
    int32_t st = tarn_write_guard("aria2.pauseAll");
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams(force != 0 ? "aria2.forcePauseAll" : "aria2.pauseAll", nullptr);
}

int32_t tarn_unpause(const char *gid) {
    int32_t st = tarn_write_guard("aria2.unpause");
    if (st != TARN_OK) return st;
    return gid_method("aria2.unpause", gid);
}

int32_t tarn_unpause_all(void) {
    int32_t st = tarn_write_guard("aria2.unpauseAll");
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams("aria2.unpauseAll", nullptr);
}

int32_t tarn_remove(const char *gid, int32_t force) {
    const char *method = force != 0 ? "aria2.forceRemove" : "aria2.remove";
    int32_t st = tarn_write_guard(method);
    if (st != TARN_OK) return st;
    return gid_method(method, gid);
}

int32_t tarn_remove_download_result(const char *gid) {
    int32_t st = tarn_write_guard("aria2.removeDownloadResult");
    if (st != TARN_OK) return st;
    return gid_method("aria2.removeDownloadResult", gid);
}

int32_t tarn_purge_download_result(void) {
    int32_t st = tarn_write_guard("aria2.purgeDownloadResult");
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams("aria2.purgeDownloadResult", nullptr);
}

int32_t tarn_save_session(void) {
    int32_t st = tarn_write_guard("aria2.saveSession");
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams("aria2.saveSession", nullptr);
}

int32_t tarn_shutdown_guard(void) {
    // The second stage: stopping the daemon ends every download at once, so
    // it needs an arming of its own on top of writes.
    if (read_flag(&g_shutdown_armed) != 0) return TARN_OK;
    tarn_diag_set(0,
                  "aria2.shutdown refused: tarn_arm_shutdown(1) is required in addition to "
                  "tarn_arm_writes(1); no request was sent",
                  "", 0);
    return TARN_EREFUSED;
}

int32_t tarn_shutdown_server(int32_t force) {
    int32_t st = tarn_write_guard("aria2.shutdown");
    if (st != TARN_OK) return st;
    st = tarn_shutdown_guard();
    if (st != TARN_OK) return st;
    return tarn_rpc_noparams(force != 0 ? "aria2.forceShutdown" : "aria2.shutdown", nullptr);
}
