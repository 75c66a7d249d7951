// The JSON-RPC exchange: renders a request, makes exactly one POST through
// the client's transport, validates the answer strictly, classifies errors
// and keeps the result. Exchanges of one client run one at a time under its
// exchange lock, whose guard also lives here; the client's short lock is
// held only to copy its configuration, never across the transport call.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"
#include "give_back.h"

namespace {

// The result is written straight into the client's working result text,
// which the writer grows as it needs; the text is kept from one call to the
// next (published and working swap), so a listing polled every few seconds
// writes into pages it already has; the spare one goes back to the system
// when it is far bigger than the text just published (tarn_client_publish).

bool text_room(tarn_text *t, size_t size, bool keep) {
    if (size <= t->cap) return true;
    char *grown;
    if (!keep) {
        free(t->data);
        t->data = nullptr;
        t->cap = 0;
        t->len = 0;
        grown = static_cast<char *>(malloc(size));
    } else {
        grown = static_cast<char *>(realloc(t->data, size));
    }
    if (grown == nullptr) return false;
    t->data = grown;
    t->cap = size;
    return true;
}

void *render_malloc(void *ctx, size_t size) {
    auto *t = static_cast<tarn_text *>(ctx);
    return text_room(t, size, false) ? t->data : nullptr;
}

void *render_realloc(void *ctx, void *, size_t, size_t size) {
    auto *t = static_cast<tarn_text *>(ctx);
    return text_room(t, size, true) ? t->data : nullptr;
}

void render_keep(void *, void *) {}

// Replaces c's working result text with len bytes of text.
void result_store(tarn_client *c, const char *text, size_t len) {
    tarn_text *t = &c->result_work;
    c->result_dirty = true;
    c->result_value = nullptr;
    if (text == nullptr) len = 0;
    if (text != t->data) {
        if (!text_room(t, len + 1, false)) {
            if (t->data != nullptr) t->data[0] = '\0';
            t->len = 0;
            return;
        }
        if (len > 0) memcpy(t->data, text, len);
    }
    if (t->data != nullptr) t->data[len] = '\0';
    t->len = len;
}

// Renders the value compactly into t; false when memory runs out (the text
// is then empty).
bool render_into(tarn_text *t, yyjson_val *value) {
    yyjson_alc alc = {render_malloc, render_realloc, render_keep, t};
    size_t len = 0;
    char *text = yyjson_val_write_opts(value, 0, &alc, &len, nullptr);
    if (text == nullptr) {
        if (t->data != nullptr) t->data[0] = '\0';
        t->len = 0;
        return false;
    }
    // The writer's text ends with its NUL, within the buffer.
    t->len = len;
    return true;
}

// Renders the value compactly into c's working result text; false when
// memory runs out (the text is then empty).
bool render_result(tarn_client *c, yyjson_val *value) {
    c->result_dirty = true;
    c->result_value = nullptr;
    return render_into(&c->result_work, value);
}

// The result text is written out when it is first read, not by every
// exchange: a listing's caller reads the task cache, and a screen polled
// every second would otherwise write megabytes of text nobody reads. The
// value waits in the parsed answer (result_value, in resdoc); publishing
// hands both to the published side (pub_value, pub_doc), where the first
// reader writes the text under the short lock, so no reader waits for a
// running exchange. The answer stays until the next call publishes, even
// though the next exchange starts meanwhile: the client then holds two
// parsed answers, the running call's and the last finished one's.
//
// Only a result certain to fit the 1.0 text's 16 MiB waits on a 1.0 call:
// the cut's warning and the outcome's result_whole are known at once for
// those; a bigger one is written out by the exchange as before. A 1.2 call
// gives its text whole, so any of its results waits.

// Whether the compact text of a value read from a response of rlen bytes
// certainly fits the 1.0 result text. The writer never makes strings,
// integers or literals longer than their source (it drops whitespace and
// escapes only what the source had to escape); only a real can grow, to at
// most 24 bytes, from a source of at least 3 ("1e9", with its separator).
bool certainly_fits(const yyjson_doc *doc, size_t rlen) {
    constexpr size_t kRealMax = 24;
    if (rlen <= kResultCap / (kRealMax / 3)) return true;
    if (rlen > kResultCap) return false;
    // Every value a real at most: a count known without a walk, and enough
    // for any answer whose values are not nearly all one-digit numbers.
    const size_t room = (kResultCap - rlen) / kRealMax;
    if (doc->val_read <= room) return true;
    size_t reals = 0;
    yyjson_val *v = doc->root;
    for (size_t i = 0; i < doc->val_read; ++i) reals += yyjson_is_real(v + i) ? 1 : 0;
    return reals <= room;
}

// Writes the running call's waiting result into its working text.
void settle_work(tarn_client *c) {
    if (c->result_value == nullptr) return;
    render_result(c, c->result_value);
}

// Writes the published waiting result into the published text; the caller
// holds c's short lock. A write that runs out of memory leaves the text
// empty and the value waiting, for the next reader to try again.
void settle_pub(const tarn_client *c) {
    if (c->pub_value == nullptr) return;
    if (render_into(&c->result_pub, c->pub_value)) c->pub_value = nullptr;
}

// Drops the published answer, writing its waiting text first when keep is
// set; the caller holds exchange_lock and the short lock. The answer is
// freed unless the running call still reads it as its own.
void drop_pub_doc(tarn_client *c, bool keep) {
    if (keep) settle_pub(c);
    c->pub_value = nullptr;
    if (c->pub_doc != nullptr && c->pub_doc != c->resdoc) yyjson_doc_free(c->pub_doc);
    c->pub_doc = nullptr;
}

// The allocator to parse an answer of rlen bytes with (null: the C
// allocator, when memory ran out making it). Called as a response is
// parsed, when the previous document is already gone; never while a
// document read from it is still handed out.
const yyjson_alc *parse_allocator(tarn_client *c, size_t rlen) {
    // The buffer's size is the largest answer parsed since the last give-back.
    if (rlen > c->parse_largest) c->parse_largest = rlen;
    if (tarn_give_back_due(kTarnGiveBack, c->parse_largest, rlen, &c->parse_idle) &&
        c->parse_kept == 0) {
        // The published answer lives in these blocks too: its text is
        // written out before they go.
        if (c->pub_doc != nullptr) {
            TarnLock lock(c);
            drop_pub_doc(c, true);
        }
        if (c->parse_alc != nullptr) yyjson_alc_dyn_free(c->parse_alc);
        c->parse_alc = nullptr;
        c->parse_largest = rlen;
        c->parse_idle = 0;
    }
    if (c->parse_alc == nullptr) c->parse_alc = yyjson_alc_dyn_new();
    return c->parse_alc;
}

constexpr const char *kNotJsonRpc = "response is not a JSON-RPC 2.0 object";
constexpr const char *kNoResult = "response has neither result nor error";

// Whether the transport stored an HTTP status that is not a success (2xx).
// 0 is no status at all: a transport that does not tell.
bool http_failed(int64_t http) {
    return http != 0 && (http < 200 || http > 299);
}
constexpr const char *kEmptyBody = "empty response body";

int32_t fail(tarn_client *c, int32_t status, int64_t http, const char *text) {
    tarn_diag_set(c, http, text, nullptr, 0);
    return status;
}

// Ids grow by one per exchange and wrap from INT64_MAX back to 1, so they
// stay positive whatever the seed was. The counter is atomic rather than
// under the short lock: it is taken on every exchange, and the lock
// measurably slowed the small ones.
int64_t take_next_id(tarn_client *client) {
    int64_t last = __atomic_load_n(&client->next_id, __ATOMIC_RELAXED);
    int64_t next;
    do {
        next = (last >= 0 && last < INT64_MAX) ? last + 1 : 1;
    } while (!__atomic_compare_exchange_n(&client->next_id, &last, next, true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return next;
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

int32_t classify_error(tarn_client *c, yyjson_val *err, int64_t http) {
    int32_t code = 0;
    const char *msg = "";
    if (yyjson_is_obj(err)) {
        yyjson_val *cv = yyjson_obj_get(err, "code");
        if (yyjson_is_int(cv)) code = low32(cv);
        yyjson_val *m = yyjson_obj_get(err, "message");
        if (yyjson_is_str(m)) msg = yyjson_get_str(m);
    }
    size_t len = 0;
    char *text = yyjson_val_write_opts(err, 0, nullptr, &len, nullptr);
    if (text != nullptr) {
        result_store(c, text, len);
        free(text);
    }
    int32_t status = TARN_ERPC;
    const char *last = msg;
    // Every failure carries a one-line text, also when the daemon's error
    // says nothing.
    char plain[64];
    if (!yyjson_is_obj(err)) {
        last = "JSON-RPC error that is not an object";
    } else if (code == 1 && strcmp(msg, "Unauthorized") == 0) {
        status = TARN_EAUTH;
        last = "daemon rejected the token";
    } else if (tarn_rpc_error_not_found(err)) {
        status = TARN_ENOTFOUND;
    } else if (msg[0] == '\0') {
        snprintf(plain, sizeof plain, "JSON-RPC error %d without a message",
                 static_cast<int>(code));
        last = plain;
    }
    tarn_diag_set(c, http, last, msg, code);
    return status;
}

// A body that is not JSON-RPC at all under an HTTP error status is the HTTP
// server's own answer (a proxy, a 429 limiter, a 5xx page): report the
// status rather than a protocol fault. The daemon's own JSON-RPC errors
// arrive with HTTP 400 too, and those are judged by their body.
int32_t fail_body(tarn_client *c, int64_t http, const char *text) {
    if (http >= 400) {
        char msg[64];
        snprintf(msg, sizeof msg, "HTTP %d without a JSON-RPC response",
                 static_cast<int>(http > INT32_MAX ? INT32_MAX : http));
        return fail(c, TARN_EHTTP, http, msg);
    }
    return fail(c, TARN_EPROTO, http, text);
}

int32_t judge_response(tarn_client *c, const char *resp, int64_t http, yyjson_doc **doc_out,
                       tarn_rpc_outcome *out, int64_t id) {
    if (resp == nullptr) return fail_body(c, http, kEmptyBody);
    size_t rlen = strlen(resp);
    yyjson_read_err rerr;
    const yyjson_alc *alc = parse_allocator(c, rlen);
    if (alc == nullptr) return fail(c, TARN_ENOMEM, http, "out of memory reading response");
    yyjson_doc *doc = tarn_json_read(resp, rlen, false, &rerr, alc);
    *doc_out = doc;
    // Running out of memory says nothing about the answer: not a protocol
    // fault, and a retry may well succeed.
    if (doc == nullptr && rerr.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
        return fail(c, TARN_ENOMEM, http, "out of memory reading response");
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return fail_body(c, http, kNotJsonRpc);
    yyjson_val *ver = yyjson_obj_get(root, "jsonrpc");
    if (!yyjson_is_str(ver) || !yyjson_equals_str(ver, "2.0"))
        return fail_body(c, http, kNotJsonRpc);
    if (!id_matches(yyjson_obj_get(root, "id"), id))
        return fail(c, TARN_EPROTO, http, "response id does not match request id");

    yyjson_val *err = yyjson_obj_get(root, "error");
    if (err != nullptr && !yyjson_is_null(err)) return classify_error(c, err, http);

    yyjson_val *result = yyjson_obj_get(root, "result");
    if (result == nullptr || yyjson_is_null(result)) {
        // The whole answer stays the result text, for the caller to look at.
        result_store(c, resp, rlen);
        // Under an HTTP error status the server said the call failed and
        // the body does not say otherwise: never a success, whatever the
        // call (an armed remove included).
        if (http_failed(http)) {
            char msg[64];
            snprintf(msg, sizeof msg, "HTTP %d with neither result nor error",
                     static_cast<int>(http > INT32_MAX ? INT32_MAX : http));
            return fail(c, TARN_EHTTP, http, msg);
        }
        // A 1.2 call has no warnings to read and needs what it asked for.
        if (out->whole_wanted) return fail(c, TARN_EPROTO, http, kNoResult);
        tarn_diag_warn(c, "%s", kNoResult);
        return TARN_OK;
    }
    out->result = result;
    if (out->whole_wanted || certainly_fits(doc, rlen)) {
        c->result_dirty = true;
        c->result_value = result;
        out->result_whole = 1;
        return TARN_OK;
    }
    if (!render_result(c, result)) {
        out->result = nullptr;
        return fail(c, TARN_ENOMEM, http, "out of memory rendering result");
    }
    // The 1.0 reader of the result text cuts it; the 1.2 one gives it whole.
    if (c->result_work.len > kResultCap && !out->whole_wanted)
        tarn_diag_warn(c, "result truncated to %zu bytes", kResultCap);
    out->result = result;
    out->result_whole = (c->result_work.len <= kResultCap || out->whole_wanted) ? 1 : 0;
    return TARN_OK;
}

void release(const tarn_client *c, const tarn_io *io, char *text) {
    if (text == nullptr || io->free == nullptr) return;
    TarnInTransport callback(c);
    io->free(io->user, text);
}

// The transport's error text, masked on its whole length, with bytes that
// are not UTF-8 replaced, cut to 511 bytes at a character boundary.
void transport_text(tarn_client *c, char *dst, size_t cap, const char *err) {
    static constexpr const char kPrefix[] = "transport: ";
    constexpr size_t kPrefixLen = sizeof kPrefix - 1;
    static_assert(kTransportCap > kPrefixLen, "the prefix fits");
    memcpy(dst, kPrefix, kPrefixLen);
    tarn_diag_mask(c, dst + kPrefixLen, cap - kPrefixLen, err != nullptr ? err : "unknown");
}

int32_t exchange(tarn_client *client, const tarn_client_view &view, const char *method,
                 tarn_req *req, tarn_rpc_outcome *out) {
    tarn_client *c = client;
    if (view.io == nullptr || view.io->post == nullptr) return TARN_ENOIO;
    if (method == nullptr || method[0] == '\0') return TARN_EINVAL;
    if (view.endpoint[0] == '\0')
        return fail(c, TARN_EINVAL, 0, "no endpoint configured (tarn_set_endpoint)");
    if (req == nullptr || req->doc == nullptr || req->oom)
        return fail(c, TARN_ENOMEM, 0, "out of memory building request");

    int64_t id = take_next_id(client);
    if (!build_envelope(req, method, id))
        return fail(c, TARN_ENOMEM, 0, "out of memory building request");

    yyjson_write_err werr;
    char *body = yyjson_mut_write_opts(req->doc, 0, nullptr, nullptr, &werr);
    if (body == nullptr) {
        if (werr.code == YYJSON_WRITE_ERROR_INVALID_STRING)
            return fail(c, TARN_EINVAL, 0, "request text is not valid UTF-8");
        return fail(c, TARN_ENOMEM, 0, "out of memory rendering request");
    }

    const tarn_io *io = view.io;
    char *resp = nullptr;
    int64_t http = 0;
    char *err = nullptr;
    int32_t rc;
    {
        TarnInTransport callback(c);
        rc = io->post(io->user, view.endpoint, body, kContentType, &resp, &http, &err);
    }
    free(body);

    if (rc != 0) {
        char text[kTransportCap];
        transport_text(c, text, sizeof text, err);
        release(c, io, err);
        release(c, io, resp);
        return fail(c, TARN_ETRANSPORT, http, text);
    }

    yyjson_doc *doc = nullptr;
    int32_t status = judge_response(c, resp, http, &doc, out, id);
    c->resdoc = doc;
    release(c, io, resp);
    out->status = status;
    out->http_status = http;
    return status;
}

}  // namespace

uintptr_t tarn_thread_self() {
    // pthread_t is an integer or a pointer, by C library; either way the
    // identity of a live thread and never zero (glibc's and musl's are the
    // thread's own control block).
    static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread id fits");
    pthread_t self = pthread_self();
    uintptr_t id = 0;
    memcpy(&id, &self, sizeof self);
    return id;
}

bool TarnExchangeGuard::enter(tarn_client *c) {
    if (owner_) return true;
    if (tarn_in_callback(c)) {
        refused_ = true;
        return false;
    }
    refused_ = false;
    const uintptr_t self = tarn_thread_self();
    // The operation around this one holds it: only this thread stores its
    // own id there, and clears it before it lets the lock go.
    if (__atomic_load_n(&c->exchange_owner, __ATOMIC_RELAXED) == self) return true;
    pthread_mutex_lock(&c->exchange_lock);
    __atomic_store_n(&c->exchange_owner, self, __ATOMIC_RELAXED);
    client_ = c;
    owner_ = true;
    return true;
}

void TarnExchangeGuard::leave() {
    if (!owner_) return;
    owner_ = false;
    tarn_client_publish(client_);
    __atomic_store_n(&client_->exchange_owner, uintptr_t{0}, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&client_->exchange_lock);
    client_ = nullptr;
}

void tarn_client_sync_reader(const tarn_client *c) {
    if (__atomic_load_n(&c->exchange_owner, __ATOMIC_RELAXED) == tarn_thread_self())
        tarn_client_publish(const_cast<tarn_client *>(c));
}

TarnInTransport::TarnInTransport(const tarn_client *c)
    : client_(c), prev_(__atomic_load_n(&c->callback_thread, __ATOMIC_RELAXED)) {
    __atomic_store_n(&c->callback_thread, tarn_thread_self(), __ATOMIC_RELAXED);
}

TarnInTransport::~TarnInTransport() {
    __atomic_store_n(&client_->callback_thread, prev_, __ATOMIC_RELAXED);
}

bool tarn_in_callback(const tarn_client *c) {
    return __atomic_load_n(&c->callback_thread, __ATOMIC_RELAXED) == tarn_thread_self();
}

int32_t tarn_rpc_client(tarn_client *client, const char *method, tarn_req *req,
                        tarn_rpc_outcome *out) {
    tarn_rpc_outcome scratch;
    if (out == nullptr) out = &scratch;
    out->status = TARN_ENOIO;
    out->http_status = 0;
    out->result = nullptr;
    out->result_whole = 0;
    // A call from inside this client's own transport callback would reset
    // and free what the running exchange is still using: refused untouched.
    if (!out->hold.enter(client)) return TARN_EINVAL;
    tarn_diag_reset(client);
    // The last answer stays while the published result still reads it
    // (pub_doc, freed when the next call publishes).
    if (client->resdoc != nullptr && client->resdoc != client->pub_doc)
        yyjson_doc_free(client->resdoc);
    client->resdoc = nullptr;
    const tarn_client_view *view = tarn_client_view_of(client);
    // The recorders mask the token the request was built with beside the
    // one the exchange copied.
    // Every byte past the NUL is zero already (the record starts zeroed and
    // each token is cleared this way before the next), so clearing the last
    // token's own bytes clears it all, without a 512-byte store per call.
    memset(client->sent_token, 0, strnlen(client->sent_token, sizeof client->sent_token));
    if (req != nullptr) tarn_copy(client->sent_token, sizeof client->sent_token, req->token);
    return exchange(client, *view, method, req, out);
}

int32_t tarn_rpc_classify_error(tarn_client *c, yyjson_val *err, int64_t http) {
    return classify_error(c, err, http);
}

bool tarn_rpc_error_not_found(yyjson_val *err) {
    yyjson_val *c = yyjson_obj_get(err, "code");
    yyjson_val *m = yyjson_obj_get(err, "message");
    return yyjson_is_int(c) && low32(c) == 1 && yyjson_is_str(m) && is_not_found(yyjson_get_str(m));
}

yyjson_doc *tarn_rpc_keep_response(tarn_client *c) {
    // The caller frees the document as it likes: no result text waits in it.
    settle_work(c);
    if (c->pub_doc != nullptr && c->pub_doc == c->resdoc) {
        TarnLock lock(c);
        settle_pub(c);
        c->pub_value = nullptr;
        c->pub_doc = nullptr;
    }
    yyjson_doc *doc = c->resdoc;
    c->resdoc = nullptr;
    if (doc != nullptr) ++c->parse_kept;
    return doc;
}

void tarn_rpc_free_kept(tarn_client *c, yyjson_doc *doc) {
    if (doc == nullptr) return;
    yyjson_doc_free(doc);
    --c->parse_kept;
}

int32_t tarn_rpc(const char *method, tarn_req *req, tarn_rpc_outcome *out) {
    return tarn_rpc_client(req->client, method, req, out);
}

void tarn_result_set(tarn_client *c, const char *text, size_t len) {
    result_store(c, text, len);
}

int32_t tarn_rpc_noparams(tarn_client *c, const char *method, tarn_rpc_outcome *out) {
    tarn_req req;
    tarn_req_begin(&req, c);
    tarn_req_add_token(&req, tarn_req_token(&req));
    // Out of memory goes through the exchange too, which records its text.
    if (!req.oom && yyjson_mut_arr_size(req.params) == 0) req.params = nullptr;
    int32_t status = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return status;
}

const char *tarn_result_text(tarn_client *c) {
    if (c->result_value != nullptr && !render_result(c, c->result_value)) return nullptr;
    return c->result_work.data != nullptr ? c->result_work.data : "";
}

void tarn_result_settle(const tarn_client *c) {
    settle_pub(c);
}

void tarn_result_publish(tarn_client *c) {
    if (!c->result_dirty) return;
    c->result_dirty = false;
    if (c->result_value != nullptr) {
        // The value and its answer go to the published side; the text is
        // written when it is first read. The working text stays for the
        // call after.
        drop_pub_doc(c, false);
        c->pub_doc = c->resdoc;
        c->pub_value = c->result_value;
        c->result_value = nullptr;
        return;
    }
    drop_pub_doc(c, false);
    // The texts swap: the published one becomes the next call's buffer.
    tarn_text t = c->result_pub;
    c->result_pub = c->result_work;
    c->result_work = t;
    // The spare buffer stays for the next call's text, unless it is far
    // bigger than texts have lately been: one huge answer must not pin its
    // memory for the client's life.
    constexpr size_t kKeepAlways = 1024 * 1024;
    size_t lately = c->result_pub.len > kKeepAlways ? c->result_pub.len : kKeepAlways;
    if (c->result_work.cap > 4 * lately) {
        free(c->result_work.data);
        c->result_work = tarn_text{};
    }
}

void tarn_result_release(tarn_client *c) {
    c->pub_value = nullptr;
    if (c->pub_doc != nullptr && c->pub_doc != c->resdoc) yyjson_doc_free(c->pub_doc);
    c->pub_doc = nullptr;
    if (c->resdoc != nullptr) yyjson_doc_free(c->resdoc);
    c->resdoc = nullptr;
}
