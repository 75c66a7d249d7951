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

// count texts, each non-empty; NULL only with a count of 0.
int32_t check_uris(tarn_client *c, TarnFace face, const char *const *uris, int32_t count,
                   const char *what) {
    if (count < 0) return tarn_arg_refused(c, face, what);
    if (count > 0 && uris == nullptr) return tarn_arg_refused(c, face, what);
    for (int32_t i = 0; i < count; ++i)
        if (uris[i] == nullptr || uris[i][0] == '\0') return tarn_arg_refused(c, face, what);
    return TARN_OK;
}

yyjson_mut_val *uri_list(yyjson_mut_doc *doc, const char *const *uris, int32_t count) {
    yyjson_mut_val *list = yyjson_mut_arr(doc);
    for (int32_t i = 0; list != nullptr && i < count; ++i)
        if (!yyjson_mut_arr_add_strcpy(doc, list, uris[i])) list = nullptr;
    return list;
}

}  // namespace

int32_t op_change_position(tarn_client *c, TarnFace face, const char *gid, int32_t pos, int32_t how,
                           tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, "aria2.changePosition");
    if (st != TARN_OK) return st;
    st = tarn_gid_arg(c, face, "gid", gid);
    if (st != TARN_OK) return st;
    const char *name = how_name(how);
    if (name == nullptr && face == TarnFace::kClient)
        return tarn_arg_refused(c, face, "how is not TARN_POS_SET, TARN_POS_CUR or TARN_POS_END");

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_str(&req, gid);
    tarn_req_add_int(&req, pos);
    // An unknown mode of the 1.0 face is passed on as the integer it is, so
    // the daemon's own refusal reaches the caller instead of a silent
    // reinterpretation.
    if (name != nullptr)
        tarn_req_add_str(&req, name);
    else
        tarn_req_add_int(&req, how);
    st = tarn_rpc("aria2.changePosition", &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t op_change_uri(tarn_client *c, TarnFace face, const char *gid, int32_t file_index,
                      const char *const *del_uris, int32_t del_count, const char *const *add_uris,
                      int32_t add_count, int32_t position, tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, "aria2.changeUri");
    if (st != TARN_OK) return st;
    st = tarn_gid_arg(c, face, "gid", gid);
    if (st == TARN_OK && file_index < 1)
        st = tarn_arg_refused(c, face, "file_index below 1 (files count from 1)");
    if (st == TARN_OK)
        st = check_uris(c, face, del_uris, del_count,
                        "del_uris: a count below 0, NULL with a count, or a NULL or empty URI");
    if (st == TARN_OK)
        st = check_uris(c, face, add_uris, add_count,
                        "add_uris: a count below 0, NULL with a count, or a NULL or empty URI");
    if (st == TARN_OK && position < -1) st = tarn_arg_refused(c, face, "position below -1");
    if (st != TARN_OK) return st;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    tarn_req_add_str(&req, gid);
    tarn_req_add_int(&req, file_index);
    tarn_req_add_val(&req, uri_list(req.doc, del_uris, del_count));
    tarn_req_add_val(&req, uri_list(req.doc, add_uris, add_count));
    // Without a position the daemon appends the URIs.
    if (position >= 0) tarn_req_add_int(&req, position);
    st = tarn_rpc("aria2.changeUri", &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_change_position(const char *gid, int32_t pos, int32_t how) {
    tarn_rpc_outcome outcome;
    return op_change_position(tarn_default(), TarnFace::kLegacy, gid, pos, how, &outcome);
}

int32_t tarn_change_uri(const char *gid, const char *uri, int32_t position) {
    // The 1.0 form: one URI for the first file, any negative position
    // appending.
    tarn_rpc_outcome outcome;
    return op_change_uri(tarn_default(), TarnFace::kLegacy, gid, 1, nullptr, 0, &uri, 1,
                         position < 0 ? -1 : position, &outcome);
}
