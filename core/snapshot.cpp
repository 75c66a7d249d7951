// Task snapshots: the builder that copies the daemon's task objects into one
// value, and the public readers over it. A finished snapshot is never
// written again, so the readers take no lock; the builder touches no
// process-wide state, so clients build in parallel on their own threads.
//
// Memory follows the answer: one array of small fixed records (20 bytes, a
// quarter of the 1.0 task cache's) and one arena holding, for each task,
// the figures and texts it has (each text whole, with a NUL after it) and
// its file table. Figures, text ends and file columns are as wide as their
// largest value needs, so a bare {} task costs its record alone, a list of
// bare {} entries a few bytes, and a field a task does not have nothing.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "give_back.h"
#include "members.h"
#include "snapshot.h"
#include "tarn_core.h"

namespace {

using namespace tarn_member;
using TaskMembers = tarn_task_members;

static_assert(TARN_FIELD_BELONGS_TO - TARN_FIELD_GID + 1 == kTexts, "one text per field");
static_assert(TARN_FIELD_ERROR_CODE - TARN_FIELD_TOTAL_LENGTH + 1 == kFigures,
              "one stored figure per field");
static_assert(TARN_FIELD_FILE_INDEX - TARN_FIELD_FILE_LENGTH + 1 == kFileFigures,
              "one column per file figure");

// What a figure or text is in the answer.
enum State : uint8_t { kAbsent = 0, kHave = 1, kMalformed = 2 };
// A file entry's path state when the element is not an object at all (the
// 1.0 readers give such an element no slot).
constexpr uint8_t kNotObject = kMalformed;

// One task, 20 bytes; what it has lies in the arena at body, as sparse as
// the task (a zeroed record is a task with no fields, and the record array
// of a first build comes from calloc):
//   the figures it has (state kHave), in field order, figure_width bytes
//     each (0 when every one is 0);
//   at ends_at, for each text it has, in field order, the end of the text
//     (one past its NUL) relative to the texts that follow, text_width
//     bytes each;
//   those texts, each with a NUL after it.
// A field's place among them is the count of the fields before it that the
// task has, so every read stays O(1).
struct Rec {
    uint32_t body;          // arena offset of the figures, text ends and texts
    uint32_t files;         // arena offset of the file table
    int32_t file_slots;     // 0: no "files" list; else the file count + 1
    uint16_t figure_state;  // 2 bits a figure (State)
    uint16_t text_have;     // 1 bit a text
    uint16_t name_file;     // the display name's source: 0 none or the torrent's, else file + 1
    uint8_t widths;         // figure_width | text_width << 4, each 0, 1, 2, 4 or 8
    uint8_t ends_at;        // the figures' bytes: at most kFigures * 8
};

unsigned figure_width(const Rec *r) {
    return r->widths & 15u;
}

unsigned text_width(const Rec *r) {
    return r->widths >> 4;
}

// Bits set in a mask of at most 9 bits (the texts; the figures' had bits
// are read at even places), from a table: a count without a call or a
// chain of shifts on the generic target.
struct BitCounts {
    uint8_t n[512];
    constexpr BitCounts() : n() {
        for (unsigned v = 0; v < 512; ++v) n[v] = static_cast<uint8_t>((v & 1) + n[v >> 1]);
    }
};
constexpr BitCounts kBitCounts;

__attribute__((always_inline)) inline unsigned bits_in(unsigned v) {
    return kBitCounts.n[v & 511u];
}

// An unsigned value of width bytes (0, 1, 2, 4 or 8), little-endian as
// tarn_put_uint wrote it.
__attribute__((always_inline)) inline uint64_t load(const char *p, unsigned width) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    switch (width) {
        case 0:
            return 0;
        case 1:
            return static_cast<uint8_t>(*p);
        case 2: {
            uint16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        default: {
            uint64_t v;
            memcpy(&v, p, 8);
            return v;
        }
    }
#else
    return tarn_get_uint(p, width);
#endif
}

// The same within a task's body, where the arena's slack makes 8 bytes
// readable after every value: one load and a mask, no branch.
__attribute__((always_inline)) inline uint64_t load_body(const char *p, unsigned width) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr uint64_t kMask[9] = {0, 0xff, 0xffff, 0, 0xffffffffu, 0, 0, 0, ~0ull};
    uint64_t v;
    memcpy(&v, p, 8);
    return v & kMask[width];
#else
    return tarn_get_uint(p, width);
#endif
}
static_assert(kMaxFiles < UINT16_MAX, "a file index fits name_file");
static_assert(sizeof(Rec) <= 20, "a task record holds only what is the same for every task");

struct Event {
    uint32_t gid;
    int32_t kind;
};

constexpr int32_t kStats = TARN_STAT_STOPPED_TOTAL + 1;
// Texts are named by 32-bit offsets: past this the answer cannot be kept.
constexpr size_t kArenaMax = UINT32_MAX;
constexpr size_t kArenaFirst = 4096;
// Bytes the arena always has beyond its content, so that a task's figure
// or text end is read as one 8-byte load, whatever its width.
constexpr size_t kSlack = 8;

// The blocks of a snapshot and what they can hold. Records from rec_dirty
// on are all zero (as calloc left them, or as a build cleared them), so a
// reused block needs clearing only below it.
struct Blocks {
    Rec *tasks;
    size_t task_cap;
    size_t rec_dirty;
    char *arena;
    size_t arena_cap;
    Event *events;
    size_t event_cap;
};

size_t held_bytes(const Blocks &k) {
    return k.task_cap * sizeof(Rec) + k.arena_cap + k.event_cap * sizeof(Event);
}

void free_blocks(Blocks *k) {
    free(k->tasks);
    free(k->arena);
    free(k->events);
    *k = Blocks{};
}

