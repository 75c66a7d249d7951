// Task copying: the whole task cache in one call, before anything can
// replace it. Task.read in Java reads it back, in this order:
//   numbers: task count, then per task total, completed, download speed,
//            upload speed, connections, error code, has-error-code (0/1),
//            per mille, seconds left (-1 when unknown), file count, then per
//            file length, selected (0/1);
//   texts:   per task gid, status, dir, display name, error message, then
//            each file's path.

#include "batch.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

bool batch_task(Batch *b, int32_t i) {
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
    // The four shared-buffer texts are each copied before the next accessor
    // overwrites the buffer.
    bool ok = b->text(tarn_task_gid(i)) && b->text(tarn_task_status(i)) &&
              b->text(tarn_task_dir(i)) && b->text(tarn_task_display_name(i)) &&
              b->text(tarn_task_error_message(i)) && b->number(total) && b->number(completed) &&
              b->number(down) && b->number(up) && b->number(conns) && b->number(error_code) &&
              b->number(has_error_code ? 1 : 0) && b->number(static_cast<uint64_t>(permille)) &&
              b->number(has_eta ? eta : UINT64_MAX) && b->number(static_cast<uint64_t>(nfiles));
    for (int32_t f = 0; ok && f < nfiles; f++) {
        uint64_t length = 0;
        tarn_task_file_length(i, f, &length);
        ok = b->text(tarn_task_file_path(i, f)) && b->number(length) &&
             b->number(tarn_task_file_selected(i, f) == 1 ? 1 : 0);
    }
    return ok;
}

}  // namespace

bool batch_tasks(Batch *b) {
    int32_t count = tarn_task_count();
    if (count < 0) count = 0;
    bool ok = b->number(static_cast<uint64_t>(count));
    for (int32_t i = 0; ok && i < count; i++) ok = batch_task(b, i);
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
}  // namespace tarn_jni
