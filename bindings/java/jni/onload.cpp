// The JNI library's load hook, its only exported symbol: caches the classes
// and member ids the other files use and registers the native methods of
// org.tarn.Native, each file its own.

#include "jni_common.h"

namespace tarn_jni {

// When the JVM loads the library, JNI_OnLoad stores the VM, has cache_ids fill g_jni, then binds
// the native methods group by group through register_methods. The cache comes first because the
// natives and their error paths read it without checking that it is filled. A failure at any step
// returns JNI_ERR, so the load fails.
JniCache g_jni;

// RegisterNatives fails with NoSuchMethodError when a name or signature matches no native method
// of cls, so each table must change together with Native.java.
bool register_methods(JNIEnv *env, jclass cls, const JNINativeMethod *methods, size_t count) {
    return env->RegisterNatives(cls, methods, static_cast<jint>(count)) == JNI_OK;
}

namespace {

// FindClass gives a local reference that dies when JNI_OnLoad returns; the global one stays usable
// from later calls and other threads.
jclass global_class(JNIEnv *env, const char *name) {
    jclass local = env->FindClass(name);
    if (local == nullptr) return nullptr;
    jclass global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

bool cache_ids(JNIEnv *env) {
    JniCache &c = g_jni;
    c.string_class = global_class(env, "java/lang/String");
    c.tarn_exception = global_class(env, "org/tarn/TarnException");
    c.illegal_argument = global_class(env, "java/lang/IllegalArgumentException");
    c.out_of_memory = global_class(env, "java/lang/OutOfMemoryError");
    c.object_class = global_class(env, "java/lang/Object");
    // These three serve only to look up ids, which are not references and outlive the local ones
    // deleted below.
    jclass transport = env->FindClass("org/tarn/Transport");
    jclass response = env->FindClass("org/tarn/Transport$Response");
    jclass throwable = env->FindClass("java/lang/Throwable");
    if (c.string_class == nullptr || c.tarn_exception == nullptr || c.illegal_argument == nullptr ||
        c.out_of_memory == nullptr || c.object_class == nullptr || transport == nullptr ||
        response == nullptr || throwable == nullptr) {
        return false;
    }
    // The signature fixes the argument order throw_status passes: status, its text, HTTP code, RPC
    // code, RPC message, last error.
    c.tarn_exception_of = env->GetStaticMethodID(
        c.tarn_exception, "ofNative",
        "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;)Ljava/lang/Throwable;");
    c.transport_post = env->GetMethodID(
        transport, "post", "(Ljava/lang/String;[BLjava/lang/String;)Lorg/tarn/Transport$Response;");
    c.response_status = env->GetFieldID(response, "status", "I");
    c.response_body = env->GetFieldID(response, "body", "[B");
    c.throwable_to_string = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    env->DeleteLocalRef(transport);
    env->DeleteLocalRef(response);
    env->DeleteLocalRef(throwable);
    return c.tarn_exception_of != nullptr && c.transport_post != nullptr &&
           c.response_status != nullptr && c.response_body != nullptr &&
           c.throwable_to_string != nullptr;
}

}  // namespace

}  // namespace tarn_jni

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    using namespace tarn_jni;
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    // A JNIEnv belongs to one thread, so the VM is kept for native threads that must attach.
    g_jni.vm = vm;
    if (!cache_ids(env)) return JNI_ERR;
    jclass native = env->FindClass("org/tarn/Native");
    if (native == nullptr) return JNI_ERR;
    // The chain stops at the first group that fails, leaving its exception pending.
    bool ok = register_client_natives(env, native) && register_operation_natives(env, native) &&
              register_value_natives(env, native) && register_transport_natives(env, native) &&
              register_fake_natives(env, native) && register_tarn_client_natives(env, native) &&
              register_control_natives(env, native);
    env->DeleteLocalRef(native);
    return ok ? JNI_VERSION_1_6 : JNI_ERR;
}