// One file entry between the pass that reads the entries and the one that
// lays out the table.
struct FileEntry {
    yyjson_val *path;    // a string, or null
    uint8_t path_state;  // kHave, kAbsent, or kNotObject for an element not an object
    uint64_t value[kFileFigures];
    uint8_t state[kFileFigures];
};

}  // namespace

struct tarn_snapshot {
    Blocks k;  // the records, the arena and the events
    int32_t n_tasks;
    size_t arena_len;
    int32_t n_events;
    int32_t flags;
    uint64_t stat[kStats];
    uint8_t stat_state[kStats];  // State
    tarn_snapshot_home *home;    // null: built plain, its blocks just freed
};

struct tarn_snapshot_home {
    pthread_mutex_t lock;  // the innermost lock: taken under any other, none under it
    int32_t refs;          // the client's (while open) and one a snapshot built on it
    bool open;             // the client lives
    bool have_spare;
    Blocks spare;        // blocks of a freed snapshot, for the next build
    int32_t idle;        // builds in a row that used under a quarter of their blocks
    FileEntry *entries;  // the builders' file-list scratch, lent to one at a time
};

struct tarn_snapshot_builder {
    tarn_snapshot *snap;
    bool failed;
    FileEntry *entries;      // kMaxFiles of them, taken on the first file list
    size_t dirty_in;         // the records' rec_dirty as the build began
    size_t filled_end;       // one past the last record this build filled
    tarn_event_round *seen;  // with tarn_snapshot_builder_tasks_read: what the fill reads
    uint8_t seen_list;       // the list of the tasks being filled
};

