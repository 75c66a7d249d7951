// The JSON-RPC exchange: renders a request, makes exactly one POST through
// the client's transport, validates the answer strictly, classifies errors
// and keeps the result. Exchanges run one at a time under the exchange
// mutex, which also lives here; tarn_g_lock is held only to copy the client
// record (the request id is an atomic counter), never across the transport
// call.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

// The exchange mutex and this thread's part in it. Plain: reentry on the
// holding thread is told apart by the flags, and refused from inside a
// transport callback, where a recursive mutex would let an inner exchange
// free the outer one's document.
pthread_mutex_t g_exchange_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local bool t_holds;         // this thread holds g_exchange_lock
thread_local bool t_in_transport;  // this thread is inside post or free

// Marks a transport callback for the guards of any call made from it.
class InTransport {
public:
    InTransport() { t_in_transport = true; }
    ~InTransport() { t_in_transport = false; }
    InTransport(const InTransport &) = delete;
    InTransport &operator=(const InTransport &) = delete;
};

// The parsed response of the last exchange; the outcome's result points
// into it until the next exchange starts.
yyjson_doc *g_resdoc;

// The result is written straight into the result text's own buffer, so a
// listing costs no second buffer and no copy. A result whose writer asks for
// more room than that (its first guess is about 18 bytes a value, far above
// the text for a list of small objects) goes to a heap buffer kept from one
// exchange to the next instead, and the store copies and cuts: a listing
// polled every few seconds would otherwise map, fault in and hand back
// megabytes of fresh pages each time. The heap buffer goes back to the
// system once sixteen renders in a row have not needed it. Like the kept
// response document, both belong to the one running exchange.
constexpr size_t kAreaCap = kResultCap + 1;
constexpr int32_t kRenderIdleLimit = 16;

char *g_render;
size_t g_render_cap;
int32_t g_render_idle;  // renders in a row that did not need the heap buffer
bool g_render_used;     // this render moved to the heap buffer

// The heap buffer with room for size bytes, keeping its first keep bytes;
// null when it cannot grow (it then stays as it was).
char *render_heap(size_t size, size_t keep) {
    g_render_used = true;
    if (size <= g_render_cap) return g_render;
    char *grown;
    if (keep == 0) {
        free(g_render);
        g_render = nullptr;
        g_render_cap = 0;
        grown = static_cast<char *>(malloc(size));
    } else {
        grown = static_cast<char *>(realloc(g_render, size));
    }
    if (grown == nullptr) return nullptr;
    g_render = grown;
    g_render_cap = size;
    return grown;
}

void *render_malloc(void *, size_t size) {
    return size <= kAreaCap ? tarn_result_area() : render_heap(size, 0);
}

void *render_realloc(void *, void *ptr, size_t old_size, size_t size) {
    char *area = tarn_result_area();
    if (ptr != area) return render_heap(size, old_size);
    if (size <= kAreaCap) return area;
    char *heap = render_heap(size, 0);
    if (heap != nullptr) memcpy(heap, area, old_size);
    return heap;  // on failure the writer gives up; neither buffer needs freeing
}

void render_keep(void *, void *) {}

const yyjson_alc k_render_alc = {render_malloc, render_realloc, render_keep, nullptr};

// Renders the value compactly, into the result text's buffer or the kept
// heap buffer; null when memory runs out. Nothing to release.
char *render_result(yyjson_val *value, size_t *len) {
    g_render_used = false;
    return yyjson_val_write_opts(value, 0, &k_render_alc, len, nullptr);
}

// Called once a rendered text has been stored.
void render_done() {
    if (g_render_used || g_render == nullptr) {
        g_render_idle = 0;
        return;
    }
    if (++g_render_idle < kRenderIdleLimit) return;
    free(g_render);
    g_render = nullptr;
    g_render_cap = 0;
    g_render_idle = 0;
}

// Responses are parsed into memory kept from one exchange to the next
// (yyjson's dynamic allocator keeps every block the documents free), so a
// listing polled over and over reads into pages it already has instead of
// leaving the C allocator to give them back and fault them in again. The
// blocks go back to the system once sixteen answers in a row have been
// under a quarter of the largest one since; that happens as a response is
// parsed, when the previous document is already gone. Belongs to the
// exchange mutex, like the document.
struct ParseMemory {
    yyjson_alc *alc;  // null: none yet
    size_t largest;   // the largest answer since the blocks were last given back
    int32_t idle;     // answers in a row under a quarter of largest
};

