// The natives of TarnClient's control: each daemon write command is the
// library's typed call on the client (tarn_client_pause, ...), given the
// Java arguments as they are. The library checks the guard, then the
// arguments (a GID by the GID rule, options as key/value arrays), sends
// the request and checks the answer's shape; nothing here builds or reads
// JSON. A failure throws the client's own diagnostics.

#include "batch.h"
#include "jni_common.h"
#include "org_tarn_Native.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

// The commands without arguments, by their Native numbers (nOp0's).
void n_command(JNIEnv *env, jclass, jlong handle, jint op) {
    tarn_client *c = client_of_handle(handle);
    int32_t rc = TARN_EINVAL;
    switch (op) {
        case org_tarn_Native_PAUSE_ALL:
            rc = tarn_client_pause_all(c, 0);
            break;
        case org_tarn_Native_FORCE_PAUSE_ALL:
            rc = tarn_client_pause_all(c, 1);
            break;
        case org_tarn_Native_UNPAUSE_ALL:
            rc = tarn_client_unpause_all(c);
            break;
        case org_tarn_Native_PURGE_DOWNLOAD_RESULT:
            rc = tarn_client_purge_download_result(c);
            break;
        case org_tarn_Native_SAVE_SESSION:
            rc = tarn_client_save_session(c);
            break;
        case org_tarn_Native_SHUTDOWN:
            rc = tarn_client_shutdown_server(c, 0);
            break;
        case org_tarn_Native_FORCE_SHUTDOWN:
            rc = tarn_client_shutdown_server(c, 1);
            break;
        default:
            throw_status(env, TARN_EINVAL, "unknown command");
            return;
    }
    if (rc != TARN_OK) throw_client_status(env, c, rc);
}

// The commands on one download, by their Native numbers (nOpGid's).
void n_gid_command(JNIEnv *env, jclass, jlong handle, jint op, jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return;
    tarn_client *c = client_of_handle(handle);
    const char *g = gid.get();
    int32_t rc = TARN_EINVAL;
    switch (op) {
        case org_tarn_Native_PAUSE:
            rc = tarn_client_pause(c, g, 0);
            break;
        case org_tarn_Native_FORCE_PAUSE:
            rc = tarn_client_pause(c, g, 1);
            break;
        case org_tarn_Native_UNPAUSE:
            rc = tarn_client_unpause(c, g);
            break;
        case org_tarn_Native_REMOVE:
            rc = tarn_client_remove(c, g, 0);
            break;
        case org_tarn_Native_FORCE_REMOVE:
            rc = tarn_client_remove(c, g, 1);
            break;
        case org_tarn_Native_REMOVE_DOWNLOAD_RESULT:
            rc = tarn_client_remove_download_result(c, g);
            break;
        default:
            throw_status(env, TARN_EINVAL, "unknown command");
            return;
    }
    if (rc != TARN_OK) throw_client_status(env, c, rc);
}

// Options of one download (global false) or of the daemon: keys[i] set to
// values[i], a key repeated for an option given several times.
void n_change_option(JNIEnv *env, jclass, jlong handle, jboolean global, jbyteArray jgid,
                     jobjectArray jkeys, jobjectArray jvalues) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return;
    TextTable keys, values;
    if (!keys.fill(env, jkeys, "option key") || !values.fill(env, jvalues, "option value")) return;
    if (keys.count() != values.count()) {
        throw_status(env, TARN_EINVAL, "option keys and values differ in number");
        return;
    }
    tarn_client *c = client_of_handle(handle);
    int32_t rc =
        global ? tarn_client_change_global_option(c, keys.get(), values.get(), keys.count())
               : tarn_client_change_option(c, gid.get(), keys.get(), values.get(), keys.count());
    if (rc != TARN_OK) throw_client_status(env, c, rc);
}

// The download's new position.
jlong n_change_position(JNIEnv *env, jclass, jlong handle, jbyteArray jgid, jint pos, jint how) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return 0;
    tarn_client *c = client_of_handle(handle);
    int64_t at = 0;
    int32_t rc = tarn_client_change_position(c, gid.get(), pos, how, &at);
    if (rc != TARN_OK) {
        throw_client_status(env, c, rc);
        return 0;
    }
    return static_cast<jlong>(at);
}

// {deleted, added}.
jintArray n_change_uri(JNIEnv *env, jclass, jlong handle, jbyteArray jgid, jint file_index,
                       jobjectArray jdel, jobjectArray jadd, jint position) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    TextTable del, add;
    if (!del.fill(env, jdel, "uri") || !add.fill(env, jadd, "uri")) return nullptr;
    tarn_client *c = client_of_handle(handle);
    int32_t counts[2] = {0, 0};
    int32_t rc = tarn_client_change_uri(c, gid.get(), file_index, del.get(), del.count(), add.get(),
                                        add.count(), position, &counts[0], &counts[1]);
    if (rc != TARN_OK) {
        throw_client_status(env, c, rc);
        return nullptr;
    }
    jintArray out = env->NewIntArray(2);
    if (out == nullptr) return nullptr;  // OutOfMemoryError pending
    jint both[2] = {counts[0], counts[1]};
    env->SetIntArrayRegion(out, 0, 2, both);
    return out;
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nClientCommand", "(JI)V", n_command),
    TARN_NATIVE("nClientGidCommand", "(JI[B)V", n_gid_command),
    TARN_NATIVE("nClientChangeOption", "(JZ[B[[B[[B)V", n_change_option),
    TARN_NATIVE("nClientChangePosition", "(J[BII)J", n_change_position),
    TARN_NATIVE("nClientChangeUri", "(J[BI[[B[[BI)[I", n_change_uri),
};

}  // namespace

bool register_control_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
