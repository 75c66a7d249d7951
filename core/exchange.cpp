// The JSON-RPC exchange: renders a request, makes exactly one POST through
// the client's transport, validates the answer strictly, classifies errors
// and keeps the result. It holds tarn_g_lock only to take the next request
// id, never across the transport call.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

// The parsed response of the last exchange; the outcome's result points
// into it until the next exchange starts.
yyjson_doc *g_resdoc;

constexpr const char *kNotJsonRpc = "response is not a JSON-RPC 2.0 object";
constexpr const char *kEmptyBody = "empty response body";

int32_t fail(int32_t status, int64_t http, const char *text) {
    tarn_diag_set(http, text, nullptr, 0);
    return status;
}

// Ids grow by one per exchange and wrap from INT64_MAX back to 1, so they
// stay positive whatever the seed was.
int64_t take_next_id(tarn_client *client) {
    TarnLock lock;
    int64_t last = client->next_id;
    client->next_id = (last >= 0 && last < INT64_MAX) ? last + 1 : 1;
    return client->next_id;
}

bool build_envelope(tarn_req *req, const char *method, int64_t id) {
    yyjson_mut_doc *doc = req->doc;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (root == nullptr) return false;
    yyjson_mut_doc_set_root(doc, root);
    if (!yyjson_mut_obj_add_str(doc, root, "jsonrpc", "2.0")) return false;
    if (!yyjson_mut_obj_add_sint(doc, root, "id", id)) return false;
    if (!yyjson_mut_obj_add_strcpy(doc, root, "method", method)) return false;
    if (req->params != nullptr && !yyjson_mut_obj_add_val(doc, root, "params", req->params))
        return false;
    return true;
}

// An integer "id" must be ours; any other kind of id is not compared.
bool id_matches(yyjson_val *id, int64_t want) {
    if (yyjson_is_uint(id)) return yyjson_get_uint(id) == static_cast<uint64_t>(want);
    if (yyjson_is_sint(id)) return yyjson_get_sint(id) == want;
    return true;
}

int32_t low32(yyjson_val *v) {
    uint64_t raw =
        yyjson_is_uint(v) ? yyjson_get_uint(v) : static_cast<uint64_t>(yyjson_get_sint(v));
    return static_cast<int32_t>(static_cast<uint32_t>(raw & 0xffffffffu));
}

bool is_not_found(const char *msg) {
    static const char *const k_fragments[] = {
        "is not found",
        "No URI data is available for GID#",
        "Invalid GID",
        "Active Download not found for GID#",
    };
    for (const char *f : k_fragments)
        if (strstr(msg, f) != nullptr) return true;
    return false;
}

int32_t classify_error(yyjson_val *err, int64_t http) {
    int32_t code = 0;
    const char *msg = "";
    if (yyjson_is_obj(err)) {
        yyjson_val *c = yyjson_obj_get(err, "code");
        if (yyjson_is_int(c)) code = low32(c);
        yyjson_val *m = yyjson_obj_get(err, "message");
        if (yyjson_is_str(m)) msg = yyjson_get_str(m);
    }
    size_t len = 0;
    char *text = yyjson_val_write_opts(err, 0, nullptr, &len, nullptr);
    if (text != nullptr) {
        tarn_result_store(text, len);
        free(text);
    }
    int32_t status = TARN_ERPC;
    const char *last = msg;
    if (code == 1 && strcmp(msg, "Unauthorized") == 0) {
        status = TARN_EAUTH;
        last = "daemon rejected the token";
    } else if (code == 1 && is_not_found(msg)) {
        status = TARN_ENOTFOUND;
    }
    tarn_diag_set(http, last, msg, code);
    return status;
}

// A body that is not JSON-RPC at all under an HTTP error status is the HTTP
// server's own answer (a proxy, a 429 limiter, a 5xx page): report the
// status rather than a protocol fault. The daemon's own JSON-RPC errors
// arrive with HTTP 400 too, and those are judged by their body.
int32_t fail_body(int64_t http, const char *text) {
    if (http >= 400) {
        char msg[64];
        snprintf(msg, sizeof msg, "HTTP %d without a JSON-RPC response",
                 static_cast<int>(http > INT32_MAX ? INT32_MAX : http));
        return fail(TARN_EHTTP, http, msg);
    }
    return fail(TARN_EPROTO, http, text);
}

