// The natives of org.tarn.TarnClient: one library client (version 1.2) per
// Java client, each with a transport slot of its own, and listings and
// refreshes copied out of their snapshots with every text whole. Calls on
// different clients run in parallel; the Java side serialises the calls of
// one client with their diagnostics, and never the setters.

#include <stdlib.h>

#include "batch.h"
#include "jni_common.h"
#include "tarn.h"

namespace tarn_jni {

namespace {

// A client of the library and the Java transport it posts through. The
// default client keeps the transport of Tarn.setTransport: io is unused.
struct JClient {
    // Freed with the JClient, except for the default client, which belongs to the library.
    tarn_client *client;
    bool is_default;
    // Holds the Java transport; its lock is set up in n_client_new and destroyed in n_client_free.
    TransportSlot slot;
    // Its user pointer is the address of slot in this same struct, so a JClient must never be
    // copied or moved once it is set up.
    tarn_io io;
};

// Turns the Java side's long back into the pointer n_client_new returned. Going through intptr_t
// keeps the conversion right where pointers have 32 bits. Handle 0 gives null, which only
// n_client_free checks for; the other natives dereference the result at once, so they need a
// handle that is not 0 and not yet freed.
JClient *of(jlong handle) {
    return reinterpret_cast<JClient *>(static_cast<intptr_t>(handle));
}

// A result text the library handed over (tarn_client_call_copy): no other
// call on the client, from any thread, replaces it before it is read.
struct OwnedResult {
    char *text = nullptr;
    size_t len = 0;
    OwnedResult() = default;
    OwnedResult(const OwnedResult &) = delete;
    OwnedResult &operator=(const OwnedResult &) = delete;
    // Runs on every way out of the native that holds the result, after the return value has been
    // built, so a Java string or array made from text in the return statement is complete before
    // the bytes go.
    ~OwnedResult() { tarn_text_free(text); }
};

// A failed call of c: its own diagnostics, through TarnException.ofNative.
void throw_client(JNIEnv *env, const tarn_client *c, int32_t status) {
    // An exception that is already pending, such as one thrown while the call ran, is kept: it is
    // closer to the cause, and most JNI calls below are not allowed while one is pending.
    if (env->ExceptionCheck()) return;
    // The frame collects the three strings and the exception object, four references in all, so
    // that none is left to the caller. A result other than 0 means the frame was not made and an
    // OutOfMemoryError is pending.
    if (env->PushLocalFrame(8) != 0) return;
    jstring status_text = string_from_utf8(env, tarn_strerror(status));
    jstring rpc_message = string_from_utf8(env, tarn_client_rpc_message(c));
    jstring last_error = string_from_utf8(env, tarn_client_last_error(c));
    // Making a string can itself fail; its exception is then the one Java sees.
    if (!env->ExceptionCheck()) {
        // The arguments pass through C varargs, where nothing converts them to the types of the
        // Java signature, hence the casts to jint.
        jobject ex = env->CallStaticObjectMethod(
            g_jni.tarn_exception, g_jni.tarn_exception_of, static_cast<jint>(status), status_text,
            static_cast<jint>(tarn_client_http_status(c)),
            static_cast<jint>(tarn_client_rpc_code(c)), rpc_message, last_error);
        // ofNative only builds the exception. It has to be thrown here, before the frame that
        // holds its reference is popped; the pending exception outlives the frame.
        if (ex != nullptr && !env->ExceptionCheck()) env->Throw(static_cast<jthrowable>(ex));
    }
    env->PopLocalFrame(nullptr);
}

// Builds the native half of a Java client and returns its address as the handle, or 0 with an
// exception pending. The client is not given its io here: that waits for n_client_set_transport.
jlong n_client_new(JNIEnv *env, jclass, jboolean is_default) {
    // The zeroed memory gives the slot its empty start; only the lock needs a call of its own.
    JClient *j = static_cast<JClient *>(calloc(1, sizeof(JClient)));
    if (j == nullptr) {
        throw_no_memory(env, "no memory for a client");
        return 0;
    }
    pthread_mutex_init(&j->slot.lock, nullptr);
    j->is_default = is_default;
    j->client = is_default ? tarn_client_default() : tarn_client_new();
    if (j->client == nullptr) {
        free(j);
        throw_no_memory(env, "no memory for a client");
        return 0;
    }
    // The slot is the user pointer handed to slot_post and slot_free, which is how they find the
    // transport of this client. There is no GET function.
    j->io = {&j->slot, nullptr, slot_post, slot_free};
    return static_cast<jlong>(reinterpret_cast<intptr_t>(j));
}

// Handle 0 is ignored. Any other handle must be passed once only, with no call on the client still
// running, since the memory behind it is gone afterwards.
void n_client_free(JNIEnv *env, jclass, jlong handle) {
    JClient *j = of(handle);
    if (j == nullptr) return;
    // The client goes first, because its io points into j and to the slot cleared next.
    if (!j->is_default) tarn_client_free(j->client);
    // Setting null drops the slot's hold on the Java transport, which must happen while the lock
    // still exists.
    slot_set(env, &j->slot, nullptr);
    pthread_mutex_destroy(&j->slot.lock);
    free(j);
}

// Puts the transport into the slot first and connects the client to it second, so that a client
// never starts using this io before its transport is in place. When filling the slot fails, the
// client's io stays as it was. A null transport empties the slot and takes the io away from the
// client.
void n_client_set_transport(JNIEnv *env, jclass, jlong handle, jobject transport) {
    JClient *j = of(handle);
    slot_set(env, &j->slot, transport);
    if (env->ExceptionCheck()) return;
    tarn_client_set_io(j->client, transport != nullptr ? &j->io : nullptr);
}

// Any refusal by the library becomes TARN_EINVAL with this text; the client's own diagnostics are
// not read, unlike in throw_client.
void n_client_set_endpoint(JNIEnv *env, jclass, jlong handle, jbyteArray jurl) {
    TextArg url(env, jurl, "endpoint");
    if (url.failed()) return;
    if (tarn_client_set_endpoint(of(handle)->client, url.get()) != TARN_OK) {
        throw_status(env, TARN_EINVAL,
                     "endpoint rejected: it must be http:// or https:// followed by a host and "
                     "path of ASCII letters, digits and :/._-~");
    }
}

void n_client_set_token(JNIEnv *env, jclass, jlong handle, jbyteArray jtoken) {
    TextArg token(env, jtoken, "token");
    if (token.failed()) return;
    if (tarn_client_set_token(of(handle)->client, token.get()) != TARN_OK) {
        throw_status(env, TARN_EINVAL, "token rejected: it must be shorter than 512 bytes");
    }
}

// One native serves both switches: shutdown picks which one is set, and the other keeps its state.
void n_client_arm(JNIEnv *, jclass, jlong handle, jboolean shutdown, jboolean on) {
    tarn_client *c = of(handle)->client;
    if (shutdown) {
        tarn_client_arm_shutdown(c, on ? 1 : 0);
    } else {
        tarn_client_arm_writes(c, on ? 1 : 0);
    }
}

// Both texts are converted before the check, and nothing is sent unless both succeeded. The answer
// comes back as a copy owned by result and is turned into a Java string by its length, not by a
// closing NUL.
jstring n_client_call(JNIEnv *env, jclass, jlong handle, jbyteArray jmethod, jbyteArray jparams) {
    TextArg method(env, jmethod, "method");
    TextArg params(env, jparams, "params");
    if (method.failed() || params.failed()) return nullptr;
    tarn_client *c = of(handle)->client;
    OwnedResult result;
    int32_t rc = tarn_client_call_copy(c, method.get(), params.get(), &result.text, &result.len);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    return string_from_utf8(env, result.text, result.len);
}

jstring n_client_add_uris(JNIEnv *env, jclass, jlong handle, jobjectArray juris,
                          jbyteArray joptions, jint position) {
    TextArg options(env, joptions, "options");
    if (options.failed()) return nullptr;
    // Owns the copied URIs and the pointer table, so both stay valid until the call below has
    // returned.
    TextTable uris;
    if (!uris.fill(env, juris, "uri")) return nullptr;
    tarn_client *c = of(handle)->client;
    // Room for a GID of 16 hex digits and the closing NUL.
    char gid[17] = "";
    int32_t rc = tarn_client_add_uris(c, uris.get(), uris.count(), options.get(), position, gid);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    return string_from_utf8(env, gid);
}

// Appends one text of a task. A missing one is written as an empty text and not left out: Java
// reads by position, so a skipped entry would shift all that follow it.
bool snapshot_text(Batch *b, const tarn_snapshot *s, int32_t task, int32_t field) {
    size_t len = 0;
    const char *t = tarn_snapshot_text(s, task, field, &len);
    return t != nullptr ? b->text(t, len) : b->text("", 0);
}

// Reads one figure of a task, 0 when the snapshot has none. Callers that must tell a real 0 from a
// missing figure pass have; the others pass nullptr.
uint64_t snapshot_figure(const tarn_snapshot *s, int32_t task, int32_t field, bool *have) {
    uint64_t v = 0;
    bool ok = tarn_snapshot_figure(s, task, field, &v) == TARN_OK;
    if (have != nullptr) *have = ok;
    return ok ? v : 0;
}

// The snapshot's tasks in the layout of Task.read (batch.cpp), every text
// whole.
bool batch_snapshot(Batch *b, const tarn_snapshot *s) {
    // The count goes in ahead of the tasks, because Java learns from it how many to read. Each
    // task then adds 9 texts and 12 numbers, and each of its files 1 text and 3 numbers: a task
    // with two files makes 11 texts and 18 numbers.
    int32_t count = tarn_snapshot_task_count(s);
    if (count < 0) count = 0;
    bool ok = b->number(static_cast<uint64_t>(count));
    // The loops stop at the first append that fails. Appending fails only when memory runs out,
    // which is why callers report a false result as such.
    for (int32_t i = 0; ok && i < count; i++) {
        bool has_error_code = false, has_eta = false;
        uint64_t error_code = snapshot_figure(s, i, TARN_FIELD_ERROR_CODE, &has_error_code);
        uint64_t eta = snapshot_figure(s, i, TARN_FIELD_ETA, &has_eta);
        int32_t nfiles = tarn_snapshot_file_count(s, i);
        if (nfiles < 0) nfiles = 0;
        bool has_upload = false, has_seeders = false;
        uint64_t upload = snapshot_figure(s, i, TARN_FIELD_UPLOAD_LENGTH, &has_upload);
        uint64_t seeders = snapshot_figure(s, i, TARN_FIELD_NUM_SEEDERS, &has_seeders);
        // The order of this chain is the format. Texts and numbers land in separate arrays, so
        // only the order within each kind matters, and a change here needs the same change in the
        // Java reader. UINT64_MAX marks a figure that was not given: Batch::number casts it to
        // jlong, and Java sees -1.
        ok = snapshot_text(b, s, i, TARN_FIELD_GID) && snapshot_text(b, s, i, TARN_FIELD_STATUS) &&
             snapshot_text(b, s, i, TARN_FIELD_DIR) &&
             snapshot_text(b, s, i, TARN_FIELD_DISPLAY_NAME) &&
             snapshot_text(b, s, i, TARN_FIELD_ERROR_MESSAGE) &&
             snapshot_text(b, s, i, TARN_FIELD_INFO_HASH) &&
             snapshot_text(b, s, i, TARN_FIELD_FOLLOWED_BY) &&
             snapshot_text(b, s, i, TARN_FIELD_FOLLOWING) &&
             snapshot_text(b, s, i, TARN_FIELD_BELONGS_TO) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_TOTAL_LENGTH, nullptr)) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_COMPLETED_LENGTH, nullptr)) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_DOWNLOAD_SPEED, nullptr)) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_UPLOAD_SPEED, nullptr)) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_CONNECTIONS, nullptr)) &&
             b->number(error_code) && b->number(has_error_code ? 1 : 0) &&
             b->number(snapshot_figure(s, i, TARN_FIELD_PROGRESS_PERMILLE, nullptr)) &&
             b->number(has_eta ? eta : UINT64_MAX) && b->number(has_upload ? upload : UINT64_MAX) &&
             b->number(has_seeders ? seeders : UINT64_MAX) &&
             b->number(static_cast<uint64_t>(nfiles));
        // Files follow their own task's entries directly, before the next task begins, so Java can
        // read as many as the file count just written.
        for (int32_t f = 0; ok && f < nfiles; f++) {
            size_t len = 0;
            const char *path = tarn_snapshot_file_text(s, i, f, TARN_FIELD_FILE_PATH, &len);
            uint64_t length = 0, selected = 0, done = 0;
            tarn_snapshot_file_figure(s, i, f, TARN_FIELD_FILE_LENGTH, &length);
            tarn_snapshot_file_figure(s, i, f, TARN_FIELD_FILE_SELECTED, &selected);
            bool has_done = tarn_snapshot_file_figure(s, i, f, TARN_FIELD_FILE_COMPLETED_LENGTH,
                                                      &done) == TARN_OK;
            // Selected is reduced to exactly 0 or 1. Only the completed length has a mark for
            // missing, -1 in Java; length and selected start from 0.
            ok = (path != nullptr ? b->text(path, len) : b->text("", 0)) && b->number(length) &&
                 b->number(selected == 1 ? 1 : 0) && b->number(has_done ? done : UINT64_MAX);
        }
    }
    return ok;
}

