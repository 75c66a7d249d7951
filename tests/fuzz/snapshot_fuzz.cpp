// Fuzz target for what a client takes from outside into a snapshot: the
// bytes are a WebSocket notification for the strict reader, and, when they
// are JSON, the task list a snapshot is built from. Every reader is then run
// over every address, and over the addresses just beyond, checking what the
// readers promise: a text has its NUL after its length, NULL has length 0,
// a figure is written only on TARN_OK, and nothing crashes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "snapshot.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

void check_text(const char *p, size_t len) {
    if (p == nullptr)
        check(len == 0);
    else
        check(p[len] == '\0');
}

void check_figure(int32_t st, uint64_t out) {
    check(st == TARN_OK || st == TARN_ENOTFOUND || st == TARN_EPROTO || st == TARN_EINVAL);
    if (st != TARN_OK) check(out == 0x5a5a5a5a);
}

void read_everything(const tarn_snapshot *s) {
    int32_t n = tarn_snapshot_task_count(s);
    check(n >= 0);
    for (int32_t i = -1; i <= n; ++i) {
        for (int32_t f = 0; f <= TARN_FIELD_FILE_INDEX + 1; ++f) {
            size_t len = 99;
            const char *p = tarn_snapshot_text(s, i, f, &len);
            check_text(p, len);
            uint64_t out = 0x5a5a5a5a;
            check_figure(tarn_snapshot_figure(s, i, f, &out), out);
        }
        int32_t files = tarn_snapshot_file_count(s, i);
        check(files == TARN_EINVAL || files == TARN_ENOTFOUND || (files >= 0 && files <= 4096));
        for (int32_t j = -1; j <= (files > 0 ? files : 0); ++j) {
            for (int32_t f = TARN_FIELD_FILE_PATH - 1; f <= TARN_FIELD_FILE_INDEX + 1; ++f) {
                size_t len = 99;
                const char *p = tarn_snapshot_file_text(s, i, j, f, &len);
                check_text(p, len);
                uint64_t out = 0x5a5a5a5a;
                check_figure(tarn_snapshot_file_figure(s, i, j, f, &out), out);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    char gid[17] = "untouched-gid-xx";
    int32_t kind = -1;
    int32_t st = tarn_notification_parse(text, size, gid, &kind);
    if (st == TARN_OK) {
        check(strlen(gid) == 16 && strspn(gid, "0123456789abcdef") == 16);
        check(kind >= TARN_EVENT_START && kind <= TARN_EVENT_BT_COMPLETE);
    } else {
        check(st == TARN_EINVAL || st == TARN_ENOMEM);
        check(strcmp(gid, "untouched-gid-xx") == 0 && kind == -1);
    }

    yyjson_doc *doc = yyjson_read(text, size, 0);
    if (doc == nullptr) return 0;
    yyjson_val *root = yyjson_doc_get_root(doc);
    // The value itself as one source, and its members as several, as a
    // refresh hands over its lists.
    yyjson_val *sources[4] = {root, root, nullptr, nullptr};
    int32_t count = 1;
    if (yyjson_is_arr(root) && yyjson_arr_size(root) <= 3) {
        count = 0;
        size_t idx, max;
        yyjson_val *v;
        yyjson_arr_foreach(root, idx, max, v) sources[count++] = v;
    }
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    if (b != nullptr && tarn_snapshot_builder_tasks(b, sources, count) == TARN_OK &&
        tarn_snapshot_builder_event(b, text, size < 40 ? size : 40, TARN_EVENT_GONE) == TARN_OK) {
        tarn_snapshot *s = tarn_snapshot_builder_finish(b);
        yyjson_doc_free(doc);  // the snapshot never points into the document
        if (s != nullptr) {
            read_everything(s);
            const char *egid = nullptr;
            check(tarn_snapshot_event(s, 0, &egid, &kind) == TARN_OK && kind == TARN_EVENT_GONE);
            check(memcmp(egid, text, size < 40 ? size : 40) == 0);
        }
        tarn_snapshot_free(s);
        return 0;
    }
    tarn_snapshot_builder_free(b);
    yyjson_doc_free(doc);
    return 0;
}