namespace {

// --- building --------------------------------------------------------------

// A figure as the 1.0 task cache reads it.
State read_figure(yyjson_val *value, uint64_t *out) {
    if (value == nullptr) return kAbsent;
    *out = 0;
    return num64(value, out) != 0 ? kHave : kMalformed;
}

// The flag by the one rule (progress.cpp); a value the daemon would not
// write reads as malformed, its flag kept as the 1.0 accessors read it.
State read_selected(yyjson_val *value, uint64_t *out) {
    if (value == nullptr) return kAbsent;
    return tarn_selected_flag(value, out) ? kHave : kMalformed;
}

bool fail(tarn_snapshot_builder *b) {
    b->failed = true;
    return false;
}

// Room for more bytes at the end of the arena.
bool arena_room(tarn_snapshot_builder *b, size_t more) {
    tarn_snapshot *s = b->snap;
    if (more > kArenaMax - kSlack - s->arena_len) return fail(b);
    more += kSlack;
    if (more <= s->k.arena_cap - s->arena_len) return true;
    size_t need = s->arena_len + more;
    size_t cap = s->k.arena_cap < kArenaFirst ? kArenaFirst : s->k.arena_cap;
    while (cap < need) cap = cap > kArenaMax / 2 ? kArenaMax : cap * 2;
    auto grown = static_cast<char *>(realloc(s->k.arena, cap));
    if (grown == nullptr) return fail(b);
    s->k.arena = grown;
    s->k.arena_cap = cap;
    return true;
}

// Reserves n bytes; returns their offset (the caller has checked the room).
uint32_t arena_take(tarn_snapshot_builder *b, size_t n) {
    size_t at = b->snap->arena_len;
    b->snap->arena_len += n;
    return static_cast<uint32_t>(at);
}

// Copies len bytes and a NUL as a text of its own; false when out of memory.
bool keep_bytes(tarn_snapshot_builder *b, const char *bytes, size_t len, uint32_t *at) {
    if (!arena_room(b, len + 1)) return false;
    *at = arena_take(b, len + 1);
    if (len > 0) memcpy(b->snap->k.arena + *at, bytes, len);
    b->snap->k.arena[*at + len] = '\0';
    return true;
}

// followedBy is a list of GIDs: kept as one text, the GIDs joined by ','.
// Elements that are not strings are left out; a value that is not an array
// is no text. False when the joined text could not be named by an offset.
bool gid_list_len(yyjson_val *list, size_t *len) {
    size_t total = 0, strings = 0;
    size_t idx, max;
    yyjson_val *gid;
    yyjson_arr_foreach(list, idx, max, gid) {
        if (!yyjson_is_str(gid)) continue;
        if (yyjson_get_len(gid) >= kArenaMax - total) return false;
        total += yyjson_get_len(gid) + (strings++ > 0 ? 1 : 0);
    }
    *len = total;
    return true;
}

void put_gid_list(char *p, yyjson_val *list) {
    size_t n = 0;
    size_t idx, max;
    yyjson_val *gid;
    yyjson_arr_foreach(list, idx, max, gid) {
        if (!yyjson_is_str(gid)) continue;
        if (n++ > 0) *p++ = ',';
        memcpy(p, yyjson_get_str(gid), yyjson_get_len(gid));
        p += yyjson_get_len(gid);
    }
}

// --- file tables -------------------------------------------------------------
//
// At r->files in the arena, for n files:
//   header: for each figure column its width (0, 1, 2, 4 or 8 bytes) and its
//           mode (a State all files share, or kMixed), then the path
//           column's offset width and mode: 2 * (kFileFigures + 1) bytes;
//   each figure column: n values of its width, then, when mixed, n 2-bit
//           states;
//   the path column: when mixed, n 2-bit states; n + 1 offsets of its width,
//           relative to the path texts (path j is [off[j], off[j + 1]) with
//           its NUL last; an absent path adds nothing); the path texts.

constexpr uint8_t kMixed = 3;
constexpr size_t kHeader = 2 * (kFileFigures + 1);

size_t states_bytes(size_t n) {
    return (n + 3) / 4;
}

void put_state(char *states, size_t j, uint8_t st) {
    states[j / 4] = static_cast<char>(static_cast<uint8_t>(states[j / 4]) | (st << (2 * (j % 4))));
}

uint8_t get_state(const char *states, size_t j) {
    return static_cast<uint8_t>((static_cast<uint8_t>(states[j / 4]) >> (2 * (j % 4))) & 3);
}

// Bytes of one figure column.
size_t column_bytes(uint8_t width, uint8_t mode, size_t n) {
    return n * width + (mode == kMixed ? states_bytes(n) : 0);
}

bool fill_files(tarn_snapshot_builder *b, Rec *r, yyjson_val *files) {
    if (!yyjson_is_arr(files)) return true;  // no list: file_slots stays 0
    size_t k = yyjson_arr_size(files);
    if (k > static_cast<size_t>(kMaxFiles)) {
        b->snap->flags |= TARN_SNAP_FILES_CAPPED;
        k = static_cast<size_t>(kMaxFiles);
    }
    if (k > 0 && b->entries == nullptr) {
        b->entries = static_cast<FileEntry *>(malloc(sizeof(FileEntry) * kMaxFiles));
        if (b->entries == nullptr) return fail(b);
    }
    // Every element counts, so that file indexes stay the daemon's; one that
    // is not an object is an entry with no fields.
    FileEntry *e = b->entries;
    size_t n = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(files);
    yyjson_val *entry;
    while (n < k && (entry = yyjson_arr_iter_next(&it)) != nullptr) {
        FileEntry &fe = e[n++];
        yyjson_val *fig[kFileFigures] = {};
        fe.path = nullptr;
        if (yyjson_is_obj(entry)) tarn_scan_file(entry, &fe.path, fig);
        if (!yyjson_is_str(fe.path)) fe.path = nullptr;
        fe.path_state = fe.path != nullptr     ? static_cast<uint8_t>(kHave)
                        : yyjson_is_obj(entry) ? static_cast<uint8_t>(kAbsent)
                                               : kNotObject;
        for (int f = 0; f < kFileFigures; ++f) {
            fe.value[f] = 0;
            fe.state[f] = f == kFileSelected ? read_selected(fig[f], &fe.value[f])
                                             : read_figure(fig[f], &fe.value[f]);
        }
    }
    r->file_slots = static_cast<int32_t>(n) + 1;
    if (n == 0) return true;  // an empty list needs no table

    uint8_t width[kFileFigures], mode[kFileFigures];
    size_t table = kHeader;
    for (int f = 0; f < kFileFigures; ++f) {
        uint64_t bits = 0;
        mode[f] = n > 0 ? e[0].state[f] : static_cast<uint8_t>(kAbsent);
        for (size_t j = 0; j < n; ++j) {
            bits |= e[j].value[f];  // same width as the maximum
            if (e[j].state[f] != mode[f]) mode[f] = kMixed;
        }
        width[f] = tarn_width_for(bits);
        table += column_bytes(width[f], mode[f], n);
    }
    size_t text_bytes = 0;
    uint8_t path_mode = e[0].path_state;
    for (size_t j = 0; j < n; ++j) {
        if (e[j].path_state != path_mode) path_mode = kMixed;
        if (e[j].path == nullptr) continue;
        if (yyjson_get_len(e[j].path) >= kArenaMax - text_bytes) return fail(b);
        text_bytes += yyjson_get_len(e[j].path) + 1;
    }
    uint8_t pw = tarn_width_for(text_bytes);
    if (path_mode == kMixed) table += states_bytes(n);
    table += (n + 1) * pw;
    if (text_bytes > kArenaMax - table || !arena_room(b, table + text_bytes)) return fail(b);
    uint32_t at = arena_take(b, table + text_bytes);
    r->files = at;
    char *p = b->snap->k.arena + at;
    memset(p, 0, table);
    for (int f = 0; f < kFileFigures; ++f) {
        p[2 * f] = static_cast<char>(width[f]);
        p[2 * f + 1] = static_cast<char>(mode[f]);
    }
    p[2 * kFileFigures] = static_cast<char>(pw);
    p[2 * kFileFigures + 1] = static_cast<char>(path_mode);
    char *q = p + kHeader;
    for (int f = 0; f < kFileFigures; ++f) {
        for (size_t j = 0; j < n; ++j) tarn_put_uint(q + j * width[f], e[j].value[f], width[f]);
        q += n * width[f];
        if (mode[f] == kMixed) {
            for (size_t j = 0; j < n; ++j) put_state(q, j, e[j].state[f]);
            q += states_bytes(n);
        }
    }
    if (path_mode == kMixed) {
        for (size_t j = 0; j < n; ++j) put_state(q, j, e[j].path_state);
        q += states_bytes(n);
    }
    char *offsets = q;
    char *texts = q + (n + 1) * pw;
    size_t next = 0;
    for (size_t j = 0; j < n; ++j) {
        tarn_put_uint(offsets + j * pw, next, pw);
        if (e[j].path == nullptr) continue;
        size_t len = yyjson_get_len(e[j].path);
        memcpy(texts + next, yyjson_get_str(e[j].path), len);
        texts[next + len] = '\0';
        next += len + 1;
    }
    tarn_put_uint(offsets + n * pw, next, pw);
    return true;
}

// Where a file table's parts lie.
struct FileTable {
    const char *column[kFileFigures];  // values; the states follow when mixed
    uint8_t width[kFileFigures], mode[kFileFigures];
    const char *path_states;  // null unless mixed
    uint8_t path_width, path_mode;
    const char *offsets, *texts;
};

FileTable open_table(const tarn_snapshot *s, const Rec *r) {
    FileTable t;
    size_t n = static_cast<size_t>(r->file_slots - 1);
    const char *p = s->k.arena + r->files;
    const char *q = p + kHeader;
    for (int f = 0; f < kFileFigures; ++f) {
        t.width[f] = static_cast<uint8_t>(p[2 * f]);
        t.mode[f] = static_cast<uint8_t>(p[2 * f + 1]);
        t.column[f] = q;
        q += column_bytes(t.width[f], t.mode[f], n);
    }
    t.path_width = static_cast<uint8_t>(p[2 * kFileFigures]);
    t.path_mode = static_cast<uint8_t>(p[2 * kFileFigures + 1]);
    t.path_states = nullptr;
    if (t.path_mode == kMixed) {
        t.path_states = q;
        q += states_bytes(n);
    }
    t.offsets = q;
    t.texts = q + (n + 1) * t.path_width;
    return t;
}

uint8_t path_state(const FileTable &t, size_t j) {
    return t.path_states != nullptr ? get_state(t.path_states, j) : t.path_mode;
}

// The torrent's own name when the daemon knows it, else the last component
// of the first real path (a magnet link still waiting for its metadata has
// only a "[METADATA]..." placeholder, which names nothing yet): the rule of
// tarn_task_display_name, kept as a text of its own. Read from the entries
// fill_files just took; false when nothing names the task.
bool display_name(const tarn_snapshot_builder *b, Rec *r, yyjson_val *bt, const char **name,
                  size_t *len) {
    r->name_file = 0;
    if (yyjson_val *v = tarn_torrent_name(bt)) {
        *name = yyjson_get_str(v);
        *len = yyjson_get_len(v);
        return true;
    }
    size_t n = r->file_slots > 1 ? static_cast<size_t>(r->file_slots - 1) : 0;
    for (size_t j = 0; j < n; ++j) {
        yyjson_val *path = b->entries[j].path;
        if (path == nullptr) continue;
        const char *p = yyjson_get_str(path);
        size_t tail;
        if (!tarn_path_names(p, yyjson_get_len(path), &tail)) continue;
        *name = p + tail;
        *len = yyjson_get_len(path) - tail;
        r->name_file = static_cast<uint16_t>(j + 1);  // j < kMaxFiles
        return true;  // a path ending in "/" still decides: the name is empty
    }
    return false;
}

// Which figures a record has (state kHave): one bit at each figure's low
// state bit.
inline unsigned had_figures(uint16_t states) {
    return static_cast<unsigned>(states & ~(states >> 1) & 0x5555u);
}

// The figures had before figure f, counted.
__attribute__((always_inline)) inline unsigned figures_before(uint16_t states, int f) {
    unsigned had = had_figures(states) & ((1u << (2 * f)) - 1);
    return kBitCounts.n[had & 0xffu] + kBitCounts.n[had >> 8];
}

bool fill_task(tarn_snapshot_builder *b, Rec *r, yyjson_val *task) {
    TaskMembers m;
    tarn_scan_task(task, &m);
    if (b->seen != nullptr) {
        tarn_event_seen *e = &b->seen->tasks[b->seen->n];
        if (tarn_event_read_members(m.text[kGid], m.text[kStatus], m.bittorrent, m.figure[kTotal],
                                    m.figure[kCompleted], e)) {
            e->list = b->seen_list;
            ++b->seen->n;
        }
    }
    uint64_t value[kFigures];
    uint64_t bits = 0;  // every figure had, or-ed: the same width as the largest
    size_t figures = 0;
    uint16_t states = 0;
    for (int f = 0; f < kFigures; ++f) {
        value[f] = 0;
        State st = read_figure(m.figure[f], &value[f]);
        states = static_cast<uint16_t>(states | (st << (2 * f)));
        if (st != kHave) continue;
        bits |= value[f];
        value[figures++] = value[f];  // packed: the had ones in order
    }
    r->figure_state = states;
    // The file table first: the display name may come from its entries.
    if (!fill_files(b, r, m.files)) return false;

    const char *text[kTexts];
    size_t len[kTexts];
    uint16_t have = 0;
    size_t text_bytes = 0;
    for (int t = 0; t < kTexts; ++t) {
        bool had;
        text[t] = nullptr;
        if (t == kName) {
            had = display_name(b, r, m.bittorrent, &text[t], &len[t]);
        } else if (t == kFollowedBy) {
            had = yyjson_is_arr(m.text[t]);
            if (had && !gid_list_len(m.text[t], &len[t])) return fail(b);
        } else {
            had = yyjson_is_str(m.text[t]);
            if (had) {
                text[t] = yyjson_get_str(m.text[t]);
                len[t] = yyjson_get_len(m.text[t]);
            }
        }
        if (!had) continue;
        if (len[t] >= kArenaMax - text_bytes) return fail(b);
        text_bytes += len[t] + 1;
        have = static_cast<uint16_t>(have | (1u << t));
    }
    r->text_have = have;
    uint8_t fw = tarn_width_for(bits), tw = tarn_width_for(text_bytes);
    r->widths = static_cast<uint8_t>(fw | tw << 4);
    r->ends_at = static_cast<uint8_t>(figures * fw);
    size_t texts = bits_in(have);
    size_t head = figures * fw + texts * tw;
    if (text_bytes > kArenaMax - head || !arena_room(b, head + text_bytes)) return fail(b);
    r->body = arena_take(b, head + text_bytes);
    char *p = b->snap->k.arena + r->body;
    for (size_t f = 0; f < figures; ++f, p += fw) tarn_put_uint(p, value[f], fw);
    char *ends = p, *q = p + texts * tw;
    size_t end = 0;
    for (int t = 0; t < kTexts; ++t) {
        if ((have & (1u << t)) == 0) continue;
        if (t == kFollowedBy)
            put_gid_list(q + end, m.text[t]);
        else if (len[t] > 0)
            memcpy(q + end, text[t], len[t]);
        end += len[t] + 1;
        q[end - 1] = '\0';
        tarn_put_uint(ends, end, tw);
        ends += tw;
    }
    return true;
}

// Room for more records; the new ones read as tasks with no fields (those
// below rec_dirty once add_source has cleared them).
bool take_records(tarn_snapshot_builder *b, size_t more) {
    tarn_snapshot *s = b->snap;
    size_t have = static_cast<size_t>(s->n_tasks);
    if (have + more <= s->k.task_cap) return true;
    if (have == 0) {
        // Nothing of this build in the block yet (a spare too small for the
        // answer): a fresh one, not a copy. calloc: records of non-objects
        // cost address space, not memory.
        free(s->k.tasks);
        s->k.task_cap = 0;
        s->k.rec_dirty = b->dirty_in = 0;
        s->k.tasks = static_cast<Rec *>(calloc(more, sizeof(Rec)));
        if (s->k.tasks == nullptr) return fail(b);
        s->k.task_cap = more;
        return true;
    }
    auto grown = static_cast<Rec *>(realloc(s->k.tasks, (have + more) * sizeof(Rec)));
    if (grown == nullptr) return fail(b);
    memset(grown + s->k.task_cap, 0, (have + more - s->k.task_cap) * sizeof(Rec));
    s->k.tasks = grown;
    s->k.task_cap = have + more;
    return true;
}

// The next record, cleared when a reused block may hold an earlier build's
// bytes there.
Rec *next_record(tarn_snapshot_builder *b) {
    tarn_snapshot *s = b->snap;
    size_t i = static_cast<size_t>(s->n_tasks++);
    Rec *r = &s->k.tasks[i];
    if (i < b->dirty_in) *r = Rec{};
    return r;
}

bool fill_next(tarn_snapshot_builder *b, Rec *r, yyjson_val *task) {
    b->filled_end = static_cast<size_t>(b->snap->n_tasks);
    return fill_task(b, r, task);
}

bool add_source(tarn_snapshot_builder *b, yyjson_val *src, size_t *room) {
    if (yyjson_is_obj(src)) {
        if (*room == 0) return true;
        --*room;
        return fill_next(b, next_record(b), src);
    }
    yyjson_arr_iter it = yyjson_arr_iter_with(src);
    yyjson_val *task;
    while (*room > 0 && (task = yyjson_arr_iter_next(&it)) != nullptr) {
        --*room;
        Rec *r = next_record(b);
        // A record left zeroed is a task with no fields: an empty object
        // needs no writes, so its page of records may stay untouched.
        if (yyjson_obj_size(task) > 0 && !fill_next(b, r, task)) return false;
    }
    return true;
}

// Where records stay zero once the build ends: past what it filled, unless
// an earlier build's bytes lie beyond the records this one cleared. A build
// cut short may have written any record it reached.
size_t dirty_after(const tarn_snapshot_builder *b, bool finished) {
    size_t n = static_cast<size_t>(b->snap->n_tasks);
    if (!finished) return b->dirty_in > n ? b->dirty_in : n;
    return b->dirty_in <= n ? b->filled_end : b->dirty_in;
}

// A block shrunk to bytes (freed at 0); kept as it is when realloc fails.
template <typename T>
void shrink(T **block, size_t *cap, size_t count) {
    if (count == *cap) return;
    if (count == 0) {
        free(*block);
        *block = nullptr;
        *cap = 0;
        return;
    }
    auto trimmed = static_cast<T *>(realloc(*block, count * sizeof(T)));
    if (trimmed == nullptr) return;  // the bigger block serves
    *block = trimmed;
    *cap = count;
}

void trim_blocks(tarn_snapshot *s) {
    shrink(&s->k.tasks, &s->k.task_cap, static_cast<size_t>(s->n_tasks));
    if (s->k.rec_dirty > s->k.task_cap) s->k.rec_dirty = s->k.task_cap;
    shrink(&s->k.arena, &s->k.arena_cap, s->k.arena_cap > 0 ? s->arena_len + kSlack : 0);
    shrink(&s->k.events, &s->k.event_cap, static_cast<size_t>(s->n_events));
}

// Whether the snapshot just built on h gives back the blocks it got from
// the spare: the rule of snapshot.h, counted under h's lock.
bool time_to_trim(tarn_snapshot_home *h, const tarn_snapshot *s) {
    size_t held = held_bytes(s->k);
    size_t used = static_cast<size_t>(s->n_tasks) * sizeof(Rec) + s->arena_len +
                  static_cast<size_t>(s->n_events) * sizeof(Event);
    pthread_mutex_lock(&h->lock);
    // The library's one give-back rule (give_back.h).
    bool trim = tarn_give_back_due(kTarnGiveBack, held, used, &h->idle);
    if (trim) h->idle = 0;
    pthread_mutex_unlock(&h->lock);
    return trim;
}

void home_destroy(tarn_snapshot_home *h) {
    free_blocks(&h->spare);
    free(h->entries);
    pthread_mutex_destroy(&h->lock);
    free(h);
}

// Gives the builder's file scratch back to its home (while the client
// lives and has none), else frees it.
void return_entries(tarn_snapshot_builder *b) {
    tarn_snapshot_home *h = b->snap != nullptr ? b->snap->home : nullptr;
    if (h != nullptr && b->entries != nullptr) {
        pthread_mutex_lock(&h->lock);
        if (h->open && h->entries == nullptr) {
            h->entries = b->entries;
            b->entries = nullptr;
        }
        pthread_mutex_unlock(&h->lock);
    }
    free(b->entries);
    b->entries = nullptr;
}

// --- reading -----------------------------------------------------------------

const Rec *task_at(const tarn_snapshot *s, int32_t task) {
    if (s == nullptr || task < 0 || task >= s->n_tasks) return nullptr;
    return &s->k.tasks[task];
}

const char *no_text(size_t *len) {
    if (len != nullptr) *len = 0;
    return nullptr;
}

__attribute__((always_inline)) inline int32_t figure_of(const tarn_snapshot *s, const Rec *r, int f,
                                                        uint64_t *out) {
    uint8_t st = static_cast<uint8_t>((r->figure_state >> (2 * f)) & 3);
    if (st == kAbsent) return TARN_ENOTFOUND;
    if (st == kMalformed) return TARN_EPROTO;
    const unsigned fw = figure_width(r);
    *out = load_body(s->k.arena + r->body + figures_before(r->figure_state, f) * fw, fw);
    return TARN_OK;
}

}  // namespace

