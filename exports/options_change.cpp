// Option changes of one download or of the daemon as a whole. Values always
// travel as JSON strings, exactly as given: this module never converts a
// value to a number or a boolean, and never checks a key against the
// catalogue (the daemon decides what it accepts).
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// gid is null for the global form.
int32_t write_opt(tarn_client *c, const char *method, const char *gid, const char *key,
                  const char *value) {
    int32_t st = tarn_write_guard(c, method);
    if (st != TARN_OK) return st;
    if (key == nullptr || key[0] == '\0' || value == nullptr) return TARN_EINVAL;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    if (gid != nullptr) tarn_req_add_str(&req, gid);
    yyjson_mut_val *obj = yyjson_mut_obj(req.doc);
    yyjson_mut_val *k = yyjson_mut_strcpy(req.doc, key);
    yyjson_mut_val *v = yyjson_mut_strcpy(req.doc, value);
    // Any null above makes the add fail, and a null value marks the request
    // out of memory, so a half-built object is never sent.
    tarn_req_add_val(&req, yyjson_mut_obj_add(obj, k, v) ? obj : nullptr);

    tarn_rpc_outcome outcome;
    st = tarn_rpc(method, &req, &outcome);
    tarn_req_end(&req);
    return st;
}

}  // namespace

int32_t tarn_change_option(const char *gid, const char *key, const char *value) {
    // The GID comes first, before the guard: without a download to address
    // the call is malformed whatever the arming.
    if (gid == nullptr || gid[0] == '\0') return TARN_EINVAL;
    return write_opt(tarn_default(), "aria2.changeOption", gid, key, value);
}

int32_t tarn_change_global_option(const char *key, const char *value) {
    return write_opt(tarn_default(), "aria2.changeGlobalOption", nullptr, key, value);
}
