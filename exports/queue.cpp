// Moving a download in the daemon's queue and changing its URIs. Both are
// writes: the guard comes before any argument check, and nothing partial is
// ever sent (every failed build step leaves the request marked out of memory).
#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// The daemon names its three ways of counting; the header numbers them as
// lseek does. Null for any other value.
const char *how_name(int32_t how) {
    switch (how) {
        case TARN_POS_SET:
            return "POS_SET";
        case TARN_POS_CUR:
            return "POS_CUR";
        case TARN_POS_END:
            return "POS_END";
        default:
            return nullptr;
    }
}

}  // namespace

int32_t tarn_change_position(const char *gid, int32_t pos, int32_t how) {
    tarn_client *c = tarn_default();
    int32_t st = tarn_write_guard(c, "aria2.changePosition");
    if (st != TARN_OK) return st;
    if (gid == nullptr || gid[0] == '\0') return TARN_EINVAL;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_str(&req, gid);
    tarn_req_add_int(&req, pos);
    // An unknown mode is passed on as the integer it is, so the daemon's own
    // refusal reaches the caller instead of a silent reinterpretation.
    const char *name = how_name(how);
    if (name != nullptr)
        tarn_req_add_str(&req, name);
    else
        tarn_req_add_int(&req, how);

    tarn_rpc_outcome outcome;
    st = tarn_rpc("aria2.changePosition", &req, &outcome);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_change_uri(const char *gid, const char *uri, int32_t position) {
    tarn_client *c = tarn_default();
    int32_t st = tarn_write_guard(c, "aria2.changeUri");
    if (st != TARN_OK) return st;
    if (gid == nullptr || gid[0] == '\0' || uri == nullptr || uri[0] == '\0') return TARN_EINVAL;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_str(&req, gid);
    // The daemon counts files from 1; the URI goes to the first file.
    tarn_req_add_int(&req, 1);
    tarn_req_add_val(&req, yyjson_mut_arr(req.doc));  // no URI to delete
    yyjson_mut_val *add = yyjson_mut_arr(req.doc);
    yyjson_mut_val *text = yyjson_mut_strcpy(req.doc, uri);
    tarn_req_add_val(&req, yyjson_mut_arr_append(add, text) ? add : nullptr);
    // Without a position the daemon appends the URI.
    if (position >= 0) tarn_req_add_int(&req, position);

    tarn_rpc_outcome outcome;
    st = tarn_rpc("aria2.changeUri", &req, &outcome);
    tarn_req_end(&req);
    return st;
}
