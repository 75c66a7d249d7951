// Settings of one handler call (endpoint URL and secret from the host's
// settings JSON), the failure report and the delivery of a result into the
// host's buffer. Of the default client it reads only the token, which the
// call's texts hide too; it never writes a partial text into the host's
// buffer: a text goes in whole or not at all.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_handler.h"

namespace tarn_handler {
namespace {

constexpr int32_t kDefaultPort = 6800;
constexpr long kMaxPort = 65534;
constexpr const char *kDefaultPath = "jsonrpc";

// The first member of that exact name (yyjson's lookup scans in document
// order); null when root is no object or has no such member.
yyjson_val *first_member(yyjson_val *root, const char *name) {
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) return nullptr;
    return yyjson_obj_get(root, name);
}

// A JSON string's text, or null for any other value.
const char *str_of(yyjson_val *v) {
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

// strtol saturates on overflow (where atoi's behaviour is undefined), so a
// text beyond any integer range lands outside the port range as well.
int32_t port_of(const char *text) {
    if (text == nullptr) return kDefaultPort;
    long v = strtol(text, nullptr, 10);
    if (v < 1 || v > kMaxPort) return kDefaultPort;
    return static_cast<int32_t>(v);
}

// Composes the endpoint from Host, Port, Path and UseHttps, and takes the
// secret from SecretToken.
int32_t load_host_path(handler_ctx *ctx, yyjson_val *root) {
    char host_num[kNumCap], port_num[kNumCap], path_num[kNumCap], https_num[kNumCap],
        token_num[kNumCap];
    const char *host = setting(root, "Host", host_num);
    if (host == nullptr || host[0] == '\0') return MIVEL_EINVAL;

    int32_t port = port_of(setting(root, "Port", port_num));

    const char *path = setting(root, "Path", path_num);
    if (path == nullptr || path[0] == '\0') path = kDefaultPath;
    while (*path == '/') ++path;

    // A JSON boolean says what it means; {"UseHttps": true} must not quietly
    // send the secret over plain http. Texts go through the word reader.
    const char *scheme = "http";
    yyjson_val *https = first_member(root, "UseHttps");
    if (yyjson_is_bool(https)) {
        if (yyjson_get_bool(https)) scheme = "https";
    } else {
        int32_t flag = 0;
        const char *word = setting(root, "UseHttps", https_num);
        if (word != nullptr && parse_bool_loose(word, &flag) && flag == 1) scheme = "https";
    }

    tarn_copy(ctx->token, sizeof ctx->token, setting(root, "SecretToken", token_num));
    // One byte beyond the cut stays visible, so the cut never splits a
    // character of the host or path.
    char whole[kEndpointCap + 1];
    int n =
        snprintf(whole, sizeof whole, "%s://%s:%d/%s", scheme, host, static_cast<int>(port), path);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    tarn_copy_n(ctx->url, sizeof ctx->url, whole, len < sizeof whole ? len : sizeof whole - 1);
    return MIVEL_OK;
}

}  // namespace

const char *setting(yyjson_val *root, const char *name, char *num) {
    yyjson_val *v = first_member(root, name);
    if (v == nullptr) return nullptr;
    if (yyjson_is_str(v)) return yyjson_get_str(v);
    if (yyjson_is_uint(v)) {
        // Unsigned values above INT64_MAX keep their own digits.
        snprintf(num, kNumCap, "%llu", static_cast<unsigned long long>(yyjson_get_uint(v)));
        return num;
    }
    if (yyjson_is_sint(v)) {
        snprintf(num, kNumCap, "%lld", static_cast<long long>(yyjson_get_sint(v)));
        return num;
    }
    if (yyjson_is_bool(v)) return yyjson_get_bool(v) ? "True" : "False";
    return nullptr;  // null, real, array, object: no later member is tried
}

int32_t parse_bool_loose(const char *text, int32_t *flag) {
    if (text == nullptr) return 0;
    while (*text == ' ') ++text;
    if (strncmp(text, "true", 4) == 0 && (text[4] == '\0' || text[4] == ' ')) {
        *flag = 1;
        return 1;
    }
    if (strncmp(text, "false", 5) == 0 && (text[5] == '\0' || text[5] == ' ')) {
        *flag = 0;
        return 1;
    }
    return 0;
}

int32_t load(handler_ctx *ctx, const tarn_io *io, const char *settings, char *out,
             int32_t out_cap) {
    ctx->clear();
    ctx->client.io = io;
    if (io == nullptr || io->post == nullptr)
        return fail(ctx, MIVEL_EUNSUPPORTED, out, out_cap, "no transport available");
    if (settings == nullptr) return fail(ctx, MIVEL_EINVAL, out, out_cap, "settings_json is NULL");

    bool oom = false;
    yyjson_doc *doc = read_json(settings, &oom);
    if (oom) return fail(ctx, MIVEL_ENOSPACE, out, out_cap, "out of memory");
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        return fail(ctx, MIVEL_EINVAL, out, out_cap, "settings is not a JSON object");
    }

