// The scripted in-process transport: answers posts from a table of routes
// and records what it was sent, so every operation runs without a daemon.
// As the daemon does, a listing (aria2.tellActive, tellWaiting, tellStopped,
// tellStatus) that names keys gets only those members of each task the
// script answers, also inside system.multicall: an answer never carries a
// field nobody asked for, so a request that forgets one fails its test.
// Its script and records are process-wide (any client may post to it), so
// they have a lock of their own, taken by its post and by its exports: a
// test may script and read it from any thread.
// It never calls back into the library's exchange.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

struct fake_route {
    char *method;  // "*" matches every method
    char *url;     // null matches every URL
    int32_t mode;  // 1 fails the post with text as its error text
    int64_t http;
    char *text;
};

constexpr size_t kShortCap = 128;         // method and content type
constexpr size_t kBodyCap = 1024 * 1024;  // body bytes kept: 1 MiB less the NUL
constexpr int32_t kModeFail = 1;
constexpr int32_t kFirstCap = 16;
constexpr const char *kNoRoute = "no route (fake)";
constexpr const char *kNoGet = "fake io: unexpected GET";

pthread_mutex_t g_fake_lock = PTHREAD_MUTEX_INITIALIZER;

class FakeLock {
public:
    FakeLock() { pthread_mutex_lock(&g_fake_lock); }
    ~FakeLock() { pthread_mutex_unlock(&g_fake_lock); }
    FakeLock(const FakeLock &) = delete;
    FakeLock &operator=(const FakeLock &) = delete;
};

fake_route *g_r;
int32_t g_n;
int32_t g_cap;

int32_t g_calls;
int32_t g_writes;
char g_last_method[kShortCap];
char g_last_body[kBodyCap];
char g_last_ct[kShortCap];
int64_t g_last_req_id = 1;

char *dup_text(const char *src) {
    if (src == nullptr) src = "";
    size_t n = strlen(src) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) memcpy(copy, src, n);
    return copy;
}

// Registration keys on method and URL; a route without URL already covers
// every URL, so a registration naming one updates it instead of shadowing.
fake_route *find_registered(const char *method, const char *url) {
    for (int32_t i = 0; i < g_n; ++i) {
        fake_route *r = &g_r[i];
        if (strcmp(r->method, method) != 0) continue;
        if (r->url == nullptr || (url != nullptr && strcmp(r->url, url) == 0)) return r;
    }
    return nullptr;
}

const fake_route *find_answer(const char *method, const char *url) {
    for (int32_t i = 0; i < g_n; ++i) {
        const fake_route *r = &g_r[i];
        bool method_ok =
            strcmp(r->method, "*") == 0 || (method[0] != '\0' && strcmp(r->method, method) == 0);
        if (!method_ok) continue;
        if (r->url == nullptr || strcmp(r->url, url) == 0) return r;
    }
    return nullptr;
}

bool grow_table() {
    if (g_n < g_cap) return true;
    if (g_n > INT32_MAX / 2) return false;
    int32_t cap = g_n == 0 ? kFirstCap : 2 * g_n;
    void *grown = realloc(g_r, static_cast<size_t>(cap) * sizeof *g_r);
    if (grown == nullptr) return false;
    g_r = static_cast<fake_route *>(grown);
    g_cap = cap;
    return true;
}

bool read_only(yyjson_val *name) {
    return yyjson_is_str(name) && tarn_method_read_only(yyjson_get_str(name), yyjson_get_len(name));
}

// Whether a system.multicall's calls only read: every member named
// "methodName" of every call (a daemon might take any of them) names a
// read-only method, on the library's one list.
bool multicall_reads(yyjson_val *params) {
    yyjson_val *calls = yyjson_arr_get_first(params);
    if (yyjson_arr_size(params) != 1 || !yyjson_is_arr(calls)) return false;
    yyjson_arr_iter it = yyjson_arr_iter_with(calls);
    yyjson_val *call;
    while ((call = yyjson_arr_iter_next(&it)) != nullptr) {
        if (!yyjson_is_obj(call)) return false;
        bool named = false;
        yyjson_obj_iter members = yyjson_obj_iter_with(call);
        yyjson_val *key;
        while ((key = yyjson_obj_iter_next(&members)) != nullptr) {
            if (!yyjson_equals_str(key, "methodName")) continue;
            if (!read_only(yyjson_obj_iter_get_val(key))) return false;
            named = true;
        }
        if (!named) return false;
    }
    return true;
}

