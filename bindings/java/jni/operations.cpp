// The daemon's methods that answer with a result text: global and
// per-download reads and control, option, position and URI changes, adds,
// and any method through call.

#include <stdlib.h>

#include "batch.h"
#include "jni_common.h"
#include "org_tarn_Native.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

// Operation numbers; the constants of the same names in Native.java are
// held against them below.
enum Op0 : jint {
    // Only the first enumerator has a written value and the rest count up from it, so
    // kForceShutdown is 10. Inserting a name in the middle shifts every later number, and the
    // static_assert below then stops the build until the Java constants move too.
    kGetVersion = 0,
    kGetSessionInfo,
    kGetGlobalStat,
    kGetGlobalOption,
    kPauseAll,
    kForcePauseAll,
    kUnpauseAll,
    kPurgeDownloadResult,
    kSaveSession,
    kShutdown,
    kForceShutdown,
};

// These numbers start again at 0 and overlap those of Op0: 5 is kPause here but kForcePauseAll
// there. A number therefore has meaning only together with the native method it is passed to.
enum OpGid : jint {
    kGetUris = 0,
    kGetFiles,
    kGetOption,
    kGetPeers,
    kGetServers,
    kPause,
    kForcePause,
    kUnpause,
    kRemove,
    kForceRemove,
    kRemoveDownloadResult,
};

// The order here is part of the contract with Java, since n_figure picks its library call by this
// number alone: 0 asks for the download speed, 4 for the stopped count.
enum Figure : jint {
    kDownloadSpeed = 0,
    kUploadSpeed,
    kActive,
    kWaiting,
    kStopped,
};

// The check runs at compile time and costs nothing at run time. It compares only the names listed,
// so a new enumerator needs its own clause here as well as a case in n_op0.
static_assert(kGetVersion == org_tarn_Native_GET_VERSION &&
                  kGetSessionInfo == org_tarn_Native_GET_SESSION_INFO &&
                  kGetGlobalStat == org_tarn_Native_GET_GLOBAL_STAT &&
                  kGetGlobalOption == org_tarn_Native_GET_GLOBAL_OPTION &&
                  kPauseAll == org_tarn_Native_PAUSE_ALL &&
                  kForcePauseAll == org_tarn_Native_FORCE_PAUSE_ALL &&
                  kUnpauseAll == org_tarn_Native_UNPAUSE_ALL &&
                  kPurgeDownloadResult == org_tarn_Native_PURGE_DOWNLOAD_RESULT &&
                  kSaveSession == org_tarn_Native_SAVE_SESSION &&
                  kShutdown == org_tarn_Native_SHUTDOWN &&
                  kForceShutdown == org_tarn_Native_FORCE_SHUTDOWN,
              "Native's nOp0 numbers");
// A mismatch here would otherwise show only at run time, as the wrong operation on a download:
// with kUnpause and kRemove swapped on one side, a request to resume would remove.
static_assert(kGetUris == org_tarn_Native_GET_URIS && kGetFiles == org_tarn_Native_GET_FILES &&
                  kGetOption == org_tarn_Native_GET_OPTION &&
                  kGetPeers == org_tarn_Native_GET_PEERS &&
                  kGetServers == org_tarn_Native_GET_SERVERS && kPause == org_tarn_Native_PAUSE &&
                  kForcePause == org_tarn_Native_FORCE_PAUSE &&
                  kUnpause == org_tarn_Native_UNPAUSE && kRemove == org_tarn_Native_REMOVE &&
                  kForceRemove == org_tarn_Native_FORCE_REMOVE &&
                  kRemoveDownloadResult == org_tarn_Native_REMOVE_DOWNLOAD_RESULT,
              "Native's nOpGid numbers");
static_assert(kDownloadSpeed == org_tarn_Native_FIG_DOWNLOAD_SPEED &&
                  kUploadSpeed == org_tarn_Native_FIG_UPLOAD_SPEED &&
                  kActive == org_tarn_Native_FIG_ACTIVE &&
                  kWaiting == org_tarn_Native_FIG_WAITING &&
                  kStopped == org_tarn_Native_FIG_STOPPED,
              "Native's nFigure numbers");

// Maps one number to one library call without arguments from Java, then lets result_or_throw turn
// the status into the returned text or an exception. For example, op 5 is kForcePauseAll, which
// calls tarn_pause_all(1).
jstring n_op0(JNIEnv *env, jclass, jint op) {
    // This start value is the answer for an unknown op. The enum has a fixed underlying type, so
    // casting a number such as 99 is well defined; it matches no case, no library call is made,
    // and TARN_EINVAL reaches result_or_throw.
    int32_t rc = TARN_EINVAL;
    switch (static_cast<Op0>(op)) {
        case kGetVersion:
            rc = tarn_get_version();
            break;
        case kGetSessionInfo:
            rc = tarn_get_session_info();
            break;
        case kGetGlobalStat:
            rc = tarn_get_global_stat();
            break;
        case kGetGlobalOption:
            rc = tarn_get_global_option();
            break;
        case kPauseAll:
            // The plain and forced variants share one library function and differ only in this
            // flag, 0 or 1. The shutdown pair below works the same way.
            rc = tarn_pause_all(0);
            break;
        case kForcePauseAll:
            rc = tarn_pause_all(1);
            break;
        case kUnpauseAll:
            rc = tarn_unpause_all();
            break;
        case kPurgeDownloadResult:
            rc = tarn_purge_download_result();
            break;
        case kSaveSession:
            rc = tarn_save_session();
            break;
        case kShutdown:
            rc = tarn_shutdown_server(0);
            break;
        case kForceShutdown:
            rc = tarn_shutdown_server(1);
            break;
    }
    return result_or_throw(env, rc);
}

