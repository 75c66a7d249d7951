// Adding downloads by URI (one, or several mirrors), by torrent file, by
// Metalink file and by magnet link. Every path passes the write guard before
// touching its arguments; the base64 text of a file and the parsed options
// are this module's only heap blocks and never outlive the call.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// Whether the base64 text of n bytes, 4 * ceil(n / 3) characters and a NUL,
// fits in size_t. Works on the group count so that nothing overflows, on
// 32-bit targets (where n itself may not fit) as on 64-bit ones.
bool base64_fits(uint64_t n) {
    uint64_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
    return groups <= (SIZE_MAX - 1) / 4;
}

// {"dir": dir, "out": out} with only the members given; null when a step
// fails, so that the caller's add marks the request out of memory.
yyjson_mut_val *options_object(yyjson_mut_doc *doc, const char *dir, const char *out) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (obj == nullptr) return nullptr;
    if (dir != nullptr &&
        !yyjson_mut_obj_add(obj, yyjson_mut_str(doc, "dir"), yyjson_mut_strcpy(doc, dir)))
        return nullptr;
    if (out != nullptr &&
        !yyjson_mut_obj_add(obj, yyjson_mut_str(doc, "out"), yyjson_mut_strcpy(doc, out)))
        return nullptr;
    return obj;
}

// The options and queue position of the 1.1 adds, read and checked: a
// position below -1 is refused, options must be an object of strings.
// *options is left null when none were given; the caller frees it.
int32_t read_extras(tarn_client *c, const char *options_json, int32_t position,
                    yyjson_doc **options) {
    *options = nullptr;
    if (position < -1) return TARN_EINVAL;
    if (options_json == nullptr) return TARN_OK;
    int32_t st;
    yyjson_doc *doc = tarn_json_arg(c, "options_json", options_json, &st);
    if (doc == nullptr) return st;
    st = tarn_options_check(c, "options_json", yyjson_doc_get_root(doc));
    if (st != TARN_OK) {
        yyjson_doc_free(doc);
        return st;
    }
    *options = doc;
    return TARN_OK;
}

// What follows a file's bytes: the web seeds of a torrent (1.2), the
// options (parsed JSON, or the 1.0 form's directory alone) and the queue
// position (-1: none).
struct Extras {
    const char *const *uris = nullptr;
    int32_t uri_count = 0;
    yyjson_doc *options = nullptr;
    const char *dir = nullptr;
    int32_t position = -1;

    bool any() const { return options != nullptr || dir != nullptr || position >= 0; }
};

// The daemon's parameters are positional: options precede the position, so
// a position alone travels behind an empty options object. With neither,
// nothing is appended and the daemon's defaults apply.
void add_extras(tarn_req *req, const Extras &x) {
    if (!x.any()) return;
    yyjson_mut_val *options = x.options != nullptr
                                  ? yyjson_val_mut_copy(req->doc, yyjson_doc_get_root(x.options))
                              : x.dir != nullptr ? options_object(req->doc, x.dir, nullptr)
                                                 : yyjson_mut_obj(req->doc);
    tarn_req_add_val(req, options);
    if (x.position >= 0) tarn_req_add_int(req, x.position);
}

// addTorrent and addMetalink once guarded and checked: the file's bytes as
// base64, then (for a torrent only, and only before extras) the URI list,
// then the extras.
int32_t send_file(tarn_client *c, const char *method, bool uri_list, const uint8_t *bytes,
                  uint64_t count, const Extras &x, tarn_rpc_outcome *out) {
    // Refused before any allocation: a size that cannot even be expressed
    // is out of memory by definition.
    if (!base64_fits(count)) return TARN_ENOMEM;
    char *b64 = tarn_base64_encode(bytes, static_cast<size_t>(count));
    if (b64 == nullptr) return TARN_ENOMEM;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    // Referenced, not copied: a file can be large, and the text lives until
    // after the exchange has rendered the request.
    tarn_req_add_val(&req, yyjson_mut_strn(req.doc, b64, strlen(b64)));
    if (uri_list && (x.uri_count > 0 || x.any())) {
        yyjson_mut_val *list = yyjson_mut_arr(req.doc);
        for (int32_t i = 0; list != nullptr && i < x.uri_count; ++i)
            if (!yyjson_mut_arr_add_strcpy(req.doc, list, x.uris[i])) list = nullptr;
        tarn_req_add_val(&req, list);
    }
    add_extras(&req, x);

    int32_t st = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    free(b64);
    return st;
}

}  // namespace