    // A usable Config (a KeyUrl text) wins over every other member.
    const char *config = str_of(first_member(root, "Config"));
    if (config != nullptr && config[0] != '\0') {
        yyjson_doc *kdoc = read_json(config, &oom);
        yyjson_val *kroot = yyjson_doc_get_root(kdoc);
        const char *why = nullptr;
        if (oom) {
            why = "out of memory";
        } else if (!yyjson_is_obj(kroot)) {
            why = "Config is not a KeyUrl JSON object";
        } else {
            const char *url = str_of(first_member(kroot, "Url"));
            if (url == nullptr || url[0] == '\0') {
                why = "Config.Url is empty";
            } else {
                tarn_copy(ctx->url, sizeof ctx->url, url);
                tarn_copy(ctx->token, sizeof ctx->token, str_of(first_member(kroot, "Key")));
            }
        }
        yyjson_doc_free(kdoc);
        yyjson_doc_free(doc);
        if (why != nullptr)
            return fail(ctx, oom ? MIVEL_ENOSPACE : MIVEL_EINVAL, out, out_cap, "%s", why);
        return MIVEL_OK;
    }

    int32_t status = load_host_path(ctx, root);
    yyjson_doc_free(doc);
    if (status != MIVEL_OK)
        return fail(ctx, status, out, out_cap, "no Host (or Config) in settings");
    return MIVEL_OK;
}

yyjson_doc *read_json(const char *text, bool *oom) {
    yyjson_read_err err;
    yyjson_doc *doc = tarn_json_read(text, strlen(text), false, &err);
    *oom = doc == nullptr && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
    return doc;
}

int32_t fail(handler_ctx *ctx, int32_t status, char *out, int32_t out_cap, const char *fmt, ...) {
    // Formatted with room past the cut, so that the token is masked on the
    // whole text before the cut (no prefix of it can remain) and the cut
    // sees the character it would split.
    char whole[kFailCap + kTokenCap * 7];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(whole, sizeof whole, fmt, ap);
    va_end(ap);
    if (n < 0) whole[0] = '\0';
    char text[kFailCap];
    tarn_mask_copy(text, sizeof text, whole, ctx->token);
    // Out of memory (or no room) gets nothing: building a report would need
    // the very memory that just ran out.
    if (status == MIVEL_ENOSPACE) return status;

    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) return status;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (root != nullptr && yyjson_mut_obj_add_strcpy(doc, root, "error", text)) {
        yyjson_mut_doc_set_root(doc, root);
        size_t len = 0;
        char *json = yyjson_mut_write_opts(doc, 0, nullptr, &len, nullptr);
        if (json != nullptr && out != nullptr && out_cap > 0 &&
            len + 1 <= static_cast<size_t>(out_cap))
            memcpy(out, json, len + 1);
        free(json);
    }
    yyjson_mut_doc_free(doc);
    return status;
}

void handler_ctx::clear() {
    memset(url, 0, sizeof url);
    memset(token, 0, sizeof token);
    client.io = nullptr;
    memset(client.endpoint, 0, sizeof client.endpoint);
    memset(client.token, 0, sizeof client.token);
    memset(client.also_masked, 0, sizeof client.also_masked);
    ++client.version;
}

int32_t refuse_nested(handler_ctx *ctx, char *out, int32_t out_cap) {
    ctx->clear();
    return fail(ctx, MIVEL_EINVAL, out, out_cap, "called from inside a transport callback");
}

int32_t deliver(handler_ctx *ctx, yyjson_mut_doc *doc, bool built, char *out, int32_t out_cap) {
    if (!built) {
        yyjson_mut_doc_free(doc);
        return fail(ctx, MIVEL_ENOSPACE, out, out_cap, "out of memory");
    }
    size_t len = 0;
    char *json = yyjson_mut_write_opts(doc, 0, nullptr, &len, nullptr);
    yyjson_mut_doc_free(doc);
    if (json == nullptr) return MIVEL_ENOSPACE;
    int32_t status = MIVEL_ENOSPACE;
    if (out != nullptr && out_cap > 0 && len + 1 <= static_cast<size_t>(out_cap)) {
        memcpy(out, json, len + 1);
        status = MIVEL_OK;
    }
    free(json);
    return status;
}

void ready_client(handler_ctx *ctx) {
    // The record is this call's own: no other thread sees it.
    tarn_copy(ctx->client.endpoint, sizeof ctx->client.endpoint, ctx->url);
    tarn_copy(ctx->client.token, sizeof ctx->client.token, ctx->token);
    // The call's texts become the default client's: they hide its token too.
    tarn_token_copy(tarn_default(), ctx->client.also_masked);
    ++ctx->client.version;
}

int32_t report_exchange(handler_ctx *ctx, const char *what, int32_t lib_status, int64_t http_status,
                        char *out, int32_t out_cap) {
    int32_t status = map_status(lib_status, http_status);
    // Read while the exchange's outcome still holds the client: its working
    // record is the failure just met.
    const char *reason = ctx->client.work.rpc_msg;
    if (reason == nullptr || reason[0] == '\0') reason = tarn_strerror(lib_status);
    return fail(ctx, status, out, out_cap, "%s failed: %s", what, reason);
}

}  // namespace tarn_handler
