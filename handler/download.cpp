// The download operation: adds the request's link to the daemon of the
// settings ("aria2.addUri") and answers with the link as an instant result
// carrying the new GID. Not subject to the write guard, which it never reads
// or changes; its exchange never uses the default client (what the call
// leaves there at its end: tarn_handler.h).
#include <string.h>

#include "tarn_handler.h"

namespace tarn_handler {
namespace {

constexpr size_t kLinkCap = 2048;  // 2047 bytes of link and the NUL
// A GID is kept by the core's limit (kGidCap, tarn_core.h): 63 bytes and the NUL.

constexpr const char *kNoLink = "config has no Link";

// The part after the last '/', or the whole link when there is none or
// nothing follows it. Taken as it stands: no decoding, query kept.
const char *instant_name(const char *link) {
    const char *slash = strrchr(link, '/');
    return (slash != nullptr && slash[1] != '\0') ? slash + 1 : link;
}

// Reads the request JSON. Returns MIVEL_OK with the link in link_out,
// or the status of the refusal with its text in *why.
int32_t read_request(const char *request, char *link_out, const char **why) {
    *why = kNoLink;
    if (request == nullptr) return MIVEL_EINVAL;
    bool oom = false;
    yyjson_doc *doc = read_json(request, &oom);
    if (oom) {
        *why = "out of memory";
        return MIVEL_ENOSPACE;
    }
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root) || yyjson_obj_size(root) == 0) {
        yyjson_doc_free(doc);
        return MIVEL_EINVAL;
    }
    yyjson_val *link = yyjson_obj_get(root, "Link");
    // Checked before the link: such a host wants nothing this back end has,
    // whatever else the request says.
    if (yyjson_is_true(yyjson_obj_get(root, "KeepInstantOnly"))) {
        yyjson_doc_free(doc);
        *why = "KeepInstantOnly: aria2 has no instant URL";
        return MIVEL_EUNSUPPORTED;
    }
    link_out[0] = '\0';
    // A link with an embedded NUL would reach the daemon cut short: it
    // counts as missing rather than as a different link.
    if (yyjson_is_str(link) && yyjson_get_len(link) < kLinkCap &&
        strlen(yyjson_get_str(link)) == yyjson_get_len(link))
        tarn_copy(link_out, kLinkCap, yyjson_get_str(link));
    yyjson_doc_free(doc);
    return link_out[0] != '\0' ? MIVEL_OK : MIVEL_EINVAL;
}

// The GID from the answer of the exchange just made, read from its parsed
// result as it stands: a JSON string that the library holds as a GID
// (tarn_gid_held: at most 63 bytes, no NUL), else empty (no failure: the
// download is queued anyway).
void read_gid(const tarn_rpc_outcome &outcome, char *gid) {
    gid[0] = '\0';
    if (yyjson_is_str(outcome.result) &&
        tarn_gid_held(yyjson_get_str(outcome.result), yyjson_get_len(outcome.result)))
        tarn_copy(gid, kGidCap, yyjson_get_str(outcome.result));
}

}  // namespace

int32_t h_download(const tarn_io *io, const char *settings_json, const char *request_json,
                   char *out, int32_t out_cap) {
    handler_ctx ctx;
    // Refused from inside any transport callback, as the 1.0 handler was;
    // the GID is read from the parsed answer while the outcome still holds
    // the call's own client (the answer lives until its next exchange).
    if (tarn_in_any_callback()) return refuse_nested(&ctx, out, out_cap);
    int32_t status = load(&ctx, io, settings_json, out, out_cap);
    if (status != MIVEL_OK) return status;

    char link[kLinkCap];
    const char *why = nullptr;
    status = read_request(request_json, link, &why);
    if (status != MIVEL_OK) return fail(&ctx, status, out, out_cap, "%s", why);

    ready_client(&ctx);
    tarn_req req;
    tarn_req_begin(&req, &ctx.client);
    tarn_req_add_token(&req, ctx.client.token);
    // Exactly one URI and no options: the daemon's defaults decide the rest.
    // A null array makes tarn_req_add_val mark the request out of memory.
    yyjson_mut_val *uris = req.doc != nullptr ? yyjson_mut_arr(req.doc) : nullptr;
    if (uris != nullptr && !yyjson_mut_arr_add_strcpy(req.doc, uris, link)) uris = nullptr;
    tarn_req_add_val(&req, uris);
    tarn_rpc_outcome outcome;
    ctx.exchanged = true;
    int32_t lib = tarn_rpc_client(&ctx.client, "aria2.addUri", &req, &outcome);
    tarn_req_end(&req);
    if (lib != TARN_OK)
        return report_exchange(&ctx, "addUri", lib, outcome.http_status, out, out_cap);

    char gid[kGidCap];
    read_gid(outcome, gid);

    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = doc != nullptr ? yyjson_mut_obj(doc) : nullptr;
    if (root != nullptr) yyjson_mut_doc_set_root(doc, root);
    // The daemon keeps the download whatever happens to the result; its GID
    // stays in the result text.
    bool built = root != nullptr && yyjson_mut_obj_add_strcpy(doc, root, "InstantURL", link) &&
                 yyjson_mut_obj_add_strcpy(doc, root, "InstantName", instant_name(link)) &&
                 yyjson_mut_obj_add_sint(doc, root, "InstantSize", 0) &&
                 yyjson_mut_obj_add_strcpy(doc, root, "message", gid);
    return deliver(&ctx, doc, built, out, out_cap);
}

}  // namespace tarn_handler