// Takes one listing as a snapshot, flattens it into a batch and hands that to Java as three
// arrays. The values which, offset and num go to the library unchanged, and the answer to a failed
// call is an exception from the client's own diagnostics.
jobjectArray n_client_list(JNIEnv *env, jclass, jlong handle, jint which, jint offset, jint num,
                           jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    tarn_client *c = of(handle)->client;
    tarn_snapshot *s = nullptr;
    int32_t rc = tarn_client_list(c, which, offset, num, gid.get(), &s);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    Batch b;
    bool ok = batch_snapshot(&b, s);
    // The batch has its own copies of the texts, so the snapshot can go before any Java array is
    // made, and it is freed whether or not the copy succeeded.
    tarn_snapshot_free(s);
    if (!ok) {
        throw_no_memory(env, "no memory to copy the task list");
        return nullptr;
    }
    return batch_arrays(env, b, 0);
}

// A refresh as Refresh.read takes it (the tasks, the events, the figures),
// and in a fifth slot the snapshot's flags.
jobjectArray n_client_refresh(JNIEnv *env, jclass, jlong handle, jint waiting_max,
                              jint stopped_max) {
    tarn_client *c = of(handle)->client;
    tarn_snapshot *s = nullptr;
    int32_t rc = tarn_client_refresh(c, waiting_max, stopped_max, &s);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    Batch b;
    bool ok = batch_snapshot(&b, s);
    // Events continue the same arrays after the last task: their count, then for each its kind as
    // a number and its GID as a text. Java must therefore read all tasks before it can find the
    // events.
    int32_t events = tarn_snapshot_event_count(s);
    if (events < 0) events = 0;
    ok = ok && b.number(static_cast<uint64_t>(events));
    for (int32_t e = 0; ok && e < events; e++) {
        const char *g = nullptr;
        int32_t kind = 0;
        tarn_snapshot_event(s, e, &g, &kind);
        ok = b.number(event_number(kind)) && b.text(g != nullptr ? g : "");
    }
    jlong figures[5];
    // This order is the order of the first five longs in the figures array.
    const int32_t which[5] = {TARN_STAT_DOWNLOAD_SPEED, TARN_STAT_UPLOAD_SPEED, TARN_STAT_ACTIVE,
                              TARN_STAT_WAITING, TARN_STAT_STOPPED};
    for (int k = 0; k < 5; k++) {
        uint64_t v = 0;
        // A figure the snapshot does not give becomes -1, so that it can't be taken for a real 0.
        figures[k] = tarn_snapshot_stat(s, which[k], &v) == TARN_OK ? static_cast<jlong>(v) : -1;
    }
    // Read before the snapshot is freed, like the events and figures above.
    jlong flags = tarn_snapshot_flags(s);
    tarn_snapshot_free(s);
    if (!ok) {
        throw_no_memory(env, "no memory to copy the refresh");
        return nullptr;
    }
    // The three batch arrays take slots 0 to 2; the extra slots start as null.
    jobjectArray out = batch_arrays(env, b, 2);
    if (out == nullptr) return nullptr;
    // Slot 3 gets six longs: the five figures at 0 to 4 and the flags at 5.
    jlongArray jfigures = env->NewLongArray(6);
    if (jfigures == nullptr) return nullptr;
    env->SetLongArrayRegion(jfigures, 0, 5, figures);
    env->SetLongArrayRegion(jfigures, 5, 1, &flags);
    env->SetObjectArrayElement(out, 3, jfigures);
    env->DeleteLocalRef(jfigures);
    return out;
}

