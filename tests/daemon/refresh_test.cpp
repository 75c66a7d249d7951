// The 1.1 operations on the real daemon: one refresh over downloads in every
// state, the events as a download completes, is paused, removed and
// forgotten, adding with mirrors and options, a Metalink file, and calls of
// methods the library does not wrap.
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

// Each test brings real downloads into known states on a running daemon, takes a snapshot with
// refreshed(), and checks what the task, stat and event getters then report. Those getters read
// what the last successful refresh left behind, and events describe the change since the refresh
// before it, so the order of refreshes matters. Tests therefore wait for a status before
// refreshing, or a change still under way could be missed. The later tests cover adding with
// options, a Metalink document and raw calls, reading the daemon's JSON answer directly.
class DaemonRefresh : public DaemonTest {
protected:
    // Refreshes and returns the snapshot as "gid:status" in its order.
    std::vector<std::string> refreshed(int32_t waiting_max = 100, int32_t stopped_max = 100) {
        // An ASSERT cannot stand in a function that returns a value, so a failed refresh is
        // recorded here and the loop still runs over whatever list the library holds.
        EXPECT_TARN(TARN_OK, tarn_refresh(waiting_max, stopped_max));
        std::vector<std::string> out;
        for (int32_t i = 0; i < tarn_task_count(); ++i) {
            std::string gid = tarn_task_gid(i);  // the next call reuses its buffer
            out.push_back(gid + ":" + tarn_task_status(i));
        }
        return out;
    }

    // Adds with tarn_add_uris into this test's directory; "" on failure.
    std::string add_uris(const std::vector<std::string> &uris, const std::string &more = "",
                         int32_t position = -1) {
        // These pointers borrow the strings in uris, which must stay unchanged until the call
        // returns.
        std::vector<const char *> list;
        for (const std::string &u : uris) list.push_back(u.c_str());
        // The extra text is spliced in as it stands before the closing brace, so it must start
        // with a comma: ,"pause":"true" gives {"dir":"<test_dir>","pause":"true"}. Nothing is
        // escaped here.
        std::string options = R"({"dir":")" + test_dir() + "\"" + more + "}";
        WritesArmed armed;
        int32_t st = tarn_add_uris(list.data(), static_cast<int32_t>(list.size()), options.c_str(),
                                   position);
        EXPECT_TARN(TARN_OK, st);
        return st == TARN_OK ? result_gid() : std::string();
    }
};

// Gives the last refresh's events as "gid:kind" with the kind as a number, the form ev() builds,
// so a comparison covers order and count as well.
std::vector<std::string> events() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tarn_event_count(); ++i)
        out.push_back(std::string(tarn_event_gid(i)) + ":" + std::to_string(tarn_event_kind(i)));
    return out;
}

std::string ev(const std::string &gid, int32_t kind) {
    return gid + ":" + std::to_string(kind);
}

uint64_t stat_of(int32_t which) {
    // An unlikely start value, so that a getter which returned TARN_OK without writing would fail
    // the caller's comparison.
    uint64_t v = 0xdeadbeefcafef00dULL;
    EXPECT_TARN(TARN_OK, tarn_refresh_stat(which, &v));
    return v;
}