int32_t judge_response(const char *resp, int64_t http, yyjson_doc **doc_out, tarn_rpc_outcome *out,
                       int64_t id) {
    if (resp == nullptr) return fail_body(http, kEmptyBody);
    size_t rlen = strlen(resp);
    // Flags 0: strict standard JSON; the reader does not write into resp.
    yyjson_read_err rerr;
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(resp), rlen, 0, nullptr, &rerr);
    *doc_out = doc;
    // Running out of memory says nothing about the answer: not a protocol
    // fault, and a retry may well succeed.
    if (doc == nullptr && rerr.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
        return fail(TARN_ENOMEM, http, "out of memory reading response");
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return fail_body(http, kNotJsonRpc);
    yyjson_val *ver = yyjson_obj_get(root, "jsonrpc");
    if (!yyjson_is_str(ver) || !yyjson_equals_str(ver, "2.0")) return fail_body(http, kNotJsonRpc);
    if (!id_matches(yyjson_obj_get(root, "id"), id))
        return fail(TARN_EPROTO, http, "response id does not match request id");

    yyjson_val *err = yyjson_obj_get(root, "error");
    if (err != nullptr && !yyjson_is_null(err)) return classify_error(err, http);

    yyjson_val *result = yyjson_obj_get(root, "result");
    if (result == nullptr || yyjson_is_null(result)) {
        tarn_result_store(resp, rlen);
        tarn_diag_warn("response has neither result nor error");
        return TARN_OK;
    }
    size_t len = 0;
    char *text = yyjson_val_write_opts(result, 0, nullptr, &len, nullptr);
    if (text == nullptr) return fail(TARN_ENOMEM, http, "out of memory rendering result");
    if (len > kResultCap) tarn_diag_warn("result truncated to %zu bytes", kResultCap);
    tarn_result_store(text, len);
    free(text);
    out->result = result;
    return TARN_OK;
}

int32_t exchange(tarn_client *client, const char *method, tarn_req *req, tarn_rpc_outcome *out) {
    if (client == nullptr || client->io == nullptr || client->io->post == nullptr)
        return TARN_ENOIO;
    if (method == nullptr || method[0] == '\0') return TARN_EINVAL;
    if (client->endpoint[0] == '\0')
        return fail(TARN_EINVAL, 0, "no endpoint configured (tarn_set_endpoint)");
    if (req == nullptr || req->doc == nullptr || req->oom)
        return fail(TARN_ENOMEM, 0, "out of memory building request");

    int64_t id = take_next_id(client);
    if (!build_envelope(req, method, id))
        return fail(TARN_ENOMEM, 0, "out of memory building request");

    yyjson_write_err werr;
    char *body = yyjson_mut_write_opts(req->doc, 0, nullptr, nullptr, &werr);
    if (body == nullptr) {
        if (werr.code == YYJSON_WRITE_ERROR_INVALID_STRING)
            return fail(TARN_EINVAL, 0, "request text is not valid UTF-8");
        return fail(TARN_ENOMEM, 0, "out of memory rendering request");
    }

    const tarn_io *io = client->io;
    char *resp = nullptr;
    int64_t http = 0;
    char *err = nullptr;
    int32_t rc = io->post(io->user, client->endpoint, body, kContentType, &resp, &http, &err);
    free(body);

    if (rc != 0) {
        char text[512];
        snprintf(text, sizeof text, "transport: %s", err != nullptr ? err : "unknown");
        if (io->free != nullptr) {
            if (err != nullptr) io->free(io->user, err);
            if (resp != nullptr) io->free(io->user, resp);
        }
        return fail(TARN_ETRANSPORT, http, text);
    }

    yyjson_doc *doc = nullptr;
    int32_t status = judge_response(resp, http, &doc, out, id);
    g_resdoc = doc;
    if (resp != nullptr && io->free != nullptr) io->free(io->user, resp);
    out->status = status;
    out->http_status = http;
    return status;
}

}  // namespace

int32_t tarn_rpc_client(tarn_client *client, const char *method, tarn_req *req,
                        tarn_rpc_outcome *out) {
    tarn_rpc_outcome scratch;
    if (out == nullptr) out = &scratch;
    out->status = TARN_ENOIO;
    out->http_status = 0;
    out->result = nullptr;
    tarn_diag_reset();
    if (g_resdoc != nullptr) {
        yyjson_doc_free(g_resdoc);
        g_resdoc = nullptr;
    }
    uint64_t mark = tarn_diag_warn_mark();
    int32_t status = exchange(client, method, req, out);
    // The recorders mask the process-wide token; a client of its own (the
    // host handler's) must not leak its token either.
    if (client != nullptr && client != tarn_global_client())
        tarn_diag_scrub_recorded(client->token, mark);
    return status;
}

int32_t tarn_rpc_classify_error(yyjson_val *err, int64_t http) {
    return classify_error(err, http);
}

int32_t tarn_rpc(const char *method, tarn_req *req, tarn_rpc_outcome *out) {
    return tarn_rpc_client(tarn_global_client(), method, req, out);
}

int32_t tarn_rpc_noparams(const char *method, tarn_rpc_outcome *out) {
    tarn_req req;
    tarn_req_begin(&req);
    tarn_req_add_token(&req, tarn_token_now());
    if (req.oom) {
        tarn_req_end(&req);
        return TARN_ENOMEM;
    }
    if (yyjson_mut_arr_size(req.params) == 0) req.params = nullptr;
    int32_t status = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return status;
}