// One WebSocket notification into the client's next refresh. Takes the
// client's short lock only, never a running exchange's.
void n_client_feed(JNIEnv *env, jclass, jlong handle, jbyteArray jtext) {
    if (jtext == nullptr) {
        throw_status(env, TARN_EINVAL, "notification: null");
        return;
    }
    jsize n = env->GetArrayLength(jtext);
    // malloc(0) may return null, which would look like a lack of memory, so an empty array still
    // asks for one byte.
    char *text = static_cast<char *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (text == nullptr) {
        throw_no_memory(env, "no memory to copy the notification");
        return;
    }
    env->GetByteArrayRegion(jtext, 0, n, reinterpret_cast<jbyte *>(text));
    // The copy has no closing NUL; the length alone tells the library where it ends.
    int32_t rc = tarn_client_feed(of(handle)->client, text, static_cast<size_t>(n));
    free(text);
    // Failures go through throw_status, so this path reads none of the client's diagnostics. A
    // refused text gets an explanation, other statuses only their code.
    if (rc == TARN_EINVAL) {
        throw_status(env, rc,
                     "not a notification of the daemon: a JSON-RPC aria2.onDownload* or "
                     "aria2.onBtDownloadComplete with one GID was expected");
    } else if (rc != TARN_OK) {
        throw_status(env, rc);
    }
}

