// The events an app relies on, against the real daemon: the order the
// daemon lists results in for a negative offset, and downloads that
// finish, fail or are removed between two refreshes while more results
// exist than the refresh lists, each reported exactly once.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

constexpr int32_t kOld = 20;      // results the daemon holds before
constexpr int32_t kBatch = 10;    // downloads that change between two refreshes
constexpr int32_t kStoppedMax = 5;

class DaemonEvents : public DaemonTest {
protected:
    // GID -> the kinds of its events in the last refresh.
    static std::map<std::string, std::vector<int32_t>> events_by_gid() {
        std::map<std::string, std::vector<int32_t>> out;
        for (int32_t i = 0; i < tarn_event_count(); ++i) {
            std::string gid = tarn_event_gid(i);
            out[gid].push_back(tarn_event_kind(i));
        }
        return out;
    }

    // Adds a download of the fixture's payload; paused when asked.
    std::string add_payload(const std::string &out, bool paused) {
        std::string options = R"({"dir":")" + test_dir() + R"(","out":")" + out + "\"" +
                              (paused ? R"(,"pause":"true")" : "") + "}";
        std::string uri = env_.http_base + "/" + env_.payload_name;
        const char *uris[] = {uri.c_str()};
        WritesArmed armed;
        EXPECT_TARN(TARN_OK, tarn_add_uris(uris, 1, options.c_str(), -1));
        return result_gid();
    }

    // kOld completed results, the oldest first.
    std::vector<std::string> old_results() {
        std::vector<std::string> gids;
        for (int32_t i = 0; i < kOld; ++i) {
            gids.push_back(add_payload("old-" + std::to_string(i) + ".bin", false));
            EXPECT_EQ(wait_for_status(gids.back(), "complete", 30000), "complete");
        }
        return gids;
    }

    void wait_all(const std::vector<std::string> &gids, const std::string &want) {
        for (const std::string &g : gids) ASSERT_EQ(wait_for_status(g, want, 30000), want) << g;
    }

    // Every GID of gids has exactly one event, and it is one of kinds; no
    // other GID has any.
    static void expect_once_each(const std::vector<std::string> &gids,
                                 const std::vector<int32_t> &kinds) {
        auto seen = events_by_gid();
        for (const std::string &g : gids) {
            SCOPED_TRACE(g);
            ASSERT_EQ(seen[g].size(), 1u);
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), seen[g][0]), kinds.end())
                << "kind " << seen[g][0];
        }
        for (const auto &kv : seen)
            EXPECT_NE(std::find(gids.begin(), gids.end(), kv.first), gids.end())
                << "an event for " << kv.first << " of kind " << kv.second[0];
    }
};

TEST_F(DaemonEvents, ANegativeOffsetListsTheNewestResultsFirst) {
    std::vector<std::string> gids;
    for (int i = 0; i < 3; ++i) {
        gids.push_back(add_payload("order-" + std::to_string(i) + ".bin", false));
        ASSERT_EQ(wait_for_status(gids.back(), "complete", 30000), "complete");
    }
    ASSERT_TARN(TARN_OK, tarn_call("aria2.tellStopped", R"([-1,2,["gid"]])"));
    EXPECT_EQ(std::string(tarn_result_json()),
              R"([{"gid":")" + gids[2] + R"("},{"gid":")" + gids[1] + R"("}])");
    ASSERT_TARN(TARN_OK, tarn_call("aria2.tellStopped", R"([0,2,["gid"]])"));
    EXPECT_EQ(std::string(tarn_result_json()),
              R"([{"gid":")" + gids[0] + R"("},{"gid":")" + gids[1] + R"("}])");
    // More than there are: all of them, still newest first.
    ASSERT_TARN(TARN_OK, tarn_call("aria2.tellStopped", R"([-1,10,["gid"]])"));
    EXPECT_EQ(std::string(tarn_result_json()), R"([{"gid":")" + gids[2] + R"("},{"gid":")" +
                                                    gids[1] + R"("},{"gid":")" + gids[0] +
                                                    R"("}])");
    // And the refresh's snapshot keeps that order.
    ASSERT_TARN(TARN_OK, tarn_refresh(10, 2));
    ASSERT_EQ(tarn_task_count(), 2);
    EXPECT_EQ(std::string(tarn_task_gid(0)), gids[2]);
    EXPECT_EQ(std::string(tarn_task_gid(1)), gids[1]);
}

TEST_F(DaemonEvents, TenFinishingBeyondTheStoppedCutGiveTenCompleteOnce) {
    old_results();
    std::vector<std::string> batch;
    for (int32_t i = 0; i < kBatch; ++i)
        batch.push_back(add_payload("new-" + std::to_string(i) + ".bin", true));
    wait_all(batch, "paused");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_unpause_all());
    }
    wait_all(batch, "complete");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    expect_once_each(batch, {TARN_EVENT_COMPLETE});
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    EXPECT_EQ(tarn_event_count(), 0) << "an event came twice";
    ASSERT_TARN(TARN_OK, tarn_refresh(1000, 1000));
    EXPECT_EQ(tarn_event_count(), 0) << "a wider refresh found news that was not";
}

TEST_F(DaemonEvents, TenFailingBeyondTheStoppedCutGiveTenErrorOnce) {
    old_results();
    std::vector<std::string> batch;
    for (int32_t i = 0; i < kBatch; ++i) {
        std::string options = R"({"dir":")" + test_dir() + R"(","pause":"true"})";
        std::string uri = env_.http_base + "/missing-" + std::to_string(i) + ".bin";
        const char *uris[] = {uri.c_str()};
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_add_uris(uris, 1, options.c_str(), -1));
        batch.push_back(result_gid());
    }
    wait_all(batch, "paused");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_unpause_all());
    }
    wait_all(batch, "error");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    expect_once_each(batch, {TARN_EVENT_ERROR});
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    EXPECT_EQ(tarn_event_count(), 0) << "an event came twice";
}

TEST_F(DaemonEvents, TenRemovedBeyondTheStoppedCutGiveTenStopOrGoneOnce) {
    old_results();
    std::vector<std::string> batch;
    for (int32_t i = 0; i < kBatch; ++i) batch.push_back(add_uri(slow_uri()));
    // Some run, the rest wait for a slot.
    for (int32_t i = 0; i < kBatch; ++i) {
        std::string st = status_of(batch[static_cast<size_t>(i)]);
        ASSERT_TRUE(st == "active" || st == "waiting") << st;
    }
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    {
        WritesArmed armed;
        for (const std::string &g : batch) ASSERT_TARN(TARN_OK, tarn_remove(g.c_str(), 1));
    }
    for (const std::string &g : batch) {
        std::string st = wait_for_status(g, "removed");
        ASSERT_TRUE(st == "removed" || st.empty()) << g << " is " << st;
    }
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    expect_once_each(batch, {TARN_EVENT_STOP, TARN_EVENT_GONE});
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    EXPECT_EQ(tarn_event_count(), 0) << "an event came twice";
}

}  // namespace