// The per-download counterpart of n_op0: the gid is converted first, and a failed conversion
// returns before the library is called.
jstring n_op_gid(JNIEnv *env, jclass, jint op, jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    // The pointer comes from gid, so it must not be used after gid goes out of scope; the switch
    // below stays within that lifetime.
    const char *g = gid.get();
    int32_t rc = TARN_EINVAL;
    switch (static_cast<OpGid>(op)) {
        case kGetUris:
            rc = tarn_get_uris(g);
            break;
        case kGetFiles:
            rc = tarn_get_files(g);
            break;
        case kGetOption:
            rc = tarn_get_option(g);
            break;
        case kGetPeers:
            rc = tarn_get_peers(g);
            break;
        case kGetServers:
            rc = tarn_get_servers(g);
            break;
        case kPause:
            rc = tarn_pause(g, 0);
            break;
        case kForcePause:
            rc = tarn_pause(g, 1);
            break;
        case kUnpause:
            rc = tarn_unpause(g);
            break;
        case kRemove:
            rc = tarn_remove(g, 0);
            break;
        case kForceRemove:
            rc = tarn_remove(g, 1);
            break;
        case kRemoveDownloadResult:
            rc = tarn_remove_download_result(g);
            break;
    }
    return result_or_throw(env, rc);
}

// Unlike the other methods here, the answer is a number written through a pointer, so
// result_or_throw does not fit and the status is checked by hand.
jlong n_figure(JNIEnv *env, jclass, jint which) {
    uint64_t out = 0;
    int32_t rc = TARN_EINVAL;
    switch (static_cast<Figure>(which)) {
        case kDownloadSpeed:
            rc = tarn_global_download_speed(&out);
            break;
        case kUploadSpeed:
            rc = tarn_global_upload_speed(&out);
            break;
        case kActive:
            rc = tarn_global_active(&out);
            break;
        case kWaiting:
            rc = tarn_global_waiting(&out);
            break;
        case kStopped:
            rc = tarn_global_stopped(&out);
            break;
    }
    // There is no early return after the throw: Java ignores the return value of a native method
    // that leaves an exception pending. The cast below keeps values up to 2^63 - 1 unchanged, as
    // jlong is signed.
    if (rc != TARN_OK) throw_status(env, rc);
    return static_cast<jlong>(out);
}

// One native method serves both scopes: a null gid array changes the global option, while a
// non-null one changes that download's option.
jstring n_change_option(JNIEnv *env, jclass, jbyteArray jgid, jbyteArray jkey, jbyteArray jval) {
    TextArg gid(env, jgid, "gid");
    TextArg key(env, jkey, "key");
    TextArg value(env, jval, "value");
    if (gid.failed() || key.failed() || value.failed()) return nullptr;
    // The test is on the Java reference, not on the text, so an empty but non-null gid still goes
    // to tarn_change_option and never turns into a global change.
    int32_t rc = jgid == nullptr ? tarn_change_global_option(key.get(), value.get())
                                 : tarn_change_option(gid.get(), key.get(), value.get());
    return result_or_throw(env, rc);
}

// Both pos and how are handed on unchanged, without a range check here; a status other than
// TARN_OK from the library becomes the exception.
jstring n_change_position(JNIEnv *env, jclass, jbyteArray jgid, jint pos, jint how) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    return result_or_throw(env, tarn_change_position(gid.get(), pos, how));
}

jstring n_change_uri(JNIEnv *env, jclass, jbyteArray jgid, jbyteArray juri, jint position) {
    TextArg gid(env, jgid, "gid");
    TextArg uri(env, juri, "uri");
    if (gid.failed() || uri.failed()) return nullptr;
    return result_or_throw(env, tarn_change_uri(gid.get(), uri.get(), position));
}

// All three texts are converted and checked before the library is called, so a bad out name cannot
// leave a download already added.
jstring n_add_uri(JNIEnv *env, jclass, jbyteArray juri, jbyteArray jdir, jbyteArray jout) {
    TextArg uri(env, juri, "uri");
    TextArg dir(env, jdir, "dir");
    TextArg out(env, jout, "out");
    if (uri.failed() || dir.failed() || out.failed()) return nullptr;
    return result_or_throw(env, tarn_add_uri(uri.get(), dir.get(), out.get()));
}

