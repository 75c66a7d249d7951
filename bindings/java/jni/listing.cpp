// The static one-request refresh: it copies the task cache, its events and
// figures in the same turn as its exchange. The static listings go through
// the default client's snapshots (clients.cpp), which carry every field.

#include "batch.h"
#include "jni_common.h"
#include "org_tarn_Native.h"
#include "tarn.h"

namespace tarn_jni {

// The event kinds Java maps (Native.EVENT_*, Event.kindOf) are the
// library's.
static_assert(org_tarn_Native_EVENT_START == TARN_EVENT_START, "Native.EVENT_START");
static_assert(org_tarn_Native_EVENT_PAUSE == TARN_EVENT_PAUSE, "Native.EVENT_PAUSE");
static_assert(org_tarn_Native_EVENT_STOP == TARN_EVENT_STOP, "Native.EVENT_STOP");
static_assert(org_tarn_Native_EVENT_COMPLETE == TARN_EVENT_COMPLETE, "Native.EVENT_COMPLETE");
static_assert(org_tarn_Native_EVENT_ERROR == TARN_EVENT_ERROR, "Native.EVENT_ERROR");
static_assert(org_tarn_Native_EVENT_BT_COMPLETE == TARN_EVENT_BT_COMPLETE,
              "Native.EVENT_BT_COMPLETE");
static_assert(org_tarn_Native_EVENT_GONE == TARN_EVENT_GONE, "Native.EVENT_GONE");
static_assert(org_tarn_Native_EVENT_WAIT == TARN_EVENT_WAIT, "Native.EVENT_WAIT");

uint64_t event_number(int32_t kind) {
    return kind > 0 ? static_cast<uint64_t>(kind) : 0;
}

namespace {

// --- version 1.1 -----------------------------------------------------------

// One refresh, copied whole in the same turn: the task cache as copy_tasks
// writes it, then the event count and each event's kind (numbers) and GID
// (texts), and in a fourth slot the five global figures (long[], -1 for a
// figure the daemon did not give).
jobjectArray n_refresh(JNIEnv *env, jclass, jint waiting_max, jint stopped_max) {
    int32_t rc = tarn_refresh(waiting_max, stopped_max);
    if (rc != TARN_OK) {
        throw_status(env, rc);
        return nullptr;
    }
    Batch b;
    bool ok = batch_tasks(&b);
    int32_t events = tarn_event_count();
    if (events < 0) events = 0;
    ok = ok && b.number(static_cast<uint64_t>(events));
    for (int32_t e = 0; ok && e < events; e++) {
        ok = b.number(event_number(tarn_event_kind(e))) && b.text(tarn_event_gid(e));
    }
    if (!ok) {
        throw_no_memory(env, "no memory to copy the refresh");
        return nullptr;
    }
    jlong figures[5];
    const int32_t which[5] = {TARN_STAT_DOWNLOAD_SPEED, TARN_STAT_UPLOAD_SPEED, TARN_STAT_ACTIVE,
                              TARN_STAT_WAITING, TARN_STAT_STOPPED};
    for (int k = 0; k < 5; k++) {
        uint64_t v = 0;
        figures[k] = tarn_refresh_stat(which[k], &v) == TARN_OK ? static_cast<jlong>(v) : -1;
    }
    jobjectArray out = batch_arrays(env, b, 1);
    if (out == nullptr) return nullptr;
    jlongArray jfigures = env->NewLongArray(5);
    if (jfigures == nullptr) return nullptr;
    env->SetLongArrayRegion(jfigures, 0, 5, figures);
    env->SetObjectArrayElement(out, 3, jfigures);
    env->DeleteLocalRef(jfigures);
    return out;
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nRefresh", "(II)[Ljava/lang/Object;", n_refresh),
};

}  // namespace

bool register_listing_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
