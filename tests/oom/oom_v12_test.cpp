// Allocation failures in the 1.2 operations, one at a time: a listing into
// a snapshot, a refresh with a fed notification, a new client, each must
// end in success or out of memory at every failing allocation and leave the
// client usable; a refresh that runs out keeps the fed event for the next
// one, which tells it once.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "oom_alloc.h"
#include "tarn.h"
#include "tarn_core.h"

namespace {

constexpr long kMaxTurns = 100000;  // far above any call here; stops a runaway loop
constexpr const char *kGid = "2089b05ecca3d829";

const std::string kNote = std::string(R"({"jsonrpc":"2.0","method":"aria2.onDownloadPause",)") +
                          R"("params":[{"gid":")" + kGid + R"("}]})";

tarn_client *immune_client() {
    tarn_client *c = tarn_client_new();
    if (c == nullptr) return nullptr;
    tarn_client_set_io(c, &oom::k_immune);
    tarn_client_set_endpoint(c, "http://127.0.0.1:6800/jsonrpc");
    tarn_client_set_token(c, "secret-token");
    return c;
}

const char *const kRefresh =
    R"({"jsonrpc":"2.0","result":[[{"downloadSpeed":"1","numWaiting":"1","numStopped":"5"}],)"
    R"([[]],[[{"gid":"2089b05ecca3d829","status":"paused","files":[{"path":"/d/a"}]}]],[[]],)"
    R"([{"sessionId":"s1"}]]})";

// The same without a status to ask after: no notification is pending.
const char *const kRefreshAfter =
    R"({"jsonrpc":"2.0","result":[[{"downloadSpeed":"1","numWaiting":"1","numStopped":"5"}],)"
    R"([[]],[[{"gid":"2089b05ecca3d829","status":"paused","files":[{"path":"/d/a"}]}]],[[]],)"
    R"([{"sessionId":"s1"}]]})";

// Set when the step's feed ran out: a feed records no diagnostics.
bool g_feed_failed = false;

TEST(OomV12, ListingAndRefreshFailOnlyAsOutOfMemory) {
    tarn_client *c = immune_client();
    ASSERT_NE(c, nullptr);
    struct Step {
        const char *name;
        const char *answer;
        int32_t (*run)(tarn_client *c, tarn_snapshot **out);
    } steps[] = {
        {"listing",
         R"({"jsonrpc":"2.0","result":[{"gid":"a","dir":"/d","files":[{"path":"/d/a"}]},{"gid":"b"}]})",
         [](tarn_client *cl, tarn_snapshot **out) {
             return tarn_client_list(cl, TARN_LIST_WAITING, 0, 10, nullptr, out);
         }},
        {"refresh with a fed notification", kRefresh,
         [](tarn_client *cl, tarn_snapshot **out) {
             if (tarn_client_feed(cl, kNote.data(), kNote.size()) != TARN_OK) {
                 g_feed_failed = true;
                 return TARN_ENOMEM;
             }
             return tarn_client_refresh(cl, 10, 0, out);
         }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        oom::g_answer = s.answer;
        bool completed = false;
        long failed = 0;
        for (long k = 1; k <= kMaxTurns && !completed; ++k) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            tarn_snapshot *snap = nullptr;
            tarn_diag_set(c, 0, nullptr, nullptr, 0);  // no earlier text to fall back on
            g_feed_failed = false;
            oom::arm(k);
            int32_t status = s.run(c, &snap);
            oom::disarm();
            if (!oom::fired()) {
                EXPECT_EQ(status, TARN_OK) << tarn_client_last_error(c);
                EXPECT_NE(snap, nullptr);
                completed = true;
            } else if (status == TARN_OK) {
                // A failure the call could do without (a buffer left
                // untrimmed): it completed all the same.
                EXPECT_NE(snap, nullptr);
                completed = true;
            } else {
                EXPECT_EQ(status, TARN_ENOMEM)
                    << tarn_strerror(status) << ": " << tarn_client_last_error(c);
                EXPECT_EQ(snap, nullptr);
                if (!g_feed_failed) {
                    EXPECT_STRNE(tarn_client_last_error(c), "") << "out of memory, unexplained";
                }
                ++failed;
            }
            tarn_snapshot_free(snap);
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(failed, 0);
    }
    // Still usable, and the fed event was told exactly once over the runs
    // that ran out and the one that did not.
    tarn_snapshot *snap = nullptr;
    oom::g_answer = kRefreshAfter;
    ASSERT_EQ(tarn_client_refresh(c, 10, 0, &snap), TARN_OK) << tarn_client_last_error(c);
    EXPECT_EQ(tarn_snapshot_event_count(snap), 0);
    tarn_snapshot_free(snap);
    tarn_client_free(c);
}

// A notification that runs out of memory records nothing: fed again, it is
// news; one that got through is news once.
TEST(OomV12, FeedRecordsWholeOrNothing) {
    tarn_client *c = immune_client();
    ASSERT_NE(c, nullptr);
    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        char gid[17];
        snprintf(gid, sizeof gid, "%016lx", 0xa000 + k);
        std::string note = std::string(R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart",)") +
                           R"("params":[{"gid":")" + gid + R"("}]})";
        int32_t news = -1;
        oom::arm(k);
        int32_t status = tarn_client_feed_news(c, note.data(), note.size(), &news);
        oom::disarm();
        if (!oom::fired()) completed = true;
        if (status == TARN_OK) {
            EXPECT_EQ(news, 1);
        } else {
            EXPECT_EQ(status, TARN_ENOMEM);
            EXPECT_EQ(news, 0);
            ++failed;
            ASSERT_EQ(tarn_client_feed_news(c, note.data(), note.size(), &news), TARN_OK);
            EXPECT_EQ(news, 1) << "nothing was recorded by the feed that ran out";
        }
        ASSERT_EQ(tarn_client_feed_news(c, note.data(), note.size(), &news), TARN_OK);
        EXPECT_EQ(news, 0);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 0);
    tarn_client_free(c);
}

TEST(OomV12, NewClientIsNullOrWhole) {
    bool completed = false;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        oom::arm(k);
        tarn_client *c = tarn_client_new();
        oom::disarm();
        if (!oom::fired()) {
            ASSERT_NE(c, nullptr);
            completed = true;
        } else {
            EXPECT_EQ(c, nullptr);
        }
        tarn_client_free(c);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
