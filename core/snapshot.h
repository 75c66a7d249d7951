// Internal interface of the task snapshots (snapshot.cpp) and of the strict
// reader of the daemon's WebSocket notifications (notification.cpp).
//
// A snapshot is a value: the builder below makes one from the daemon's task
// objects (one or several yyjson arrays, or one object), adds the events,
// flags and global figures of a refresh, and hands it out whole; from then
// on nothing changes it, so the public tarn_snapshot_* readers take no lock
// and any number of threads may read one snapshot at once. Nothing here
// touches a client, the diagnostics, the exchange or a lock: the caller (a
// listing or refresh of a client) records whatever it wants to say.
#ifndef TARN_SNAPSHOT_H
#define TARN_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>

#include "tarn.h"
#include "yyjson.h"

// The public name of the value (tarn.h declares the same in its 1.2
// section); repeated here so that this header stands on its own.
typedef struct tarn_snapshot tarn_snapshot;

// The public constants this interface uses, all in tarn.h's 1.2 section:
//   flags  TARN_SNAP_WAITING_CUT 1, TARN_SNAP_STOPPED_CUT 2,
//          TARN_SNAP_RESTARTED 4 (set by the caller), TARN_SNAP_TASKS_CAPPED 8,
//          TARN_SNAP_FILES_CAPPED 16 (set by the builder);
//   stats  TARN_STAT_DOWNLOAD_SPEED 0 .. TARN_STAT_STOPPED 4 (as 1.1) and
//          TARN_STAT_STOPPED_TOTAL 5 ("numStoppedTotal");
//   events the TARN_EVENT_* kinds, whoever adds a new one.

// ---------------------------------------------------------------------------
// Building a snapshot
//
// Ownership and lifetime: tarn_snapshot_builder_new() gives a builder that
// the caller owns; it ends in exactly one of tarn_snapshot_builder_finish()
// (which hands out the snapshot and releases the builder) or
// tarn_snapshot_builder_free() (which releases both). The snapshot then
// belongs to whoever it is handed to, until tarn_snapshot_free().
//
// The builder copies everything it keeps (texts whole, with their lengths):
// the yyjson documents it read may be freed as soon as the call that read
// them returns, and the snapshot never points into them.
//
// Threads: a builder is used by one thread at a time and needs no lock.
// The finished snapshot is immutable (see above).
//
// Out of memory: a builder call that cannot allocate returns TARN_ENOMEM
// and marks the builder failed; every later call on it returns TARN_ENOMEM
// too, tarn_snapshot_builder_finish() then returns null, and freeing the
// builder releases everything it took, so nothing leaks. The texts of a
// snapshot live in one arena named by 32-bit offsets: texts past 4 GiB in
// total also give TARN_ENOMEM.
//
// Caps: at most 1,000,000 tasks (kMaxTasks) over all the lists of one
// snapshot and 4,096 files (kMaxFiles) a task; what lies beyond is left out
// and the flag TARN_SNAP_TASKS_CAPPED or TARN_SNAP_FILES_CAPPED is set. No
// text is ever emptied or cut.

struct tarn_snapshot_builder;

// A new, empty builder (no tasks, no events, flags 0, no figures); null
// when memory runs out.
tarn_snapshot_builder *tarn_snapshot_builder_new();

// ---------------------------------------------------------------------------
// Recycling the buffers of a client's snapshots
//
// A client that polls frees one snapshot and builds the next, over and over;
// with fresh blocks for every build, glibc hands the pages back and the next
// build faults them in again. A home is what a client and the snapshots it
// built share: it holds one spare set of buffers (records, arena, events) of
// a snapshot already freed, and the builders' scratch for file lists. A
// snapshot built on a home gives its buffers to the home when it is freed
// while the client lives and the spare is empty; otherwise it just frees
// them. Only buffers of freed snapshots are ever reused, so a snapshot that
// another thread reads stays intact while the client builds the next.
//
// The home is counted: the client holds one reference and each snapshot
// built on it one, and the last to let go frees it. So a snapshot may
// outlive its client; it then frees its buffers as a plain one does.
//
// Give-back, by the library's one rule (give_back.h): small spare buffers
// are always kept; bigger ones serve while the builds use enough of them,
// and after a run of builds that use less, the next finished snapshot is
// trimmed to what it holds. Closing the home (the client is freed)
// frees the spare at once.
//
// Threads: any thread may free a snapshot of a home at any time; the home's
// own lock covers the spare and the count and is taken under no other lock
// of the library's (it is the innermost).

