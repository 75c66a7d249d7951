// The names the library gives its numbers: the daemon's member of each
// global figure, indexed by TARN_STAT_*. Every reader of the global
// figures (the 1.0 figure readers, both refreshes) takes its key from here.
#include "tarn_core.h"

namespace {

const char *const k_stat_keys[] = {"downloadSpeed", "uploadSpeed", "numActive",
                                   "numWaiting",    "numStopped",  "numStoppedTotal"};
constexpr int32_t kStatKeys = static_cast<int32_t>(sizeof k_stat_keys / sizeof k_stat_keys[0]);
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  TARN_STAT_STOPPED_TOTAL == 5 && kStatKeys == 6,
              "the keys are in TARN_STAT_* order");

}  // namespace

const char *tarn_stat_key(int32_t which) {
    return which >= 0 && which < kStatKeys ? k_stat_keys[which] : "";
}