// Reads method and id from the whole body as posted (the recorded copy may
// be cut), and whether the request changes the daemon's state. Only the
// first member of each name counts for method and id, as a JSON-RPC server
// would see them; a multicall that cannot be read counts as a write.
void read_request(const char *body, char *method, size_t cap, bool *write) {
    method[0] = '\0';
    g_last_req_id = 1;
    *write = true;
    yyjson_doc *doc = tarn_json_read(body, strlen(body), false, nullptr);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (yyjson_is_obj(root) && yyjson_obj_size(root) > 0) {
        yyjson_val *m = yyjson_obj_get(root, "method");
        if (yyjson_is_str(m)) tarn_copy(method, cap, yyjson_get_str(m));
        if (yyjson_equals_str(m, "system.multicall"))
            *write = !multicall_reads(yyjson_obj_get(root, "params"));
        else
            *write = !read_only(m);
        yyjson_val *id = yyjson_obj_get(root, "id");
        if (yyjson_is_uint(id))
            g_last_req_id = static_cast<int64_t>(yyjson_get_uint(id));
        else if (yyjson_is_sint(id))
            g_last_req_id = yyjson_get_sint(id);
    }
    yyjson_doc_free(doc);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Scripts are written with "id":1 so that one text answers a request of any
// id; the rewrite is textual so the script's own bytes (spacing, member
// order, even invalid JSON) reach the exchange untouched otherwise.
char *rewrite_id(char *text) {
    if (g_last_req_id == 1) return text;
    char *key = strstr(text, "\"id\"");
    if (key == nullptr) return text;
    const char *p = skip_blanks(key + 4);
    if (*p != ':') return text;
    const char *digits = skip_blanks(p + 1);
    if (!is_digit(*digits)) return text;
    const char *end = digits;
    while (is_digit(*end)) ++end;
    const char *lead = digits;
    while (lead < end && *lead == '0') ++lead;  // the value, not the spelling
    if (end - lead != 1 || *lead != '1') return text;

    char id[24];
    int idlen = snprintf(id, sizeof id, "%" PRId64, g_last_req_id);
    if (idlen < 0) return text;
    size_t head = static_cast<size_t>(digits - text);
    size_t tail = strlen(end);
    size_t n = static_cast<size_t>(idlen);
    char *out = static_cast<char *>(malloc(head + n + tail + 1));
    if (out == nullptr) return text;  // the script as written beats no answer
    memcpy(out, text, head);
    memcpy(out + head, id, n);
    memcpy(out + head + n, end, tail + 1);
    free(text);
    return out;
}

// The number of parameters before the keys of a listing method (after
// the token), or -1 for any other method.
int32_t keys_at(yyjson_val *method) {
    if (yyjson_equals_str(method, "aria2.tellActive")) return 0;
    if (yyjson_equals_str(method, "aria2.tellStatus")) return 1;
    if (yyjson_equals_str(method, "aria2.tellWaiting") ||
        yyjson_equals_str(method, "aria2.tellStopped"))
        return 2;
    return -1;
}

// The keys array a listing call asks for, or null when it asks for every
// member: another method, no keys parameter, one that is not an array, or
// one that names no key (the daemon answers every member for an empty
// array and ignores names that are not strings).
yyjson_val *asked_keys(yyjson_val *method, yyjson_val *params) {
    int32_t before = keys_at(method);
    if (before < 0 || !yyjson_is_arr(params)) return nullptr;
    yyjson_val *first = yyjson_arr_get_first(params);
    size_t at = static_cast<size_t>(before);
    if (yyjson_is_str(first) && strncmp(yyjson_get_str(first), "token:", 6) == 0) ++at;
    yyjson_val *keys = yyjson_arr_get(params, at);
    if (!yyjson_is_arr(keys)) return nullptr;
    yyjson_arr_iter it = yyjson_arr_iter_with(keys);
    yyjson_val *k;
    while ((k = yyjson_arr_iter_next(&it)) != nullptr)
        if (yyjson_is_str(k)) return keys;
    return nullptr;
}

bool asked(yyjson_val *keys, yyjson_mut_val *name) {
    yyjson_arr_iter it = yyjson_arr_iter_with(keys);
    yyjson_val *k;
    while ((k = yyjson_arr_iter_next(&it)) != nullptr)
        if (yyjson_is_str(k) && yyjson_mut_equals_strn(name, yyjson_get_str(k), yyjson_get_len(k)))
            return true;
    return false;
}

// Cuts one task object down to keys; true when a member went.
bool cut_task(yyjson_mut_val *task, yyjson_val *keys) {
    if (!yyjson_mut_is_obj(task)) return false;
    bool cut = false;
    yyjson_mut_obj_iter it = yyjson_mut_obj_iter_with(task);
    yyjson_mut_val *name;
    while ((name = yyjson_mut_obj_iter_next(&it)) != nullptr)
        if (!asked(keys, name)) {
            yyjson_mut_obj_iter_remove(&it);
            cut = true;
        }
    return cut;
}

// Cuts the tasks of one call's answer value (a list of tasks, or one).
bool cut_value(yyjson_mut_val *value, yyjson_val *keys) {
    if (keys == nullptr) return false;
    if (yyjson_mut_is_obj(value)) return cut_task(value, keys);
    if (!yyjson_mut_is_arr(value)) return false;
    bool cut = false;
    yyjson_mut_arr_iter it = yyjson_mut_arr_iter_with(value);
    yyjson_mut_val *task;
    while ((task = yyjson_mut_arr_iter_next(&it)) != nullptr) cut = cut_task(task, keys) || cut;
    return cut;
}

}  // namespace