// The client's event baseline as bytes (tarn_client_baseline_save): sized,
// then saved; a notification fed between the two may grow it, so the size
// is asked again until the save fits.
jbyteArray n_client_baseline(JNIEnv *env, jclass, jlong handle) {
    tarn_client *c = of(handle)->client;
    size_t need = 0;
    // With no buffer the call only reports the size. If it reports 0, the loop is skipped and this
    // status is the one thrown.
    int32_t rc = tarn_client_baseline_save(c, nullptr, 0, &need);
    // At most four attempts, so steady feeding can't hold the caller here for ever. If the first
    // size was 100 and the save then reports 140, the second round allocates 140; after a fourth
    // miss the last status is thrown.
    for (int tries = 0; need > 0 && tries < 4; ++tries) {
        void *buf = malloc(need);
        if (buf == nullptr) {
            throw_no_memory(env, "no memory for the baseline");
            return nullptr;
        }
        size_t len = 0;
        rc = tarn_client_baseline_save(c, buf, need, &len);
        if (rc == TARN_OK) {
            jbyteArray out = env->NewByteArray(static_cast<jsize>(len));
            // A null array means an OutOfMemoryError is pending: the buffer is still freed and
            // null returned.
            if (out != nullptr)
                env->SetByteArrayRegion(out, 0, static_cast<jsize>(len),
                                        static_cast<const jbyte *>(buf));
            free(buf);
            return out;
        }
        free(buf);
        // A size that would have fitted means a larger buffer can't help, so the loop ends and the
        // status is thrown.
        if (len <= need) break;  // refused for another reason
        need = len;
    }
    throw_client(env, c, rc);
    return nullptr;
}

