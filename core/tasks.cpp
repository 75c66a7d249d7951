// The task cache: turns the daemon's task objects into compact records that
// the accessors copy from without touching JSON. Every routine here runs
// with the client's short lock held by its caller, except tarn_cache_count,
// which takes it itself; nothing here ever calls the exchange or a transport.
//
// Memory follows the answer. A snapshot is one array of small fixed records
// and one arena holding every kept text and every file table, each as long
// as its content; the record fields are offsets into the arena. The texts'
// old sizes stay as limits: a text at or over its limit is left empty, as
// it always was. Both buffers are kept from one snapshot to the next, so a
// repeated listing writes into pages it already has instead of mapping
// fresh ones on every poll; they are given back when the next snapshot
// needs far less, when it is empty, and when memory runs out.
//
// Out of memory while caching an answer leaves no snapshot at all (count
// -1): everything is released, so that a phone short of memory gets its
// memory back rather than half a snapshot that reads like a real one.
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "members.h"
#include "snapshot.h"
#include "tarn_core.h"
#include "give_back.h"

namespace {

// The snapshot lives in the client's cache (tarn_cache, client.h).

constexpr size_t kArenaFirst = 4096;
// Records name arena bytes by 32-bit offsets; an answer whose kept texts
// would pass 4 GiB cannot be cached, as if memory had run out.
constexpr size_t kArenaMax = UINT32_MAX;
// The cache's blocks follow the library's give-back thresholds
// (give_back.h), but with no run of uses: a bigger block that the snapshot
// just built does not fill goes back at once.

static_assert(sizeof(tarn_task) <= 80, "a cached task stays small: a million of them fit a phone");

}  // namespace

// One entry of the file list being read, between the pass that reads the
// entries and the one that lays out the table. The cache keeps kMaxFiles of
// them, allocated on first use, used under the client's short lock only.
struct tarn_file_entry {
    const char *path;  // null: the path is left empty
    size_t path_len;
    uint64_t length;
    uint8_t selected;
};