char *tarn_fake_cut_to_keys(const char *body, char *text) {
    yyjson_doc *req = tarn_json_read(body, strlen(body), false, nullptr);
    yyjson_val *root = yyjson_doc_get_root(req);
    yyjson_val *method = yyjson_obj_get(root, "method");
    yyjson_val *params = yyjson_obj_get(root, "params");
    bool multi = yyjson_equals_str(method, "system.multicall");
    if (!multi && asked_keys(method, params) == nullptr) {
        yyjson_doc_free(req);
        return text;
    }
    yyjson_doc *answer = yyjson_read(text, strlen(text),
                                     YYJSON_READ_NUMBER_AS_RAW | YYJSON_READ_ALLOW_INVALID_UNICODE);
    yyjson_mut_doc *doc = answer != nullptr ? yyjson_doc_mut_copy(answer, nullptr) : nullptr;
    yyjson_doc_free(answer);
    yyjson_mut_val *result = yyjson_mut_obj_get(yyjson_mut_doc_get_root(doc), "result");
    bool cut = false;
    if (!multi) {
        cut = cut_value(result, asked_keys(method, params));
    } else {
        // Each call's answer is [value] (or an error object, left alone).
        yyjson_val *calls = yyjson_arr_get_first(params);
        size_t n = yyjson_mut_arr_size(result);
        for (size_t i = 0; i < n && i < yyjson_arr_size(calls); ++i) {
            yyjson_val *call = yyjson_arr_get(calls, i);
            yyjson_val *keys =
                asked_keys(yyjson_obj_get(call, "methodName"), yyjson_obj_get(call, "params"));
            yyjson_mut_val *one = yyjson_mut_arr_get(result, i);
            if (yyjson_mut_is_arr(one)) cut = cut_value(yyjson_mut_arr_get_first(one), keys) || cut;
        }
    }
    yyjson_doc_free(req);
    char *written =
        cut ? yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr) : nullptr;
    yyjson_mut_doc_free(doc);
    if (written == nullptr) return text;  // nothing cut, or no memory: the script as written
    free(text);
    return written;
}