TEST_F(DaemonRefresh, OneRequestListsEveryStateInOrder) {
    // One after the other, so that the stopped list's order is known.
    std::string done = add_uri(env_.http_base + "/" + env_.payload_name, "done.bin");
    ASSERT_EQ(wait_for_status(done, "complete", 30000), "complete");
    std::string failed = add_uri(env_.http_base + "/missing.bin");  // the server answers 404
    ASSERT_EQ(wait_for_status(failed, "error"), "error");
    // With one slot, the first slow download holds it and the second has to stay waiting;
    // otherwise both could become active.
    limit_concurrency(1);
    std::string active = add_uri(slow_uri());
    ASSERT_EQ(wait_for_status(active, "active"), "active");
    std::string waiting = add_uri(slow_uri());
    std::string paused = add_uris({slow_uri()}, R"(,"pause":"true")");
    ASSERT_EQ(wait_for_status(waiting, "waiting"), "waiting");
    ASSERT_EQ(wait_for_status(paused, "paused"), "paused");

    // Results newest first.
    EXPECT_EQ(refreshed(), (std::vector<std::string>{active + ":active", waiting + ":waiting",
                                                     paused + ":paused", failed + ":error",
                                                     done + ":complete"}));
    EXPECT_EQ(stat_of(TARN_STAT_ACTIVE), 1u);
    // The paused download counts as waiting here, so one waiting and one paused make 2.
    EXPECT_EQ(stat_of(TARN_STAT_WAITING), 2u);
    EXPECT_EQ(stat_of(TARN_STAT_STOPPED), 2u);
    // Indexes follow the order checked above: 0 active, 1 waiting, 2 paused, 3 failed, 4 done.
    EXPECT_EQ(std::string(tarn_task_display_name(4)), "done.bin");
    uint64_t total = 0, code = 0;
    EXPECT_TARN(TARN_OK, tarn_task_total_length(4, &total));
    EXPECT_EQ(total, env_.payload_size);
    uint64_t eta = 0;
    EXPECT_TARN(TARN_OK, tarn_task_eta(4, &eta));
    EXPECT_EQ(eta, 0u);
    EXPECT_TARN(TARN_OK, tarn_task_error_code(3, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_NE(std::string(tarn_task_error_message(3)).find("Resource not found"),
              std::string::npos);
    EXPECT_EQ(tarn_event_count(), 0);  // the first refresh is the baseline

    // Lists cut short keep the front of the queue and the newest result,
    // and figures still count all.
    EXPECT_EQ(refreshed(1, 1), (std::vector<std::string>{active + ":active", waiting + ":waiting",
                                                         failed + ":error"}));
    // Only one of the two queued downloads was listed this time, yet the figure stays 2.
    EXPECT_EQ(stat_of(TARN_STAT_WAITING), 2u);
    EXPECT_EQ(tarn_event_count(), 0) << "a cut list made tasks look gone";
}

TEST_F(DaemonRefresh, EventsFollowADownloadThroughItsLife) {
    std::string slow = add_uri(slow_uri());
    ASSERT_EQ(wait_for_status(slow, "active"), "active");
    // Sets the baseline with the slow download already active, so its start is not reported later.
    refreshed();
    ASSERT_EQ(tarn_event_count(), 0);

    std::string quick = add_uri(env_.http_base + "/" + env_.payload_name, "quick.bin");
    ASSERT_EQ(wait_for_status(quick, "complete", 30000), "complete");
    refreshed();
    // The quick download was added and finished between two refreshes, so only its end state is
    // reported, with no start event before it.
    EXPECT_EQ(events(), (std::vector<std::string>{ev(quick, TARN_EVENT_COMPLETE)}));

    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_pause(slow.c_str(), 1));
    }
    // Refreshing before the daemon shows the new status could compare active with active and yield
    // no event.
    ASSERT_EQ(wait_for_status(slow, "paused"), "paused");
    refreshed();
    EXPECT_EQ(events(), (std::vector<std::string>{ev(slow, TARN_EVENT_PAUSE)}));

    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_unpause(slow.c_str()));
    }
    ASSERT_EQ(wait_for_status(slow, "active"), "active");
    refreshed();
    EXPECT_EQ(events(), (std::vector<std::string>{ev(slow, TARN_EVENT_START)}));

    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_remove(slow.c_str(), 1));
    }
    ASSERT_EQ(wait_for_status(slow, "removed"), "removed");
    // A removed download stays in the stopped list as a result, which is why this is a stop and
    // not yet gone.
    refreshed();
    EXPECT_EQ(events(), (std::vector<std::string>{ev(slow, TARN_EVENT_STOP)}));

    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_remove_download_result(slow.c_str()));
    }
    refreshed();
    EXPECT_EQ(events(), (std::vector<std::string>{ev(slow, TARN_EVENT_GONE)}));
    // Nothing changed since the last refresh, so the gone event must not be repeated.
    refreshed();
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST_F(DaemonRefresh, WrongTokenFailsTheRefreshAndKeepsTheLastOne) {
    std::string gid = add_uri(slow_uri());
    ASSERT_EQ(wait_for_status(gid, "active"), "active");
    refreshed();
    ASSERT_EQ(tarn_task_count(), 1);
    ASSERT_TARN(TARN_OK, tarn_set_token("not-the-secret"));
    EXPECT_TARN(TARN_EAUTH, tarn_refresh(10, 10));
    EXPECT_EQ(tarn_last_rpc_error_code(), 1);
    EXPECT_STREQ(tarn_last_rpc_error_message(), "Unauthorized");
    // The failed refresh must leave the earlier snapshot readable: the same task, gid and figures.
    EXPECT_EQ(tarn_task_count(), 1);
    EXPECT_EQ(std::string(tarn_task_gid(0)), gid);
    EXPECT_EQ(stat_of(TARN_STAT_ACTIVE), 1u);
}