// --- the builder's interface ---------------------------------------------------

tarn_snapshot_builder *tarn_snapshot_builder_new() {
    auto b = static_cast<tarn_snapshot_builder *>(calloc(1, sizeof(tarn_snapshot_builder)));
    if (b == nullptr) return nullptr;
    b->snap = static_cast<tarn_snapshot *>(calloc(1, sizeof(tarn_snapshot)));
    if (b->snap == nullptr) {
        free(b);
        return nullptr;
    }
    return b;
}

void tarn_snapshot_builder_free(tarn_snapshot_builder *b) {
    if (b == nullptr) return;
    return_entries(b);  // while the snapshot still holds the home
    if (b->snap != nullptr) b->snap->k.rec_dirty = dirty_after(b, false);
    tarn_snapshot_free(b->snap);
    free(b);
}

tarn_snapshot_home *tarn_snapshot_home_new() {
    auto h = static_cast<tarn_snapshot_home *>(calloc(1, sizeof(tarn_snapshot_home)));
    if (h == nullptr) return nullptr;
    if (pthread_mutex_init(&h->lock, nullptr) != 0) {
        free(h);
        return nullptr;
    }
    h->refs = 1;
    h->open = true;
    return h;
}

void tarn_snapshot_home_close(tarn_snapshot_home *h) {
    if (h == nullptr) return;
    Blocks spare{};
    FileEntry *entries;
    pthread_mutex_lock(&h->lock);
    h->open = false;
    if (h->have_spare) spare = h->spare;
    h->spare = Blocks{};
    h->have_spare = false;
    entries = h->entries;
    h->entries = nullptr;
    bool last = --h->refs == 0;
    pthread_mutex_unlock(&h->lock);
    free_blocks(&spare);
    free(entries);
    if (last) home_destroy(h);
}

