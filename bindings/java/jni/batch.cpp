// Task copying: the whole task cache in one call, before anything can
// replace it. Task.read in Java reads it back, in this order:
//   numbers: task count, then per task total, completed, download speed,
//            upload speed, connections, error code, has-error-code (0/1),
//            per mille, seconds left (-1 when unknown), upload length and
//            seeders (-1 when not given), file count, then per file length,
//            selected (0/1), completed length (-1 when not given);
//   texts:   per task gid, status, dir, display name, error message, info
//            hash, followed-by GIDs (joined by ','), following, belongs-to,
//            then each file's path.
// The task cache of this interface keeps none of the fields upload length,
// seeders, info hash, followed-by, following, belongs-to and a file's
// completed length: they are written as not given (a client's snapshot,
// clients.cpp, has them).
//
// The task cache empties a text at or over its cap (an error message of 256
// bytes, a directory or path of 8192): that protects a C caller's buffers,
// and a Java string has none. So when a task's error message, directory,
// torrent name or a file's path comes out empty where the daemon may have
// sent a long one, the text is read again, whole, from the result of the
// same call (the listing's, or the refresh's multicall).

#include <stdio.h>
#include <string.h>

#include "batch.h"
#include "tarn.h"
#include "yyjson.h"

namespace tarn_jni {

namespace {

// The task objects of the call's result, parsed once when a text is first
// needed; a result that cannot be parsed again (cut at its cap) gives none,
// and the texts then stay as the cache has them.
class WholeTexts {
public:
    WholeTexts() = default;
    ~WholeTexts() { yyjson_doc_free(doc_); }
    WholeTexts(const WholeTexts &) = delete;
    WholeTexts &operator=(const WholeTexts &) = delete;

    // The daemon's object for the task with this GID, or NULL. Tasks come
    // in the cache's order, so the search starts after the last one found.
    yyjson_val *task(const char *gid) {
        if (!tried_) load();
        size_t n = tasks_.size();
        for (size_t k = 0; k < n; k++) {
            size_t at = (next_ + k) % n;
            yyjson_val *g = yyjson_obj_get(tasks_.data()[at], "gid");
            if (yyjson_is_str(g) && strcmp(yyjson_get_str(g), gid) == 0) {
                next_ = at + 1;
                return tasks_.data()[at];
            }
        }
        return nullptr;
    }

private:
    void load() {
        tried_ = true;
        const char *json = tarn_result_json();
        doc_ = yyjson_read(json, strlen(json), 0);
        if (doc_ != nullptr) collect(yyjson_doc_get_root(doc_), 0);
    }

    // A listing's result is an array of tasks, tellStatus's one task, and a
    // refresh's multicall nests each listing two arrays deeper.
    void collect(yyjson_val *v, int depth) {
        if (yyjson_is_obj(v)) {
            if (yyjson_obj_get(v, "gid") != nullptr) tasks_.push(v);
            return;
        }
        if (!yyjson_is_arr(v) || depth > 3) return;
        size_t idx, max;
        yyjson_val *item;
        yyjson_arr_foreach(v, idx, max, item) collect(item, depth + 1);
    }

    yyjson_doc *doc_ = nullptr;
    bool tried_ = false;
    Grow<yyjson_val *> tasks_;
    size_t next_ = 0;
};

// The text at key of obj when it is a string of at least min bytes, else
// NULL (with *len 0).
const char *long_text(yyjson_val *obj, const char *key, size_t min, size_t *len) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    *len = 0;
    if (!yyjson_is_str(v) || yyjson_get_len(v) < min) return nullptr;
    *len = yyjson_get_len(v);
    return yyjson_get_str(v);
}

// Copies text, or when the cache emptied it the whole text that found gives.
bool text_or_whole(Batch *b, const char *text, const char *whole, size_t whole_len) {
    if (text[0] == '\0' && whole != nullptr) return b->text(whole, whole_len);
    return b->text(text);
}

// The lengths from which the cache empties a text: its caps.
constexpr size_t kErrorMessageOver = 256;
constexpr size_t kLongOver = 8192;

bool batch_task(Batch *b, int32_t i, WholeTexts *whole) {
    uint64_t total = 0, completed = 0, down = 0, up = 0, conns = 0, error_code = 0;
    tarn_task_total_length(i, &total);
    tarn_task_completed_length(i, &completed);
    tarn_task_download_speed(i, &down);
    tarn_task_upload_speed(i, &up);
    tarn_task_connections(i, &conns);
    bool has_error_code = tarn_task_error_code(i, &error_code) == TARN_OK;
    int32_t permille = tarn_task_progress_permille(i);
    uint64_t eta = 0;
    bool has_eta = tarn_task_eta(i, &eta) == TARN_OK;
    int32_t nfiles = tarn_task_file_count(i);
    if (nfiles < 0) nfiles = 0;
    // The shared-buffer texts are each copied before the next accessor
    // overwrites the buffer.
    char gid[64];
    snprintf(gid, sizeof gid, "%s", tarn_task_gid(i));
    // The daemon's object of this task, looked up only when a text may have
    // been emptied: a missing directory, an error code without a message,
    // no name, an empty path.
    bool suspect = tarn_task_dir(i)[0] == '\0' || tarn_task_display_name(i)[0] == '\0' ||
                   (has_error_code && error_code != 0 && tarn_task_error_message(i)[0] == '\0');
    for (int32_t f = 0; !suspect && f < nfiles; f++) suspect = tarn_task_file_path(i, f)[0] == '\0';
    yyjson_val *obj = suspect ? whole->task(gid) : nullptr;
    size_t dir_len = 0, name_len = 0, msg_len = 0;
    const char *dir = long_text(obj, "dir", kLongOver, &dir_len);
    const char *msg = long_text(obj, "errorMessage", kErrorMessageOver, &msg_len);
    const char *name = long_text(yyjson_obj_get(yyjson_obj_get(obj, "bittorrent"), "info"), "name",
                                 kLongOver, &name_len);
    bool ok = b->text(gid) && b->text(tarn_task_status(i)) &&
              text_or_whole(b, tarn_task_dir(i), dir, dir_len) &&
              text_or_whole(b, tarn_task_display_name(i), name, name_len) &&
              text_or_whole(b, tarn_task_error_message(i), msg, msg_len) && b->text("", 0) &&
              b->text("", 0) && b->text("", 0) && b->text("", 0) && b->number(total) &&
              b->number(completed) && b->number(down) && b->number(up) && b->number(conns) &&
              b->number(error_code) && b->number(has_error_code ? 1 : 0) &&
              b->number(static_cast<uint64_t>(permille)) && b->number(has_eta ? eta : UINT64_MAX) &&
              b->number(UINT64_MAX) && b->number(UINT64_MAX) &&
              b->number(static_cast<uint64_t>(nfiles));
    yyjson_val *files = yyjson_obj_get(obj, "files");
    for (int32_t f = 0; ok && f < nfiles; f++) {
        uint64_t length = 0;
        tarn_task_file_length(i, f, &length);
        size_t path_len = 0;
        const char *path =
            long_text(yyjson_arr_get(files, static_cast<size_t>(f)), "path", kLongOver, &path_len);
        ok = text_or_whole(b, tarn_task_file_path(i, f), path, path_len) && b->number(length) &&
             b->number(tarn_task_file_selected(i, f) == 1 ? 1 : 0) && b->number(UINT64_MAX);
    }
    return ok;
}

}  // namespace

