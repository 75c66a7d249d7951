// The task cache: turns the daemon's task objects into fixed-size records
// that the accessors copy from without touching JSON. Every routine here runs
// with tarn_g_lock held by its caller, except tarn_cache_count, which takes
// it itself; nothing here ever calls the exchange or a transport.
#include <stdlib.h>
#include <string.h>

#include "tarn_core.h"

namespace {

// The snapshot. Constant-initialised: no snapshot (count -1) at load.
tarn_task *g_tasks = nullptr;
int32_t g_n_tasks = -1;

constexpr const char kMetadataPrefix[] = "[METADATA]";
constexpr size_t kMetadataLen = sizeof kMetadataPrefix - 1;

// Copies a string member whole, or not at all: a GID or a path cut short
// would name something else, so a value that does not fit leaves the field
// empty. The record is zeroed, so "empty" needs no write.
void copy_whole(char *dst, size_t cap, yyjson_val *value) {
    if (!yyjson_is_str(value)) return;
    size_t len = yyjson_get_len(value);
    if (len >= cap) return;
    memcpy(dst, yyjson_get_str(value), len);
    dst[len] = '\0';
}

template <size_t N>
void copy_member(char (&dst)[N], yyjson_val *obj, const char *key) {
    copy_whole(dst, N, yyjson_obj_get(obj, key));
}

void read_figure(uint64_t *dst, yyjson_val *obj, const char *key) {
    num64(yyjson_obj_get(obj, key), dst);
}

// The daemon sends "true"/"false" as strings; the literal is accepted too.
int32_t selected_flag(yyjson_val *value) {
    if (yyjson_is_true(value)) return 1;
    if (yyjson_is_str(value) && yyjson_get_str(value)[0] == 't') return 1;
    return 0;
}

bool has_members(yyjson_val *value) {
    return yyjson_is_obj(value) && yyjson_obj_size(value) > 0;
}

void release_files(tarn_task *t) {
    if (t->file_paths != nullptr)
        for (int32_t j = 0; j < t->file_count; ++j) free(t->file_paths[j]);
    free(t->file_paths);
    free(t->file_lengths);
    free(t->file_selected);
    t->file_paths = nullptr;
    t->file_lengths = nullptr;
    t->file_selected = nullptr;
    t->file_count = 0;
    t->file_cap = 0;
}

// Fills the file list. Returns false when an allocation fails; the entries
// stored up to then stay in the record and are released with it.
bool fill_files(tarn_task *t, yyjson_val *files) {
    if (!yyjson_is_arr(files) || yyjson_arr_size(files) == 0) return true;
    size_t k = yyjson_arr_size(files);
    if (k > static_cast<size_t>(kMaxFiles)) {
        tarn_diag_warn("file list truncated at %d entries", kMaxFiles);
        k = static_cast<size_t>(kMaxFiles);
    }
    // All three arrays or none, so a record never holds half a file table.
    auto paths = static_cast<char **>(calloc(k, sizeof(char *)));
    auto lengths = static_cast<uint64_t *>(calloc(k, sizeof(uint64_t)));
    auto selected = static_cast<int32_t *>(calloc(k, sizeof(int32_t)));
    if (paths == nullptr || lengths == nullptr || selected == nullptr) {
        free(paths);
        free(lengths);
        free(selected);
        return false;
    }
    t->file_paths = paths;
    t->file_lengths = lengths;
    t->file_selected = selected;
    t->file_cap = static_cast<int32_t>(k);

    yyjson_arr_iter it = yyjson_arr_iter_with(files);
    yyjson_val *entry;
    for (size_t seen = 0; seen < k && (entry = yyjson_arr_iter_next(&it)) != nullptr; ++seen) {
        if (!yyjson_is_obj(entry)) continue;  // uses no slot
        int32_t j = t->file_count;
        auto block = static_cast<char *>(malloc(kPathCap));
        if (block == nullptr) return false;
        block[0] = '\0';
        t->file_paths[j] = block;
        copy_whole(block, kPathCap, yyjson_obj_get(entry, "path"));
        read_figure(&t->file_lengths[j], entry, "length");
        t->file_selected[j] = selected_flag(yyjson_obj_get(entry, "selected"));
        t->file_count = j + 1;
    }
    return true;
}

// The torrent's own name when the daemon knows it, else the last component
// of the first real path. A magnet link still waiting for its metadata has
// only a "[METADATA]..." placeholder path, which names nothing yet.
void fill_display_name(tarn_task *t, yyjson_val *task) {
    yyjson_val *bt = yyjson_obj_get(task, "bittorrent");
    if (has_members(bt)) {
        yyjson_val *info = yyjson_obj_get(bt, "info");
        if (has_members(info)) {
            yyjson_val *name = yyjson_obj_get(info, "name");
            if (yyjson_is_str(name) && yyjson_get_len(name) > 0) {
                copy_whole(t->display_name, sizeof t->display_name, name);
                return;  // a name too long to keep is not replaced by a guess
            }
        }
    }
    for (int32_t j = 0; j < t->file_count; ++j) {
        const char *path = t->file_paths[j];
        if (path[0] == '\0' || strncmp(path, kMetadataPrefix, kMetadataLen) == 0) continue;
        const char *slash = strrchr(path, '/');
        tarn_copy(t->display_name, sizeof t->display_name, slash != nullptr ? slash + 1 : path);
        return;  // a path ending in "/" still decides: the name is empty
    }
}

bool fill_task(tarn_task *t, yyjson_val *task) {
    copy_member(t->gid, task, "gid");
    copy_member(t->status, task, "status");
    copy_member(t->dir, task, "dir");
    copy_member(t->error_message, task, "errorMessage");
    t->has_error_code = num64(yyjson_obj_get(task, "errorCode"), &t->error_code);
    read_figure(&t->total_length, task, "totalLength");
    read_figure(&t->completed_length, task, "completedLength");
    read_figure(&t->download_speed, task, "downloadSpeed");
    read_figure(&t->upload_speed, task, "uploadSpeed");
    read_figure(&t->connections, task, "connections");
    if (!fill_files(t, yyjson_obj_get(task, "files"))) return false;
    fill_display_name(t, task);
    return true;
}

}  // namespace

