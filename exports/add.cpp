// Adding downloads by URI, by torrent file and by magnet link. Every path
// passes the write guard before touching its arguments; the torrent's base64
// text is this module's only heap block and never outlives the call.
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

}  // namespace

int32_t tarn_add_uri(const char *uri, const char *dir, const char *out) {
    int32_t st = tarn_write_guard("aria2.addUri");
    if (st != TARN_OK) return st;
    if (uri == nullptr || uri[0] == '\0') return TARN_EINVAL;

    tarn_req req;
    tarn_req_begin(&req);
    tarn_req_add_token(&req, tarn_token_now());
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
    int32_t st = tarn_write_guard("aria2.addTorrent");
    if (st != TARN_OK) return st;
    if (bytes == nullptr || count == 0) return TARN_EINVAL;
    // Refused before any allocation: a size that cannot even be expressed
    // is out of memory by definition.
    if (!base64_fits(count)) return TARN_ENOMEM;
    char *b64 = tarn_base64_encode(bytes, static_cast<size_t>(count));
    if (b64 == nullptr) return TARN_ENOMEM;

    tarn_req req;
    tarn_req_begin(&req);
    tarn_req_add_token(&req, tarn_token_now());
    // Referenced, not copied: a torrent can be large, and the text lives
    // until after the exchange has rendered the request.
    tarn_req_add_val(&req, yyjson_mut_strn(req.doc, b64, strlen(b64)));
    if (dir != nullptr) {
        // The daemon's URI list precedes its options.
        tarn_req_add_val(&req, yyjson_mut_arr(req.doc));
        tarn_req_add_val(&req, options_object(req.doc, dir, nullptr));
    }

    tarn_rpc_outcome outcome;
    st = tarn_rpc("aria2.addTorrent", &req, &outcome);
    tarn_req_end(&req);
    free(b64);
    return st;
}

int32_t tarn_add_magnet(const char *link, const char *dir) {
    int32_t st = tarn_write_guard("aria2.addUri");
    if (st != TARN_OK) return st;
    // strncmp stops at a shorter link's NUL, so "magnet:" alone fails too.
    if (link == nullptr || strncmp(link, "magnet:?", 8) != 0) return TARN_EINVAL;
    return tarn_add_uri(link, dir, nullptr);
}