namespace {

int32_t fake_get(void *, const char *, char **response, int64_t *, char **error) {
    if (response != nullptr) *response = nullptr;
    if (error != nullptr) *error = dup_text(kNoGet);
    return -1;
}

int32_t fake_post(void *, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *http_status, char **error) {
    if (error != nullptr) *error = nullptr;
    if (response == nullptr || http_status == nullptr) {
        // Outside the transport contract: refuse rather than answer into
        // nowhere, and leave the records as they were.
        if (error != nullptr) *error = dup_text("fake io: response and status outs are required");
        return -1;
    }
    *response = nullptr;

    FakeLock serial;
    ++g_calls;
    tarn_copy(g_last_ct, sizeof g_last_ct, content_type);
    if (body == nullptr) body = "";
    tarn_copy(g_last_body, sizeof g_last_body, body);

    char method[kShortCap];
    bool write = true;
    read_request(body, method, sizeof method, &write);
    tarn_copy(g_last_method, sizeof g_last_method, method);
    if (method[0] != '\0' && write) ++g_writes;

    const fake_route *r = find_answer(method, url != nullptr ? url : "");
    if (r == nullptr) {
        if (error != nullptr) *error = dup_text(kNoRoute);
        return -1;
    }
    if (r->mode == kModeFail) {
        if (error != nullptr) *error = dup_text(r->text);
        return -1;
    }
    *http_status = r->http;
    char *text = dup_text(r->text);
    if (text == nullptr) return -1;
    *response = rewrite_id(tarn_fake_cut_to_keys(body, text));
    return 0;
}

void fake_free(void *, char *text) {
    free(text);
}

const tarn_io k_fake = {/*user*/ nullptr, /*get*/ fake_get,
                        /*post*/ fake_post, /*free*/ fake_free};

}  // namespace

const tarn_io *tarn_io_fake(void) {
    return &k_fake;
}

int32_t tarn_use_fake(void) {
    return tarn_set_io(&k_fake);
}

int32_t tarn_fake_reset(void) {
    FakeLock serial;
    for (int32_t i = 0; i < g_n; ++i) {
        free(g_r[i].method);
        free(g_r[i].url);
        free(g_r[i].text);
    }
    free(g_r);
    g_r = nullptr;
    g_n = 0;
    g_cap = 0;
    g_calls = 0;
    g_writes = 0;
    g_last_ct[0] = '\0';
    g_last_body[0] = '\0';
    g_last_method[0] = '\0';
    g_last_req_id = 1;
    return TARN_OK;
}

int32_t tarn_fake_route(const char *method, const char *url, int32_t mode, int64_t http_status,
                        const char *text) {
    if (method == nullptr) return TARN_EINVAL;
    FakeLock serial;

    fake_route *r = find_registered(method, url);
    if (r != nullptr) {
        char *copy = dup_text(text);
        if (copy == nullptr) return TARN_ENOMEM;
        free(r->text);
        r->text = copy;
        r->mode = mode;
        r->http = http_status;
        return TARN_OK;
    }

    if (!grow_table()) return TARN_ENOMEM;
    fake_route added = {dup_text(method), nullptr, mode, http_status, dup_text(text)};
    bool ok = added.method != nullptr && added.text != nullptr;
    if (ok && url != nullptr) {
        added.url = dup_text(url);
        ok = added.url != nullptr;
    }
    if (!ok) {
        free(added.method);
        free(added.url);
        free(added.text);
        return TARN_ENOMEM;
    }
    g_r[g_n++] = added;
    return TARN_OK;
}

int32_t tarn_fake_calls(void) {
    FakeLock serial;
    return g_calls;
}

int32_t tarn_fake_write_calls(void) {
    FakeLock serial;
    return g_writes;
}

const char *tarn_fake_last_method(void) {
    FakeLock serial;
    return g_last_method;
}

const char *tarn_fake_last_body(void) {
    // A copy of its own, so a caller may hold it across further posts.
    static char copy[kBodyCap];
    FakeLock serial;
    tarn_copy(copy, sizeof copy, g_last_body);
    return copy;
}

const char *tarn_fake_last_content_type(void) {
    FakeLock serial;
    return g_last_ct;
}
