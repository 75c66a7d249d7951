// Allocation failures while a snapshot is built and a notification read, one
// at a time: failing allocation k = 1, 2, ... until the work completes must
// end in a whole snapshot or in TARN_ENOMEM, never in a partial snapshot
// passed off as one, and every block taken must come back.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "oom_alloc.h"
#include "snapshot.h"
#include "tarn.h"
#include "tarn_core.h"

namespace {

constexpr long kMaxTurns = 100000;  // far above any build here; stops a runaway loop

// Every allocation site of the builder: several lists, texts of every kind
// (long ones that grow the arena), a followedBy list, file tables with mixed
// columns and long paths, a derived display name, a non-object element.
const std::string kLong(9000, 'x');
const std::string kActive = R"([
  {"gid":"a","status":"active","dir":"/)" +
                            kLong + R"(","totalLength":"10","completedLength":"5",
   "errorMessage":")" + kLong +
                            R"(","followedBy":["f1","f2"],"belongsTo":"p",
   "files":[{"path":"/d/)" + kLong +
                            R"(","length":"6","selected":"true"},{},
            {"path":"/d/a2","length":"x","selected":"false","index":"2"}]},
  7,
  {"gid":"b","bittorrent":{"info":{"name":"Tor"}},"infoHash":"h","numSeeders":"3"}])";
const std::string kStopped = R"([{"gid":"c","status":"complete","files":[{"path":"/d/c"}]}])";

// The whole build of a refresh's snapshot; returns its status, and the
// snapshot in *out on TARN_OK.
int32_t build_refresh(yyjson_val *const *lists, tarn_snapshot **out) {
    *out = nullptr;
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    if (b == nullptr) return TARN_ENOMEM;
    int32_t st = tarn_snapshot_builder_tasks(b, lists, 1);
    if (st == TARN_OK) st = tarn_snapshot_builder_tasks(b, lists + 1, 1);
    for (int e = 0; st == TARN_OK && e < 20; ++e)  // past the first growth of the events
        st = tarn_snapshot_builder_event(b, "2089b05ecca3d829", 16, TARN_EVENT_START);
    if (st == TARN_OK) st = tarn_snapshot_builder_stat(b, TARN_STAT_ACTIVE, TARN_OK, 2);
    tarn_snapshot_builder_flags(b, TARN_SNAP_STOPPED_CUT);
    if (st != TARN_OK) {
        // A failed builder stays failed: no later call pretends to succeed.
        EXPECT_EQ(tarn_snapshot_builder_tasks(b, lists, 1), TARN_ENOMEM);
        EXPECT_EQ(tarn_snapshot_builder_event(b, "g", 1, TARN_EVENT_START), TARN_ENOMEM);
        EXPECT_EQ(tarn_snapshot_builder_finish(b), nullptr);
        return st;
    }
    *out = tarn_snapshot_builder_finish(b);
    return *out != nullptr ? TARN_OK : TARN_ENOMEM;
}

TEST(OomSnapshot, EveryFailingAllocationEndsWholeOrOutOfMemoryAndReturnsEverything) {
    yyjson_doc *active = yyjson_read(kActive.data(), kActive.size(), 0);
    yyjson_doc *stopped = yyjson_read(kStopped.data(), kStopped.size(), 0);
    ASSERT_NE(active, nullptr);
    ASSERT_NE(stopped, nullptr);
    yyjson_val *lists[] = {yyjson_doc_get_root(active), yyjson_doc_get_root(stopped)};

    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        tarn_snapshot *snap = nullptr;
        oom::reset_ledger();
        oom::ledger(true);
        oom::arm(k);
        int32_t st = build_refresh(lists, &snap);
        oom::disarm();
        oom::ledger(false);
        // A failed trim of the finished value keeps the bigger block: still
        // a whole snapshot.
        if (st == TARN_OK) {
            ASSERT_NE(snap, nullptr);
            ASSERT_EQ(tarn_snapshot_task_count(snap), 4);
            size_t len = 0;
            EXPECT_EQ(std::string(tarn_snapshot_text(snap, 0, TARN_FIELD_ERROR_MESSAGE, &len)),
                      kLong);
            EXPECT_STREQ(tarn_snapshot_text(snap, 0, TARN_FIELD_DISPLAY_NAME, nullptr),
                         kLong.c_str());
            EXPECT_STREQ(tarn_snapshot_text(snap, 0, TARN_FIELD_FOLLOWED_BY, nullptr), "f1,f2");
            EXPECT_STREQ(tarn_snapshot_text(snap, 3, TARN_FIELD_GID, nullptr), "c");
            EXPECT_EQ(tarn_snapshot_event_count(snap), 20);
            EXPECT_EQ(tarn_snapshot_flags(snap), TARN_SNAP_STOPPED_CUT);
            oom::ledger(true);
            tarn_snapshot_free(snap);
            oom::ledger(false);
        } else {
            EXPECT_EQ(st, TARN_ENOMEM);
            EXPECT_EQ(snap, nullptr);
            ++failed;
        }
        completed = !oom::fired();
        EXPECT_EQ(oom::live_blocks(), 0) << "blocks not returned";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 3);
    yyjson_doc_free(active);
    yyjson_doc_free(stopped);
}

TEST(OomSnapshot, ANotificationReaderOutOfMemorySaysSoAndKeepsNothing) {
    const std::string note =
        R"({"jsonrpc":"2.0","method":"aria2.onDownloadError","params":[{"gid":"2089b05ecca3d829"}]})";
    bool completed = false;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        char gid[17] = "poison-poison-p";
        int32_t kind = -1;
        oom::reset_ledger();
        oom::ledger(true);
        oom::arm(k);
        int32_t st = tarn_notification_parse(note.data(), note.size(), gid, &kind);
        oom::disarm();
        oom::ledger(false);
        EXPECT_EQ(oom::live_blocks(), 0);
        if (!oom::fired()) {
            EXPECT_EQ(st, TARN_OK);
            EXPECT_STREQ(gid, "2089b05ecca3d829");
            EXPECT_EQ(kind, TARN_EVENT_ERROR);
            completed = true;
        } else {
            EXPECT_EQ(st, TARN_ENOMEM);
            EXPECT_STREQ(gid, "poison-poison-p");
            EXPECT_EQ(kind, -1);
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