bool batch_tasks(Batch *b) {
    int32_t count = tarn_task_count();
    if (count < 0) count = 0;
    WholeTexts whole;
    bool ok = b->number(static_cast<uint64_t>(count));
    for (int32_t i = 0; ok && i < count; i++) ok = batch_task(b, i, &whole);
    return ok;
}

jobjectArray batch_arrays(JNIEnv *env, const Batch &b, jsize extra) {
    if (b.texts.size() > INT32_MAX || b.numbers.size() > INT32_MAX) {
        throw_no_memory(env, "the task list is too large to copy");
        return nullptr;
    }
    jsize nn = static_cast<jsize>(b.numbers.size());
    jsize ne = static_cast<jsize>(b.ends.size());
    jsize nt = static_cast<jsize>(b.texts.size());
    jobjectArray out = env->NewObjectArray(3 + extra, g_jni.object_class, nullptr);
    jlongArray numbers = out != nullptr ? env->NewLongArray(nn) : nullptr;
    jintArray ends = numbers != nullptr ? env->NewIntArray(ne) : nullptr;
    jbyteArray texts = ends != nullptr ? env->NewByteArray(nt) : nullptr;
    if (texts == nullptr) return nullptr;  // OutOfMemoryError pending
    env->SetLongArrayRegion(numbers, 0, nn, b.numbers.data());
    env->SetIntArrayRegion(ends, 0, ne, b.ends.data());
    env->SetByteArrayRegion(texts, 0, nt, reinterpret_cast<const jbyte *>(b.texts.data()));
    env->SetObjectArrayElement(out, 0, numbers);
    env->SetObjectArrayElement(out, 1, ends);
    env->SetObjectArrayElement(out, 2, texts);
    env->DeleteLocalRef(numbers);
    env->DeleteLocalRef(ends);
    env->DeleteLocalRef(texts);
    return out;
}

jobjectArray copy_tasks(JNIEnv *env) {
    Batch b;
    if (!batch_tasks(&b)) {
        throw_no_memory(env, "no memory to copy the task list");
        return nullptr;
    }
    return batch_arrays(env, b, 0);
}
bool TextTable::fill(JNIEnv *env, jobjectArray items, const char *what) {
    jsize n = env->GetArrayLength(items);
    Grow<size_t> starts;
    for (jsize i = 0; i < n; i++) {
        jbyteArray one = static_cast<jbyteArray>(env->GetObjectArrayElement(items, i));
        TextArg text(env, one, what);
        if (one != nullptr) env->DeleteLocalRef(one);
        if (text.failed()) return false;
        if (!starts.push(texts_.size()) || !texts_.add(text.get() != nullptr ? text.get() : "") ||
            !texts_.add_nul()) {
            throw_no_memory(env, "no memory to copy the URIs");
            return false;
        }
    }
    table_ =
        static_cast<const char **>(malloc((n > 0 ? static_cast<size_t>(n) : 1) * sizeof(char *)));
    if (table_ == nullptr) {
        throw_no_memory(env, "no memory to copy the URIs");
        return false;
    }
    for (jsize i = 0; i < n; i++) table_[i] = texts_.data() + starts.data()[i];
    count_ = n;
    return true;
}

}  // namespace tarn_jni