tarn_snapshot_builder *tarn_snapshot_builder_new_on(tarn_snapshot_home *h) {
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    if (b == nullptr || h == nullptr) return b;
    tarn_snapshot *s = b->snap;
    pthread_mutex_lock(&h->lock);
    if (h->have_spare) {
        s->k = h->spare;
        h->spare = Blocks{};
        h->have_spare = false;
    }
    b->entries = h->entries;
    h->entries = nullptr;
    ++h->refs;
    pthread_mutex_unlock(&h->lock);
    s->home = h;
    b->dirty_in = s->k.rec_dirty;
    return b;
}

size_t tarn_snapshot_home_bytes(tarn_snapshot_home *h) {
    if (h == nullptr) return 0;
    pthread_mutex_lock(&h->lock);
    size_t n = h->have_spare ? held_bytes(h->spare) : 0;
    if (h->entries != nullptr) n += sizeof(FileEntry) * kMaxFiles;
    pthread_mutex_unlock(&h->lock);
    return n;
}

int32_t tarn_snapshot_builder_tasks(tarn_snapshot_builder *b, yyjson_val *const *lists,
                                    int32_t count) {
    if (b == nullptr || count < 0 || (lists == nullptr && count > 0)) return TARN_EINVAL;
    if (b->failed) return TARN_ENOMEM;
    tarn_snapshot *s = b->snap;
    size_t have = static_cast<size_t>(s->n_tasks);
    size_t room = static_cast<size_t>(kMaxTasks) - have;
    size_t more = 0;
    for (int32_t l = 0; l < count; ++l) {
        if (yyjson_is_obj(lists[l]))
            ++more;
        else if (yyjson_is_arr(lists[l]))
            more += yyjson_arr_size(lists[l]);
    }
    if (more > room) {
        s->flags |= TARN_SNAP_TASKS_CAPPED;
        more = room;
    }
    if (more > 0 && !take_records(b, more)) return TARN_ENOMEM;
    for (int32_t l = 0; l < count; ++l) {
        b->seen_list = static_cast<uint8_t>(l);
        if (!add_source(b, lists[l], &more)) return TARN_ENOMEM;
    }
    return TARN_OK;
}