// The 1.1 adds of a file (and the 1.2 ones, with web seeds): guarded, then
// options and position checked.
int32_t op_add_file(tarn_client *c, const char *method, bool uri_list, const uint8_t *bytes,
                    uint64_t count, const char *const *uris, int32_t uri_count,
                    const char *options_json, int32_t position, tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, method);
    if (st != TARN_OK) return st;
    if (bytes == nullptr || count == 0) return TARN_EINVAL;
    if (uri_count < 0 || (uri_count > 0 && uris == nullptr)) return TARN_EINVAL;
    for (int32_t i = 0; i < uri_count; ++i)
        if (uris[i] == nullptr || uris[i][0] == '\0') return TARN_EINVAL;
    Extras x;
    x.uris = uris;
    x.uri_count = uri_count;
    x.position = position;
    st = read_extras(c, options_json, position, &x.options);
    if (st != TARN_OK) return st;
    st = send_file(c, method, uri_list, bytes, count, x, out);
    yyjson_doc_free(x.options);
    return st;
}

int32_t tarn_add_uri(const char *uri, const char *dir, const char *out) {
    tarn_client *c = tarn_default();
    int32_t st = tarn_write_guard(c, "aria2.addUri");
    if (st != TARN_OK) return st;
    if (uri == nullptr || uri[0] == '\0') return TARN_EINVAL;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    yyjson_mut_val *uris = yyjson_mut_arr(req.doc);
    yyjson_mut_val *text = yyjson_mut_strcpy(req.doc, uri);
    tarn_req_add_val(&req, yyjson_mut_arr_append(uris, text) ? uris : nullptr);
    // No options object at all when neither is given: the daemon's defaults
    // then apply untouched.
    if (dir != nullptr || out != nullptr) tarn_req_add_val(&req, options_object(req.doc, dir, out));

    tarn_rpc_outcome outcome;
    st = tarn_rpc("aria2.addUri", &req, &outcome);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_add_torrent(const uint8_t *bytes, uint64_t count, const char *dir) {
    tarn_client *c = tarn_default();
    int32_t st = tarn_write_guard(c, "aria2.addTorrent");
    if (st != TARN_OK) return st;
    if (bytes == nullptr || count == 0) return TARN_EINVAL;
    Extras x;
    x.dir = dir;
    tarn_rpc_outcome outcome;
    return send_file(c, "aria2.addTorrent", true, bytes, count, x, &outcome);
}

int32_t tarn_add_magnet(const char *link, const char *dir) {
    int32_t st = tarn_write_guard(tarn_default(), "aria2.addUri");
    if (st != TARN_OK) return st;
    // strncmp stops at a shorter link's NUL, so "magnet:" alone fails too.
    if (link == nullptr || strncmp(link, "magnet:?", 8) != 0) return TARN_EINVAL;
    return tarn_add_uri(link, dir, nullptr);
}

int32_t op_add_uris(tarn_client *c, const char *const *uris, int32_t count,
                    const char *options_json, int32_t position, tarn_rpc_outcome *out) {
    int32_t st = tarn_write_guard(c, "aria2.addUri");
    if (st != TARN_OK) return st;
    if (uris == nullptr || count < 1) return TARN_EINVAL;
    for (int32_t i = 0; i < count; ++i)
        if (uris[i] == nullptr || uris[i][0] == '\0') return TARN_EINVAL;
    Extras x;
    x.position = position;
    st = read_extras(c, options_json, position, &x.options);
    if (st != TARN_OK) return st;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    yyjson_mut_val *list = yyjson_mut_arr(req.doc);
    for (int32_t i = 0; list != nullptr && i < count; ++i)
        if (!yyjson_mut_arr_add_strcpy(req.doc, list, uris[i])) list = nullptr;
    tarn_req_add_val(&req, list);
    add_extras(&req, x);
    yyjson_doc_free(x.options);

    st = tarn_rpc("aria2.addUri", &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_add_uris(const char *const *uris, int32_t count, const char *options_json,
                      int32_t position) {
    tarn_rpc_outcome outcome;
    return op_add_uris(tarn_default(), uris, count, options_json, position, &outcome);
}

int32_t tarn_add_torrent_opts(const uint8_t *bytes, uint64_t count, const char *options_json,
                              int32_t position) {
    tarn_rpc_outcome outcome;
    return op_add_file(tarn_default(), "aria2.addTorrent", true, bytes, count, nullptr, 0,
                       options_json, position, &outcome);
}

int32_t tarn_add_metalink(const uint8_t *bytes, uint64_t count, const char *options_json,
                          int32_t position) {
    tarn_rpc_outcome outcome;
    return op_add_file(tarn_default(), "aria2.addMetalink", false, bytes, count, nullptr, 0,
                       options_json, position, &outcome);
}
