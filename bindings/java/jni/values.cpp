// Typed values of the daemon's read methods: the call, then its result read
// here with yyjson in the same turn and written into a batch that
// org.tarn.Values turns into immutable Java objects, so the application
// needs no JSON library. Layouts (numbers and texts in the order written):
//   version:  texts version, features...; numbers feature count
//   session:  texts sessionId
//   stat:     numbers the six figures (-1 when missing)
//   options:  numbers count; texts key, value per option
//   uris:     numbers count; texts uri, status per URI
//   files:    numbers count; per file numbers index, length, completed,
//             selected, URI count, texts path, then uri, status per URI
//   peers:    numbers count; per peer texts peerId, ip, bitfield, numbers
//             port, download speed, upload speed, flags (1 amChoking,
//             2 peerChoking, 4 seeder)
//   servers:  numbers count (of servers, all files together); per server
//             numbers file index, speed, texts uri, currentUri
// A figure the daemon sent as a decimal string is read from it; a missing
// or malformed one is -1.

#include <string.h>

#include "batch.h"
#include "figure.h"
#include "jni_common.h"
#include "org_tarn_Native.h"
#include "tarn.h"
#include "yyjson.h"

namespace tarn_jni {

namespace {

enum Value : jint {
    kVersion = 0,
    kSessionInfo,
    kGlobalStat,
    kGlobalOption,
    kOption,
    kUris,
    kFiles,
    kPeers,
    kServers,
};
static_assert(kVersion == org_tarn_Native_VALUE_VERSION &&
                  kSessionInfo == org_tarn_Native_VALUE_SESSION_INFO &&
                  kGlobalStat == org_tarn_Native_VALUE_GLOBAL_STAT &&
                  kGlobalOption == org_tarn_Native_VALUE_GLOBAL_OPTION &&
                  kOption == org_tarn_Native_VALUE_OPTION && kUris == org_tarn_Native_VALUE_URIS &&
                  kFiles == org_tarn_Native_VALUE_FILES && kPeers == org_tarn_Native_VALUE_PEERS &&
                  kServers == org_tarn_Native_VALUE_SERVERS,
              "Native's nValue numbers");
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_STOPPED == 4 &&
                  TARN_STAT_STOPPED_TOTAL == 5,
              "the six figures of a stat value, in the order Values reads them");

bool put_text(Batch *b, yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!yyjson_is_str(v)) return b->text("", 0);
    return b->text(yyjson_get_str(v), yyjson_get_len(v));
}

// Member key of obj as a figure, by the library's rule of the global
// figures, through the one reader that the code on the public interface
// shares (tools/shared/figure.h): the library exports no reader of a figure
// in a JSON text. UINT64_MAX when missing or malformed.
uint64_t figure_of(yyjson_val *obj, const char *key) {
    uint64_t n = 0;
    return tarn_tools::read_figure(yyjson_obj_get(obj, key), &n) ? n : UINT64_MAX;
}

bool flag_of(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (yyjson_is_bool(v)) return yyjson_get_bool(v);
    return yyjson_is_str(v) && strcmp(yyjson_get_str(v), "true") == 0;
}

bool put_uris(Batch *b, yyjson_val *arr) {
    size_t idx, max;
    yyjson_val *u;
    yyjson_arr_foreach(arr, idx, max, u) {
        if (!put_text(b, u, "uri") || !put_text(b, u, "status")) return false;
    }
    return true;
}