TEST_F(DaemonRefresh, MirrorsAndHeadersReachTheDaemon) {
    std::string a = env_.http_base + "/mirror-a/file.bin";
    std::string b = env_.closed_base + "/mirror-b/file.bin";
    // Added paused, so neither mirror has to serve the file.
    std::string gid = add_uris({a, b}, R"(,"pause":"true","header":["X-Tarn-A: 1","X-Tarn-B: 2"])");
    ASSERT_FALSE(gid.empty());
    ASSERT_TARN(TARN_OK, tarn_get_option(gid.c_str()));
    // The header array comes back as one string with a line break after each entry. In this raw
    // literal \n is a backslash and an n, as JSON text spells it.
    EXPECT_NE(std::string(tarn_result_json()).find(R"("header":"X-Tarn-A: 1\nX-Tarn-B: 2\n")"),
              std::string::npos)
        << tarn_result_json();
    ASSERT_TARN(TARN_OK, tarn_get_uris(gid.c_str()));
    std::string uris = tarn_result_json();
    for (const std::string &u : {a, b}) EXPECT_NE(uris.find(u), std::string::npos) << uris;

    // A position puts the next one first in the queue.
    std::string first = add_uris({a}, R"(,"pause":"true")", 0);
    EXPECT_EQ(refreshed(), (std::vector<std::string>{first + ":paused", gid + ":paused"}));

    // A value that is not a string never reaches the daemon.
    WritesArmed armed;
    const char *one[] = {a.c_str()};
    // Writes are armed, so the refusal comes from the option check and not from the write guard.
    EXPECT_TARN(TARN_EINVAL, tarn_add_uris(one, 1, R"({"split":4})", -1));
    EXPECT_NE(std::string(tarn_last_error()).find("\"split\""), std::string::npos);
}

TEST_F(DaemonRefresh, MetalinkMadeHereIsDownloaded) {
    std::string metalink =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
        "  <file name=\"from-metalink.bin\">\n"
        "    <size>" +
        std::to_string(env_.payload_size) +
        "</size>\n"
        "    <url>" +
        env_.http_base + "/" + env_.payload_name +
        "</url>\n"
        "  </file>\n"
        "</metalink>\n";
    std::string options = R"({"dir":")" + test_dir() + "\"}";
    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_add_metalink(reinterpret_cast<const uint8_t *>(metalink.data()),
                                               metalink.size(), options.c_str(), -1));
    }
    std::string gids = tarn_result_json();
    // Two opening characters, 16 digits and two closing ones make 20, so this also proves that
    // exactly one download was created.
    ASSERT_EQ(gids.size(), 20u) << gids;  // ["<16 hex digits>"]
    std::string gid = gids.substr(2, 16);
    ASSERT_EQ(wait_for_status(gid, "complete", 30000), "complete") << tarn_task_error_message(0);
    // The name comes from the file element of the Metalink, not from the payload's URL.
    EXPECT_EQ(std::string(tarn_task_file_path(0, 0)), test_dir() + "/from-metalink.bin");
}

TEST_F(DaemonRefresh, CallReachesMethodsTheLibraryDoesNotWrap) {
    ASSERT_TARN(TARN_OK, tarn_call("system.listMethods", nullptr));
    std::string methods = tarn_result_json();
    for (const char *m : {"aria2.addMetalink", "system.multicall", "aria2.getSessionInfo"})
        EXPECT_NE(methods.find(m), std::string::npos) << m;

    // An empty list and the null used above are both accepted for a method without parameters.
    ASSERT_TARN(TARN_OK, tarn_call("system.listNotifications", "[]"));
    EXPECT_NE(std::string(tarn_result_json()).find("aria2.onDownloadComplete"), std::string::npos);

    // The token reaches every inner aria2.* call; a failing one is an element.
    ASSERT_TARN(TARN_OK,
                tarn_call("system.multicall",
                          R"([[{"methodName":"aria2.getVersion"},)"
                          R"({"methodName":"aria2.tellStatus","params":["0123456789abcdef"]}]])"));
    std::string r = tarn_result_json();
    EXPECT_NE(r.find("\"version\":\"1."), std::string::npos) << r;
    // The made-up gid fails inside the batch while the call as a whole still returns TARN_OK.
    EXPECT_NE(r.find(R"({"code":1,"message":"GID 0123456789abcdef is not found"})"),
              std::string::npos)
        << r;

    // A write through the escape hatch is guarded like any other.
    EXPECT_TARN(TARN_EREFUSED, tarn_call("aria2.purgeDownloadResult", nullptr));
    WritesArmed armed;
    EXPECT_TARN(TARN_OK, tarn_call("aria2.purgeDownloadResult", nullptr));
    // The result is kept as JSON text, so the quotes belong to the expected string.
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
}

}  // namespace