struct tarn_snapshot_home;

// A new home holding the reference of its client; null when memory runs out
// (the client then builds plain snapshots).
tarn_snapshot_home *tarn_snapshot_home_new();

// The client lets go: the spare is freed now, and the home itself once the
// last of its snapshots is freed. Null does nothing.
void tarn_snapshot_home_close(tarn_snapshot_home *h);

// A builder as tarn_snapshot_builder_new() gives, that reuses h's spare
// buffers and makes a snapshot that gives them back to h when freed; a null
// h gives a plain builder.
tarn_snapshot_builder *tarn_snapshot_builder_new_on(tarn_snapshot_home *h);

// Heap bytes h holds while no build runs (the spare and the file scratch);
// 0 for null. For the memory tests.
size_t tarn_snapshot_home_bytes(tarn_snapshot_home *h);

// Releases the builder and whatever it built; null does nothing.
void tarn_snapshot_builder_free(tarn_snapshot_builder *b);

// Adds the tasks of count sources, in order, after those already added:
// each source that is an array adds one task per element (an element that
// is not an object adds a task that has no fields, so that indexes stay
// those of the daemon's answer); a source that is an object adds that one
// task (the answer of aria2.tellStatus); any other source, null included,
// adds nothing. May be called several times (the lists of a refresh, in
// one call or one by one); the task cap counts all of them together.
// Reads these members of a task: gid, status, dir, errorMessage, infoHash,
// belongsTo, following, followedBy (an array of GIDs, kept as one text with
// the GIDs joined by ','), totalLength, completedLength, uploadLength,
// downloadSpeed, uploadSpeed, connections, numSeeders, errorCode, files
// (path, length, completedLength, selected, index) and bittorrent.info.name
// (for the display name); figures are read as the 1.0 task cache reads
// them (num64). The first member of each name counts.
// lists may be null only when count is 0.
// Returns TARN_OK, TARN_EINVAL (count < 0, or lists null with count > 0;
// nothing added) or TARN_ENOMEM.
int32_t tarn_snapshot_builder_tasks(tarn_snapshot_builder *b, yyjson_val *const *lists,
                                    int32_t count);

// The same for a refresh's three lists (active, waiting, stopped), reading
// each task's GID and state for the events into seen as the fill finds its
// members (tarn_core.h's tarn_event_round; seen->tasks from malloc, the
// caller's to free, also on failure). Lists beyond the task cap leave
// seen->tasks null: the caller then reads the lists itself, whose every
// task takes part in the events.
struct tarn_event_round;
int32_t tarn_snapshot_builder_tasks_read(tarn_snapshot_builder *b, yyjson_val *const lists[3],
                                         tarn_event_round *seen);

// Appends one event: gid is copied whole (len bytes, which may be 0 only
// for a GID the caller has not got; never read past len), kind one of the
// TARN_EVENT_* constants (not checked: the event code owns the kinds).
// Events are read back in the order they were appended.
// Returns TARN_OK, TARN_EINVAL (gid null with len > 0; nothing added) or
// TARN_ENOMEM.
int32_t tarn_snapshot_builder_event(tarn_snapshot_builder *b, const char *gid, size_t len,
                                    int32_t kind);

// Sets the TARN_SNAP_* bits the caller decides (WAITING_CUT, STOPPED_CUT,
// RESTARTED); ORed with the cap bits the builder sets itself. Never fails.
void tarn_snapshot_builder_flags(tarn_snapshot_builder *b, int32_t flags);

// One global figure of a refresh, which being one of TARN_STAT_*: status
// TARN_OK with its value, or TARN_EPROTO when the refresh could not read the
// daemon's figure (the reader then gives TARN_EPROTO). A figure never set
// (a listing carries none) reads as TARN_ENOTFOUND. The caller reads the
// figure with the rule of the 1.1 refresh (tarn_refresh_stat), so the two
// faces agree.
// Returns TARN_OK, or TARN_EINVAL for an unknown which or another status.
int32_t tarn_snapshot_builder_stat(tarn_snapshot_builder *b, int32_t which, int32_t status,
                                   uint64_t value);

