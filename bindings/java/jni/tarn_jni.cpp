// The JNI side of the Java binding: the native methods of org.tarn.Tarn
// (registered in JNI_OnLoad, so JNI_OnLoad is the only symbol this library
// exports) and the tarn_io record that carries each HTTP POST into the
// application's org.tarn.Transport.
//
// Texts cross the boundary as real UTF-8, never as modified UTF-8: Java hands
// every text argument over as the byte[] of String.getBytes(UTF_8), and every
// text the library returns is decoded here from its bytes into UTF-16 and
// made a String with NewString. Bodies go both ways as byte arrays.
//
// Every native method of Tarn is declared synchronized on the class, so the
// library sees one call at a time from Java; the transport callback runs
// inside such a call (or on any native thread that calls the library
// directly, which this file attaches to the JVM for the duration of the
// post).

#include <jni.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn.h"

namespace {

// ---------------------------------------------------------------------------
// Cached classes and member ids, filled once by JNI_OnLoad.

struct JniCache {
    JavaVM *vm;
    jclass string_class;
    jclass tarn_exception;
    jmethodID tarn_exception_init;
    jclass illegal_argument;
    jclass out_of_memory;
    jclass object_class;
    jmethodID transport_post;
    jfieldID response_status;
    jfieldID response_body;
    jmethodID throwable_to_string;
};

JniCache g_jni;

// The installed transport (a global reference) and the lock that guards the
// slot: a post on another thread takes a local reference under the lock, so
// replacing the transport never frees an object a post is still using.
pthread_mutex_t g_transport_lock = PTHREAD_MUTEX_INITIALIZER;
jobject g_transport;
// Whether the binding last installed the fake (the host handler operations
// take the transport as an argument, so they must know which one it is).
bool g_fake_installed;

// ---------------------------------------------------------------------------
// UTF-8 <-> Java strings.

// Decodes UTF-8 into UTF-16 units; every byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included) becomes U+FFFD. Returns the number of units written; out must
// hold len units (UTF-16 never needs more units than UTF-8 has bytes).
size_t utf8_to_utf16(const unsigned char *s, size_t len, jchar *out) {
    size_t n = 0;
    size_t i = 0;
    while (i < len) {
        unsigned c = s[i];
        if (c < 0x80) {
            out[n++] = static_cast<jchar>(c);
            i++;
            continue;
        }
        unsigned need = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool ok = need > 0 && len - i > need;
        for (unsigned k = 1; ok && k <= need; k++) {
            unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out[n++] = 0xFFFD;
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = static_cast<jchar>(0xD800 + (cp >> 10));
            out[n++] = static_cast<jchar>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<jchar>(cp);
        }
        i += need + 1;
    }
    return n;
}

// A Java string from len bytes of UTF-8; NULL with an exception pending when
// the JVM is out of memory.
jstring string_from_utf8(JNIEnv *env, const char *text, size_t len) {
    if (len == 0) return env->NewStringUTF("");
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    jchar small[256];
    jchar *units = small;
    if (len > sizeof small / sizeof small[0]) {
        units = static_cast<jchar *>(malloc(len * sizeof(jchar)));
        if (units == nullptr) {
            env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to decode a text");
            return nullptr;
        }
    }
    size_t n = utf8_to_utf16(s, len, units);
    jstring out = env->NewString(units, static_cast<jsize>(n));
    if (units != small) free(units);
    return out;
}

// A Java string from a NUL-terminated UTF-8 text (NULL counts as empty).
// Pure ASCII, the common case (GIDs, status words, most paths), reads the
// same in modified UTF-8 and takes the JVM's direct path.
jstring string_from_utf8(JNIEnv *env, const char *text) {
    if (text == nullptr) return env->NewStringUTF("");
    size_t len = 0;
    bool ascii = true;
    for (; text[len] != '\0'; len++) {
        if (static_cast<unsigned char>(text[len]) >= 0x80) ascii = false;
    }
    if (ascii) return env->NewStringUTF(text);
    return string_from_utf8(env, text, len);
}

// A NUL-terminated copy of a byte[] argument (the UTF-8 bytes Java made).
// A null array gives a null text; a NUL byte inside, which the library would
// read as the end of the text, throws IllegalArgumentException.
class TextArg {
public:
    TextArg(JNIEnv *env, jbyteArray bytes, const char *what) {
        if (bytes == nullptr) return;
        jsize n = env->GetArrayLength(bytes);
        size_t len = static_cast<size_t>(n);
        text_ = static_cast<char *>(malloc(len + 1));
        if (text_ == nullptr) {
            env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to copy an argument");
            failed_ = true;
            return;
        }
        env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(text_));
        text_[len] = '\0';
        if (memchr(text_, '\0', len) != nullptr) {
            char msg[128];
            snprintf(msg, sizeof msg, "%s contains a NUL character", what);
            env->ThrowNew(g_jni.illegal_argument, msg);
            failed_ = true;
        }
    }
    ~TextArg() { free(text_); }
    TextArg(const TextArg &) = delete;
    TextArg &operator=(const TextArg &) = delete;