// Bytes of n_client_baseline given to a new client before its first refresh.
void n_client_restore(JNIEnv *env, jclass, jlong handle, jbyteArray jbytes) {
    if (jbytes == nullptr) {
        throw_status(env, TARN_EINVAL, "baseline: null");
        return;
    }
    jsize n = env->GetArrayLength(jbytes);
    // One byte at least, so that an empty array is passed on for the library to judge and not
    // reported as a lack of memory.
    void *bytes = malloc(n > 0 ? static_cast<size_t>(n) : 1);
    if (bytes == nullptr) {
        throw_no_memory(env, "no memory to copy the baseline");
        return;
    }
    env->GetByteArrayRegion(jbytes, 0, n, static_cast<jbyte *>(bytes));
    tarn_client *c = of(handle)->client;
    int32_t rc = tarn_client_baseline_restore(c, bytes, static_cast<size_t>(n));
    free(bytes);
    if (rc != TARN_OK) throw_client(env, c, rc);
}

// A typed read on client c: the value op's method with params (a JSON
// array the Java side built), its result the copy the call hands over.
jobjectArray n_client_value(JNIEnv *env, jclass, jlong handle, jint op, jbyteArray jparams) {
    TextArg params(env, jparams, "params");
    if (params.failed()) return nullptr;
    // The op is looked up before the exchange, so an unknown one costs no request to the daemon.
    const char *method = value_method(op);
    if (method == nullptr) {
        throw_status(env, TARN_EINVAL, "unknown value");
        return nullptr;
    }
    tarn_client *c = of(handle)->client;
    OwnedResult result;
    int32_t rc = tarn_client_call_copy(c, method, params.get(), &result.text, &result.len);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    // Parses straight from the owned copy, which is freed only after the Java arrays exist. A
    // result of the wrong shape gives null with an exception pending.
    return value_from_json(env, op, result.text, result.len);
}

