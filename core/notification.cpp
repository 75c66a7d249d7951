// The strict reader of the daemon's WebSocket notifications. A message that
// is not exactly one of the six the daemon sends is refused whole: an app
// feeds whatever its socket received, and a near-miss (another method, a
// second parameter, a GID of the wrong form) must not become an event.
// Touches no state and takes no lock.
#include <string.h>

#include "snapshot.h"
#include "tarn_core.h"

namespace {

struct Method {
    const char *name;
    int32_t kind;
};

const Method k_methods[] = {
    {"aria2.onDownloadStart", TARN_EVENT_START},
    {"aria2.onDownloadPause", TARN_EVENT_PAUSE},
    {"aria2.onDownloadStop", TARN_EVENT_STOP},
    {"aria2.onDownloadComplete", TARN_EVENT_COMPLETE},
    {"aria2.onDownloadError", TARN_EVENT_ERROR},
    {"aria2.onBtDownloadComplete", TARN_EVENT_BT_COMPLETE},
};

// The value of the one member named name, or null when the object has no
// such member or has it more than once.
yyjson_val *only(yyjson_val *obj, const char *name) {
    yyjson_val *found = nullptr;
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(obj, idx, max, key, val) {
        if (!yyjson_equals_str(key, name)) continue;
        if (found != nullptr) return nullptr;
        found = val;
    }
    return found;
}

// TARN_OK with the kind and the GID's value, else TARN_EINVAL.
int32_t check(yyjson_val *root, int32_t *kind, yyjson_val **gid) {
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) != 3) return TARN_EINVAL;
    yyjson_val *version = only(root, "jsonrpc");
    yyjson_val *method = only(root, "method");
    yyjson_val *params = only(root, "params");
    if (!yyjson_equals_str(version, "2.0") || !yyjson_is_str(method)) return TARN_EINVAL;
    // yyjson_equals_str compares whole lengths, so a method with a NUL
    // escaped inside never matches.
    const Method *m = nullptr;
    for (const Method &candidate : k_methods)
        if (yyjson_equals_str(method, candidate.name)) m = &candidate;
    if (m == nullptr) return TARN_EINVAL;
    if (!yyjson_is_arr(params) || yyjson_arr_size(params) != 1) return TARN_EINVAL;
    yyjson_val *event = yyjson_arr_get_first(params);
    if (!yyjson_is_obj(event) || yyjson_obj_size(event) != 1) return TARN_EINVAL;
    yyjson_val *g = only(event, "gid");
    if (!tarn_is_gid(g)) return TARN_EINVAL;
    *kind = m->kind;
    *gid = g;
    return TARN_OK;
}

}  // namespace

int32_t tarn_notification_parse(const char *text, size_t len, char gid[17], int32_t *kind) {
    if (text == nullptr || gid == nullptr || kind == nullptr) return TARN_EINVAL;
    yyjson_read_err err;
    // Strict standard JSON: the default flags allow no extension, and the
    // reader refuses anything after the value. It never writes into text.
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(text), len, YYJSON_READ_NOFLAG, nullptr, &err);
    if (doc == nullptr)
        return err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION ? TARN_ENOMEM : TARN_EINVAL;
    int32_t k = 0;
    yyjson_val *g = nullptr;
    int32_t st = check(yyjson_doc_get_root(doc), &k, &g);
    if (st == TARN_OK) {
        memcpy(gid, yyjson_get_str(g), kGidLen);
        gid[kGidLen] = '\0';
        *kind = k;
    }
    yyjson_doc_free(doc);
    return st;
}
