// Test hook: runs library operations on native threads the JVM has never
// seen, as a C or C++ part of an application would, so that the transport
// bridge must attach each thread to the JVM and detach it again.
#include <jni.h>
#include <pthread.h>
#include <stdint.h>

#include "tarn.h"

namespace {

void *get_version(void *out) {
    *static_cast<int32_t *>(out) = tarn_get_version();
    return nullptr;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_org_tarn_NativeThreads_getVersionOnFreshThreads(JNIEnv *,
                                                                                       jclass,
                                                                                       jint);

// Runs tarn_get_version() on `count` fresh threads, one after another, and
// returns the number of them whose call returned TARN_OK; -1 when a thread
// could not be started.
extern "C" JNIEXPORT jint JNICALL Java_org_tarn_NativeThreads_getVersionOnFreshThreads(JNIEnv *,
                                                                                       jclass,
                                                                                       jint count) {
    jint ok = 0;
    for (jint i = 0; i < count; i++) {
        pthread_t t;
        int32_t status = TARN_EUNKNOWN;
        if (pthread_create(&t, nullptr, get_version, &status) != 0) return -1;
        pthread_join(t, nullptr);
        if (status == TARN_OK) ok++;
    }
    return ok;
}