namespace {
using FileEntry = tarn_file_entry;

using namespace tarn_member;

// What a build writes: the client (for its warnings) and the cache being
// built, the client's own or its staged one.
struct Fill {
    tarn_client *c;
    tarn_cache *k;
};

bool arena_grow(Fill f, size_t more) {
    if (more > kArenaMax - f.k->arena_len) return false;
    size_t need = f.k->arena_len + more;
    size_t cap = f.k->arena_cap < kArenaFirst ? kArenaFirst : f.k->arena_cap;
    while (cap < need) cap = cap > kArenaMax / 2 ? kArenaMax : cap * 2;
    auto grown = static_cast<char *>(realloc(f.k->arena, cap));
    if (grown == nullptr) return false;
    f.k->arena = grown;
    f.k->arena_cap = cap;
    return true;
}

// Reserves n > 0 bytes at the end of the arena and returns their offset, or
// 0 (never a reservation: byte 0 is the empty text) when memory runs out.
uint32_t arena_take(Fill f, size_t n) {
    if (n > f.k->arena_cap - f.k->arena_len && !arena_grow(f, n)) {
        f.k->arena_failed = true;
        return 0;
    }
    size_t at = f.k->arena_len;
    f.k->arena_len += n;
    return static_cast<uint32_t>(at);  // below kArenaMax
}

// Keeps a string member whole, or not at all: a GID or a path cut short
// would name something else, so a value at or over its limit stays empty.
uint32_t keep_text(Fill f, yyjson_val *value, size_t cap) {
    if (!yyjson_is_str(value)) return 0;
    size_t len = yyjson_get_len(value);
    if (len == 0 || len >= cap) return 0;
    uint32_t at = arena_take(f, len + 1);
    if (at == 0) return 0;
    memcpy(f.k->arena + at, yyjson_get_str(value), len);
    f.k->arena[at + len] = '\0';
    return at;
}

// The flag by the one rule of both faces (progress.cpp).
uint8_t selected_flag(yyjson_val *value) {
    uint64_t flag = 0;
    tarn_selected_flag(value, &flag);
    return static_cast<uint8_t>(flag);
}

// The file table of a record, at t->files in the arena, in this order: the
// lengths (length_width bytes each), the selected bitmap (when any file is
// selected), the path offsets (path_width bytes each, relative to the path
// texts) and the path texts, which start with the empty text. Every column
// is as wide as its largest value needs, so a list of bare {} entries costs
// nothing beyond its record.
size_t selected_bytes(const tarn_task *t) {
    return t->has_selected != 0 ? (static_cast<size_t>(t->file_count) + 7) / 8 : 0;
}

size_t path_column(const tarn_task *t) {
    return t->files + static_cast<size_t>(t->file_count) * t->length_width + selected_bytes(t);
}

size_t path_texts(const tarn_task *t) {
    return path_column(t) + static_cast<size_t>(t->file_count) * t->path_width;
}

// Offset of the stored path of file j (0 for an empty one).
size_t path_offset(const tarn_cache *k, const tarn_task *t, int32_t j) {
    if (t->path_width == 0) return 0;
    size_t rel = static_cast<size_t>(tarn_get_uint(
        k->arena + path_column(t) + static_cast<size_t>(j) * t->path_width, t->path_width));
    return rel == 0 ? 0 : path_texts(t) + rel;
}

// What the table of the entries read needs, gathered as they are read.
struct EntrySummary {
    uint64_t longest = 0;  // every length or-ed: the same width as the maximum
    size_t text_bytes = 0;
    bool any_selected = false;
};

// Reads the first k entries into f.k->entries; entries that are not objects
// use no slot. Returns the number of entries read.
int32_t read_entries(Fill f, yyjson_val *files, size_t k, EntrySummary *sum) {
    int32_t count = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(files);
    yyjson_val *entry;
    for (size_t seen = 0; seen < k && (entry = yyjson_arr_iter_next(&it)) != nullptr; ++seen) {
        if (!yyjson_is_obj(entry)) continue;
        if (yyjson_obj_size(entry) == 0) {  // no path, length 0, not selected
            f.k->entries[count++] = FileEntry{nullptr, 0, 0, 0};
            continue;
        }
        yyjson_val *path, *fig[kFileFigures];
        tarn_scan_file(entry, &path, fig);
        FileEntry &e = f.k->entries[count++];
        e.path = nullptr;
        e.path_len = 0;
        if (yyjson_is_str(path) && yyjson_get_len(path) > 0 && yyjson_get_len(path) < kPathCap) {
            e.path = yyjson_get_str(path);
            e.path_len = yyjson_get_len(path);
        }
        e.length = 0;
        num64(fig[kFileLength], &e.length);
        e.selected = selected_flag(fig[kFileSelected]);
        sum->longest |= e.length;
        if (e.path != nullptr) sum->text_bytes += e.path_len + 1;
        sum->any_selected = sum->any_selected || e.selected != 0;
    }
    return count;
}

// A file list whose first k elements are all empty objects or not objects
// at all has a table of nothing: counted, with no entry read and none laid
// out (a torrent of thousands of files the daemon knows nothing about yet).
// Such elements are leaves, stored one after the other, so the check walks
// them as an array of values. Sets *count and returns true for such a list;
// returns false, touching nothing, for any other.
bool only_empty_entries(yyjson_val *files, size_t k, int32_t *count) {
    yyjson_val *v = yyjson_arr_get_first(files);
    int32_t objects = 0;
    for (size_t j = 0; j < k; ++j, ++v) {
        if (yyjson_is_ctn(v) && unsafe_yyjson_get_len(v) != 0) return false;
        objects += yyjson_is_obj(v) ? 1 : 0;
    }
    *count = objects;
    return true;
}

// Lays out the file table. Returns false when memory runs out.
bool fill_files(Fill f, tarn_task *t, yyjson_val *files) {
    if (!yyjson_is_arr(files) || yyjson_arr_size(files) == 0) return true;
    size_t k = yyjson_arr_size(files);
    if (k > static_cast<size_t>(kMaxFiles)) {
        tarn_diag_warn(f.c, "file list truncated at %d entries", kMaxFiles);
        k = static_cast<size_t>(kMaxFiles);
    }
    if (only_empty_entries(files, k, &t->file_count)) return true;
    if (f.k->entries == nullptr) {
        f.k->entries =
            static_cast<FileEntry *>(malloc(static_cast<size_t>(kMaxFiles) * sizeof(FileEntry)));
        if (f.k->entries == nullptr) return false;
    }
    EntrySummary sum;
    int32_t count = read_entries(f, files, k, &sum);
    if (count == 0) return true;
    const uint64_t longest = sum.longest;
    const size_t text_bytes = sum.text_bytes;
    const bool any_selected = sum.any_selected;
    t->file_count = count;
    t->length_width = tarn_width_for(longest);
    t->has_selected = any_selected ? 1 : 0;
    uint8_t pw = tarn_width_for(text_bytes);  // offsets 1 .. text_bytes - 1
    t->path_width = pw;
    size_t n = static_cast<size_t>(count);
    size_t table =
        n * t->length_width + selected_bytes(t) + n * pw + (pw != 0 ? text_bytes + 1 : 0);
    if (table == 0) {  // every entry is empty: nothing to lay out
        t->files = static_cast<uint32_t>(f.k->arena_len);
        return true;
    }
    uint32_t at = arena_take(f, table);
    if (at == 0) return false;
    t->files = at;
    memset(f.k->arena + at, 0, table - (pw != 0 ? text_bytes : 0));

    char *lengths = f.k->arena + at;
    char *bitmap = lengths + n * t->length_width;
    char *offsets = f.k->arena + path_column(t);
    char *texts = f.k->arena + path_texts(t);
    size_t next = 1;  // texts[0] is the empty path
    for (int32_t j = 0; j < count; ++j) {
        const FileEntry &e = f.k->entries[j];
        size_t jj = static_cast<size_t>(j);
        tarn_put_uint(lengths + jj * t->length_width, e.length, t->length_width);
        if (e.selected != 0) bitmap[jj / 8] = static_cast<char>(bitmap[jj / 8] | (1 << (jj % 8)));
        if (e.path != nullptr) {
            memcpy(texts + next, e.path, e.path_len);
            texts[next + e.path_len] = '\0';
            tarn_put_uint(offsets + jj * pw, next, pw);
            next += e.path_len + 1;
        }
    }
    return true;
}

// The torrent's own name when the daemon knows it, else the last component
// of the first real path. A magnet link still waiting for its metadata has
// only a "[METADATA]..." placeholder path, which names nothing yet. The
// name taken from a path is the tail of the stored path itself, not a copy.
void fill_display_name(Fill f, tarn_task *t, yyjson_val *bt) {
    if (yyjson_val *name = tarn_torrent_name(bt)) {
        t->display_name = keep_text(f, name, kDisplayNameCap);
        return;  // a name too long to keep is not replaced by a guess
    }
    if (t->path_width == 0) return;  // not one file has a path
    for (int32_t j = 0; j < t->file_count; ++j) {
        size_t at = path_offset(f.k, t, j);
        const char *path = f.k->arena + at;
        size_t tail;
        if (path[0] == '\0' || !tarn_path_names(path, strlen(path), &tail)) continue;
        t->display_name = static_cast<uint32_t>(at + tail);
        return;  // a path ending in "/" still decides: the name is empty
    }
}

// A task's figure as the cache keeps it: 0 when missing or unreadable. An
// absent member (most of them, in a listing that asked for a few keys)
// costs no call.
uint64_t figure(yyjson_val *value) {
    uint64_t v = 0;
    if (value != nullptr) num64(value, &v);
    return v;
}

// A member's text kept in the arena (0 when not kept); an absent one costs
// no call.
uint32_t keep_member(Fill f, yyjson_val *value, size_t cap) {
    return value != nullptr ? keep_text(f, value, cap) : 0;
}

// Fills one record. Returns false when memory runs out.
// Every field of the record is written, so a reused record needs no clear.
bool fill_task(Fill f, tarn_task *t, yyjson_val *task, tarn_event_round *seen, uint8_t list) {
    tarn_task_members m;
    tarn_scan_task(task, &m);
    if (seen != nullptr) {
        tarn_event_seen *s = &seen->tasks[seen->n];
        if (tarn_event_read_members(m.text[kGid], m.text[kStatus], m.bittorrent, m.figure[kTotal],
                                    m.figure[kCompleted], s)) {
            s->list = list;
            ++seen->n;
        }
    }
    t->gid = keep_member(f, m.text[kGid], kGidCap);
    t->status = keep_member(f, m.text[kStatus], kStatusCap);
    t->dir = keep_member(f, m.text[kDir], kDirCap);
    t->error_message = keep_member(f, m.text[kErrorMessage], kErrorMessageCap);
    yyjson_val *code = m.figure[kErrorCode];
    t->error_code = 0;
    t->has_error_code = code != nullptr && num64(code, &t->error_code) != 0 ? 1 : 0;
    t->total_length = figure(m.figure[kTotal]);
    t->completed_length = figure(m.figure[kCompleted]);
    t->download_speed = figure(m.figure[kDown]);
    t->upload_speed = figure(m.figure[kUp]);
    t->connections = figure(m.figure[kConnections]);
    t->display_name = 0;
    t->files = 0;
    t->file_count = 0;
    t->length_width = 0;
    t->path_width = 0;
    t->has_selected = 0;
    if (m.files != nullptr && !fill_files(f, t, m.files)) return false;
    if (m.bittorrent != nullptr || t->file_count > 0) fill_display_name(f, t, m.bittorrent);
    return !f.k->arena_failed;
}

void release_buffers(Fill f) {
    free(f.k->tasks);
    free(f.k->arena);
    free(f.k->entries);
    f.k->entries = nullptr;
    f.k->tasks = nullptr;
    f.k->task_cap = 0;
    f.k->arena = nullptr;
    f.k->arena_len = 0;
    f.k->arena_cap = 0;
}

int32_t out_of_memory(Fill f) {
    tarn_tasks_free(f.c);
    tarn_diag_warn(f.c, "task list allocation failed");
    return -1;
}

// Room for n records in f.k->tasks, reusing the array when it fits and is not
// far too big. A fresh array comes zeroed from calloc, so records whose
// source is not an object cost address space rather than memory; a reused
// one (f.k->records_reused) has each record cleared as it is reached, in the
// same pass that fills it.

//
// Every record of the array from this index on is zero, as calloc left it
// or as an empty source cleared it, so that a reused array needs no clearing
// there: a million empty tasks polled again would otherwise write 80 MB of
// zeros over zeros. Under the client's short lock, like the array.
size_t &clean_from(Fill f) {
    return f.k->clean_from;
}

bool take_records(Fill f, size_t n) {
    size_t bytes = f.k->task_cap * sizeof(tarn_task);
    f.k->records_reused =
        f.k->tasks != nullptr && n <= f.k->task_cap &&
        (bytes <= kTarnGiveBack.keep_always || n >= f.k->task_cap / kTarnGiveBack.part);
    if (f.k->records_reused) return true;
    clean_from(f) = 0;
    free(f.k->tasks);
    f.k->tasks = static_cast<tarn_task *>(calloc(n, sizeof(tarn_task)));
    f.k->task_cap = f.k->tasks != nullptr ? n : 0;
    return f.k->tasks != nullptr;
}

// An arena far bigger than the snapshot just built goes back to the system.
void trim_arena(Fill f) {
    if (tarn_give_back_keeps(kTarnGiveBack, f.k->arena_cap, f.k->arena_len)) return;
    auto trimmed = static_cast<char *>(realloc(f.k->arena, f.k->arena_len));
    if (trimmed == nullptr) return;  // keeping the bigger block is harmless
    f.k->arena = trimmed;
    f.k->arena_cap = f.k->arena_len;
}

// Builds the snapshot from the sources: the elements of the arrays among
// them, or, with one_object, the single object sources[0].
//
// With seen, the GID and state of every listed task are read into it as the
// records are filled, from the members the fill finds anyway (seen->tasks
// from malloc, owned by the caller); a snapshot cut at the task cap leaves
// seen->tasks null, for the caller to read the lists itself.
int32_t build(Fill f, yyjson_val *const *sources, int32_t count, bool one_object,
              tarn_event_round *seen = nullptr) {
    f.k->n_tasks = -1;  // being rebuilt
    size_t n = 0;
    if (one_object) {
        n = 1;
    } else {
        // The lists are one snapshot, in order; the cap counts all of them.
        bool capped = false;
        for (int32_t l = 0; l < count; ++l) {
            if (!yyjson_is_arr(sources[l])) continue;
            n += yyjson_arr_size(sources[l]);
            if (n > static_cast<size_t>(kMaxTasks)) {
                n = static_cast<size_t>(kMaxTasks);
                capped = true;
            }
        }
        if (capped) tarn_diag_warn(f.c, "task list truncated at %d entries", kMaxTasks);
        if (seen != nullptr) {
            seen->tasks = nullptr;
            seen->n = 0;
            if (!capped && n > 0) {
                seen->tasks = static_cast<tarn_event_seen *>(malloc(n * sizeof(tarn_event_seen)));
                if (seen->tasks == nullptr) return out_of_memory(f);
            }
            if (seen->tasks == nullptr) seen = nullptr;
        }
    }
    if (n == 0) {
        release_buffers(f);
        f.k->n_tasks = 0;  // nothing listed is still a snapshot
        return 0;
    }

    f.k->arena_len = 0;
    f.k->arena_failed = false;
    if (!take_records(f, n) || (f.k->arena_cap == 0 && !arena_grow(f, 1))) return out_of_memory(f);
    f.k->arena[0] = '\0';
    f.k->arena_len = 1;
    f.k->n_tasks = static_cast<int32_t>(n);

    size_t dirty_end = 0;  // one past the last record this snapshot filled
    if (one_object) {
        if (!fill_task(f, &f.k->tasks[0], sources[0], nullptr, 0)) return out_of_memory(f);
        dirty_end = 1;
    } else {
        size_t i = 0;
        for (int32_t l = 0; l < count && i < n; ++l) {
            if (!yyjson_is_arr(sources[l])) continue;
            yyjson_arr_iter it = yyjson_arr_iter_with(sources[l]);
            yyjson_val *src;
            for (; i < n && (src = yyjson_arr_iter_next(&it)) != nullptr; ++i) {
                // An empty object reads as nothing at all, like a value that
                // is not an object: the record stays as calloc left it, or
                // is cleared when reused, with no walk and no lookups.
                if (!yyjson_is_obj(src) || yyjson_obj_size(src) == 0) {
                    if (f.k->records_reused && i < clean_from(f))
                        f.k->tasks[i] = tarn_task{};  // empty
                    continue;
                }
                if (!fill_task(f, &f.k->tasks[i], src, seen, static_cast<uint8_t>(l)))
                    return out_of_memory(f);
                dirty_end = i + 1;
            }
        }
    }
    // Past n, the records of an earlier snapshot may still be dirty.
    if (clean_from(f) <= n) clean_from(f) = dirty_end;
    trim_arena(f);
    return 0;
}

}  // namespace

