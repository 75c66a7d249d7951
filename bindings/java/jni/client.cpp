// The client's configuration, diagnostics and write guard, and the
// library-wide facts (status texts, version, option catalogue): the natives
// that never talk to the daemon.

#include "jni_common.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

// Forwards static Java natives to the library's global functions; no state is kept on this side,
// so the natives read and change what the library itself holds. The two setters that take text
// turn Java bytes into a C string through TextArg, stop when that has failed with its exception
// pending, and turn a refusal by the library into an exception with a fixed text. The getters
// build a new Java string or return a plain number. The table further down ties the functions to
// their Java names, and takes effect once register_client_natives has run.
void n_set_endpoint(JNIEnv *env, jclass, jbyteArray jurl) {
    TextArg url(env, jurl, "endpoint");
    if (url.failed()) return;
    if (tarn_set_endpoint(url.get()) != TARN_OK) {
        throw_status(env, TARN_EINVAL,
                     "endpoint rejected: it must be http:// or https:// followed by a host and "
                     "path of ASCII letters, digits and :/._-~");
    }
}

jstring n_endpoint(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_endpoint());
}

// By the message below the limit counts bytes, not characters: 256 characters of two bytes each
// make 512 and are already too long.
void n_set_token(JNIEnv *env, jclass, jbyteArray jtoken) {
    TextArg token(env, jtoken, "token");
    if (token.failed()) return;
    if (tarn_set_token(token.get()) != TARN_OK) {
        throw_status(env, TARN_EINVAL, "token rejected: it must be shorter than 512 bytes");
    }
}

void n_set_id_seed(JNIEnv *, jclass, jlong seed) {
    // The cast keeps the bit pattern, so negative Java longs reach the upper half of the unsigned
    // range: -1 becomes 2^64 - 1.
    tarn_set_id_seed(static_cast<uint64_t>(seed));
}

jstring n_last_error(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_last_error());
}
jint n_last_http_code(JNIEnv *, jclass) {
    return tarn_last_http_code();
}
jint n_last_rpc_code(JNIEnv *, jclass) {
    return tarn_last_rpc_error_code();
}
jstring n_last_rpc_message(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_last_rpc_error_message());
}
jstring n_result_json(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_result_json());
}
jint n_warning_count(JNIEnv *, jclass) {
    return tarn_warning_count();
}
jstring n_warning(JNIEnv *env, jclass, jint i) {
    // The index goes to the library as it came; n_warning_count gives the bound.
    return string_from_utf8(env, tarn_warning(i));
}
jstring n_strerror(JNIEnv *env, jclass, jint code) {
    return string_from_utf8(env, tarn_strerror(code));
}
jstring n_event_name(JNIEnv *env, jclass, jint kind) {
    return string_from_utf8(env, tarn_event_name(kind));
}
jstring n_version(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_version());
}

void n_arm_writes(JNIEnv *, jclass, jboolean on) {
    tarn_arm_writes(on ? 1 : 0);
}
jboolean n_writes_armed(JNIEnv *, jclass) {
    return tarn_writes_armed() ? JNI_TRUE : JNI_FALSE;
}
void n_arm_shutdown(JNIEnv *, jclass, jboolean on) {
    tarn_arm_shutdown(on ? 1 : 0);
}
jboolean n_shutdown_armed(JNIEnv *, jclass) {
    return tarn_shutdown_armed() ? JNI_TRUE : JNI_FALSE;
}

jobjectArray n_option_keys(JNIEnv *env, jclass) {
    int32_t n = tarn_option_key_count();
    // A negative length would make NewObjectArray throw NegativeArraySizeException, so it becomes
    // an empty array.
    if (n < 0) n = 0;
    jobjectArray out = env->NewObjectArray(n, g_jni.string_class, nullptr);
    if (out == nullptr) return nullptr;
    for (int32_t i = 0; i < n; i++) {
        jstring key = string_from_utf8(env, tarn_option_key(i));
        if (key == nullptr) return nullptr;
        env->SetObjectArrayElement(out, i, key);
        // The array holds the string by now. Without this, each key would keep a local reference
        // until the native returns, and JNI promises room for only 16 unless more are asked for.
        env->DeleteLocalRef(key);
    }
    return out;
}

// Each signature must agree with its function's parameters after env and the class: the function
// is stored as a bare pointer, so the compiler can't compare the two.
const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nSetEndpoint", "([B)V", n_set_endpoint),
    TARN_NATIVE("nEndpoint", "()Ljava/lang/String;", n_endpoint),
    TARN_NATIVE("nSetToken", "([B)V", n_set_token),
    TARN_NATIVE("nSetIdSeed", "(J)V", n_set_id_seed),
    TARN_NATIVE("nLastError", "()Ljava/lang/String;", n_last_error),
    TARN_NATIVE("nLastHttpCode", "()I", n_last_http_code),
    TARN_NATIVE("nLastRpcCode", "()I", n_last_rpc_code),
    TARN_NATIVE("nLastRpcMessage", "()Ljava/lang/String;", n_last_rpc_message),
    TARN_NATIVE("nResultJson", "()Ljava/lang/String;", n_result_json),
    TARN_NATIVE("nWarningCount", "()I", n_warning_count),
    TARN_NATIVE("nWarning", "(I)Ljava/lang/String;", n_warning),
    TARN_NATIVE("nStrerror", "(I)Ljava/lang/String;", n_strerror),
    TARN_NATIVE("nEventName", "(I)Ljava/lang/String;", n_event_name),
    TARN_NATIVE("nVersion", "()Ljava/lang/String;", n_version),
    TARN_NATIVE("nArmWrites", "(Z)V", n_arm_writes),
    TARN_NATIVE("nWritesArmed", "()Z", n_writes_armed),
    TARN_NATIVE("nArmShutdown", "(Z)V", n_arm_shutdown),
    TARN_NATIVE("nShutdownArmed", "()Z", n_shutdown_armed),
    TARN_NATIVE("nOptionKeys", "()[Ljava/lang/String;", n_option_keys),
};

}  // namespace

bool register_client_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
