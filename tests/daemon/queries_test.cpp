// Global queries, authentication and error classification against the real
// daemon, over real HTTP through the curl transport.
#include <string>

#include "daemon_fixture.h"

namespace {

// Runs queries through the tarn C API against a live daemon and checks three outcomes: the reply
// text, the queue figures, and how a failed call is classified. A test sets up state, such as a
// token, an endpoint or queued downloads, makes a call, then reads the outcome back through
// tarn_result_json and the tarn_last_ functions. Those describe the latest call, so they have to
// be checked before the next one is made.
class DaemonQueries : public DaemonTest {};

TEST_F(DaemonQueries, ReportsItsVersion) {
    ASSERT_TARN(TARN_OK, tarn_get_version());
    std::string r = tarn_result_json();
    EXPECT_NE(r.find("\"version\":\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"enabledFeatures\":["), std::string::npos) << r;
    EXPECT_STREQ(tarn_last_error(), "");
    // Success reads as 0 here, not as 200, so this getter cannot show that a reply arrived.
    EXPECT_EQ(tarn_last_http_code(), 0);
}

TEST_F(DaemonQueries, ReadsGlobalFiguresOfAnIdleDaemon) {
    ASSERT_TARN(TARN_OK, tarn_get_global_stat());
    std::string r = tarn_result_json();
    // The pattern ends in a quote after the colon, so each figure must be a JSON string and not a
    // bare number.
    for (const char *key : {"downloadSpeed", "uploadSpeed", "numActive", "numWaiting", "numStopped",
                            "numStoppedTotal"})
        EXPECT_NE(r.find(std::string("\"") + key + "\":\""), std::string::npos)
            << key << " in " << r;

    // Every earlier test's downloads were removed and purged.
    uint64_t active = 99, waiting = 99, stopped = 99, down = 99, up = 99;
    // The outputs start at 99, so a getter that returned TARN_OK without writing its output would
    // fail the checks below.
    EXPECT_TARN(TARN_OK, tarn_global_active(&active));
    EXPECT_TARN(TARN_OK, tarn_global_waiting(&waiting));
    EXPECT_TARN(TARN_OK, tarn_global_stopped(&stopped));
    EXPECT_TARN(TARN_OK, tarn_global_download_speed(&down));
    EXPECT_TARN(TARN_OK, tarn_global_upload_speed(&up));
    EXPECT_EQ(active, 0u);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(stopped, 0u);
    // The speeds lag behind: a download removed a moment ago still counts.
    EXPECT_NE(down, 99u);
    EXPECT_NE(up, 99u);
}

TEST_F(DaemonQueries, GlobalFiguresFollowTheQueue) {
    // With room for one, the two downloads must split into one active and one waiting; a higher
    // limit could let both start.
    limit_concurrency(1);
    std::string a = add_uri(slow_uri(), "a.bin");
    std::string b = add_uri(slow_uri(), "b.bin");
    ASSERT_FALSE(a.empty() || b.empty());
    // Starting takes the daemon a moment, and figures read before then could still count a as
    // waiting.
    ASSERT_EQ(wait_for_status(a, "active"), "active");
    uint64_t active = 0, waiting = 0;
    EXPECT_TARN(TARN_OK, tarn_global_active(&active));
    EXPECT_TARN(TARN_OK, tarn_global_waiting(&waiting));
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(waiting, 1u);
}

TEST_F(DaemonQueries, SessionInfoAndGlobalOptions) {
    ASSERT_TARN(TARN_OK, tarn_get_session_info());
    EXPECT_NE(std::string(tarn_result_json()).find("\"sessionId\":\""), std::string::npos)
        << tarn_result_json();

    ASSERT_TARN(TARN_OK, tarn_get_global_option());
    // The result text is rewritten by the library: "\/" reads as "/".
    std::string dir = "\"dir\":\"" + env_.download_dir + "\"";
    EXPECT_NE(std::string(tarn_result_json()).find(dir), std::string::npos) << tarn_result_json();
}

TEST_F(DaemonQueries, RejectedTokensAreAuthFailures) {
    struct Case {
        const char *name;
        const char *token;
    };
    const Case kCases[] = {
        {"wrong token", "not-the-secret"},
        {"no token", nullptr},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TARN(TARN_OK, tarn_set_token(c.token));
        EXPECT_TARN(TARN_EAUTH, tarn_get_version());
        // An unknown GID also gives HTTP 400 with RPC code 1, so neither number tells the two
        // failures apart; the message does.
        EXPECT_EQ(tarn_last_http_code(), 400);
        EXPECT_EQ(tarn_last_rpc_error_code(), 1);
        EXPECT_STREQ(tarn_last_rpc_error_message(), "Unauthorized");
        EXPECT_STRNE(tarn_last_error(), "");
    }
    // The right token works again on the same transport.
    ASSERT_TARN(TARN_OK, tarn_set_token(env_.secret.c_str()));
    EXPECT_TARN(TARN_OK, tarn_get_version());
}

TEST_F(DaemonQueries, UnknownOrInvalidGidsAreNotFound) {
    struct Case {
        const char *name;
        int32_t (*read)(const char *gid);
        const char *gid;
        const char *message;
    };
    // The last row is a malformed GID: its message has no "is not found", yet it must land in the
    // same error class as the others.
    const Case kCases[] = {
        {"tellStatus", tarn_tell_status, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"getUris", tarn_get_uris, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"getFiles", tarn_get_files, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"getOption", tarn_get_option, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"getServers", tarn_get_servers, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"getPeers", tarn_get_peers, "0123456789abcdef", "GID 0123456789abcdef is not found"},
        {"not hexadecimal", tarn_tell_status, "zz", "Invalid GID zz"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TARN(TARN_ENOTFOUND, c.read(c.gid));
        EXPECT_EQ(tarn_last_http_code(), 400);
        EXPECT_EQ(tarn_last_rpc_error_code(), 1);
        EXPECT_STREQ(tarn_last_rpc_error_message(), c.message);
    }
}

// The daemon turns keep-alive off after every error reply: each exchange
// after one must go out on a new connection without the caller noticing.
TEST_F(DaemonQueries, KeepsWorkingAcrossErrorReplies) {
    // Each round puts one failure before two successes, covering both the call right after an
    // error reply and a call that follows a good one.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status("0123456789abcdef"));
        EXPECT_TARN(TARN_OK, tarn_get_version());
        EXPECT_TARN(TARN_OK, tarn_get_global_stat());
    }
}

TEST_F(DaemonQueries, UnreachableDaemonIsATransportFailure) {
    ASSERT_TARN(TARN_OK, tarn_set_endpoint((env_.closed_base + "/jsonrpc").c_str()));
    EXPECT_TARN(TARN_ETRANSPORT, tarn_get_version());
    EXPECT_NE(std::string(tarn_last_error()).find("cannot connect to the daemon"),
              std::string::npos)
        << tarn_last_error();
    // No HTTP reply came, so there is no code to report. Success reads as 0 too, which leaves the
    // return value to tell them apart.
    EXPECT_EQ(tarn_last_http_code(), 0);
}

}  // namespace
