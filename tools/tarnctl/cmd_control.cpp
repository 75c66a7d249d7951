// Commands that pause, resume, remove and stop. Each arms writes (and
// shutdown arms shutdown as well) only because the user named the command;
// they print nothing on success.
#include "tarn.h"
#include "tarnctl.h"

namespace {

int done(int32_t status) {
    return status == TARN_OK ? kExitOk : fail_status(status);
}

}  // namespace

int cmd_pause(const Command &self, Args &args) {
    bool force = args.flag("--force");
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    tarn_arm_writes(1);
    return done(tarn_pause(args.at(0).c_str(), force ? 1 : 0));
}

int cmd_unpause(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    tarn_arm_writes(1);
    return done(tarn_unpause(args.at(0).c_str()));
}

int cmd_remove(const Command &self, Args &args) {
    bool force = args.flag("--force");
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    tarn_arm_writes(1);
    return done(tarn_remove(args.at(0).c_str(), force ? 1 : 0));
}

int cmd_pause_all(const Command &self, Args &args) {
    bool force = args.flag("--force");
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    tarn_arm_writes(1);
    return done(tarn_pause_all(force ? 1 : 0));
}

int cmd_unpause_all(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    tarn_arm_writes(1);
    return done(tarn_unpause_all());
}

int cmd_purge(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    tarn_arm_writes(1);
    return done(tarn_purge_download_result());
}

int cmd_save_session(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    tarn_arm_writes(1);
    return done(tarn_save_session());
}

int cmd_shutdown(const Command &self, Args &args) {
    bool force = args.flag("--force");
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    tarn_arm_writes(1);
    tarn_arm_shutdown(1);
    return done(tarn_shutdown_server(force ? 1 : 0));
}
