// The daemon's queue through listing and control: with one download
// allowed at a time, a slow loopback download A stays active while B and C
// wait behind it, so every state change shows up in the listings.
#include <functional>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

// Gives each test the same starting queue, then lets it change that queue and read the effect
// back. waiting() and active() each request a fresh listing and return the GIDs found in the
// library's cached task list. The tarn_task_ getters index into that same cache, so index 0 means
// the first task of whichever listing ran last, and the order of calls matters. Tests that change
// the daemon through the library directly hold a WritesArmed while they do so.
class DaemonQueue : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so this one
        // must stop by itself before it adds downloads.
        if (IsSkipped() || HasFatalFailure()) return;
        // The limit has to come before the first add, or b_ and c_ could start alongside a_.
        limit_concurrency(1);
        a_ = add_uri(slow_uri(), "a.bin");
        b_ = add_uri(slow_uri(), "b.bin");
        c_ = add_uri(slow_uri(), "c.bin");
        ASSERT_FALSE(a_.empty() || b_.empty() || c_.empty());
        ASSERT_EQ(wait_for_status(a_, "active"), "active");
    }

    std::vector<std::string> waiting() {
        // A count of 0 asks for the whole waiting list, not for an empty page. The check is
        // non-fatal because GoogleTest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_TARN(TARN_OK, tarn_tell_waiting(0, 0));
        return cached_gids();
    }

    std::vector<std::string> active() {
        EXPECT_TARN(TARN_OK, tarn_tell_active());
        return cached_gids();
    }

    std::string a_, b_, c_;
};

using Gids = std::vector<std::string>;

TEST_F(DaemonQueue, ListsTheActiveDownload) {
    // Wait for the first bytes, so the figures are the daemon's own.
    int64_t deadline = now_ms() + 10000;
    uint64_t done = 0;
    while (now_ms() < deadline) {
        ASSERT_TARN(TARN_OK, tarn_tell_active());
        ASSERT_EQ(tarn_task_count(), 1);
        ASSERT_TARN(TARN_OK, tarn_task_completed_length(0, &done));
        // A download can be active before any byte has arrived, so the loop polls until the length
        // is above 0 or ten seconds have passed. The assertion after the loop turns a timeout into
        // a failure.
        if (done > 0) break;
        sleep_ms(50);
    }
    ASSERT_GT(done, 0u);
    EXPECT_EQ(std::string(tarn_task_gid(0)), a_);
    EXPECT_EQ(std::string(tarn_task_status(0)), "active");
    EXPECT_EQ(std::string(tarn_task_dir(0)), test_dir());
    EXPECT_EQ(std::string(tarn_task_display_name(0)), "a.bin");
    uint64_t total = 0, conns = 0, up = 99;
    EXPECT_TARN(TARN_OK, tarn_task_total_length(0, &total));
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(total, uint64_t{64} << 20);
    EXPECT_TARN(TARN_OK, tarn_task_connections(0, &conns));
    EXPECT_GE(conns, 1u);
    EXPECT_TARN(TARN_OK, tarn_task_upload_speed(0, &up));
    EXPECT_EQ(up, 0u);
    int32_t permille = tarn_task_progress_permille(0);
    // Zero is a valid reading: one permille of 64 MiB is about 67109 bytes, and the loop above
    // stops at the first bytes seen.
    EXPECT_GE(permille, 0);
    EXPECT_LT(permille, 1000);
    ASSERT_EQ(tarn_task_file_count(0), 1);
    EXPECT_EQ(std::string(tarn_task_file_path(0, 0)), test_dir() + "/a.bin");
    EXPECT_EQ(tarn_task_file_selected(0, 0), 1);
    // Active downloads have no error code yet.
    uint64_t code = 99;
    EXPECT_TARN(TARN_EINVAL, tarn_task_error_code(0, &code));
    // A getter that fails leaves its output untouched, so the caller's start value survives.
    EXPECT_EQ(code, 99u);
}

