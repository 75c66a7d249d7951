// The names the library gives its numbers: the word of each event kind and
// snapshot flag (tarn_event_name, tarn_snapshot_flag_name), and the daemon's
// member of each global figure, indexed by TARN_STAT_*. Every reader of the
// global figures (the 1.0 figure readers, both refreshes, the Java binding,
// tarnctl) takes its key from here, and every printer of an event its word.
#include "tarn_core.h"

namespace {

const char *const k_stat_keys[] = {"downloadSpeed", "uploadSpeed", "numActive",
                                   "numWaiting",    "numStopped",  "numStoppedTotal"};
constexpr int32_t kStatKeys = static_cast<int32_t>(sizeof k_stat_keys / sizeof k_stat_keys[0]);
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  TARN_STAT_STOPPED_TOTAL == 5 && kStatKeys == 6,
              "the keys are in TARN_STAT_* order");

// Indexed by TARN_EVENT_*; 0 is no kind.
const char *const k_event_names[] = {"unknown", "start",       "pause", "stop", "complete",
                                     "error",   "bt-complete", "gone",  "wait"};
constexpr int32_t kEventNames =
    static_cast<int32_t>(sizeof k_event_names / sizeof k_event_names[0]);
static_assert(TARN_EVENT_START == 1 && TARN_EVENT_PAUSE == 2 && TARN_EVENT_STOP == 3 &&
                  TARN_EVENT_COMPLETE == 4 && TARN_EVENT_ERROR == 5 &&
                  TARN_EVENT_BT_COMPLETE == 6 && TARN_EVENT_GONE == 7 && TARN_EVENT_WAIT == 8 &&
                  kEventNames == 9,
              "the names are in TARN_EVENT_* order");

// Indexed by the bit's place: TARN_SNAP_* is 1 << index.
const char *const k_flag_names[] = {"waiting-cut",  "stopped-cut",  "restarted",
                                    "tasks-capped", "files-capped", "events-dropped"};
constexpr int32_t kFlagNames = static_cast<int32_t>(sizeof k_flag_names / sizeof k_flag_names[0]);
static_assert(TARN_SNAP_WAITING_CUT == 1 << 0 && TARN_SNAP_STOPPED_CUT == 1 << 1 &&
                  TARN_SNAP_RESTARTED == 1 << 2 && TARN_SNAP_TASKS_CAPPED == 1 << 3 &&
                  TARN_SNAP_FILES_CAPPED == 1 << 4 && TARN_SNAP_EVENTS_DROPPED == 1 << 5 &&
                  kFlagNames == 6,
              "the names are in the order of the TARN_SNAP_* bits");

}  // namespace

const char *tarn_event_name(int32_t kind) {
    return kind > 0 && kind < kEventNames ? k_event_names[kind] : k_event_names[0];
}

const char *tarn_snapshot_flag_name(int32_t flag) {
    for (int32_t i = 0; i < kFlagNames; ++i)
        if (flag == 1 << i) return k_flag_names[i];
    return "unknown";  // no flag, several at once, or one this version does not know
}

const char *tarn_stat_key(int32_t which) {
    return which >= 0 && which < kStatKeys ? k_stat_keys[which] : "";
}