// A torrent (its GID back) or a Metalink (the result's JSON array of GIDs).
jstring n_client_add_bytes(JNIEnv *env, jclass, jlong handle, jboolean metalink, jbyteArray jbytes,
                           jbyteArray joptions, jint position) {
    TextArg options(env, joptions, "options");
    if (options.failed()) return nullptr;
    jsize n = env->GetArrayLength(jbytes);
    // The bytes are held for the whole exchange. The critical variant of this call would not do,
    // since JNI forbids other JNI calls inside it and the transport may be Java code.
    jbyte *bytes = env->GetByteArrayElements(jbytes, nullptr);
    if (bytes == nullptr) return nullptr;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes);
    tarn_client *c = of(handle)->client;
    char gid[17] = "";
    int32_t rc = metalink ? tarn_client_add_metalink(c, data, static_cast<uint64_t>(n),
                                                     options.get(), position)
                          : tarn_client_add_torrent(c, data, static_cast<uint64_t>(n), nullptr, 0,
                                                    options.get(), position, gid);
    // JNI_ABORT releases the elements without copying them back, as they were only read. It comes
    // before the status check so that both outcomes release them.
    env->ReleaseByteArrayElements(jbytes, bytes, JNI_ABORT);
    if (rc != TARN_OK) {
        throw_client(env, c, rc);
        return nullptr;
    }
    if (!metalink) return string_from_utf8(env, gid);
    size_t len = 0;
    // Only a torrent fills gid. A Metalink can give several GIDs, so its answer is read from the
    // client's result, which stays the client's own: it has to be copied into the Java string
    // before the next call on this client.
    const char *text = tarn_client_result(c, &len);
    return string_from_utf8(env, text, len);
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nClientNew", "(Z)J", n_client_new),
    TARN_NATIVE("nClientFree", "(J)V", n_client_free),
    TARN_NATIVE("nClientSetTransport", "(JLorg/tarn/Transport;)V", n_client_set_transport),
    TARN_NATIVE("nClientSetEndpoint", "(J[B)V", n_client_set_endpoint),
    TARN_NATIVE("nClientSetToken", "(J[B)V", n_client_set_token),
    TARN_NATIVE("nClientArm", "(JZZ)V", n_client_arm),
    TARN_NATIVE("nClientCall", "(J[B[B)Ljava/lang/String;", n_client_call),
    TARN_NATIVE("nClientAddUris", "(J[[B[BI)Ljava/lang/String;", n_client_add_uris),
    TARN_NATIVE("nClientList", "(JIII[B)[Ljava/lang/Object;", n_client_list),
    TARN_NATIVE("nClientRefresh", "(JII)[Ljava/lang/Object;", n_client_refresh),
    TARN_NATIVE("nClientFeed", "(J[B)V", n_client_feed),
    TARN_NATIVE("nClientBaseline", "(J)[B", n_client_baseline),
    TARN_NATIVE("nClientRestore", "(J[B)V", n_client_restore),
    TARN_NATIVE("nClientValue", "(JI[B)[Ljava/lang/Object;", n_client_value),
    TARN_NATIVE("nClientAddBytes", "(JZ[B[BI)Ljava/lang/String;", n_client_add_bytes),
};

}  // namespace

// Lets other sources of the library reach the client behind a handle, under the same condition as
// of(): the handle must be live and not 0. The client stays owned by its JClient.
tarn_client *client_of_handle(jlong handle) {
    return of(handle)->client;
}

// Makes throw_client, which is local to this source, available outside it.
void throw_client_status(JNIEnv *env, const tarn_client *c, int32_t status) {
    throw_client(env, c, status);
}

bool register_tarn_client_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