void tarn_tasks_free(tarn_client *c) {
    release_buffers(Fill{c, &c->cache});
    c->cache.n_tasks = -1;
    release_buffers(Fill{c, &c->staged});
    c->staged.n_tasks = -1;
}

int32_t tarn_tasks_stage_lists(tarn_client *c, yyjson_val *const *lists, int32_t count,
                               tarn_event_round *seen) {
    return build(Fill{c, &c->staged}, lists, count, false, seen);
}

void tarn_tasks_commit_staged(tarn_client *c) {
    std::swap(c->cache, c->staged);
}

int32_t tarn_tasks_parse(tarn_client *c, yyjson_val *value) {
    if (yyjson_is_obj(value)) return build(Fill{c, &c->cache}, &value, 1, true);
    return tarn_tasks_parse_lists(c, &value, 1);
}

int32_t tarn_tasks_parse_lists(tarn_client *c, yyjson_val *const *lists, int32_t count) {
    return build(Fill{c, &c->cache}, lists, count, false);
}

int32_t tarn_cache_count(tarn_client *c) {
    TarnLock lock(c);
    return c->cache.n_tasks;
}

const tarn_task *tarn_cache_at(const tarn_client *c, int32_t index) {
    if (c->cache.tasks == nullptr || index < 0 || index >= c->cache.n_tasks) return nullptr;
    return &c->cache.tasks[index];
}

const char *tarn_cache_text(const tarn_client *c, size_t offset) {
    return c->cache.arena != nullptr ? c->cache.arena + offset : "";
}

const char *tarn_file_path(const tarn_client *c, const tarn_task *t, int32_t j) {
    return tarn_cache_text(c, path_offset(&c->cache, t, j));
}

uint64_t tarn_file_length(const tarn_client *c, const tarn_task *t, int32_t j) {
    return tarn_get_uint(c->cache.arena + t->files + static_cast<size_t>(j) * t->length_width,
                         t->length_width);
}

int32_t tarn_file_selected(const tarn_client *c, const tarn_task *t, int32_t j) {
    if (t->has_selected == 0) return 0;
    auto jj = static_cast<size_t>(j);
    return (static_cast<uint8_t>(
                c->cache.arena[t->files + static_cast<size_t>(t->file_count) * t->length_width +
                               jj / 8]) >>
            (jj % 8)) &
           1;
}

size_t tarn_cache_bytes(const tarn_client *c) {
    return c->cache.task_cap * sizeof(tarn_task) + c->cache.arena_cap +
           c->staged.task_cap * sizeof(tarn_task) + c->staged.arena_cap;
}
