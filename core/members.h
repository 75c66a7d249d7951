// The one reader of a task object's members: the 1.0 task cache and the
// snapshot builder both take a task's members through it, each keeping what
// it keeps, so that both read the same member of every name. The first
// member of each name counts, as yyjson_obj_get would find it, in one walk
// over the object instead of one walk per name.
#ifndef TARN_MEMBERS_H
#define TARN_MEMBERS_H

#include <stddef.h>
#include <string.h>

#include "yyjson.h"

namespace tarn_member {

// The texts of a task, in TARN_FIELD_* order from TARN_FIELD_GID; kName is
// derived (the display name), no member has it.
enum Text {
    kGid,
    kStatus,
    kDir,
    kName,
    kErrorMessage,
    kInfoHash,
    kFollowedBy,
    kFollowing,
    kBelongsTo,
    kTexts
};
// The figures of a task, in TARN_FIELD_* order from TARN_FIELD_TOTAL_LENGTH.
enum Figure {
    kTotal,
    kCompleted,
    kUploaded,
    kDown,
    kUp,
    kConnections,
    kSeeders,
    kErrorCode,
    kFigures
};
// The figures of a file entry, in TARN_FIELD_FILE_* order from
// TARN_FIELD_FILE_LENGTH.
enum FileFigure { kFileLength, kFileCompleted, kFileSelected, kFileIndex, kFileFigures };

}  // namespace tarn_member

// A task's members as found (null: absent).
struct tarn_task_members {
    yyjson_val *text[tarn_member::kTexts];  // kName unused
    yyjson_val *figure[tarn_member::kFigures];
    yyjson_val *files, *bittorrent;
};

namespace tarn_member_detail {

inline void take_first(yyjson_val **slot, yyjson_val *value) {
    if (*slot == nullptr) *slot = value;
}

// The slot of a name, or null for one nobody reads: a switch on the
// length, then comparisons of known length, which the compiler inlines (a
// loop over a table of names called memcmp for every name it tried, and
// showed in the profile of a 10k listing).
inline yyjson_val **slot_of(tarn_task_members *m, yyjson_val *key) {
    using namespace tarn_member;
    const char *k = unsafe_yyjson_get_str(key);
#define TARN_MEMBER(name, slot) \
    if (memcmp(k, name, sizeof name - 1) == 0) return &(slot)
    switch (unsafe_yyjson_get_len(key)) {
        case 3:
            TARN_MEMBER("gid", m->text[kGid]);
            TARN_MEMBER("dir", m->text[kDir]);
            break;
        case 5:
            TARN_MEMBER("files", m->files);
            break;
        case 6:
            TARN_MEMBER("status", m->text[kStatus]);
            break;
        case 8:
            TARN_MEMBER("infoHash", m->text[kInfoHash]);
            break;
        case 9:
            TARN_MEMBER("errorCode", m->figure[kErrorCode]);
            TARN_MEMBER("following", m->text[kFollowing]);
            TARN_MEMBER("belongsTo", m->text[kBelongsTo]);
            break;
        case 10:
            TARN_MEMBER("bittorrent", m->bittorrent);
            TARN_MEMBER("followedBy", m->text[kFollowedBy]);
            TARN_MEMBER("numSeeders", m->figure[kSeeders]);
            break;
        case 11:
            TARN_MEMBER("totalLength", m->figure[kTotal]);
            TARN_MEMBER("uploadSpeed", m->figure[kUp]);
            TARN_MEMBER("connections", m->figure[kConnections]);
            break;
        case 12:
            TARN_MEMBER("errorMessage", m->text[kErrorMessage]);
            TARN_MEMBER("uploadLength", m->figure[kUploaded]);
            break;
        case 13:
            TARN_MEMBER("downloadSpeed", m->figure[kDown]);
            break;
        case 15:
            TARN_MEMBER("completedLength", m->figure[kCompleted]);
            break;
        default:
            break;
    }
#undef TARN_MEMBER
    return nullptr;
}

inline bool key_is(yyjson_val *key, const char *name, size_t len) {
    return unsafe_yyjson_get_len(key) == len && memcmp(unsafe_yyjson_get_str(key), name, len) == 0;
}

}  // namespace tarn_member_detail

// Reads the members of task, an object.
inline void tarn_scan_task(yyjson_val *task, tarn_task_members *m) {
    // Slot by slot: a block clear of a struct this small compiles to a
    // string instruction whose start-up cost dominates a bare task.
    using namespace tarn_member;
    m->text[kGid] = m->text[kStatus] = m->text[kDir] = m->text[kName] = nullptr;
    m->text[kErrorMessage] = m->text[kInfoHash] = m->text[kFollowedBy] = nullptr;
    m->text[kFollowing] = m->text[kBelongsTo] = nullptr;
    m->figure[kTotal] = m->figure[kCompleted] = m->figure[kUploaded] = nullptr;
    m->figure[kDown] = m->figure[kUp] = m->figure[kConnections] = nullptr;
    m->figure[kSeeders] = m->figure[kErrorCode] = nullptr;
    m->files = m->bittorrent = nullptr;
    static_assert(kTexts == 9 && kFigures == 8, "every slot cleared above");
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(task, idx, max, key, val) {
        yyjson_val **slot = tarn_member_detail::slot_of(m, key);
        if (slot != nullptr) tarn_member_detail::take_first(slot, val);
    }
}

// Reads the members of a file entry, an object: its path and the figures
// in tarn_member::FileFigure order.
inline void tarn_scan_file(yyjson_val *entry, yyjson_val **path,
                           yyjson_val *fig[tarn_member::kFileFigures]) {
    using namespace tarn_member;
    using tarn_member_detail::key_is;
    using tarn_member_detail::take_first;
    *path = nullptr;
    for (int f = 0; f < kFileFigures; ++f) fig[f] = nullptr;
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(entry, idx, max, key, val) {
        if (key_is(key, "path", 4))
            take_first(path, val);
        else if (key_is(key, "length", 6))
            take_first(&fig[kFileLength], val);
        else if (key_is(key, "completedLength", 15))
            take_first(&fig[kFileCompleted], val);
        else if (key_is(key, "selected", 8))
            take_first(&fig[kFileSelected], val);
        else if (key_is(key, "index", 5))
            take_first(&fig[kFileIndex], val);
    }
}

// The display name's two sources, the one rule of both faces: the torrent's
// own name when the daemon knows it (a non-empty string at
// bittorrent.info.name; null otherwise), else the last component of the
// first file path that names something.
inline yyjson_val *tarn_torrent_name(yyjson_val *bittorrent) {
    yyjson_val *name = yyjson_obj_get(yyjson_obj_get(bittorrent, "info"), "name");
    return yyjson_is_str(name) && yyjson_get_len(name) > 0 ? name : nullptr;
}

// Whether the path of len bytes names something: not empty, and not the
// "[METADATA]..." placeholder of a magnet link still waiting for its
// metadata. If so, *tail is where its last component starts (len for a
// path ending in "/", whose name is empty: it still decides).
inline bool tarn_path_names(const char *path, size_t len, size_t *tail) {
    static const char kMetadata[] = "[METADATA]";
    const size_t kMetadataLen = sizeof kMetadata - 1;
    // The first byte decides first: a call into memcmp per task for a
    // prefix nearly no path has showed in the refresh's profile.
    if (len == 0 ||
        (path[0] == '[' && len >= kMetadataLen && memcmp(path, kMetadata, kMetadataLen) == 0))
        return false;
    size_t t = len;
    while (t > 0 && path[t - 1] != '/') --t;
    *tail = t;
    return true;
}

#endif  // TARN_MEMBERS_H
