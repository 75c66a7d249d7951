// Calling any daemon method by name: the way to reach what the library does
// not wrap. The caller's parameters are read strictly and copied into the
// request, and the write guard judges the method (for system.multicall,
// every method inside it) before anything is built or sent. The task cache
// is never touched here.
#include <stdio.h>
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"
#include "tarn_exports.h"

namespace {

constexpr const char kMulticall[] = "system.multicall";

bool has_prefix(const char *text, const char *prefix) {
    size_t n = strlen(prefix);
    return strncmp(text, prefix, n) == 0 && text[n] != '\0';
}

// The daemon's own methods take the token; its system.* methods do not.
bool takes_token(const char *method) {
    return has_prefix(method, "aria2.");
}

bool method_ok(const char *method) {
    return has_prefix(method, "aria2.") || has_prefix(method, "system.");
}

// What the methods of one call need armed: the first method that changes
// state (named in the refusal), and whether any stops the daemon.
struct Needs {
    const char *write = nullptr;
    bool shutdown = false;

    void add(const char *method) {
        if (write == nullptr && !tarn_method_read_only(method, strlen(method))) write = method;
        if (strcmp(method, "aria2.shutdown") == 0 || strcmp(method, "aria2.forceShutdown") == 0)
            shutdown = true;
    }
};

// The first member name of obj that occurs again in it, or null.
const char *repeated_key(yyjson_val *obj) {
    yyjson_obj_iter outer = yyjson_obj_iter_with(obj);
    yyjson_val *a;
    while ((a = yyjson_obj_iter_next(&outer)) != nullptr) {
        yyjson_obj_iter inner = outer;
        yyjson_val *b;
        while ((b = yyjson_obj_iter_next(&inner)) != nullptr)
            if (yyjson_equals(a, b)) return yyjson_get_str(a);
    }
    return nullptr;
}

// A system.multicall's parameters are one array of {"methodName": M,
// "params": [...]} objects; "params" may be left out.
int32_t check_multicall(tarn_client *c, yyjson_val *params, Needs *needs) {
    yyjson_val *calls = yyjson_arr_get_first(params);
    if (yyjson_arr_size(params) != 1 || !yyjson_is_arr(calls)) {
        tarn_arg_error(c, "system.multicall takes one array of calls as its parameters");
        return TARN_EINVAL;
    }
    size_t i = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(calls);
    yyjson_val *call;
    while ((call = yyjson_arr_iter_next(&it)) != nullptr) {
        yyjson_val *name = yyjson_obj_get(call, "methodName");
        yyjson_val *own = yyjson_obj_get(call, "params");
        if (!yyjson_is_obj(call) || !yyjson_is_str(name) || !method_ok(yyjson_get_str(name)) ||
            (own != nullptr && !yyjson_is_arr(own))) {
            tarn_arg_error(
                c,
                "system.multicall: call %zu is not {\"methodName\": \"aria2.*\" or \"system.*\", "
                "\"params\": [...]}",
                i);
            return TARN_EINVAL;
        }
        // The guard must judge exactly what is sent: a name the daemon may
        // read past a NUL, or a second member of a name the daemon may take
        // instead of the first, would let a write through as a read.
        if (strlen(yyjson_get_str(name)) != yyjson_get_len(name)) {
            tarn_arg_error(c, "system.multicall: the methodName of call %zu holds a NUL byte", i);
            return TARN_EINVAL;
        }
        const char *twice = repeated_key(call);
        if (twice != nullptr) {
            tarn_arg_error(c, "system.multicall: call %zu has more than one \"%s\"", i, twice);
            return TARN_EINVAL;
        }
        needs->add(yyjson_get_str(name));
        ++i;
    }
    return TARN_OK;
}

// A copy of one inner call, with the token put first into the parameters of
// an aria2.* method, as every request of the library carries it.
yyjson_mut_val *copy_call(yyjson_mut_doc *doc, yyjson_val *call, const char *token_text) {
    yyjson_mut_val *copy = yyjson_val_mut_copy(doc, call);
    if (copy == nullptr) return nullptr;
    if (!takes_token(yyjson_get_str(yyjson_obj_get(call, "methodName")))) return copy;
    bool oom = false;
    yyjson_mut_val *token = tarn_token_param(doc, token_text, &oom);
    if (oom) return nullptr;
    if (token == nullptr) return copy;
    yyjson_mut_val *own = yyjson_mut_obj_get(copy, "params");
    if (own == nullptr) {
        own = yyjson_mut_arr(doc);
        if (own == nullptr || !yyjson_mut_obj_add_val(doc, copy, "params", own)) return nullptr;
    }
    return yyjson_mut_arr_prepend(own, token) ? copy : nullptr;
}

void add_params(tarn_req *req, const char *method, yyjson_val *params, const char *token) {
    bool multicall = strcmp(method, kMulticall) == 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(params);
    yyjson_val *item;
    while ((item = yyjson_arr_iter_next(&it)) != nullptr) {
        if (!multicall) {
            tarn_req_add_val(req, yyjson_val_mut_copy(req->doc, item));
            continue;
        }
        yyjson_mut_val *calls = yyjson_mut_arr(req->doc);
        if (calls == nullptr) req->oom = 1;
        yyjson_arr_iter cit = yyjson_arr_iter_with(item);
        yyjson_val *call;
        while (calls != nullptr && (call = yyjson_arr_iter_next(&cit)) != nullptr) {
            yyjson_mut_val *copy = copy_call(req->doc, call, token);
            if (copy == nullptr || !yyjson_mut_arr_append(calls, copy)) req->oom = 1;
        }
        tarn_req_add_val(req, calls);
    }
}

int32_t apply_guard(tarn_client *c, const Needs &needs) {
    if (needs.write == nullptr) return TARN_OK;
    int32_t st = tarn_write_guard(c, needs.write);
    if (st == TARN_OK && needs.shutdown) st = tarn_shutdown_guard(c);
    return st;
}

}  // namespace