constexpr size_t kParseKeepAlways = 256 * 1024;
constexpr int32_t kParseIdleLimit = 16;

// The allocator to parse an answer of rlen bytes with; null when memory
// ran out making it.
yyjson_alc *parse_allocator(size_t rlen) {
    static ParseMemory m = {nullptr, 0, 0};
    if (rlen >= m.largest / 4) {
        m.idle = 0;
        if (rlen > m.largest) m.largest = rlen;
    } else if (m.largest > kParseKeepAlways && ++m.idle >= kParseIdleLimit) {
        yyjson_alc_dyn_free(m.alc);
        m.alc = nullptr;
        m.largest = rlen;
        m.idle = 0;
    }
    if (m.alc == nullptr) m.alc = yyjson_alc_dyn_new();
    return m.alc;
}

// The result text is written out when it is first read, not by every
// exchange: a listing's caller reads the cache, and a screen polled every
// second would otherwise write megabytes of text nobody reads. The pending
// value lives in the kept response document, so it is dropped when the
// next exchange frees that. Only a result certain to fit the text's 16 MiB
// waits: the cut, its warning and the outcome's result_whole are known at
// once for those, and a bigger one is written out as before. Belongs to the
// exchange mutex, like the document.
struct PendingResult {
    yyjson_val *value;  // null: the result text is already stored
};

PendingResult &pending_result() {
    static PendingResult p = {nullptr};
    return p;
}

// Whether the compact text of a value read from a response of rlen bytes
// certainly fits the result text. The writer never makes strings, integers
// or literals longer than their source (it drops whitespace and escapes
// only what the source had to escape); only a real can grow, to at most 24
// bytes, from a source of at least 3 ("1e9", with its separator).
bool certainly_fits(const yyjson_doc *doc, size_t rlen) {
    constexpr size_t kRealMax = 24;
    if (rlen <= kResultCap / (kRealMax / 3)) return true;
    if (rlen > kResultCap) return false;
    size_t reals = 0;
    yyjson_val *v = doc->root;
    for (size_t i = 0; i < doc->val_read; ++i) reals += yyjson_is_real(v + i) ? 1 : 0;
    return reals <= (kResultCap - rlen) / kRealMax;
}

// The heap buffer alone, for one piece of a result written piece by piece.
void *piece_malloc(void *, size_t size) {
    return render_heap(size, 0);
}

void *piece_realloc(void *, void *, size_t old_size, size_t size) {
    return render_heap(size, old_size);
}

const yyjson_alc k_piece_alc = {piece_malloc, piece_realloc, render_keep, nullptr};

// Appends n bytes to the result text's buffer as far as it has room; *len
// counts them all, so that it ends as the length of the whole text.
void area_append(char *area, size_t *len, const char *bytes, size_t n) {
    if (*len < kAreaCap) memcpy(area + *len, bytes, n < kAreaCap - *len ? n : kAreaCap - *len);
    *len += n;
}