// Hands out the finished snapshot and releases the builder (also when it
// returns null). Null when the builder is null or failed (out of memory).
// Memory: the task records, the one text arena and the events, each
// trimmed to what it holds; within 10 x answer + 160 B a task + a few MiB.
// A snapshot of a home keeps its blocks as they grew (at most twice what
// they hold) or as the spare had them (see the give-back rule above), so
// that the next build on the client fits them.
tarn_snapshot *tarn_snapshot_builder_finish(tarn_snapshot_builder *b);

// Heap bytes a snapshot's content takes (records, arena, events); 0 for
// null. For the
// memory tests and the benchmark.
size_t tarn_snapshot_bytes(const tarn_snapshot *s);

// ---------------------------------------------------------------------------
// What the 1.0 accessors ask of a snapshot beyond the public readers: their
// own rules (a text at or over its 1.0 cap reads as empty, a missing or
// unreadable figure as 0, an element of a file list that is not an object
// takes no slot) need to know where a value came from. Each is O(1), takes
// no lock and never fails on a bad index.

// Where the task's display name came from: the index of the file whose path
// gave it, -1 for the torrent's own name; TARN_ENOTFOUND when the task has
// no display name or there is no such task. A path at or over the 1.0 cap
// is no name to the 1.0 face, whose next path then decides.
int32_t tarn_snapshot_name_file(const tarn_snapshot *s, int32_t task);

// Whether file entry file of task was an object in the answer (false also
// for no such entry): an element that is not one is an entry with no fields
// to the snapshot readers, and no entry at all to the 1.0 ones.
bool tarn_snapshot_file_object(const tarn_snapshot *s, int32_t task, int32_t file);

// The value kept for a file figure (TARN_FIELD_FILE_*), whatever its state:
// 0 when absent or unreadable, and for "selected" the flag by the one rule
// (tarn_selected_flag) also when the snapshot reader calls the value
// malformed. 0 for no such entry or field.
uint64_t tarn_snapshot_file_value(const tarn_snapshot *s, int32_t task, int32_t file,
                                  int32_t field);

// ---------------------------------------------------------------------------
// Progress and time left: the one computation for the 1.0 accessors and the
// snapshot readers, so that both give the same value for the same task
// (progress.cpp).

// Thousandths of completed over total, rounded down and exact; 1000 once
// completed >= total, and for a task of unknown total (0) that has bytes.
int32_t tarn_progress_permille(uint64_t total, uint64_t completed);

// Seconds until the task completes: its remaining bytes over its speed,
// rounded up; 0 once complete. Returns TARN_OK with *seconds written, or
// TARN_EPROTO (nothing written) when the total is unknown (0) or the speed
// is 0 before completion.
int32_t tarn_eta_seconds(uint64_t total, uint64_t completed, uint64_t speed, uint64_t *seconds);

// A file's "selected" member (null when absent): the one rule of both faces.
// The flag is 1 for the JSON literal true or a string whose first character
// is 't', else 0 (also for null). Returns whether the value is one the
// daemon writes ("true", "false" or a JSON boolean): a snapshot reads any
// other as malformed, a 1.0 accessor gives its flag.
bool tarn_selected_flag(yyjson_val *value, uint64_t *flag);

// ---------------------------------------------------------------------------
// WebSocket notifications (notification.cpp)

// Checks one notification of the daemon strictly, as its WebSocket frame
// came (len bytes of text, not NUL-terminated, never read past len): it must
// be strict standard JSON (no comments, no trailing commas, nothing after the
// value) holding one object with exactly the three members "jsonrpc" ("2.0"),
// "method" (one of "aria2.onDownloadStart", "aria2.onDownloadPause",
// "aria2.onDownloadStop", "aria2.onDownloadComplete", "aria2.onDownloadError",
// "aria2.onBtDownloadComplete") and "params" (an array of exactly one object
// with exactly one member "gid": 16 lowercase hexadecimal digits, as the
// daemon writes GIDs), each member once.
// On TARN_OK writes the GID, NUL-terminated, into gid and the event kind
// (TARN_EVENT_START, _PAUSE, _STOP, _COMPLETE, _ERROR, _BT_COMPLETE) into
// *kind. Anything else gives TARN_EINVAL with gid and *kind untouched (also
// text, gid or kind null); TARN_ENOMEM when the JSON reader cannot allocate.
// Touches no state: any thread may call it at any time.
int32_t tarn_notification_parse(const char *text, size_t len, char gid[17], int32_t *kind);

#endif  // TARN_SNAPSHOT_H