    const char *get() const { return text_; }
    bool failed() const { return failed_; }

private:
    char *text_ = nullptr;
    bool failed_ = false;
};

// ---------------------------------------------------------------------------
// Failures.

// Throws a TarnException for status, carrying the diagnostics the library
// holds now (they belong to the call that just failed: every call runs under
// the class lock). own_text, when given, replaces the last-error text for
// failures the library records nothing about (configuration setters).
void throw_status(JNIEnv *env, int32_t status, const char *own_text = nullptr) {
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
        jobject ex = env->NewObject(g_jni.tarn_exception, g_jni.tarn_exception_init,
                                    static_cast<jint>(status), status_text, static_cast<jint>(http),
                                    static_cast<jint>(rpc_code), rpc_message, last_error);
        if (ex != nullptr) env->Throw(static_cast<jthrowable>(ex));
    }
    env->PopLocalFrame(nullptr);
}

// The result text of a successful operation, or a TarnException.
jstring result_or_throw(JNIEnv *env, int32_t status) {
    if (status != TARN_OK) {
        throw_status(env, status);
        return nullptr;
    }
    return string_from_utf8(env, tarn_result_json());
}

// ---------------------------------------------------------------------------
// The transport record: each post becomes Transport.post(url, body, type).

char *dup_text(const char *s, size_t len) {
    char *out = static_cast<char *>(malloc(len + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, s, len);
    out[len] = '\0';
    return out;
}

// A malloc'ed UTF-8 copy of a Java string, encoded from its UTF-16 units (a
// lone surrogate becomes U+FFFD, a NUL a space); NULL when out of memory.
char *utf8_from_string(JNIEnv *env, jstring s) {
    jsize units = env->GetStringLength(s);
    const jchar *chars = env->GetStringChars(s, nullptr);
    if (chars == nullptr) return nullptr;
    // At most 3 bytes per unit: a surrogate pair takes 4 bytes for 2 units.
    char *text = static_cast<char *>(malloc(static_cast<size_t>(units) * 3 + 1));
    if (text != nullptr) {
        size_t n = 0;
        for (jsize k = 0; k < units; k++) {
            uint32_t c = chars[k];
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units && chars[k + 1] >= 0xDC00 &&
                chars[k + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (chars[k + 1] - 0xDC00u);
                k++;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            if (c == 0) c = ' ';
            if (c < 0x80) {
                text[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                text[n++] = static_cast<char>(0xC0 | (c >> 6));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                text[n++] = static_cast<char>(0xE0 | (c >> 12));
                text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                text[n++] = static_cast<char>(0xF0 | (c >> 18));
                text[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        text[n] = '\0';
    }
    env->ReleaseStringChars(s, chars);
    return text;
}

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
int32_t post_attached(JNIEnv *env, const char *url, const char *body, const char *content_type,
                      char **response, int64_t *http_status, char **error) {
    pthread_mutex_lock(&g_transport_lock);
    jobject transport = g_transport != nullptr ? env->NewLocalRef(g_transport) : nullptr;
    pthread_mutex_unlock(&g_transport_lock);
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

int32_t jni_post(void *, const char *url, const char *body, const char *content_type,
                 char **response, int64_t *http_status, char **error) {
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
    int32_t rc = post_attached(env, url, body, content_type, response, http_status, error);
    if (pending != nullptr) {
        env->Throw(pending);
        env->DeleteLocalRef(pending);
    }
    if (attached) g_jni.vm->DetachCurrentThread();
    return rc;
}

void jni_free(void *, char *text) {
    free(text);
}

const tarn_io k_jni_io = {nullptr, nullptr, jni_post, jni_free};

// ---------------------------------------------------------------------------
// Task copying: the whole cache in one call, before anything can replace it.
//
// The cache goes to Java as three arrays rather than as objects made here
// one JNI call at a time: numbers (long[]), the end offset of each text
// (int[]) and the texts' UTF-8 bytes one after another (byte[]). Task.batch
// in Java reads them back, in this order:
//   numbers: task count, then per task total, completed, download speed,
//            upload speed, connections, error code, has-error-code (0/1),
//            per mille, seconds left (-1 when unknown), file count, then per
//            file length, selected (0/1);
//   texts:   per task gid, status, dir, display name, error message, then
//            each file's path.

class Blob {
public:
    Blob() = default;
    ~Blob() { free(bytes_); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    bool add(const char *text) {
        size_t len = strlen(text);
        if (!reserve(len)) return false;
        memcpy(bytes_ + used_, text, len);
        used_ += len;
        return true;
    }
    bool add_nul() {
        if (!reserve(1)) return false;
        bytes_[used_++] = '\0';
        return true;
    }
    size_t size() const { return used_; }
    const char *data() const { return bytes_; }

private:
    bool reserve(size_t more) {
        if (cap_ - used_ >= more) return true;
        size_t cap = cap_ == 0 ? 4096 : cap_;
        while (cap - used_ < more) cap *= 2;
        char *grown = static_cast<char *>(realloc(bytes_, cap));
        if (grown == nullptr) return false;
        bytes_ = grown;
        cap_ = cap;
        return true;
    }

    char *bytes_ = nullptr;
    size_t used_ = 0;
    size_t cap_ = 0;
};

template <typename T>
class Grow {
public:
    Grow() = default;
    ~Grow() { free(items_); }
    Grow(const Grow &) = delete;
    Grow &operator=(const Grow &) = delete;

    bool push(T v) {
        if (n_ == cap_) {
            size_t cap = cap_ == 0 ? 1024 : cap_ * 2;
            T *grown = static_cast<T *>(realloc(items_, cap * sizeof(T)));
            if (grown == nullptr) return false;
            items_ = grown;
            cap_ = cap;
        }
        items_[n_++] = v;
        return true;
    }
    size_t size() const { return n_; }
    const T *data() const { return items_; }

private:
    T *items_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

struct TaskBatch {
    Grow<jlong> numbers;
    Grow<jint> ends;
    Blob texts;

    bool text(const char *t) { return texts.add(t) && ends.push(static_cast<jint>(texts.size())); }
    bool number(uint64_t v) { return numbers.push(static_cast<jlong>(v)); }
};

bool batch_task(TaskBatch *b, int32_t i) {
    uint64_t total = 0, completed = 0, down = 0, up = 0, conns = 0, error_code = 0;
    tarn_task_total_length(i, &total);
    tarn_task_completed_length(i, &completed);
    tarn_task_download_speed(i, &down);
    tarn_task_upload_speed(i, &up);
    tarn_task_connections(i, &conns);
    bool has_error_code = tarn_task_error_code(i, &error_code) == TARN_OK;
    int32_t permille = tarn_task_progress_permille(i);
    uint64_t eta = 0;
    bool has_eta = tarn_task_eta(i, &eta) == TARN_OK;
    int32_t nfiles = tarn_task_file_count(i);
    if (nfiles < 0) nfiles = 0;
    // The four shared-buffer texts are each copied before the next accessor
    // overwrites the buffer.
    bool ok = b->text(tarn_task_gid(i)) && b->text(tarn_task_status(i)) &&
              b->text(tarn_task_dir(i)) && b->text(tarn_task_display_name(i)) &&
              b->text(tarn_task_error_message(i)) && b->number(total) && b->number(completed) &&
              b->number(down) && b->number(up) && b->number(conns) && b->number(error_code) &&
              b->number(has_error_code ? 1 : 0) && b->number(static_cast<uint64_t>(permille)) &&
              b->number(has_eta ? eta : UINT64_MAX) && b->number(static_cast<uint64_t>(nfiles));
    for (int32_t f = 0; ok && f < nfiles; f++) {
        uint64_t length = 0;
        tarn_task_file_length(i, f, &length);
        ok = b->text(tarn_task_file_path(i, f)) && b->number(length) &&
             b->number(tarn_task_file_selected(i, f) == 1 ? 1 : 0);
    }
    return ok;
}

// Writes the whole task cache into b: the count, then every task.
bool batch_tasks(TaskBatch *b) {
    int32_t count = tarn_task_count();
    if (count < 0) count = 0;
    bool ok = b->number(static_cast<uint64_t>(count));
    for (int32_t i = 0; ok && i < count; i++) ok = batch_task(b, i);
    return ok;
}

// {long[] numbers, int[] text ends, byte[] texts} of b, in an Object[] of
// 3 + extra slots (the extra ones left null for the caller); NULL with an
// exception pending on failure.
jobjectArray batch_arrays(JNIEnv *env, const TaskBatch &b, jsize extra) {
    if (b.texts.size() > INT32_MAX || b.numbers.size() > INT32_MAX) {
        env->ThrowNew(g_jni.out_of_memory, "tarn: the task list is too large to copy");
        return nullptr;
    }
    jsize nn = static_cast<jsize>(b.numbers.size());
    jsize ne = static_cast<jsize>(b.ends.size());
    jsize nt = static_cast<jsize>(b.texts.size());
    jobjectArray out = env->NewObjectArray(3 + extra, g_jni.object_class, nullptr);
    jlongArray numbers = out != nullptr ? env->NewLongArray(nn) : nullptr;
    jintArray ends = numbers != nullptr ? env->NewIntArray(ne) : nullptr;
    jbyteArray texts = ends != nullptr ? env->NewByteArray(nt) : nullptr;
    if (texts == nullptr) return nullptr;  // OutOfMemoryError pending
    env->SetLongArrayRegion(numbers, 0, nn, b.numbers.data());
    env->SetIntArrayRegion(ends, 0, ne, b.ends.data());
    env->SetByteArrayRegion(texts, 0, nt, reinterpret_cast<const jbyte *>(b.texts.data()));
    env->SetObjectArrayElement(out, 0, numbers);
    env->SetObjectArrayElement(out, 1, ends);
    env->SetObjectArrayElement(out, 2, texts);
    env->DeleteLocalRef(numbers);
    env->DeleteLocalRef(ends);
    env->DeleteLocalRef(texts);
    return out;
}

// The task cache as batch_arrays gives it.
jobjectArray copy_tasks(JNIEnv *env) {
    TaskBatch b;
    if (!batch_tasks(&b)) {
        env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to copy the task list");
        return nullptr;
    }
    return batch_arrays(env, b, 0);
}

// ---------------------------------------------------------------------------
// Native methods of org.tarn.Tarn. Operation numbers match the constants of
// the same names in Tarn.java.

enum Op0 : jint {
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

enum Figure : jint {
    kDownloadSpeed = 0,
    kUploadSpeed,
    kActive,
    kWaiting,
    kStopped,
};

enum Listing : jint {
    kActiveList = 0,
    kWaitingList,
    kStoppedList,
    kStatus,
};

jstring n_op0(JNIEnv *env, jclass, jint op) {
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

jstring n_op_gid(JNIEnv *env, jclass, jint op, jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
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
    if (rc != TARN_OK) throw_status(env, rc);
    return static_cast<jlong>(out);
}

jobjectArray n_list(JNIEnv *env, jclass, jint which, jint offset, jint num, jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    int32_t rc = TARN_EINVAL;
    switch (static_cast<Listing>(which)) {
        case kActiveList:
            rc = tarn_tell_active();
            break;
        case kWaitingList:
            rc = tarn_tell_waiting(offset, num);
            break;
        case kStoppedList:
            rc = tarn_tell_stopped(offset, num);
            break;
        case kStatus:
            rc = tarn_tell_status(gid.get());
            break;
    }
    if (rc != TARN_OK) {
        throw_status(env, rc);
        return nullptr;
    }
    return copy_tasks(env);
}

jstring n_change_option(JNIEnv *env, jclass, jbyteArray jgid, jbyteArray jkey, jbyteArray jval) {
    TextArg gid(env, jgid, "gid");
    TextArg key(env, jkey, "key");
    TextArg value(env, jval, "value");
    if (gid.failed() || key.failed() || value.failed()) return nullptr;
    int32_t rc = jgid == nullptr ? tarn_change_global_option(key.get(), value.get())
                                 : tarn_change_option(gid.get(), key.get(), value.get());
    return result_or_throw(env, rc);
}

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
    jsize n = env->GetArrayLength(jbytes);
    jbyte *bytes = env->GetByteArrayElements(jbytes, nullptr);
    if (bytes == nullptr) return nullptr;
    int32_t rc = tarn_add_torrent(reinterpret_cast<const uint8_t *>(bytes),
                                  static_cast<uint64_t>(n), dir.get());
    env->ReleaseByteArrayElements(jbytes, bytes, JNI_ABORT);
    return result_or_throw(env, rc);
}

void n_set_transport(JNIEnv *env, jclass, jobject transport) {
    jobject ref = transport != nullptr ? env->NewGlobalRef(transport) : nullptr;
    if (transport != nullptr && ref == nullptr) return;  // OutOfMemoryError pending
    pthread_mutex_lock(&g_transport_lock);
    jobject old = g_transport;
    g_transport = ref;
    pthread_mutex_unlock(&g_transport_lock);
    if (old != nullptr) env->DeleteGlobalRef(old);
    g_fake_installed = false;
    tarn_set_io(ref != nullptr ? &k_jni_io : nullptr);
}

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

void n_set_token(JNIEnv *env, jclass, jbyteArray jtoken) {
    TextArg token(env, jtoken, "token");
    if (token.failed()) return;
    if (tarn_set_token(token.get()) != TARN_OK) {
        throw_status(env, TARN_EINVAL, "token rejected: it must be shorter than 512 bytes");
    }
}

void n_set_id_seed(JNIEnv *, jclass, jlong seed) {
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
    return string_from_utf8(env, tarn_warning(i));
}
jstring n_strerror(JNIEnv *env, jclass, jint code) {
    return string_from_utf8(env, tarn_strerror(code));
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
    if (n < 0) n = 0;
    jobjectArray out = env->NewObjectArray(n, g_jni.string_class, nullptr);
    if (out == nullptr) return nullptr;
    for (int32_t i = 0; i < n; i++) {
        jstring key = string_from_utf8(env, tarn_option_key(i));
        if (key == nullptr) return nullptr;
        env->SetObjectArrayElement(out, i, key);
        env->DeleteLocalRef(key);
    }
    return out;
}

void n_use_fake(JNIEnv *env, jclass) {
    pthread_mutex_lock(&g_transport_lock);
    jobject old = g_transport;
    g_transport = nullptr;
    pthread_mutex_unlock(&g_transport_lock);
    if (old != nullptr) env->DeleteGlobalRef(old);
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
        pthread_mutex_lock(&g_transport_lock);
        if (g_transport != nullptr) io = &k_jni_io;
        pthread_mutex_unlock(&g_transport_lock);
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

void n_fake_reset(JNIEnv *, jclass) {
    tarn_fake_reset();
}

void n_fake_route(JNIEnv *env, jclass, jbyteArray jmethod, jbyteArray jurl, jint mode,
                  jlong http_status, jbyteArray jtext) {
    TextArg method(env, jmethod, "method");
    TextArg url(env, jurl, "url");
    TextArg text(env, jtext, "text");
    if (method.failed() || url.failed() || text.failed()) return;
    int32_t rc = tarn_fake_route(method.get(), url.get(), mode, http_status, text.get());
    if (rc == TARN_ENOMEM) {
        env->ThrowNew(g_jni.out_of_memory, "tarn: no memory for the fake route");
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
jstring n_fake_last_method(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_method());
}
jstring n_fake_last_body(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_body());
}
jstring n_fake_last_content_type(JNIEnv *env, jclass) {
    return string_from_utf8(env, tarn_fake_last_content_type());
}

// --- version 1.1 -----------------------------------------------------------

// Java's Event.Kind ordinal of an event kind; the last one (UNKNOWN) for a
// kind this binding does not know.
uint64_t event_ordinal(int32_t kind) {
    switch (kind) {
        case TARN_EVENT_START:
            return 0;
        case TARN_EVENT_PAUSE:
            return 1;
        case TARN_EVENT_STOP:
            return 2;
        case TARN_EVENT_COMPLETE:
            return 3;
        case TARN_EVENT_ERROR:
            return 4;
        case TARN_EVENT_BT_COMPLETE:
            return 5;
        case TARN_EVENT_GONE:
            return 6;
        default:
            return 7;
    }
}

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
    TaskBatch b;
    bool ok = batch_tasks(&b);
    int32_t events = tarn_event_count();
    if (events < 0) events = 0;
    ok = ok && b.number(static_cast<uint64_t>(events));
    for (int32_t e = 0; ok && e < events; e++) {
        ok = b.number(event_ordinal(tarn_event_kind(e))) && b.text(tarn_event_gid(e));
    }
    if (!ok) {
        env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to copy the refresh");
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

jstring n_call(JNIEnv *env, jclass, jbyteArray jmethod, jbyteArray jparams) {
    TextArg method(env, jmethod, "method");
    TextArg params(env, jparams, "params");
    if (method.failed() || params.failed()) return nullptr;
    return result_or_throw(env, tarn_call(method.get(), params.get()));
}

jstring n_add_uris(JNIEnv *env, jclass, jobjectArray juris, jbyteArray joptions, jint position) {
    TextArg options(env, joptions, "options");
    if (options.failed()) return nullptr;
    jsize n = env->GetArrayLength(juris);
    // Each URI's bytes, NUL-terminated, one after another; then the table.
    Blob texts;
    Grow<size_t> starts;
    for (jsize i = 0; i < n; i++) {
        jbyteArray one = static_cast<jbyteArray>(env->GetObjectArrayElement(juris, i));
        TextArg uri(env, one, "uri");
        if (one != nullptr) env->DeleteLocalRef(one);
        if (uri.failed()) return nullptr;
        // A null entry stays an empty text: the library refuses it.
        if (!starts.push(texts.size()) || !texts.add(uri.get() != nullptr ? uri.get() : "") ||
            !texts.add_nul()) {
            env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to copy the URIs");
            return nullptr;
        }
    }
    const char **table =
        static_cast<const char **>(malloc((n > 0 ? static_cast<size_t>(n) : 1) * sizeof(char *)));
    if (table == nullptr) {
        env->ThrowNew(g_jni.out_of_memory, "tarn: no memory to copy the URIs");
        return nullptr;
    }
    for (jsize i = 0; i < n; i++) table[i] = texts.data() + starts.data()[i];
    int32_t rc = tarn_add_uris(table, n, options.get(), position);
    free(table);
    return result_or_throw(env, rc);
}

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

#define TARN_NATIVE(name, sig, fn) \
    { const_cast<char *>(name), const_cast<char *>(sig), reinterpret_cast<void *>(fn) }

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nOp0", "(I)Ljava/lang/String;", n_op0),
    TARN_NATIVE("nOpGid", "(I[B)Ljava/lang/String;", n_op_gid),
    TARN_NATIVE("nFigure", "(I)J", n_figure),
    TARN_NATIVE("nList", "(III[B)[Ljava/lang/Object;", n_list),
    TARN_NATIVE("nChangeOption", "([B[B[B)Ljava/lang/String;", n_change_option),
    TARN_NATIVE("nChangePosition", "([BII)Ljava/lang/String;", n_change_position),
    TARN_NATIVE("nChangeUri", "([B[BI)Ljava/lang/String;", n_change_uri),
    TARN_NATIVE("nAddUri", "([B[B[B)Ljava/lang/String;", n_add_uri),
    TARN_NATIVE("nAddMagnet", "([B[B)Ljava/lang/String;", n_add_magnet),
    TARN_NATIVE("nAddTorrent", "([B[B)Ljava/lang/String;", n_add_torrent),
    TARN_NATIVE("nSetTransport", "(Lorg/tarn/Transport;)V", n_set_transport),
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
    TARN_NATIVE("nVersion", "()Ljava/lang/String;", n_version),
    TARN_NATIVE("nArmWrites", "(Z)V", n_arm_writes),
    TARN_NATIVE("nWritesArmed", "()Z", n_writes_armed),
    TARN_NATIVE("nArmShutdown", "(Z)V", n_arm_shutdown),
    TARN_NATIVE("nShutdownArmed", "()Z", n_shutdown_armed),
    TARN_NATIVE("nOptionKeys", "()[Ljava/lang/String;", n_option_keys),
    TARN_NATIVE("nUseFake", "()V", n_use_fake),
    TARN_NATIVE("nHost", "(I[B[B[I)Ljava/lang/String;", n_host),
    TARN_NATIVE("nRefresh", "(II)[Ljava/lang/Object;", n_refresh),
    TARN_NATIVE("nCall", "([B[B)Ljava/lang/String;", n_call),
    TARN_NATIVE("nAddUris", "([[B[BI)Ljava/lang/String;", n_add_uris),
    TARN_NATIVE("nAddOpts", "(Z[B[BI)Ljava/lang/String;", n_add_opts),
    TARN_NATIVE("nFakeReset", "()V", n_fake_reset),
    TARN_NATIVE("nFakeRoute", "([B[BIJ[B)V", n_fake_route),
    TARN_NATIVE("nFakeCalls", "()I", n_fake_calls),
    TARN_NATIVE("nFakeWriteCalls", "()I", n_fake_write_calls),
    TARN_NATIVE("nFakeLastMethod", "()Ljava/lang/String;", n_fake_last_method),
    TARN_NATIVE("nFakeLastBody", "()Ljava/lang/String;", n_fake_last_body),
    TARN_NATIVE("nFakeLastContentType", "()Ljava/lang/String;", n_fake_last_content_type),
};

#undef TARN_NATIVE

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
    jclass transport = env->FindClass("org/tarn/Transport");
    jclass response = env->FindClass("org/tarn/Transport$Response");
    jclass throwable = env->FindClass("java/lang/Throwable");
    if (c.string_class == nullptr || c.tarn_exception == nullptr || c.illegal_argument == nullptr ||
        c.out_of_memory == nullptr || c.object_class == nullptr || transport == nullptr ||
        response == nullptr || throwable == nullptr) {
        return false;
    }
    c.tarn_exception_init = env->GetMethodID(
        c.tarn_exception, "<init>", "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;)V");
    c.transport_post = env->GetMethodID(
        transport, "post", "(Ljava/lang/String;[BLjava/lang/String;)Lorg/tarn/Transport$Response;");
    c.response_status = env->GetFieldID(response, "status", "I");
    c.response_body = env->GetFieldID(response, "body", "[B");
    c.throwable_to_string = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    env->DeleteLocalRef(transport);
    env->DeleteLocalRef(response);
    env->DeleteLocalRef(throwable);
    return c.tarn_exception_init != nullptr && c.transport_post != nullptr &&
           c.response_status != nullptr && c.response_body != nullptr &&
           c.throwable_to_string != nullptr;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    g_jni.vm = vm;
    if (!cache_ids(env)) return JNI_ERR;
    jclass tarn = env->FindClass("org/tarn/Tarn");
    if (tarn == nullptr) return JNI_ERR;
    jint rc = env->RegisterNatives(tarn, k_methods,
                                   static_cast<jint>(sizeof k_methods / sizeof k_methods[0]));
    env->DeleteLocalRef(tarn);
    return rc == JNI_OK ? JNI_VERSION_1_6 : JNI_ERR;
}