// Writes a non-empty array or object that may not fit the result text
// element by element, and stops once the text is past its limit: a 40 MB
// listing is written as far as its first 16 MiB, not whole only to be cut.
// The compact text of a container is its elements' texts joined by commas
// (keys written as the string values they are), so the bytes kept are
// those of the whole text. Returns what write_result returns.
int write_result_cut(yyjson_val *result) {
    char *area = tarn_result_area();
    size_t len = 0;
    bool stopped = false, failed = false;
    g_render_used = false;
    auto piece = [&](yyjson_val *v) {
        size_t n = 0;
        char *text = yyjson_val_write_opts(v, 0, &k_piece_alc, &n, nullptr);
        if (text == nullptr) return false;
        area_append(area, &len, text, n);
        return true;
    };
    size_t idx, max;
    yyjson_val *key, *val;
    if (yyjson_is_obj(result)) {
        area_append(area, &len, "{", 1);
        yyjson_obj_foreach(result, idx, max, key, val) {
            if (len > kResultCap) {
                stopped = true;
                break;
            }
            if (idx > 0) area_append(area, &len, ",", 1);
            if (!piece(key)) {
                failed = true;
                break;
            }
            area_append(area, &len, ":", 1);
            if (!piece(val)) {
                failed = true;
                break;
            }
        }
        if (!stopped) area_append(area, &len, "}", 1);
    } else {
        area_append(area, &len, "[", 1);
        yyjson_arr_foreach(result, idx, max, val) {
            if (len > kResultCap) {
                stopped = true;
                break;
            }
            if (idx > 0) area_append(area, &len, ",", 1);
            if (!piece(val)) {
                failed = true;
                break;
            }
        }
        if (!stopped) area_append(area, &len, "]", 1);
    }
    if (failed) {
        tarn_result_store(nullptr, 0);
        return -1;
    }
    if (len > kResultCap) tarn_diag_warn("result truncated to %zu bytes", kResultCap);
    tarn_result_store(area, len);  // cut at the limit; the buffer holds the byte past it
    render_done();
    return len <= kResultCap ? 1 : 0;
}

// Writes a result value into the result text: 1 when it went in whole, 0
// when it was cut, -1 when memory ran out (the text is then empty). A
// container that may not fit is written piece by piece, up to the limit.
int write_result(yyjson_val *result, bool may_not_fit) {
    if (may_not_fit && yyjson_is_ctn(result) && unsafe_yyjson_get_len(result) > 0)
        return write_result_cut(result);
    size_t len = 0;
    char *text = render_result(result, &len);
    if (text == nullptr) {
        tarn_result_store(nullptr, 0);  // whatever the writer left behind
        return -1;
    }
    if (len > kResultCap) tarn_diag_warn("result truncated to %zu bytes", kResultCap);
    tarn_result_store(text, len);
    render_done();
    return len <= kResultCap ? 1 : 0;
}

constexpr const char *kNotJsonRpc = "response is not a JSON-RPC 2.0 object";
constexpr const char *kEmptyBody = "empty response body";

int32_t fail(int32_t status, int64_t http, const char *text) {
    tarn_diag_set(http, text, nullptr, 0);
    return status;
}

// Ids grow by one per exchange and wrap from INT64_MAX back to 1, so they
// stay positive whatever the seed was. The counter is atomic rather than
// under tarn_g_lock: it is taken on every exchange, and the lock measurably
// slowed the small ones.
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
    pending_result().value = nullptr;  // the error's text takes the result's place
    char *text = yyjson_val_write_opts(err, 0, nullptr, &len, nullptr);
    if (text != nullptr) {
        tarn_result_store(text, len);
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
    yyjson_read_err rerr;
    yyjson_alc *alc = parse_allocator(rlen);
    if (alc == nullptr) return fail(TARN_ENOMEM, http, "out of memory reading response");
    yyjson_doc *doc = tarn_json_read(resp, rlen, false, &rerr, alc);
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
    out->result = result;
    if (certainly_fits(doc, rlen)) {
        pending_result().value = result;
        out->result_whole = 1;
        return TARN_OK;
    }
    int whole = write_result(result, true);
    if (whole < 0) return fail(TARN_ENOMEM, http, "out of memory rendering result");
    out->result_whole = whole;
    return TARN_OK;
}

void release(const tarn_io *io, char *text) {
    if (text == nullptr || io->free == nullptr) return;
    InTransport callback;
    io->free(io->user, text);
}

// The transport's error text, masked on its whole length, with bytes that
// are not UTF-8 replaced, cut to 511 bytes at a character boundary.
void transport_text(char *dst, size_t cap, const char *err) {
    static constexpr const char kPrefix[] = "transport: ";
    constexpr size_t kPrefixLen = sizeof kPrefix - 1;
    static_assert(kTransportCap > kPrefixLen, "the prefix fits");
    memcpy(dst, kPrefix, kPrefixLen);
    tarn_diag_mask(dst + kPrefixLen, cap - kPrefixLen, err != nullptr ? err : "unknown");
}

