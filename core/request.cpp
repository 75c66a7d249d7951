// The request builder: a mutable document and its "params" array, with a
// sticky out-of-memory flag so that one check before sending covers every
// building step. A request marked out of memory is never sent.
#include <string.h>

#include "tarn_core.h"

void tarn_req_begin(tarn_req *req, tarn_client *client) {
    req->client = client;
    req->have_token = false;
    req->token[0] = '\0';
    req->doc = yyjson_mut_doc_new(nullptr);
    req->params = req->doc != nullptr ? yyjson_mut_arr(req->doc) : nullptr;
    req->oom = (req->doc == nullptr || req->params == nullptr) ? 1 : 0;
}

// The one builder of the token parameter, for a request's own parameters
// and for the calls inside a system.multicall.
yyjson_mut_val *tarn_token_param(yyjson_mut_doc *doc, const char *token, bool *oom) {
    if (doc == nullptr || token == nullptr || token[0] == '\0') return nullptr;
    // "token:" and at most 511 bytes fit whole; a longer text is cut where
    // the buffer ends. Put together by hand: this runs for every request.
    char buf[kTokenCap + 8];
    constexpr size_t kPrefixLen = 6;
    size_t n = strnlen(token, sizeof buf - kPrefixLen - 1);
    memcpy(buf, "token:", kPrefixLen);
    memcpy(buf + kPrefixLen, token, n);
    yyjson_mut_val *v = yyjson_mut_strncpy(doc, buf, kPrefixLen + n);
    if (v == nullptr) *oom = true;
    return v;
}

void tarn_req_add_token(tarn_req *req, const char *token) {
    if (req->doc == nullptr || req->params == nullptr) return;
    bool oom = false;
    yyjson_mut_val *t = tarn_token_param(req->doc, token, &oom);
    if (oom || (t != nullptr && !yyjson_mut_arr_append(req->params, t))) req->oom = 1;
}

void tarn_req_add_str(tarn_req *req, const char *text) {
    if (req->doc == nullptr || req->params == nullptr || text == nullptr ||
        !yyjson_mut_arr_add_strcpy(req->doc, req->params, text))
        req->oom = 1;
}

void tarn_req_add_int(tarn_req *req, int64_t value) {
    if (req->doc == nullptr || req->params == nullptr ||
        !yyjson_mut_arr_add_sint(req->doc, req->params, value))
        req->oom = 1;
}

void tarn_req_add_val(tarn_req *req, yyjson_mut_val *val) {
    if (req->doc == nullptr || req->params == nullptr || val == nullptr ||
        !yyjson_mut_arr_append(req->params, val))
        req->oom = 1;
}

const char *tarn_req_token(tarn_req *req) {
    if (!req->have_token) {
        tarn_token_copy(req->client, req->token);
        req->have_token = true;
    }
    return req->token;
}

void tarn_req_end(tarn_req *req) {
    // The copy of the secret does not outlive the request: its bytes are
    // those before the NUL (tarn_copy writes nothing past it).
    if (req->have_token) memset(req->token, 0, strnlen(req->token, sizeof req->token));
    req->have_token = false;
    if (req->doc != nullptr) yyjson_mut_doc_free(req->doc);
    req->doc = nullptr;
    req->params = nullptr;
}
