// The transport glue: the tarn_io record that carries each HTTP POST of the
// library into the application's org.tarn.Transport, the slot holding that
// transport, and the natives that install it (or the fake) and that run the
// host handler over it.
//
// The post runs on the thread of the library call that needs it: a Java
// caller's thread inside a native method, or any native thread that calls
// the library directly, which is attached to the JVM for the duration of the
// post.

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "jni_common.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

// Whether the binding last installed the fake (the host handler operations
// take the transport as an argument, so they must know which one it is).
bool g_fake_installed;

// Stores the text of a Java exception (Throwable.toString(): its class and
// message) as the post's error text, and clears it, so that no exception is
// left pending when control returns to the library. A failure to describe it
// leaves a fixed text.
void take_exception(JNIEnv *env, char **error) {
    jthrowable ex = env->ExceptionOccurred();
    env->ExceptionClear();
    char *text = nullptr;
    if (ex != nullptr) {
        jstring desc = static_cast<jstring>(env->CallObjectMethod(ex, g_jni.throwable_to_string));
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        } else if (desc != nullptr) {
            text = utf8_from_string(env, desc);
            env->DeleteLocalRef(desc);
        }
        env->DeleteLocalRef(ex);
    }
    if (text == nullptr) {
        static const char fallback[] = "the transport threw";
        text = dup_text(fallback, sizeof fallback - 1);
    }
    if (error != nullptr) {
        *error = text;
    } else {
        free(text);
    }
}

void set_error(char **error, const char *text) {
    if (error != nullptr) *error = dup_text(text, strlen(text));
}

// The post proper, on a thread attached to the JVM.
int32_t post_attached(JNIEnv *env, TransportSlot *slot, const char *url, const char *body,
                      const char *content_type, char **response, int64_t *http_status,
                      char **error) {
    pthread_mutex_lock(&slot->lock);
    jobject transport = slot->transport != nullptr ? env->NewLocalRef(slot->transport) : nullptr;
    pthread_mutex_unlock(&slot->lock);
    if (transport == nullptr) {
        set_error(error, "no Java transport installed");
        return -1;
    }
    int32_t rc = -1;
    size_t body_len = body != nullptr ? strlen(body) : 0;
    jstring jurl = string_from_utf8(env, url);
    jstring jtype = jurl != nullptr ? string_from_utf8(env, content_type) : nullptr;
    jbyteArray jbody = jtype != nullptr ? env->NewByteArray(static_cast<jsize>(body_len)) : nullptr;
    if (jbody != nullptr) {
        env->SetByteArrayRegion(jbody, 0, static_cast<jsize>(body_len),
                                reinterpret_cast<const jbyte *>(body));
    }
    if (env->ExceptionCheck()) {
        take_exception(env, error);
    } else {
        jobject answer = env->CallObjectMethod(transport, g_jni.transport_post, jurl, jbody, jtype);
        if (env->ExceptionCheck()) {
            take_exception(env, error);
        } else if (answer == nullptr) {
            set_error(error, "the transport returned no response");
        } else {
            jint status = env->GetIntField(answer, g_jni.response_status);
            jbyteArray jresp =
                static_cast<jbyteArray>(env->GetObjectField(answer, g_jni.response_body));
            jsize n = jresp != nullptr ? env->GetArrayLength(jresp) : 0;
            char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
            if (text == nullptr) {
                set_error(error, "no memory for the response");
            } else {
                if (n > 0) env->GetByteArrayRegion(jresp, 0, n, reinterpret_cast<jbyte *>(text));
                text[n] = '\0';
                *response = text;
                *http_status = status;
                rc = 0;
            }
            if (jresp != nullptr) env->DeleteLocalRef(jresp);
            env->DeleteLocalRef(answer);
        }
    }
    if (jbody != nullptr) env->DeleteLocalRef(jbody);
    if (jtype != nullptr) env->DeleteLocalRef(jtype);
    if (jurl != nullptr) env->DeleteLocalRef(jurl);
    env->DeleteLocalRef(transport);
    return rc;
}

