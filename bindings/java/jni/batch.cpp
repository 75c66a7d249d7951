// The batch's Java arrays, and the URI table of the adds. Task.read in Java
// reads a batch of tasks in this order (clients.cpp writes it from a
// snapshot):
//   numbers: task count, then per task total, completed, download speed,
//            upload speed, connections, error code, has-error-code (0/1),
//            per mille, seconds left (-1 when unknown), upload length and
//            seeders (-1 when not given), file count, then per file length,
//            selected (0/1), completed length (-1 when not given);
//   texts:   per task gid, status, dir, display name, error message, info
//            hash, followed-by GIDs (joined by ','), following, belongs-to,
//            then each file's path.

#include <stdlib.h>

#include "batch.h"

namespace tarn_jni {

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