int32_t op_call(tarn_client *c, const char *method, const char *params_json,
                tarn_rpc_outcome *out) {
    if (method == nullptr) return TARN_EINVAL;
    if (!method_ok(method)) {
        tarn_arg_error(c, "method \"%s\" is neither aria2.* nor system.*", method);
        return TARN_EINVAL;
    }
    // Judged before the guard, because for system.multicall the guard needs
    // the methods inside; either way nothing is sent.
    yyjson_doc *doc = nullptr;
    yyjson_val *params = nullptr;
    Needs needs;
    // A multicall is judged by the calls it holds; one nested inside it is
    // judged as any method off the read-only list (the daemon refuses it).
    if (strcmp(method, kMulticall) != 0) needs.add(method);
    int32_t st = TARN_OK;
    if (params_json != nullptr) {
        doc = tarn_json_arg(c, "params_json", params_json, &st);
        if (doc == nullptr) return st;
        params = yyjson_doc_get_root(doc);
        if (!yyjson_is_arr(params)) {
            tarn_arg_error(c, "params_json is not a JSON array");
            st = TARN_EINVAL;
        } else if (strcmp(method, kMulticall) == 0) {
            st = check_multicall(c, params, &needs);
        }
    }
    if (st == TARN_OK) st = apply_guard(c, needs);
    if (st != TARN_OK) {
        yyjson_doc_free(doc);
        return st;
    }

    // One copy of the token for the request and every call inside it.
    tarn_req req;
    tarn_req_begin(&req, c);
    const char *token = tarn_req_token(&req);
    if (takes_token(method)) tarn_req_add_token(&req, token);
    if (params != nullptr) add_params(&req, method, params, token);
    yyjson_doc_free(doc);  // everything needed was copied into the request
    // No parameters given and no token to send: no "params" member, as the
    // library's own parameterless requests go.
    if (params_json == nullptr && !req.oom && yyjson_mut_arr_size(req.params) == 0)
        req.params = nullptr;
    st = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return st;
}

int32_t tarn_call(const char *method, const char *params_json) {
    tarn_rpc_outcome outcome;
    return op_call(tarn_default(), method, params_json, &outcome);
}