int32_t tarn_snapshot_builder_tasks_read(tarn_snapshot_builder *b, yyjson_val *const lists[3],
                                         tarn_event_round *seen) {
    seen->tasks = nullptr;
    seen->n = 0;
    if (b == nullptr || b->failed) return b == nullptr ? TARN_EINVAL : TARN_ENOMEM;
    // The events read arrays only; an object where a list should be is a
    // task to the builder, so such lists are left to the caller's reading.
    size_t all = 0;
    bool arrays = true;
    for (int32_t l = 0; l < 3; ++l) {
        all += yyjson_arr_size(lists[l]);
        arrays = arrays && !yyjson_is_obj(lists[l]);
    }
    size_t room = static_cast<size_t>(kMaxTasks) - static_cast<size_t>(b->snap->n_tasks);
    if (arrays && all > 0 && all <= room) {
        seen->tasks = static_cast<tarn_event_seen *>(malloc(all * sizeof(tarn_event_seen)));
        if (seen->tasks == nullptr) {
            fail(b);
            return TARN_ENOMEM;
        }
        b->seen = seen;
    }
    int32_t st = tarn_snapshot_builder_tasks(b, lists, 3);
    b->seen = nullptr;
    return st;
}

int32_t tarn_snapshot_builder_event(tarn_snapshot_builder *b, const char *gid, size_t len,
                                    int32_t kind) {
    if (b == nullptr || (gid == nullptr && len > 0)) return TARN_EINVAL;
    if (b->failed) return TARN_ENOMEM;
    tarn_snapshot *s = b->snap;
    if (static_cast<size_t>(s->n_events) == s->k.event_cap) {
        if (s->k.event_cap >= static_cast<size_t>(INT32_MAX) / 2) {
            fail(b);
            return TARN_ENOMEM;
        }
        size_t cap = s->k.event_cap < 16 ? 16 : s->k.event_cap * 2;
        auto grown = static_cast<Event *>(realloc(s->k.events, cap * sizeof(Event)));
        if (grown == nullptr) {
            fail(b);
            return TARN_ENOMEM;
        }
        s->k.events = grown;
        s->k.event_cap = cap;
    }
    uint32_t at;
    if (!keep_bytes(b, gid, len, &at)) return TARN_ENOMEM;
    s->k.events[s->n_events++] = Event{at, kind};
    return TARN_OK;
}

