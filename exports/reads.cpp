// Per-download reads and the daemon's global options: each leaves the
// daemon's answer as the result text for the application to parse. They
// change nothing on the daemon, so they never pass the write guard, and
// they never touch the task cache.
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

int32_t tarn_get_uris(const char *gid) {
    return gid_method(tarn_default(), "aria2.getUris", gid);
}

int32_t tarn_get_files(const char *gid) {
    return gid_method(tarn_default(), "aria2.getFiles", gid);
}

int32_t tarn_get_option(const char *gid) {
    return gid_method(tarn_default(), "aria2.getOption", gid);
}

int32_t tarn_get_peers(const char *gid) {
    return gid_method(tarn_default(), "aria2.getPeers", gid);
}

int32_t tarn_get_servers(const char *gid) {
    return gid_method(tarn_default(), "aria2.getServers", gid);
}

int32_t tarn_get_global_option(void) {
    tarn_rpc_outcome outcome;
    return tarn_rpc_noparams(tarn_default(), "aria2.getGlobalOption", &outcome);
}
