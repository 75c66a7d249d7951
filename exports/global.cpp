// Daemon-wide queries: version, session and global statistics, and the five
// figure readers that pick one number out of "aria2.getGlobalStat". They
// only read the daemon; the result text is read back after the exchange,
// never with the lock held across both steps.
#include <string.h>

#include "tarn.h"
#include "tarn_core.h"

namespace {

// Reads member key of an object as an unsigned figure, by the one figure
// rule (core/number.cpp).
int32_t figure_of(yyjson_val *root, const char *key, uint64_t *out) {
    if (key == nullptr) return TARN_EPROTO;
    yyjson_val *member =
        yyjson_obj_size(root) > 0 ? yyjson_obj_getn(root, key, strlen(key)) : nullptr;
    return tarn_read_figure(member, out) ? TARN_OK : TARN_EPROTO;
}

// Reads member key of the result text of the exchange just made, as the
// 1.0 reader of the result text gives it.
int32_t text_figure(tarn_client *c, const char *key, uint64_t *out) {
    const char *text = tarn_result_text(c);
    if (text == nullptr) return TARN_ENOMEM;
    size_t len = c->result_work.data != nullptr ? c->result_work.len : 0;
    // As tarn_result_json gives it: cut at 16 MiB.
    if (len > kResultCap) len = tarn_utf8_cut(text, len, kResultCap);
    yyjson_read_err err;
    yyjson_doc *doc = tarn_json_read(text, len, false, &err);
    if (doc == nullptr)
        return err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION ? TARN_ENOMEM : TARN_EPROTO;
    int32_t status = figure_of(yyjson_doc_get_root(doc), key, out);
    yyjson_doc_free(doc);
    return status;
}

// A null out is refused before the exchange, so a caller's slip costs no
// request and leaves the previous diagnostics readable.
//
// The result text is the exchange's kept result value written out whole,
// so the figure is read from that value, without parsing the text again.
// Only when the text is something else (cut at its limit, or the whole
// response for an answer without a result) is the text itself read, as it
// stands.
int32_t global_figure(int32_t which, uint64_t *out) {
    const char *key = tarn_stat_key(which);
    if (out == nullptr) return TARN_EINVAL;
    tarn_rpc_outcome outcome;
    tarn_client *c = tarn_default();
    int32_t status = tarn_rpc_noparams(c, "aria2.getGlobalStat", &outcome);
    if (status != TARN_OK) return status;
    if (outcome.result != nullptr && outcome.result_whole)
        return figure_of(outcome.result, key, out);
    return text_figure(c, key, out);
}

}  // namespace

int32_t tarn_get_version(void) {
    return tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr);
}

int32_t tarn_get_session_info(void) {
    return tarn_rpc_noparams(tarn_default(), "aria2.getSessionInfo", nullptr);
}

int32_t tarn_get_global_stat(void) {
    return tarn_rpc_noparams(tarn_default(), "aria2.getGlobalStat", nullptr);
}

int32_t tarn_global_download_speed(uint64_t *out) {
    return global_figure(TARN_STAT_DOWNLOAD_SPEED, out);
}

int32_t tarn_global_upload_speed(uint64_t *out) {
    return global_figure(TARN_STAT_UPLOAD_SPEED, out);
}

int32_t tarn_global_active(uint64_t *out) {
    return global_figure(TARN_STAT_ACTIVE, out);
}

int32_t tarn_global_waiting(uint64_t *out) {
    return global_figure(TARN_STAT_WAITING, out);
}

int32_t tarn_global_stopped(uint64_t *out) {
    return global_figure(TARN_STAT_STOPPED, out);
}