TEST_F(DaemonQueue, ListsWaitingDownloadsInQueueOrderAndByPage) {
    EXPECT_EQ(waiting(), (Gids{b_, c_}));
    // Reads the cache that waiting() filled just above, so index 0 is b_ and index 1 is c_.
    for (int32_t i = 0; i < tarn_task_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(tarn_task_status(i)), "waiting");
        EXPECT_EQ(std::string(tarn_task_dir(i)), test_dir());
        uint64_t total = 99;
        EXPECT_TARN(TARN_OK, tarn_task_total_length(i, &total));
        EXPECT_EQ(total, 0u);  // not contacted yet
    }
    EXPECT_EQ(std::string(tarn_task_display_name(1)), "c.bin");

    struct Page {
        int32_t offset, num;
        Gids want;
    };
    // With b_ and c_ queued, {1, 5} starts at c_ and returns just that one. {2, 5} starts past the
    // end and gives an empty page with TARN_OK, not an error. {-3, 0} still returns the whole
    // queue, because the count is 0.
    const Page kPages[] = {{0, 1, {b_}}, {1, 1, {c_}}, {1, 5, {c_}}, {2, 5, {}}, {-3, 0, {b_, c_}}};
    for (const Page &p : kPages) {
        SCOPED_TRACE(std::to_string(p.offset) + "," + std::to_string(p.num));
        ASSERT_TARN(TARN_OK, tarn_tell_waiting(p.offset, p.num));
        EXPECT_EQ(cached_gids(), p.want);
    }
    ASSERT_TARN(TARN_OK, tarn_tell_stopped(0, 0));
    EXPECT_EQ(tarn_task_count(), 0);
}

TEST_F(DaemonQueue, ChangePositionMovesWithinTheWaitingQueue) {
    std::string d = add_uri(slow_uri(), "d.bin");
    ASSERT_EQ(waiting(), (Gids{b_, c_, d}));
    // The result is the new position, counted from 0 among the waiting downloads, so the active a_
    // takes no place. In the last step the order is c_, b_, d: moving c_ to -1 from the end gives
    // 2 - 1 = 1, and so b_, c_, d.
    struct Step {
        const char *name;
        std::string gid;
        int32_t pos, how;
        const char *result;
        Gids order;
    };
    // Each step starts from the order the previous one left.
    const Step kSteps[] = {
        {"to the front", c_, 0, TARN_POS_SET, "0", {c_, b_, d}},
        {"one back", c_, 1, TARN_POS_CUR, "1", {b_, c_, d}},
        {"to the end", b_, 0, TARN_POS_END, "2", {c_, d, b_}},
        {"before the front clamps", d, -10, TARN_POS_CUR, "0", {d, c_, b_}},
        {"past the end clamps", d, 99, TARN_POS_SET, "2", {c_, b_, d}},
        {"one before the end", c_, -1, TARN_POS_END, "1", {b_, c_, d}},
    };
    // Needed before the first move: with writes unarmed, the library answers TARN_EREFUSED.
    WritesArmed armed;
    for (const Step &s : kSteps) {
        SCOPED_TRACE(s.name);
        ASSERT_TARN(TARN_OK, tarn_change_position(s.gid.c_str(), s.pos, s.how));
        EXPECT_STREQ(tarn_result_json(), s.result);
        EXPECT_EQ(waiting(), s.order);
    }
    // 7 is none of the three TARN_POS_ modes used above. The call fails and the order left by the
    // last step must stand.
    EXPECT_TARN(TARN_ERPC, tarn_change_position(b_.c_str(), 0, 7));
    EXPECT_EQ(waiting(), (Gids{b_, c_, d}));
}

TEST_F(DaemonQueue, PauseAndUnpause) {
    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_pause(b_.c_str(), 0));
    EXPECT_EQ(result_gid(), b_);
    // b_ has not started, so its pause shows at once. The active a_ further down has to be polled
    // instead.
    EXPECT_EQ(status_of(b_), "paused");
    EXPECT_EQ(waiting(), (Gids{b_, c_}));  // paused downloads stay in the waiting list

    ASSERT_TARN(TARN_OK, tarn_unpause(b_.c_str()));
    EXPECT_EQ(status_of(b_), "waiting");

    // Pausing the active one lets the next waiting one start.
    ASSERT_TARN(TARN_OK, tarn_pause(a_.c_str(), 0));
    EXPECT_EQ(wait_for_status(a_, "paused"), "paused");
    EXPECT_EQ(wait_for_status(b_, "active"), "active");

    ASSERT_TARN(TARN_OK, tarn_pause(b_.c_str(), 1));
    EXPECT_EQ(wait_for_status(b_, "paused"), "paused");

    // Pausing twice is the daemon's error, not a lost GID.
    EXPECT_TARN(TARN_ERPC, tarn_pause(b_.c_str(), 0));
}

TEST_F(DaemonQueue, PauseAllAndUnpauseAll) {
    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_pause_all(1));
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
    for (const std::string &g : {a_, b_, c_}) EXPECT_EQ(wait_for_status(g, "paused"), "paused");
    // With all three paused, nothing is left in the queue to take the free slot.
    EXPECT_EQ(active(), Gids{});

    ASSERT_TARN(TARN_OK, tarn_unpause_all());
    // The slot is filled a moment after the call returns, hence the polling. Which download gets
    // it is left open; only the split of one active and two waiting is checked.
    int64_t deadline = now_ms() + 10000;
    while (active().size() != 1 && now_ms() < deadline) sleep_ms(50);
    EXPECT_EQ(active().size(), 1u);
    EXPECT_EQ(waiting().size(), 2u);
}

