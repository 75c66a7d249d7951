// The validate operation: asks the daemon of the settings for its global
// options to prove it is reachable and accepts the secret, then hands back
// the normalised configuration. Owns the identifier counter; never reads or
// changes the default client's configuration or write guard (what the call
// leaves there at its end: tarn_handler.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn_handler.h"

namespace tarn_handler {
namespace {

// Numbers identifiers minted by successful validations; unique within one
// process, so process-wide by nature. Atomic: validations on different
// threads run at once, each on its own client.
uint32_t g_hid_counter;

// The KeyUrl text {"Key":...,"Url":...}, "Key" first, in the form load()
// accepts back as "Config"; malloc'd, or null when memory runs out.
char *key_url_text(const handler_ctx *ctx) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) return nullptr;
    char *text = nullptr;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (root != nullptr && yyjson_mut_obj_add_strcpy(doc, root, "Key", ctx->token) &&
        yyjson_mut_obj_add_strcpy(doc, root, "Url", ctx->url)) {
        yyjson_mut_doc_set_root(doc, root);
        text = yyjson_mut_write_opts(doc, 0, nullptr, nullptr, nullptr);
    }
    yyjson_mut_doc_free(doc);
    return text;
}

// Whether the host already named this configuration: a non-empty "ID"
// string as the first member of that name. *oom is set when the settings
// could not be read again for lack of memory.
bool settings_carry_id(const char *settings, bool *oom) {
    yyjson_doc *doc = read_json(settings, oom);
    yyjson_val *root = yyjson_doc_get_root(doc);
    yyjson_val *id = yyjson_is_obj(root) ? yyjson_obj_get(root, "ID") : nullptr;
    bool carried = yyjson_is_str(id) && yyjson_get_len(id) > 0;
    yyjson_doc_free(doc);
    return carried;
}

}  // namespace

int32_t h_validate(const tarn_io *io, const char *settings_json, char *out, int32_t out_cap) {
    handler_ctx ctx;
    if (tarn_in_any_callback()) return refuse_nested(&ctx, out, out_cap);
    int32_t status = load(&ctx, io, settings_json, out, out_cap);
    if (status != MIVEL_OK) return status;
    ready_client(&ctx);

    tarn_req req;
    tarn_req_begin(&req, &ctx.client);
    tarn_req_add_token(&req, ctx.client.token);
    tarn_rpc_outcome outcome;
    ctx.exchanged = true;
    int32_t lib = tarn_rpc_client(&ctx.client, "aria2.getGlobalOption", &req, &outcome);
    tarn_req_end(&req);
    if (lib != TARN_OK)
        return report_exchange(&ctx, "getGlobalOption", lib, outcome.http_status, out, out_cap);

    // Any successful answer proves the configuration; the identifier is
    // used up even when the host already has one or the result won't fit.
    uint32_t n = __atomic_add_fetch(&g_hid_counter, 1u, __ATOMIC_RELAXED);
    char id[16];
    snprintf(id, sizeof id, "%08x", static_cast<unsigned>(n));

    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = doc != nullptr ? yyjson_mut_obj(doc) : nullptr;
    if (root != nullptr) yyjson_mut_doc_set_root(doc, root);
    // Without its KeyUrl text the result would hand the host an empty
    // configuration ("{}") to store, and a lost re-read of the settings a
    // second identifier: both fail the result as out of memory instead.
    bool built = root != nullptr && yyjson_mut_obj_add_strcpy(doc, root, "RuntimeType", kTypeName);
    char *key_url = built ? key_url_text(&ctx) : nullptr;
    built = built && key_url != nullptr && yyjson_mut_obj_add_strcpy(doc, root, "Config", key_url);
    free(key_url);
    bool oom = false;
    if (built && !settings_carry_id(settings_json, &oom) && !oom)
        built = yyjson_mut_obj_add_strcpy(doc, root, "ID", id);
    built = built && !oom;
    return deliver(&ctx, doc, built, out, out_cap);
}

}  // namespace tarn_handler