int32_t num64(yyjson_val *value, uint64_t *dst) {
    if (value == nullptr) return 0;
    if (yyjson_is_str(value))
        return tarn_parse_u64(yyjson_get_str(value), yyjson_get_len(value), dst);
    if (yyjson_is_uint(value)) {
        *dst = yyjson_get_uint(value);
        return 1;
    }
    if (yyjson_is_sint(value)) {
        int64_t v = yyjson_get_sint(value);
        if (v < 0) return 0;  // a negative figure is malformed, not huge
        *dst = static_cast<uint64_t>(v);
        return 1;
    }
    if (yyjson_is_real(value)) {
        double d = yyjson_get_real(value);
        if (!(d >= 0.0 && d < 18446744073709551616.0)) return 0;  // also NaN
        *dst = static_cast<uint64_t>(d);
        return 1;
    }
    return 0;
}

void tarn_tasks_free() {
    if (g_tasks != nullptr) {
        for (int32_t i = 0; i < g_n_tasks; ++i) release_files(&g_tasks[i]);
        free(g_tasks);
    }
    g_tasks = nullptr;
    g_n_tasks = -1;
}

int32_t tarn_tasks_parse(yyjson_val *value) {
    if (yyjson_is_obj(value)) {
        tarn_tasks_free();
        g_tasks = static_cast<tarn_task *>(calloc(1, sizeof(tarn_task)));
        if (g_tasks == nullptr) {
            tarn_diag_warn("task list allocation failed");
            return -1;
        }
        g_n_tasks = 1;
        return fill_task(&g_tasks[0], value) ? 0 : -1;
    }
    return tarn_tasks_parse_lists(&value, 1);
}

int32_t tarn_tasks_parse_lists(yyjson_val *const *lists, int32_t count) {
    tarn_tasks_free();
    // The lists are one snapshot, in order; the cap counts all of them.
    size_t n = 0;
    bool capped = false;
    for (int32_t l = 0; l < count; ++l) {
        if (!yyjson_is_arr(lists[l])) continue;
        n += yyjson_arr_size(lists[l]);
        if (n > static_cast<size_t>(kMaxTasks)) {
            n = static_cast<size_t>(kMaxTasks);
            capped = true;
        }
    }
    if (capped) tarn_diag_warn("task list truncated at %d entries", kMaxTasks);
    if (n == 0) {
        g_n_tasks = 0;  // nothing listed is still a snapshot
        return 0;
    }
    // One zeroed block: records whose source is not an object stay empty
    // without being touched, which keeps a huge list of junk cheap.
    g_tasks = static_cast<tarn_task *>(calloc(n, sizeof(tarn_task)));
    if (g_tasks == nullptr) {
        tarn_diag_warn("task list allocation failed");
        return -1;
    }
    g_n_tasks = static_cast<int32_t>(n);

    size_t i = 0;
    for (int32_t l = 0; l < count && i < n; ++l) {
        if (!yyjson_is_arr(lists[l])) continue;
        yyjson_arr_iter it = yyjson_arr_iter_with(lists[l]);
        yyjson_val *src;
        for (; i < n && (src = yyjson_arr_iter_next(&it)) != nullptr; ++i) {
            if (!yyjson_is_obj(src)) continue;
            // A failure leaves the records so far in place: the caller reports
            // out of memory, and the next parse or tarn_tasks_free releases them.
            if (!fill_task(&g_tasks[i], src)) return -1;
        }
    }
    return 0;
}

int32_t tarn_cache_count() {
    TarnLock lock;
    return g_n_tasks;
}

tarn_task *tarn_cache_at(int32_t index) {
    if (g_tasks == nullptr || index < 0 || index >= g_n_tasks) return nullptr;
    return &g_tasks[index];
}