TEST_F(DaemonQueue, RemoveEndsDownloads) {
    WritesArmed armed;
    // A waiting download leaves no result behind; an active one does.
    ASSERT_TARN(TARN_OK, tarn_remove(b_.c_str(), 0));
    EXPECT_EQ(result_gid(), b_);
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(b_.c_str()));
    ASSERT_TARN(TARN_OK, tarn_remove(a_.c_str(), 1));
    EXPECT_EQ(wait_for_status(a_, "removed"), "removed");
    // b_ is already gone, so c_ is the one download left to take the slot that a_ frees.
    EXPECT_EQ(wait_for_status(c_, "active"), "active");

    ASSERT_TARN(TARN_OK, tarn_tell_stopped(0, 0));
    EXPECT_EQ(cached_gids(), Gids{a_});
    EXPECT_EQ(std::string(tarn_task_status(0)), "removed");

    // A removed download cannot be removed again; its result can.
    EXPECT_TARN(TARN_ENOTFOUND, tarn_remove(a_.c_str(), 0));
    // Until this call tarn_tell_status still knows a_ as "removed", although tarn_remove already
    // reports it as not found. Dropping the result makes the GID unknown to both.
    ASSERT_TARN(TARN_OK, tarn_remove_download_result(a_.c_str()));
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(a_.c_str()));
}

TEST_F(DaemonQueue, ChangesOptionsOfADownload) {
    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_change_option(b_.c_str(), "max-download-limit", "2048"));
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
    ASSERT_TARN(TARN_OK, tarn_get_option(b_.c_str()));
    std::string opts = tarn_result_json();
    EXPECT_NE(opts.find("\"max-download-limit\":\"2048\""), std::string::npos) << opts;
    // Changing one option must leave the others as they were, here the output name given when b_
    // was added.
    EXPECT_NE(opts.find("\"out\":\"b.bin\""), std::string::npos) << opts;

    // A bad value for a known GID is the daemon's error, and its message names the option. The
    // unknown GID below is classed as not found instead.
    EXPECT_TARN(TARN_ERPC, tarn_change_option(b_.c_str(), "max-download-limit", "lots"));
    EXPECT_NE(std::string(tarn_last_rpc_error_message()).find("max-download-limit"),
              std::string::npos)
        << tarn_last_rpc_error_message();
    EXPECT_TARN(TARN_ENOTFOUND, tarn_change_option("0123456789abcdef", "max-download-limit", "1"));
}

TEST_F(DaemonQueue, ChangesGlobalOptions) {
    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_change_global_option("max-overall-download-limit", "1M"));
    ASSERT_TARN(TARN_OK, tarn_get_global_option());
    std::string opts = tarn_result_json();
    // The daemon returns the limit in bytes, 1 x 1024 x 1024 = 1048576, so a value read back may
    // differ from the text that was sent.
    EXPECT_NE(opts.find("\"max-overall-download-limit\":\"1048576\""), std::string::npos) << opts;
    // A global option belongs to the daemon and not to a download, so removing the downloads would
    // not undo the change.
    ASSERT_TARN(TARN_OK, tarn_change_global_option("max-overall-download-limit", "0"));
}

TEST_F(DaemonQueue, ChangesTheUrisOfAWaitingDownload) {
    std::string first = slow_uri();
    std::string more = env_.http_base + "/" + env_.payload_name;
    std::string front = env_.closed_base + "/front.bin";
    WritesArmed armed;
    // Position -1 appends and 0 inserts at the front. Each call removes no URI and adds one, which
    // the daemon reports as [0,1], so the list ends up as front, first, more.
    ASSERT_TARN(TARN_OK, tarn_change_uri(b_.c_str(), more.c_str(), -1));
    EXPECT_STREQ(tarn_result_json(), "[0,1]");
    ASSERT_TARN(TARN_OK, tarn_change_uri(b_.c_str(), front.c_str(), 0));
    EXPECT_STREQ(tarn_result_json(), "[0,1]");

    ASSERT_TARN(TARN_OK, tarn_get_uris(b_.c_str()));
    std::string uris = tarn_result_json();
    // The closing quote is part of the search, so a URI that is merely the beginning of a longer
    // one does not match.
    auto at = [&uris](const std::string &uri) { return uris.find("\"uri\":\"" + uri + "\""); };
    // These checks must come before the comparisons: npos is the largest size_t, so a missing last
    // URI would otherwise pass as being in order.
    ASSERT_NE(at(front), std::string::npos) << uris;
    ASSERT_NE(at(first), std::string::npos) << uris;
    ASSERT_NE(at(more), std::string::npos) << uris;
    EXPECT_LT(at(front), at(first));
    EXPECT_LT(at(first), at(more));

    EXPECT_TARN(TARN_ENOTFOUND, tarn_change_uri("0123456789abcdef", more.c_str(), -1));
}

