// The members of the daemon's aria2.getGlobalStat answer that the library
// reads, one list by TARN_STAT_* index (tarn.h): the 1.0 figure readers
// take the first five, a refresh's figures and the snapshots all six.
#ifndef TARN_STAT_KEYS_H
#define TARN_STAT_KEYS_H

#include "tarn.h"

constexpr const char *const kTarnStatKeys[] = {
    "downloadSpeed",   // TARN_STAT_DOWNLOAD_SPEED
    "uploadSpeed",     // TARN_STAT_UPLOAD_SPEED
    "numActive",       // TARN_STAT_ACTIVE
    "numWaiting",      // TARN_STAT_WAITING
    "numStopped",      // TARN_STAT_STOPPED
    "numStoppedTotal"  // TARN_STAT_STOPPED_TOTAL
};
static_assert(TARN_STAT_DOWNLOAD_SPEED == 0 && TARN_STAT_UPLOAD_SPEED == 1 &&
                  TARN_STAT_ACTIVE == 2 && TARN_STAT_WAITING == 3 && TARN_STAT_STOPPED == 4 &&
                  TARN_STAT_STOPPED_TOTAL == 5 &&
                  sizeof kTarnStatKeys / sizeof kTarnStatKeys[0] == TARN_STAT_STOPPED_TOTAL + 1,
              "one key per TARN_STAT_* figure, in its order");

#endif  // TARN_STAT_KEYS_H