int32_t exchange(tarn_client *client, const tarn_client_view &view, const char *method,
                 tarn_req *req, tarn_rpc_outcome *out) {
    if (client == nullptr || view.io == nullptr || view.io->post == nullptr) return TARN_ENOIO;
    if (method == nullptr || method[0] == '\0') return TARN_EINVAL;
    if (view.endpoint[0] == '\0')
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

    const tarn_io *io = view.io;
    char *resp = nullptr;
    int64_t http = 0;
    char *err = nullptr;
    int32_t rc;
    {
        InTransport callback;
        rc = io->post(io->user, view.endpoint, body, kContentType, &resp, &http, &err);
    }
    free(body);

    if (rc != 0) {
        char text[kTransportCap];
        transport_text(text, sizeof text, err);
        release(io, err);
        release(io, resp);
        return fail(TARN_ETRANSPORT, http, text);
    }

    yyjson_doc *doc = nullptr;
    int32_t status = judge_response(resp, http, &doc, out, id);
    g_resdoc = doc;
    release(io, resp);
    out->status = status;
    out->http_status = http;
    return status;
}

}  // namespace

bool TarnExchangeGuard::enter(Mode mode) {
    if (owner_) return true;
    if (t_in_transport && mode == kOperation) {
        refused_ = true;
        return false;
    }
    refused_ = false;
    if (t_holds) return true;  // the operation around this one holds it
    pthread_mutex_lock(&g_exchange_lock);
    t_holds = true;
    owner_ = true;
    return true;
}

void TarnExchangeGuard::leave() {
    if (!owner_) return;
    owner_ = false;
    t_holds = false;
    pthread_mutex_unlock(&g_exchange_lock);
}

void tarn_result_settle() {
    PendingResult &p = pending_result();
    if (p.value == nullptr) return;
    yyjson_val *result = p.value;
    p.value = nullptr;
    write_result(result, false);
}

bool tarn_exchange_nested() {
    return t_in_transport;
}

int32_t tarn_rpc_client(tarn_client *client, const char *method, tarn_req *req,
                        tarn_rpc_outcome *out) {
    tarn_rpc_outcome scratch;
    if (out == nullptr) out = &scratch;
    out->status = TARN_ENOIO;
    out->http_status = 0;
    out->result = nullptr;
    out->result_whole = 0;
    // A call from inside this thread's own transport callback would reset
    // and free what the running exchange is still using: refused untouched.
    if (!out->hold.enter(TarnExchangeGuard::kOperation)) return TARN_EINVAL;
    tarn_diag_reset();
    pending_result().value = nullptr;
    if (g_resdoc != nullptr) {
        yyjson_doc_free(g_resdoc);
        g_resdoc = nullptr;
    }
    tarn_client_view fresh;
    fresh.io = nullptr;
    fresh.endpoint[0] = '\0';
    fresh.token[0] = '\0';
    const tarn_client_view *view = client != nullptr ? tarn_client_view_of(client, &fresh) : &fresh;
    // The recorders mask this client's token (the process-wide one or the
    // host handler's own) beside g_client's.
    tarn_diag_exchange_token(view->token);
    return exchange(client, *view, method, req, out);
}

int32_t tarn_rpc_classify_error(yyjson_val *err, int64_t http) {
    return classify_error(err, http);
}

bool tarn_rpc_error_not_found(yyjson_val *err) {
    yyjson_val *c = yyjson_obj_get(err, "code");
    yyjson_val *m = yyjson_obj_get(err, "message");
    return yyjson_is_int(c) && low32(c) == 1 && yyjson_is_str(m) && is_not_found(yyjson_get_str(m));
}

yyjson_doc *tarn_rpc_keep_response() {
    yyjson_doc *doc = g_resdoc;
    g_resdoc = nullptr;
    return doc;
}

int32_t tarn_rpc(const char *method, tarn_req *req, tarn_rpc_outcome *out) {
    return tarn_rpc_client(tarn_global_client(), method, req, out);
}

int32_t tarn_rpc_noparams(const char *method, tarn_rpc_outcome *out) {
    tarn_req req;
    tarn_req_begin(&req);
    tarn_req_add_token(&req, tarn_token_now());
    // Out of memory goes through the exchange too, which records its text.
    if (!req.oom && yyjson_mut_arr_size(req.params) == 0) req.params = nullptr;
    int32_t status = tarn_rpc(method, &req, out);
    tarn_req_end(&req);
    return status;
}
