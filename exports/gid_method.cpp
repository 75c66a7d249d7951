// The shared builder for methods that take a GID and nothing else (reads and
// control commands alike). It never consults the write guard: guarded
// callers apply the guard before calling it.
#include "tarn_exports.h"

#include "tarn_core.h"

int32_t gid_method_outcome(tarn_client *c, const char *method, const char *gid,
                           tarn_rpc_outcome *out) {
    if (gid == nullptr || gid[0] == '\0') return TARN_EINVAL;
    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_str(&req, gid);
    int32_t st = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t gid_method(tarn_client *c, const char *method, const char *gid) {
    tarn_rpc_outcome out;
    return gid_method_outcome(c, method, gid, &out);
}