// Writes the value of op read from root; *shape is cleared when root is not
// what the method answers.
bool build(jint op, yyjson_val *root, Batch *b, bool *shape) {
    size_t idx, max;
    yyjson_val *v;
    bool is_obj = yyjson_is_obj(root);
    bool is_arr = yyjson_is_arr(root);
    switch (static_cast<Value>(op)) {
        case kVersion: {
            if (!is_obj) break;
            yyjson_val *features = yyjson_obj_get(root, "enabledFeatures");
            if (!put_text(b, root, "version")) return false;
            if (!b->number(yyjson_is_arr(features) ? yyjson_arr_size(features) : 0)) return false;
            yyjson_arr_foreach(features, idx, max, v) {
                bool ok = yyjson_is_str(v) ? b->text(yyjson_get_str(v), yyjson_get_len(v))
                                           : b->text("", 0);
                if (!ok) return false;
            }
            return true;
        }
        case kSessionInfo:
            if (!is_obj) break;
            return put_text(b, root, "sessionId");
        case kGlobalStat: {
            if (!is_obj) break;
            // In TARN_STAT_* order, the daemon's keys by the library's list.
            for (int32_t s = TARN_STAT_DOWNLOAD_SPEED; s <= TARN_STAT_STOPPED_TOTAL; s++) {
                if (!b->number(figure_of(root, tarn_stat_key(s)))) return false;
            }
            return true;
        }
        case kGlobalOption:
        case kOption: {
            if (!is_obj) break;
            if (!b->number(yyjson_obj_size(root))) return false;
            yyjson_val *key;
            yyjson_obj_foreach(root, idx, max, key, v) {
                bool ok = b->text(yyjson_get_str(key), yyjson_get_len(key)) &&
                          (yyjson_is_str(v) ? b->text(yyjson_get_str(v), yyjson_get_len(v))
                                            : b->text("", 0));
                if (!ok) return false;
            }
            return true;
        }
        case kUris:
            if (!is_arr) break;
            return b->number(yyjson_arr_size(root)) && put_uris(b, root);
        case kFiles:
            if (!is_arr) break;
            if (!b->number(yyjson_arr_size(root))) return false;
            yyjson_arr_foreach(root, idx, max, v) {
                yyjson_val *uris = yyjson_obj_get(v, "uris");
                bool ok = b->number(figure_of(v, "index")) && b->number(figure_of(v, "length")) &&
                          b->number(figure_of(v, "completedLength")) &&
                          b->number(flag_of(v, "selected") ? 1 : 0) &&
                          b->number(yyjson_is_arr(uris) ? yyjson_arr_size(uris) : 0) &&
                          put_text(b, v, "path") && put_uris(b, uris);
                if (!ok) return false;
            }
            return true;
        case kPeers:
            if (!is_arr) break;
            if (!b->number(yyjson_arr_size(root))) return false;
            yyjson_arr_foreach(root, idx, max, v) {
                uint64_t flags = (flag_of(v, "amChoking") ? 1u : 0u) |
                                 (flag_of(v, "peerChoking") ? 2u : 0u) |
                                 (flag_of(v, "seeder") ? 4u : 0u);
                bool ok = put_text(b, v, "peerId") && put_text(b, v, "ip") &&
                          put_text(b, v, "bitfield") && b->number(figure_of(v, "port")) &&
                          b->number(figure_of(v, "downloadSpeed")) &&
                          b->number(figure_of(v, "uploadSpeed")) && b->number(flags);
                if (!ok) return false;
            }
            return true;
        case kServers: {
            if (!is_arr) break;
            size_t count = 0;
            yyjson_arr_foreach(root, idx, max, v) {
                yyjson_val *servers = yyjson_obj_get(v, "servers");
                count += yyjson_is_arr(servers) ? yyjson_arr_size(servers) : 0;
            }
            if (!b->number(count)) return false;
            yyjson_arr_foreach(root, idx, max, v) {
                uint64_t file = figure_of(v, "index");
                size_t si, smax;
                yyjson_val *s;
                yyjson_arr_foreach(yyjson_obj_get(v, "servers"), si, smax, s) {
                    bool ok = b->number(file) && b->number(figure_of(s, "downloadSpeed")) &&
                              put_text(b, s, "uri") && put_text(b, s, "currentUri");
                    if (!ok) return false;
                }
            }
            return true;
        }
    }
    *shape = false;
    return true;
}

int32_t run(jint op, const char *gid) {
    switch (static_cast<Value>(op)) {
        case kVersion:
            return tarn_get_version();
        case kSessionInfo:
            return tarn_get_session_info();
        case kGlobalStat:
            return tarn_get_global_stat();
        case kGlobalOption:
            return tarn_get_global_option();
        case kOption:
            return tarn_get_option(gid);
        case kUris:
            return tarn_get_uris(gid);
        case kFiles:
            return tarn_get_files(gid);
        case kPeers:
            return tarn_get_peers(gid);
        case kServers:
            return tarn_get_servers(gid);
    }
    return TARN_EINVAL;
}

jobjectArray n_value(JNIEnv *env, jclass, jint op, jbyteArray jgid) {
    TextArg gid(env, jgid, "gid");
    if (gid.failed()) return nullptr;
    int32_t rc = run(op, gid.get());
    if (rc != TARN_OK) {
        throw_status(env, rc);
        return nullptr;
    }
    const char *json = tarn_result_json();
    return value_from_json(env, op, json, strlen(json));
}

const JNINativeMethod k_methods[] = {
    TARN_NATIVE("nValue", "(I[B)[Ljava/lang/Object;", n_value),
};

}  // namespace

const char *value_method(jint op) {
    switch (static_cast<Value>(op)) {
        case kVersion:
            return "aria2.getVersion";
        case kSessionInfo:
            return "aria2.getSessionInfo";
        case kGlobalStat:
            return "aria2.getGlobalStat";
        case kGlobalOption:
            return "aria2.getGlobalOption";
        case kOption:
            return "aria2.getOption";
        case kUris:
            return "aria2.getUris";
        case kFiles:
            return "aria2.getFiles";
        case kPeers:
            return "aria2.getPeers";
        case kServers:
            return "aria2.getServers";
    }
    return nullptr;
}

jobjectArray value_from_json(JNIEnv *env, jint op, const char *json, size_t len) {
    yyjson_doc *doc = yyjson_read(json, len, 0);
    if (doc == nullptr) {
        throw_status(env, TARN_EPROTO, "the daemon's result could not be read again as JSON");
        return nullptr;
    }
    Batch b;
    bool shape = true;
    bool ok = build(op, yyjson_doc_get_root(doc), &b, &shape);
    yyjson_doc_free(doc);
    if (!ok) {
        throw_no_memory(env, "no memory to copy the daemon's result");
        return nullptr;
    }
    if (!shape) {
        throw_status(env, TARN_EPROTO, "the daemon's result is not of the shape its method gives");
        return nullptr;
    }
    return batch_arrays(env, b, 0);
}

bool register_value_natives(JNIEnv *env, jclass native) {
    return register_methods(env, native, k_methods, sizeof k_methods / sizeof k_methods[0]);
}

}  // namespace tarn_jni
