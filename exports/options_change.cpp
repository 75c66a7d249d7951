// Option changes of one download or of the daemon as a whole. Values always
// travel as JSON strings, exactly as given: this module never converts a
// value to a number or a boolean, and never checks a key against the
// catalogue (the daemon decides what it accepts).
#include <stdio.h>
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

// Whether keys[i] was given before i.
bool seen_before(const char *const *keys, int32_t i) {
    for (int32_t j = 0; j < i; ++j)
        if (strcmp(keys[j], keys[i]) == 0) return true;
    return false;
}

// The options object: each key once, with its value as a string, or, for a
// key given more than once, the array of its values in their order (the
// form the daemon takes an option given several times in, such as
// "header"). Null when memory runs out, so that the request is marked out of
// memory and never sent half built.
yyjson_mut_val *options_object(yyjson_mut_doc *doc, const char *const *keys,
                               const char *const *values, int32_t count) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (obj == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (seen_before(keys, i)) continue;
        int32_t times = 0;
        for (int32_t j = i; j < count; ++j) times += strcmp(keys[j], keys[i]) == 0 ? 1 : 0;
        yyjson_mut_val *v;
        if (times == 1) {
            v = yyjson_mut_strcpy(doc, values[i]);
        } else {
            v = yyjson_mut_arr(doc);
            for (int32_t j = i; v != nullptr && j < count; ++j)
                if (strcmp(keys[j], keys[i]) == 0 && !yyjson_mut_arr_add_strcpy(doc, v, values[j]))
                    v = nullptr;
        }
        if (!yyjson_mut_obj_add(obj, yyjson_mut_strcpy(doc, keys[i]), v)) return nullptr;
    }
    return obj;
}

// The pairs' own rule, for both faces: at least one, each key a non-empty
// text, each value a text (the empty one included).
int32_t check_pairs(tarn_client *c, TarnFace face, const char *const *keys,
                    const char *const *values, int32_t count) {
    if (count < 1) return tarn_arg_refused(c, face, "count below 1");
    if (keys == nullptr || values == nullptr)
        return tarn_arg_refused(c, face, "keys or values is NULL");
    for (int32_t i = 0; i < count; ++i) {
        char text[96];
        if (keys[i] == nullptr || keys[i][0] == '\0') {
            snprintf(text, sizeof text, "key %d is NULL or empty", static_cast<int>(i));
            return tarn_arg_refused(c, face, text);
        }
        if (values[i] == nullptr) {
            snprintf(text, sizeof text, "value %d is NULL", static_cast<int>(i));
            return tarn_arg_refused(c, face, text);
        }
    }
    return TARN_OK;
}

}  // namespace

int32_t op_change_options(tarn_client *c, TarnFace face, bool task, const char *gid,
                          const char *const *keys, const char *const *values, int32_t count,
                          tarn_rpc_outcome *out) {
    const char *method = task ? "aria2.changeOption" : "aria2.changeGlobalOption";
    int32_t st = TARN_OK;
    // The 1.0 face checks the GID first, before the guard: without a
    // download to address the call is malformed whatever the arming. The
    // client face keeps the one order of all its commands, guard first.
    if (task && face == TarnFace::kLegacy) st = tarn_gid_arg(c, face, "gid", gid);
    if (st == TARN_OK) st = tarn_write_guard(c, method);
    if (st == TARN_OK && task && face == TarnFace::kClient) st = tarn_gid_arg(c, face, "gid", gid);
    if (st == TARN_OK) st = check_pairs(c, face, keys, values, count);
    if (st != TARN_OK) return st;

    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    if (task) tarn_req_add_str(&req, gid);
    tarn_req_add_val(&req, options_object(req.doc, keys, values, count));
    st = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_change_option(const char *gid, const char *key, const char *value) {
    tarn_rpc_outcome outcome;
    return op_change_options(tarn_default(), TarnFace::kLegacy, true, gid, &key, &value, 1,
                             &outcome);
}

int32_t tarn_change_global_option(const char *key, const char *value) {
    tarn_rpc_outcome outcome;
    return op_change_options(tarn_default(), TarnFace::kLegacy, false, nullptr, &key, &value, 1,
                             &outcome);
}
