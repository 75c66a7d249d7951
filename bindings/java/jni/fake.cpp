// The library's scripted fake transport, for the application's own tests.

#include "jni_common.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

void n_fake_reset(JNIEnv *, jclass) {
    tarn_fake_reset();
}

// The method, URL and text pass through TextArg and may each be null. mode and http_status go to
// the library unchecked, so it is the library that accepts or refuses them.
void n_fake_route(JNIEnv *env, jclass, jbyteArray jmethod, jbyteArray jurl, jint mode,
                  jlong http_status, jbyteArray jtext) {
    TextArg method(env, jmethod, "method");
    TextArg url(env, jurl, "url");
    TextArg text(env, jtext, "text");
    if (method.failed() || url.failed() || text.failed()) return;
    int32_t rc = tarn_fake_route(method.get(), url.get(), mode, http_status, text.get());
    // Lack of memory becomes an OutOfMemoryError, as elsewhere in the binding. Other refusals
    // carry their own text, so the exception shows HTTP and RPC codes of 0 instead of those left
    // by an earlier call.
    if (rc == TARN_ENOMEM) {
        throw_no_memory(env, "no memory for the fake route");
    } else if (rc != TARN_OK) {
        throw_status(env, rc, "fake route refused");
    }
}

jint n_fake_calls(JNIEnv *, jclass) {
    return tarn_fake_calls();
}
jint n_fake_write_calls(JNIEnv *, jclass) {
    return tarn_fake_write_calls();
}
// A null from the library becomes an empty string, so a test cannot tell a missing method from an
// empty one by this value.
jstring n_fake_last_method(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_method());
}
jstring n_fake_last_body(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_body());
}
jstring n_fake_last_content_type(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_content_type());
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nFakeReset", "()V", n_fake_reset),
    TARN_NATIVE("nFakeRoute", "([B[BIJ[B)V", n_fake_route),
    TARN_NATIVE("nFakeCalls", "()I", n_fake_calls),
    TARN_NATIVE("nFakeWriteCalls", "()I", n_fake_write_calls),
    TARN_NATIVE("nFakeLastMethod", "()Ljava/lang/String;", n_fake_last_method),
    TARN_NATIVE("nFakeLastBody", "()Ljava/lang/String;", n_fake_last_body),
    TARN_NATIVE("nFakeLastContentType", "()Ljava/lang/String;", n_fake_last_content_type),
};

}  // namespace

bool register_fake_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
