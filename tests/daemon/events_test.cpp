// The events an app relies on, against the real daemon: the order the
// daemon lists results in for a negative offset, downloads that finish,
// fail or are removed between two refreshes while more results exist than
// the refresh lists, each reported exactly once, old results that a
// refresh shows for the first time reported not at all, and a daemon of
// the test's own restarted from its session file.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

constexpr int32_t kOld = 20;    // results the daemon holds before
constexpr int32_t kBatch = 10;  // downloads that change between two refreshes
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
                                                   gids[1] + R"("},{"gid":")" + gids[0] + R"("}])");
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

TEST_F(DaemonEvents, OldResultsShownAnewAreNoNews) {
    // The daemon's count of results (numStoppedTotal) grows with each one
    // and stays when results are removed: older results that a refresh
    // shows for the first time, because stopped_max grew or because the
    // ones listed before were removed, are not news.
    old_results();
    ASSERT_TARN(TARN_OK, tarn_refresh(100, 0));
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    EXPECT_EQ(tarn_event_count(), 0) << "a longer stopped list found news that was not";
    std::vector<std::string> listed;
    for (int32_t i = 0; i < tarn_task_count(); ++i) listed.push_back(tarn_task_gid(i));
    ASSERT_EQ(listed.size(), static_cast<size_t>(kStoppedMax));
    {
        WritesArmed armed;
        for (const std::string &g : listed)
            ASSERT_TARN(TARN_OK, tarn_remove_download_result(g.c_str()));
    }
    ASSERT_TARN(TARN_OK, tarn_refresh(100, kStoppedMax));
    ASSERT_EQ(tarn_task_count(), kStoppedMax);
    expect_once_each(listed, {TARN_EVENT_GONE});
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

// A daemon of the test's own, on a loopback port of its own, that keeps
// its session in a file so that it can be stopped and started again.
class OwnDaemon {
public:
    explicit OwnDaemon(const std::string &download_dir) : dir_(download_dir) {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr ? tmp : "/tmp") + "/tarn-restart.XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) return;  // start() then fails
        state_ = buf.data();
        secret_ = "restart-secret-" + std::to_string(getpid());
        FILE *f = fopen((state_ + "/aria2.conf").c_str(), "w");
        if (f != nullptr) {
            fprintf(f, "rpc-secret=%s\n", secret_.c_str());
            fclose(f);
        }
    }
    ~OwnDaemon() {
        stop();
        if (state_.empty()) return;
        std::string rm = "rm -rf '" + state_ + "'";
        if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", state_.c_str());
    }
    OwnDaemon(const OwnDaemon &) = delete;
    OwnDaemon &operator=(const OwnDaemon &) = delete;

    // Starts aria2c (from the session file when with_session) and points
    // the library at it; false when it does not answer within 10 s.
    bool start(bool with_session) {
        if (state_.empty()) return false;
        port_ = free_port();
        std::string session = state_ + "/session.txt";
        std::vector<std::string> args = {"aria2c",
                                         "--conf-path=" + state_ + "/aria2.conf",
                                         "--enable-rpc",
                                         "--rpc-listen-port=" + std::to_string(port_),
                                         "--rpc-listen-all=false",
                                         "--dir=" + dir_,
                                         "--daemon=false",
                                         "--save-session=" + session,
                                         "--auto-save-interval=0",
                                         "--enable-dht=false",
                                         "--enable-dht6=false",
                                         "--bt-enable-lpd=false",
                                         "--disable-ipv6=true",
                                         "--interface=127.0.0.1",
                                         "--max-tries=1",
                                         "--retry-wait=0",
                                         "--file-allocation=none",
                                         "--allow-overwrite=true",
                                         "--console-log-level=error",
                                         "--summary-interval=0"};
        if (with_session) args.push_back("--input-file=" + session);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // The proxy variables stay out: traffic stays on loopback.
        const char *path = getenv("PATH");
        std::string path_var = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
        std::string home_var = "HOME=" + state_;
        char *envp[] = {&path_var[0], &home_var[0], nullptr};
        if (posix_spawnp(&pid_, "aria2c", nullptr, nullptr, argv.data(), envp) != 0) return false;
        std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
        if (tarn_set_endpoint(url.c_str()) != TARN_OK || tarn_set_token(secret_.c_str()) != TARN_OK)
            return false;
        for (int i = 0; i < 100; ++i) {
            if (tarn_get_version() == TARN_OK) return true;
            sleep_ms(100);
        }
        return false;
    }

    // Saves the session and shuts the daemon down through the library.
    bool shut_down() {
        WritesArmed armed;
        if (tarn_save_session() != TARN_OK) return false;
        tarn_arm_shutdown(1);
        int32_t st = tarn_shutdown_server(0);
        tarn_arm_shutdown(0);
        if (st != TARN_OK) return false;
        return wait_exit(10000);
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!wait_exit(5000)) {
            kill(pid_, SIGKILL);
            wait_exit(5000);
        }
    }

private:
    static int free_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        return port;
    }

    bool wait_exit(int timeout_ms) {
        int64_t deadline = now_ms() + timeout_ms;
        while (now_ms() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || r < 0) {
                pid_ = 0;
                return true;
            }
            sleep_ms(50);
        }
        return false;
    }

    std::string dir_, state_, secret_;
    int port_ = 0;
    pid_t pid_ = 0;
};

TEST_F(DaemonEvents, ARestartFromTheSessionFileGivesGoneOnlyForWhatDidNotComeBack) {
    OwnDaemon own(test_dir());
    ASSERT_TRUE(own.start(false));
    std::string done = add_payload("done.bin", false);
    ASSERT_EQ(wait_for_status(done, "complete", 30000), "complete");
    std::string held = add_payload("held.bin", true);
    std::string running = add_uri(slow_uri());
    ASSERT_EQ(wait_for_status(held, "paused"), "paused");
    ASSERT_EQ(wait_for_status(running, "active"), "active");
    ASSERT_TARN(TARN_OK, tarn_get_session_info());
    std::string first_session = tarn_result_json();
    ASSERT_TARN(TARN_OK, tarn_refresh(100, 100));
    ASSERT_EQ(tarn_task_count(), 3);

    ASSERT_TRUE(own.shut_down());
    ASSERT_TRUE(own.start(true));
    ASSERT_TARN(TARN_OK, tarn_get_session_info());
    EXPECT_NE(std::string(tarn_result_json()), first_session);
    ASSERT_EQ(wait_for_status(running, "active"), "active");
    ASSERT_EQ(status_of(held), "paused");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, 100));
    auto seen = events_by_gid();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[done], (std::vector<int32_t>{TARN_EVENT_GONE}));
    ASSERT_TARN(TARN_OK, tarn_refresh(100, 100));
    EXPECT_EQ(tarn_event_count(), 0);

    // The restarted daemon's news is news as before.
    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_remove(running.c_str(), 1));
    }
    ASSERT_EQ(wait_for_status(running, "removed"), "removed");
    ASSERT_TARN(TARN_OK, tarn_refresh(100, 100));
    seen = events_by_gid();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[running], (std::vector<int32_t>{TARN_EVENT_STOP}));
    {
        WritesArmed armed;
        EXPECT_TARN(TARN_OK, tarn_remove(held.c_str(), 1));
    }
    own.stop();
    // Back to the shared daemon for the fixture's tear-down.
    tarn_set_endpoint(env_.url.c_str());
    tarn_set_token(env_.secret.c_str());
}

}  // namespace