void tarn_snapshot_builder_flags(tarn_snapshot_builder *b, int32_t flags) {
    if (b != nullptr) b->snap->flags |= flags;
}

int32_t tarn_snapshot_builder_stat(tarn_snapshot_builder *b, int32_t which, int32_t status,
                                   uint64_t value) {
    if (b == nullptr || which < 0 || which >= kStats) return TARN_EINVAL;
    if (status != TARN_OK && status != TARN_EPROTO) return TARN_EINVAL;
    b->snap->stat[which] = status == TARN_OK ? value : 0;
    b->snap->stat_state[which] = status == TARN_OK ? kHave : kMalformed;
    return TARN_OK;
}

tarn_snapshot *tarn_snapshot_builder_finish(tarn_snapshot_builder *b) {
    if (b == nullptr) return nullptr;
    if (b->failed) {
        tarn_snapshot_builder_free(b);
        return nullptr;
    }
    return_entries(b);
    tarn_snapshot *s = b->snap;
    s->k.rec_dirty = dirty_after(b, true);
    free(b);
    // A plain snapshot gives back the room its growth left. One of a home
    // keeps its blocks for the client's next build, as the rule says.
    if (s->home == nullptr) {
        if (s->k.arena_cap > 0) shrink(&s->k.arena, &s->k.arena_cap, s->arena_len + kSlack);
        if (s->n_events > 0)
            shrink(&s->k.events, &s->k.event_cap, static_cast<size_t>(s->n_events));
    } else if (time_to_trim(s->home, s)) {
        trim_blocks(s);
    }
    return s;
}

size_t tarn_snapshot_bytes(const tarn_snapshot *s) {
    if (s == nullptr) return 0;
    return sizeof *s + static_cast<size_t>(s->n_tasks) * sizeof(Rec) + s->arena_len +
           static_cast<size_t>(s->n_events) * sizeof(Event);
}

// --- the public readers --------------------------------------------------------

void tarn_snapshot_free(tarn_snapshot *s) {
    if (s == nullptr) return;
    tarn_snapshot_home *h = s->home;
    bool last = false;
    if (h != nullptr) {
        // Only a freed snapshot's blocks are reused: no reader holds them.
        pthread_mutex_lock(&h->lock);
        if (h->open) {
            // One spare set: the bigger of two is kept.
            if (!h->have_spare || held_bytes(s->k) > held_bytes(h->spare)) {
                Blocks swap = h->spare;
                h->spare = s->k;
                s->k = swap;
                h->have_spare = true;
            }
        }
        last = --h->refs == 0;
        pthread_mutex_unlock(&h->lock);
    }
    free_blocks(&s->k);
    free(s);
    if (last) home_destroy(h);
}

int32_t tarn_snapshot_task_count(const tarn_snapshot *s) {
    return s != nullptr ? s->n_tasks : TARN_EINVAL;
}

const char *tarn_snapshot_text(const tarn_snapshot *s, int32_t task, int32_t field, size_t *len) {
    const Rec *r = task_at(s, task);
    int t = field - TARN_FIELD_GID;
    if (r == nullptr || t < 0 || t >= kTexts || (r->text_have & (1u << t)) == 0)
        return no_text(len);
    const unsigned tw = text_width(r);
    const char *ends = s->k.arena + r->body + r->ends_at;
    const char *texts = ends + bits_in(r->text_have) * tw;
    const unsigned rank = bits_in(r->text_have & ((1u << t) - 1));
    size_t from = rank > 0 ? static_cast<size_t>(load_body(ends + (rank - 1) * tw, tw)) : 0;
    size_t to = static_cast<size_t>(load_body(ends + rank * tw, tw));
    if (len != nullptr) *len = to - from - 1;
    return texts + from;
}

