// What the files of the JNI library share: the cached classes and member
// ids, text conversion between the library's UTF-8 and Java strings, and the
// way a failure becomes a Java exception.
//
// Texts cross the boundary as real UTF-8, never as modified UTF-8: Java hands
// every text argument over as the byte[] of String.getBytes(UTF_8), and every
// text the library returns is decoded here from its bytes into UTF-16 and
// made a String with NewString. Bodies go both ways as byte arrays.
#ifndef TARN_JNI_COMMON_H
#define TARN_JNI_COMMON_H

#include <jni.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

struct tarn_client;

namespace tarn_jni {

// Cached classes and member ids, filled once by JNI_OnLoad (onload.cpp).
struct JniCache {
    JavaVM *vm;
    jclass string_class;
    jclass tarn_exception;
    jmethodID tarn_exception_of;  // static TarnException.ofNative(...) -> Throwable
    jclass illegal_argument;
    jclass out_of_memory;
    jclass object_class;
    jmethodID transport_post;
    jfieldID response_status;
    jfieldID response_body;
    jmethodID throwable_to_string;
};

extern JniCache g_jni;

// --- events (events.cpp) ------------------------------------------------------

// An event kind as it crosses to Java (Event.kindOf reads it): the
// library's TARN_EVENT_* number, 0 for a failed read.
uint64_t event_number(int32_t kind);

// --- texts (text.cpp) --------------------------------------------------------

// A Java string from len bytes of UTF-8 (each malformed byte becomes
// U+FFFD); NULL with an exception pending when the JVM is out of memory.
jstring string_from_utf8(JNIEnv *env, const char *text, size_t len);
// The same for a NUL-terminated text; NULL counts as empty.
jstring string_from_utf8(JNIEnv *env, const char *text);
// A malloc'ed UTF-8 copy of a Java string, encoded from its UTF-16 units (a
// lone surrogate becomes U+FFFD, a NUL a space); NULL when out of memory.
char *utf8_from_string(JNIEnv *env, jstring s);
// A malloc'ed NUL-terminated copy of len bytes; NULL when out of memory.
char *dup_text(const char *s, size_t len);

// A NUL-terminated copy of a byte[] argument (the UTF-8 bytes Java made).
// A null array gives a null text; a NUL byte inside, which the library would
// read as the end of the text, throws IllegalArgumentException.
class TextArg {
public:
    TextArg(JNIEnv *env, jbyteArray bytes, const char *what);
    ~TextArg();
    TextArg(const TextArg &) = delete;
    TextArg &operator=(const TextArg &) = delete;

    const char *get() const { return text_; }
    bool failed() const { return failed_; }

private:
    char *text_ = nullptr;
    bool failed_ = false;
};

// --- failures (errors.cpp) ---------------------------------------------------

// Throws what a failed call of status gives Java: a TarnException carrying
// the diagnostics the library holds now (they belong to the call that just
// failed: every call runs under the binding's lock), or the java.lang.Error
// the transport threw during that call. own_text, when given, replaces the
// last-error text for failures the library records nothing about
// (configuration setters).
void throw_status(JNIEnv *env, int32_t status, const char *own_text = nullptr);
// The result text of a successful operation, or the exception of a failed one.
jstring result_or_throw(JNIEnv *env, int32_t status);
// Throws OutOfMemoryError with "tarn: " and what could not be held.
void throw_no_memory(JNIEnv *env, const char *what);

// --- clients (clients.cpp) ---------------------------------------------------

// The library client behind a TarnClient's handle.
tarn_client *client_of_handle(jlong handle);
// Throws what a failed call of status on client c gives Java: c's own
// diagnostics through TarnException.ofNative (or the Error its transport
// threw); nothing when an exception is pending already.
void throw_client_status(JNIEnv *env, const tarn_client *c, int32_t status);

// --- transports (transport.cpp) ---------------------------------------------

// A Java transport as a tarn_io's user: a global reference, replaced under
// the lock; a post takes a local reference under it, so replacing the
// transport never frees an object a post is still using.
struct TransportSlot {
    pthread_mutex_t lock;
    jobject transport;
};

// The tarn_io slots over a TransportSlot (user): the post on this thread,
// attached to the JVM for it when it is a native thread, and the free.
int32_t slot_post(void *user, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *http_status, char **error);
void slot_free(void *user, char *text);
// Puts transport (or nothing, for NULL) into slot.
void slot_set(JNIEnv *env, TransportSlot *slot, jobject transport);

// --- registration ------------------------------------------------------------

// Each file of native methods registers its own on org.tarn.Native.
bool register_client_natives(JNIEnv *env, jclass native);
bool register_operation_natives(JNIEnv *env, jclass native);
bool register_value_natives(JNIEnv *env, jclass native);
bool register_transport_natives(JNIEnv *env, jclass native);
bool register_fake_natives(JNIEnv *env, jclass native);
bool register_tarn_client_natives(JNIEnv *env, jclass native);
bool register_control_natives(JNIEnv *env, jclass native);

// Registers count methods on cls; false with an exception pending on failure.
bool register_methods(JNIEnv *env, jclass cls, const JNINativeMethod *methods, size_t count);

#define TARN_NATIVE(name, sig, fn) \
    { const_cast<char *>(name), const_cast<char *>(sig), reinterpret_cast<void *>(fn) }

}  // namespace tarn_jni

#endif
