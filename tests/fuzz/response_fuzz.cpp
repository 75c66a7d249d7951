// Fuzz target for the response path: whatever bytes the transport hands back
// go through the exchange's validation, the figure reader, the task cache,
// the refresh with its figures and events, and every accessor. It must end in
// a status, never in a crash or a leak.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tarn.h"

namespace {

const uint8_t *g_data;
size_t g_size;
int64_t g_http = 200;

constexpr const char *kToken = "fuzztoken";

int32_t fuzz_post(void *, const char *, const char *, const char *, char **response,
                  int64_t *http_status, char **) {
    char *text = static_cast<char *>(malloc(g_size + 1));
    if (text == nullptr) return -1;
    if (g_size > 0) memcpy(text, g_data, g_size);
    text[g_size] = '\0';
    *response = text;
    *http_status = g_http;
    return 0;
}

void fuzz_free(void *, char *text) {
    free(text);
}

const tarn_io k_fuzz_io = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ fuzz_post,
                           /*free*/ fuzz_free};

void walk_tasks() {
    int32_t n = tarn_task_count();
    for (int32_t i = -1; i <= n; ++i) {
        uint64_t v = 0;
        (void)tarn_task_gid(i);
        (void)tarn_task_status(i);
        (void)tarn_task_dir(i);
        (void)tarn_task_display_name(i);
        (void)tarn_task_error_message(i);
        (void)tarn_task_total_length(i, &v);
        (void)tarn_task_completed_length(i, &v);
        (void)tarn_task_error_code(i, &v);
        (void)tarn_task_progress_permille(i);
        int32_t files = tarn_task_file_count(i);
        for (int32_t f = -1; f <= files && f < 8; ++f) {
            (void)tarn_task_file_path(i, f);
            (void)tarn_task_file_length(i, f, &v);
            (void)tarn_task_file_selected(i, f);
        }
        (void)tarn_task_eta(i, &v);
    }
}

void walk_refresh() {
    uint64_t v = 0;
    for (int32_t s = TARN_STAT_DOWNLOAD_SPEED; s <= TARN_STAT_STOPPED; ++s)
        (void)tarn_refresh_stat(s, &v);
    int32_t n = tarn_event_count();
    for (int32_t e = -1; e <= n; ++e) {
        (void)tarn_event_gid(e);
        (void)tarn_event_kind(e);
    }
}

// The token never shows as it stands in a text the library hands out,
// whatever the answer held.
void check_masked() {
    int32_t warned = tarn_warning_count();
    const char *texts[] = {tarn_last_error(), tarn_last_rpc_error_message(),
                           warned > 0 ? tarn_warning((warned - 1) % 64) : ""};
    for (const char *t : texts)
        if (strstr(t, kToken) != nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        tarn_set_io(&k_fuzz_io);
        tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc");
        tarn_set_token(kToken);
        ready = true;
    }
    // The transport hands out NUL-terminated text, so the library sees the
    // bytes up to the first NUL.
    g_data = data;
    g_size = strnlen(reinterpret_cast<const char *>(data), size);

    g_http = 200;
    uint64_t figure = 0;
    (void)tarn_global_active(&figure);
    check_masked();
    if (tarn_tell_active() == TARN_OK) walk_tasks();
    check_masked();
    (void)tarn_tell_status("2089b05ecca3d829");
    check_masked();
    walk_tasks();
    // Twice, so that the second compares with the first (and with whatever
    // the previous input left).
    for (int round = 0; round < 2; ++round) {
        if (tarn_refresh(2, 2) == TARN_OK) walk_tasks();
        check_masked();
    }
    walk_refresh();
    (void)tarn_result_json();
    // The same answer under an HTTP error status.
    g_http = 503;
    (void)tarn_get_version();
    check_masked();
    return 0;
}