TEST_F(DaemonQueue, ReadsOfALiveDownload) {
    ASSERT_TARN(TARN_OK, tarn_get_files(a_.c_str()));
    EXPECT_NE(std::string(tarn_result_json()).find("a.bin\""), std::string::npos)
        << tarn_result_json();
    ASSERT_TARN(TARN_OK, tarn_get_uris(a_.c_str()));
    EXPECT_NE(std::string(tarn_result_json()).find("\"status\":\"used\""), std::string::npos)
        << tarn_result_json();
    // The server shows up once the connection is made.
    int64_t deadline = now_ms() + 10000;
    std::string servers;
    do {
        ASSERT_TARN(TARN_OK, tarn_get_servers(a_.c_str()));
        servers = tarn_result_json();
        // Before the connection is made the call succeeds without this key, so success alone does
        // not end the loop. On a timeout the last reply is kept for the check below.
        if (servers.find("\"currentUri\":") != std::string::npos) break;
        sleep_ms(50);
    } while (now_ms() < deadline);
    EXPECT_NE(servers.find("\"currentUri\":\"" + slow_uri() + "\""), std::string::npos) << servers;
    // An active HTTP download has an empty peer list.
    ASSERT_TARN(TARN_OK, tarn_get_peers(a_.c_str()));
    EXPECT_STREQ(tarn_result_json(), "[]");
    // A waiting download has no servers yet: the daemon's error, though the
    // GID exists.
    EXPECT_TARN(TARN_ERPC, tarn_get_servers(b_.c_str()));
    // The text is what separates this from an unknown GID, for which the same call says "is not
    // found" and returns TARN_ENOTFOUND.
    EXPECT_EQ(std::string(tarn_last_rpc_error_message()), "No active download for GID#" + b_);
}

TEST_F(DaemonQueue, WritesStayRefusedUntilArmed) {
    std::string uri = slow_uri();
    struct Case {
        const char *name;
        // The calls take different arguments, so each is wrapped in a callable that takes none.
        // Building the table runs nothing; the calls happen in the loop, after writes are
        // disarmed.
        std::function<int32_t()> call;
    };
    const Case kCases[] = {
        {"pause", [&] { return tarn_pause(b_.c_str(), 1); }},
        {"pauseAll", [] { return tarn_pause_all(1); }},
        {"remove", [&] { return tarn_remove(b_.c_str(), 1); }},
        {"changeOption", [&] { return tarn_change_option(b_.c_str(), "max-download-limit", "1"); }},
        {"changeGlobalOption",
         [] { return tarn_change_global_option("max-concurrent-downloads", "9"); }},
        {"changePosition", [&] { return tarn_change_position(c_.c_str(), 0, TARN_POS_SET); }},
        {"changeUri", [&] { return tarn_change_uri(b_.c_str(), uri.c_str(), 0); }},
        {"addUri", [&] { return tarn_add_uri(uri.c_str(), nullptr, nullptr); }},
        {"purge", [] { return tarn_purge_download_result(); }},
        {"shutdown", [] { return tarn_shutdown_server(1); }},
    };
    // SetUp has already added downloads, so the test disarms explicitly and does not rely on the
    // state left behind.
    tarn_arm_writes(0);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TARN(TARN_EREFUSED, c.call());
    }
    // The daemon saw none of them.
    EXPECT_EQ(active(), Gids{a_});
    EXPECT_EQ(waiting(), (Gids{b_, c_}));
    // waiting() ran last, so index 0 is b_. A paused download stays in that list, which means the
    // GIDs alone would not reveal a pause that got through.
    EXPECT_EQ(std::string(tarn_task_status(0)), "waiting");
    ASSERT_TARN(TARN_OK, tarn_get_option(b_.c_str()));
    EXPECT_EQ(std::string(tarn_result_json()).find("\"max-download-limit\":\"1\""),
              std::string::npos);
    ASSERT_TARN(TARN_OK, tarn_get_uris(b_.c_str()));
    std::string uris = tarn_result_json();
    // The first and last match being the same means there is no second URI, which changeUri would
    // have inserted.
    EXPECT_EQ(uris.find("\"uri\":"), uris.rfind("\"uri\":")) << "one URI only: " << uris;
    uint64_t n = 0;
    ASSERT_TARN(TARN_OK, tarn_global_waiting(&n));
    // An addUri that got through would have made this 3, as the single active slot is taken by a_.
    EXPECT_EQ(n, 2u);
}

}  // namespace
