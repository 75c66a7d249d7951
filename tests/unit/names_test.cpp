// The names of the library's numbers (core/names.cpp): every known number
// has its own word, and any other number a clear text, never NULL.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "tarn.h"

namespace {

// Words and kinds are paired by index, and the loop runs over the length of kinds, so a new kind
// needs its word at the same position in the other array.
TEST(Names, EveryEventKindHasItsOwnWord) {
    const char *const words[] = {"start", "pause",       "stop", "complete",
                                 "error", "bt-complete", "gone", "wait"};
    const int32_t kinds[] = {TARN_EVENT_START,    TARN_EVENT_PAUSE, TARN_EVENT_STOP,
                             TARN_EVENT_COMPLETE, TARN_EVENT_ERROR, TARN_EVENT_BT_COMPLETE,
                             TARN_EVENT_GONE,     TARN_EVENT_WAIT};
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
        EXPECT_STREQ(tarn_event_name(kinds[i]), words[i]);
    // Zero is no kind, so a zeroed variable reads as unknown and not as the first event.
    for (int32_t unknown : {0, -1, 9, INT32_MAX, INT32_MIN})
        EXPECT_STREQ(tarn_event_name(unknown), "unknown") << unknown;
}

// A flag's word must be non-null, known and unlike the words before it; only one spelling is
// pinned, at the end.
TEST(Names, EverySnapshotFlagHasItsOwnWord) {
    const int32_t flags[] = {TARN_SNAP_WAITING_CUT,  TARN_SNAP_STOPPED_CUT,
                             TARN_SNAP_RESTARTED,    TARN_SNAP_TASKS_CAPPED,
                             TARN_SNAP_FILES_CAPPED, TARN_SNAP_EVENTS_DROPPED};
    std::set<std::string> seen;
    for (int32_t flag : flags) {
        const char *word = tarn_snapshot_flag_name(flag);
        // This has to be an ASSERT: the set below builds a std::string from the word, which is
        // undefined for a null pointer.
        ASSERT_NE(word, nullptr);
        EXPECT_STRNE(word, "unknown") << flag;
        // insert gives second == false when the word is already in the set, so two flags sharing a
        // word fail here.
        EXPECT_TRUE(seen.insert(word).second) << "a word of its own: " << word;
    }
    EXPECT_STREQ(tarn_snapshot_flag_name(TARN_SNAP_RESTARTED), "restarted");
    // No flag, two at once, a bit this version does not know, the sign bit.
    for (int32_t unknown :
         {0, TARN_SNAP_WAITING_CUT | TARN_SNAP_STOPPED_CUT, 64, -1, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(tarn_snapshot_flag_name(unknown), "unknown") << unknown;
}

// Keys and figures are paired by index. Unlike the two name functions, a number outside the six
// gives an empty string here, not "unknown".
TEST(Names, EachGlobalFigureHasTheDaemonsKey) {
    const char *const keys[] = {"downloadSpeed", "uploadSpeed", "numActive",
                                "numWaiting",    "numStopped",  "numStoppedTotal"};
    const int32_t which[] = {TARN_STAT_DOWNLOAD_SPEED, TARN_STAT_UPLOAD_SPEED,
                             TARN_STAT_ACTIVE,         TARN_STAT_WAITING,
                             TARN_STAT_STOPPED,        TARN_STAT_STOPPED_TOTAL};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        EXPECT_STREQ(tarn_stat_key(which[i]), keys[i]);
    EXPECT_STREQ(tarn_stat_key(-1), "");
    EXPECT_STREQ(tarn_stat_key(6), "");
    EXPECT_STREQ(tarn_stat_key(INT32_MIN), "");
}

}  // namespace