jstring n_add_magnet(JNIEnv *env, jclass, jbyteArray jlink, jbyteArray jdir) {
    TextArg link(env, jlink, "link");
    TextArg dir(env, jdir, "dir");
    if (link.failed() || dir.failed()) return nullptr;
    return result_or_throw(env, tarn_add_magnet(link.get(), dir.get()));
}

jstring n_add_torrent(JNIEnv *env, jclass, jbyteArray jbytes, jbyteArray jdir) {
    TextArg dir(env, jdir, "dir");
    if (dir.failed()) return nullptr;
    // The byte count is passed along explicitly because torrent data is binary and may contain
    // zero bytes, so it cannot go through TextArg as a terminated text.
    jsize n = env->GetArrayLength(jbytes);
    jbyte *bytes = env->GetByteArrayElements(jbytes, nullptr);
    // Null means the JVM could not provide the elements. Nothing was obtained, so there is nothing
    // to release on this path.
    if (bytes == nullptr) return nullptr;
    int32_t rc = tarn_add_torrent(reinterpret_cast<const uint8_t *>(bytes),
                                  static_cast<uint64_t>(n), dir.get());
    // JNI_ABORT frees the buffer without copying it back, which is enough because the bytes were
    // only read. Releasing before the status is examined covers success and failure with one call.
    env->ReleaseByteArrayElements(jbytes, bytes, JNI_ABORT);
    return result_or_throw(env, rc);
}

jstring n_call(JNIEnv *env, jclass, jbyteArray jmethod, jbyteArray jparams) {
    TextArg method(env, jmethod, "method");
    TextArg params(env, jparams, "params");
    if (method.failed() || params.failed()) return nullptr;
    return result_or_throw(env, tarn_call(method.get(), params.get()));
}

// The options are converted before the table is filled, so bad options end the call without
// walking the URI array. The table is a local and stays alive until tarn_add_uris has returned.
jstring n_add_uris(JNIEnv *env, jclass, jobjectArray juris, jbyteArray joptions, jint position) {
    TextArg options(env, joptions, "options");
    if (options.failed()) return nullptr;
    TextTable uris;
    if (!uris.fill(env, juris, "uri")) return nullptr;
    int32_t rc = tarn_add_uris(uris.get(), uris.count(), options.get(), position);
    return result_or_throw(env, rc);
}

// The metalink flag only chooses the library function; the byte handling, options and position are
// common to both kinds, with the buffer released once after either call.
jstring n_add_opts(JNIEnv *env, jclass, jboolean metalink, jbyteArray jbytes, jbyteArray joptions,
                   jint position) {
    TextArg options(env, joptions, "options");
    if (options.failed()) return nullptr;
    jsize n = env->GetArrayLength(jbytes);
    jbyte *bytes = env->GetByteArrayElements(jbytes, nullptr);
    if (bytes == nullptr) return nullptr;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes);
    uint64_t count = static_cast<uint64_t>(n);
    int32_t rc = metalink ? tarn_add_metalink(b, count, options.get(), position)
                          : tarn_add_torrent_opts(b, count, options.get(), position);
    env->ReleaseByteArrayElements(jbytes, bytes, JNI_ABORT);
    return result_or_throw(env, rc);
}

// Each descriptor must agree with its function's parameters after env and jclass: "(I[B)" stands
// for jint, jbyteArray. The function is stored as an untyped pointer, so the compiler cannot
// notice a mismatch, and a wrong one would misread arguments at run time.
const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nOp0", "(I)Ljava/lang/String;", n_op0),
    TARN_NATIVE("nOpGid", "(I[B)Ljava/lang/String;", n_op_gid),
    TARN_NATIVE("nFigure", "(I)J", n_figure),
    TARN_NATIVE("nChangeOption", "([B[B[B)Ljava/lang/String;", n_change_option),
    TARN_NATIVE("nChangePosition", "([BII)Ljava/lang/String;", n_change_position),
    TARN_NATIVE("nChangeUri", "([B[BI)Ljava/lang/String;", n_change_uri),
    TARN_NATIVE("nAddUri", "([B[B[B)Ljava/lang/String;", n_add_uri),
    TARN_NATIVE("nAddMagnet", "([B[B)Ljava/lang/String;", n_add_magnet),
    TARN_NATIVE("nAddTorrent", "([B[B)Ljava/lang/String;", n_add_torrent),
    TARN_NATIVE("nCall", "([B[B)Ljava/lang/String;", n_call),
    TARN_NATIVE("nAddUris", "([[B[BI)Ljava/lang/String;", n_add_uris),
    TARN_NATIVE("nAddOpts", "(Z[B[BI)Ljava/lang/String;", n_add_opts),
};

}  // namespace

// Lies outside the unnamed namespace so that other sources can call it, while the functions and
// the table stay private. The division gives the entry count, 12 now, and follows the table when a
// row is added.
bool register_operation_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
