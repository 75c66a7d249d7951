// How a failed call reaches Java: the status and the library's diagnostics
// of that call handed to TarnException.ofNative, which gives back the
// exception to throw (a TarnException, or the java.lang.Error the
// application's transport threw during the call, kept aside until the
// library had unwound).

#include "jni_common.h"
#include "tarn.h"

namespace tarn_jni {

void throw_status(JNIEnv *env, int32_t status, const char *own_text) {
    if (env->ExceptionCheck()) return;
    if (env->PushLocalFrame(8) != 0) return;
    jstring status_text = string_from_utf8(env, tarn_strerror(status));
    jstring rpc_message = nullptr;
    jstring last_error = nullptr;
    int32_t http = 0;
    int32_t rpc_code = 0;
    if (own_text != nullptr) {
        rpc_message = string_from_utf8(env, "");
        last_error = string_from_utf8(env, own_text);
    } else {
        http = tarn_last_http_code();
        rpc_code = tarn_last_rpc_error_code();
        rpc_message = string_from_utf8(env, tarn_last_rpc_error_message());
        last_error = string_from_utf8(env, tarn_last_error());
    }
    if (!env->ExceptionCheck()) {
        jobject ex = env->CallStaticObjectMethod(
            g_jni.tarn_exception, g_jni.tarn_exception_of, static_cast<jint>(status), status_text,
            static_cast<jint>(http), static_cast<jint>(rpc_code), rpc_message, last_error);
        if (ex != nullptr && !env->ExceptionCheck()) env->Throw(static_cast<jthrowable>(ex));
    }
    env->PopLocalFrame(nullptr);
}

jstring result_or_throw(JNIEnv *env, int32_t status) {
    if (status != TARN_OK) {
        throw_status(env, status);
        return nullptr;
    }
    return string_from_utf8(env, tarn_result_json());
}

void throw_no_memory(JNIEnv *env, const char *what) {
    char text[128] = "tarn: ";
    size_t used = 6;
    for (size_t i = 0; what[i] != '\0' && used + 1 < sizeof text; i++) text[used++] = what[i];
    text[used] = '\0';
    env->ThrowNew(g_jni.out_of_memory, text);
}

}  // namespace tarn_jni