int32_t tarn_snapshot_figure(const tarn_snapshot *s, int32_t task, int32_t field, uint64_t *out) {
    const Rec *r = task_at(s, task);
    if (r == nullptr || out == nullptr) return TARN_EINVAL;
    int f = field - TARN_FIELD_TOTAL_LENGTH;
    if (f >= 0 && f < kFigures) return figure_of(s, r, f, out);
    if (field != TARN_FIELD_PROGRESS_PERMILLE && field != TARN_FIELD_ETA) return TARN_EINVAL;
    uint64_t total = 0, done = 0, speed = 0;
    int32_t st = figure_of(s, r, kTotal, &total);
    int32_t st2 = figure_of(s, r, kCompleted, &done);
    int32_t st3 = field == TARN_FIELD_ETA ? figure_of(s, r, kDown, &speed) : TARN_OK;
    // A value the daemon garbled outweighs one it left out.
    if (st == TARN_EPROTO || st2 == TARN_EPROTO || st3 == TARN_EPROTO) return TARN_EPROTO;
    if (st != TARN_OK || st2 != TARN_OK || st3 != TARN_OK) return TARN_ENOTFOUND;
    if (field == TARN_FIELD_PROGRESS_PERMILLE) {
        *out = static_cast<uint64_t>(tarn_progress_permille(total, done));
        return TARN_OK;
    }
    // No estimate (size unknown, no speed) is a figure the task lacks now.
    return tarn_eta_seconds(total, done, speed, out) == TARN_OK ? TARN_OK : TARN_ENOTFOUND;
}

int32_t tarn_snapshot_file_count(const tarn_snapshot *s, int32_t task) {
    const Rec *r = task_at(s, task);
    if (r == nullptr) return TARN_EINVAL;
    return r->file_slots == 0 ? TARN_ENOTFOUND : r->file_slots - 1;
}

const char *tarn_snapshot_file_text(const tarn_snapshot *s, int32_t task, int32_t file,
                                    int32_t field, size_t *len) {
    const Rec *r = task_at(s, task);
    if (r == nullptr || field != TARN_FIELD_FILE_PATH || file < 0 || file >= r->file_slots - 1)
        return no_text(len);
    FileTable t = open_table(s, r);
    auto j = static_cast<size_t>(file);
    if (path_state(t, j) != kHave) return no_text(len);
    size_t from = static_cast<size_t>(load(t.offsets + j * t.path_width, t.path_width));
    size_t to = static_cast<size_t>(load(t.offsets + (j + 1) * t.path_width, t.path_width));
    if (len != nullptr) *len = to - from - 1;
    return t.texts + from;
}

int32_t tarn_snapshot_file_figure(const tarn_snapshot *s, int32_t task, int32_t file, int32_t field,
                                  uint64_t *out) {
    const Rec *r = task_at(s, task);
    int f = field - TARN_FIELD_FILE_LENGTH;
    if (r == nullptr || out == nullptr || f < 0 || f >= kFileFigures || file < 0 ||
        file >= r->file_slots - 1)
        return TARN_EINVAL;
    FileTable t = open_table(s, r);
    auto j = static_cast<size_t>(file);
    size_t n = static_cast<size_t>(r->file_slots - 1);
    uint8_t st = t.mode[f] == kMixed ? get_state(t.column[f] + n * t.width[f], j) : t.mode[f];
    if (st == kAbsent) return TARN_ENOTFOUND;
    if (st == kMalformed) return TARN_EPROTO;
    *out = load(t.column[f] + j * t.width[f], t.width[f]);
    return TARN_OK;
}

int32_t tarn_snapshot_stat(const tarn_snapshot *s, int32_t which, uint64_t *out) {
    if (s == nullptr || out == nullptr || which < 0 || which >= kStats) return TARN_EINVAL;
    if (s->stat_state[which] == kAbsent) return TARN_ENOTFOUND;
    if (s->stat_state[which] == kMalformed) return TARN_EPROTO;
    *out = s->stat[which];
    return TARN_OK;
}

int32_t tarn_snapshot_event_count(const tarn_snapshot *s) {
    return s != nullptr ? s->n_events : TARN_EINVAL;
}

int32_t tarn_snapshot_event(const tarn_snapshot *s, int32_t index, const char **gid,
                            int32_t *kind) {
    if (s == nullptr || index < 0 || index >= s->n_events) return TARN_EINVAL;
    if (gid != nullptr) *gid = s->k.arena + s->k.events[index].gid;
    if (kind != nullptr) *kind = s->k.events[index].kind;
    return TARN_OK;
}

int32_t tarn_snapshot_flags(const tarn_snapshot *s) {
    return s != nullptr ? s->flags : TARN_EINVAL;
}

// --- what the 1.0 readers ask beyond the public ones ------------------------------

int32_t tarn_snapshot_name_file(const tarn_snapshot *s, int32_t task) {
    const Rec *r = task_at(s, task);
    if (r == nullptr || (r->text_have & (1u << kName)) == 0) return TARN_ENOTFOUND;
    return static_cast<int32_t>(r->name_file) - 1;
}

bool tarn_snapshot_file_object(const tarn_snapshot *s, int32_t task, int32_t file) {
    const Rec *r = task_at(s, task);
    if (r == nullptr || file < 0 || file >= r->file_slots - 1) return false;
    return path_state(open_table(s, r), static_cast<size_t>(file)) != kNotObject;
}

uint64_t tarn_snapshot_file_value(const tarn_snapshot *s, int32_t task, int32_t file,
                                  int32_t field) {
    const Rec *r = task_at(s, task);
    int f = field - TARN_FIELD_FILE_LENGTH;
    if (r == nullptr || f < 0 || f >= kFileFigures || file < 0 || file >= r->file_slots - 1)
        return 0;
    FileTable t = open_table(s, r);
    return load(t.column[f] + static_cast<size_t>(file) * t.width[f], t.width[f]);
}