// AttachCurrentThread takes JNIEnv ** in Android's jni.h and void ** in the
// JDK's.
jint attach(JNIEnv **env, JavaVMAttachArgs *args) {
#ifdef __ANDROID__
    return g_jni.vm->AttachCurrentThread(env, args);
#else
    return g_jni.vm->AttachCurrentThread(reinterpret_cast<void **>(env), args);
#endif
}

}  // namespace

int32_t slot_post(void *user, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *http_status, char **error) {
    TransportSlot *slot = static_cast<TransportSlot *>(user);
    JNIEnv *env = nullptr;
    bool attached = false;
    jint got = g_jni.vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
    if (got == JNI_EDETACHED) {
        JavaVMAttachArgs args = {JNI_VERSION_1_6, const_cast<char *>("tarn-transport"), nullptr};
        if (attach(&env, &args) != JNI_OK) {
            set_error(error, "could not attach the thread to the JVM");
            return -1;
        }
        attached = true;
    } else if (got != JNI_OK) {
        set_error(error, "no JVM environment on this thread");
        return -1;
    }
    // A caller's pending exception would make every JNI call below invalid:
    // keep it aside and put it back afterwards.
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) env->ExceptionClear();
    int32_t rc = post_attached(env, slot, url, body, content_type, response, http_status, error);
    if (pending != nullptr) {
        env->Throw(pending);
        env->DeleteLocalRef(pending);
    }
    if (attached) g_jni.vm->DetachCurrentThread();
    return rc;
}

void slot_free(void *, char *text) {
    free(text);
}

void slot_set(JNIEnv *env, TransportSlot *slot, jobject transport) {
    jobject ref = transport != nullptr ? env->NewGlobalRef(transport) : nullptr;
    pthread_mutex_lock(&slot->lock);
    jobject old = slot->transport;
    slot->transport = ref;
    pthread_mutex_unlock(&slot->lock);
    if (old != nullptr) env->DeleteGlobalRef(old);
}

namespace {

// The default client's transport, as Tarn.setTransport installs it.
TransportSlot g_slot = {PTHREAD_MUTEX_INITIALIZER, nullptr};
const tarn_io k_jni_io = {&g_slot, nullptr, slot_post, slot_free};

void n_set_transport(JNIEnv *env, jclass, jobject transport) {
    slot_set(env, &g_slot, transport);
    if (env->ExceptionCheck()) return;  // OutOfMemoryError pending
    g_fake_installed = false;
    tarn_set_io(transport != nullptr ? &k_jni_io : nullptr);
}

void n_use_fake(JNIEnv *env, jclass) {
    slot_set(env, &g_slot, nullptr);
    g_fake_installed = true;
    tarn_use_fake();
}

// The host handler's validate (op 0) or download (op 1) over the transport
// the binding installed; status[0] receives the handler's status, and the
// text written to the output buffer is returned.
jstring n_host(JNIEnv *env, jclass, jint op, jbyteArray jsettings, jbyteArray jrequest,
               jintArray jstatus) {
    TextArg settings(env, jsettings, "settings");
    TextArg request(env, jrequest, "request");
    if (settings.failed() || request.failed()) return nullptr;
    const tarn_io *io = g_fake_installed ? tarn_io_fake() : nullptr;
    if (!g_fake_installed) {
        pthread_mutex_lock(&g_slot.lock);
        if (g_slot.transport != nullptr) io = &k_jni_io;
        pthread_mutex_unlock(&g_slot.lock);
    }
    static char out[64 * 1024];
    out[0] = '\0';
    const mivel_handler *h = mivel_get();
    int32_t rc = op == 0 ? h->validate(io, settings.get(), out, static_cast<int32_t>(sizeof out))
                         : h->download(io, settings.get(), request.get(), out,
                                       static_cast<int32_t>(sizeof out));
    out[sizeof out - 1] = '\0';
    jint st = rc;
    env->SetIntArrayRegion(jstatus, 0, 1, &st);
    return string_from_utf8(env, out);
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nSetTransport", "(Lorg/tarn/Transport;)V", n_set_transport),
    TARN_NATIVE("nUseFake", "()V", n_use_fake),
    TARN_NATIVE("nHost", "(I[B[B[I)Ljava/lang/String;", n_host),
};

}  // namespace

bool register_transport_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
