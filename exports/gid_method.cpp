// The shared builder for methods that take a GID and nothing else (reads and
// control commands alike), and the checks of the arguments that both faces'
// commands take. It never consults the write guard: guarded callers apply
// the guard before calling it.
#include <stdio.h>
#include <string.h>

#include "tarn_exports.h"

#include "tarn_core.h"

int32_t tarn_arg_refused(tarn_client *c, TarnFace face, const char *text) {
    if (face == TarnFace::kClient) return tarn_call_refuse(c, text);
    return TARN_EINVAL;
}

int32_t tarn_gid_arg(tarn_client *c, TarnFace face, const char *what, const char *gid) {
    bool ok = gid != nullptr && gid[0] != '\0';
    // The client face sends only what the daemon could hold: a GID of any
    // other form would be refused by it, or never match a listed task.
    if (ok && face == TarnFace::kClient) ok = tarn_gid_valid(gid, strlen(gid));
    if (ok) return TARN_OK;
    char text[96];
    snprintf(text, sizeof text, "%s is not a GID (16 lowercase hexadecimal digits)", what);
    return tarn_arg_refused(c, face, text);
}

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
