// The shared daemon-test fixture and its assertion helpers.
#include "daemon_fixture.h"

#include <time.h>

namespace {

// Connects a test to the shared daemon and empties that daemon afterwards. SetUp loads the
// environment, installs a curl transport, then sets endpoint and token; TearDown resets those two,
// removes the downloads through the same transport, and only then uninstalls and frees it. The
// helpers work on the library's global state: a status or list query fills the cached tasks that
// the accessors read, so an index is good only until the next such query.
constexpr int kCleanupWaitMs = 10000;

}  // namespace

std::string status_name(int32_t code) {
    const char *name = tarn_err_name(code);
    return name[0] == '(' ? "status " + std::to_string(code) : name;
}

::testing::AssertionResult TarnIs(const char *want_expr, const char *got_expr, int32_t want,
                                  int32_t got) {
    (void)want_expr;
    if (want == got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << got_expr << " gave " << status_name(got) << ", want " << status_name(want)
           << "\n  last error: " << tarn_last_error() << "\n  http " << tarn_last_http_code()
           << ", rpc " << tarn_last_rpc_error_code() << " " << tarn_last_rpc_error_message();
}

std::string result_gid() {
    std::string r = tarn_result_json();
    // Both quotes must be present: "abc" in quotes gives abc, and other text comes back unchanged.
    // The size test keeps a lone quote from counting as both ends.
    if (r.size() >= 2 && r.front() == '"' && r.back() == '"') return r.substr(1, r.size() - 2);
    return r;
}

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns, since tv_nsec has to stay below one second.
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void DaemonTest::SetUp() {
    // On a skip or failure the macro returns from SetUp here, with http_ still null; TearDown
    // takes that as nothing to undo.
    TARN_REQUIRE_DAEMON(env_);
    tarn_curl_options opt;
    tarn_curl_options_init(&opt);
    opt.timeout_ms = 10000;
    int32_t st = TARN_EUNKNOWN;
    http_ = tarn_curl_new(&opt, &st);
    ASSERT_NE(http_, nullptr) << status_name(st);
    tarn_set_io(tarn_curl_io(http_));
    ASSERT_TARN(TARN_OK, tarn_set_endpoint(env_.url.c_str()));
    ASSERT_TARN(TARN_OK, tarn_set_token(env_.secret.c_str()));
    tarn_arm_writes(0);
}

void DaemonTest::TearDown() {
    if (http_ == nullptr) return;
    // Back to the fixture's own settings, whatever the test changed.
    tarn_set_endpoint(env_.url.c_str());
    tarn_set_token(env_.secret.c_str());
    remove_everything();
    // Uninstalled before it is freed, so that the library is not left with a pointer to a dead
    // transport.
    tarn_set_io(nullptr);
    tarn_curl_free(http_);
    http_ = nullptr;
}

void DaemonTest::remove_everything() {
    WritesArmed armed;
    if (restore_concurrency_) {
        EXPECT_TARN(TARN_OK, tarn_change_global_option("max-concurrent-downloads", "5"));
    }
    int64_t deadline = now_ms() + kCleanupWaitMs;
    for (;;) {
        // GIDs are copied out after each query because the next one replaces the cached list. The
        // removal is repeated every 50 ms until both lists come back empty, as a removed download
        // may stay listed for a moment.
        std::vector<std::string> left;
        if (tarn_tell_active() == TARN_OK)
            for (const std::string &g : cached_gids()) left.push_back(g);
        if (tarn_tell_waiting(0, 0) == TARN_OK)
            for (const std::string &g : cached_gids()) left.push_back(g);
        if (left.empty()) break;
        if (now_ms() > deadline) {
            ADD_FAILURE() << left.size() << " downloads still not removed at tear-down";
            break;
        }
        for (const std::string &g : left) tarn_remove(g.c_str(), 1);
        sleep_ms(50);
    }
    // The purge comes last because aria2 keeps removed downloads as stopped results.
    EXPECT_TARN(TARN_OK, tarn_purge_download_result());
}

std::string DaemonTest::add_uri(const std::string &uri, const std::string &out) {
    // The guard disarms on leaving and does not restore an earlier state, so a caller holding its
    // own WritesArmed finds writes disarmed after this returns.
    WritesArmed armed;
    std::string dir = test_dir();
    // An empty out goes down as null, meaning no name was given, rather than as an empty name.
    int32_t st = tarn_add_uri(uri.c_str(), dir.c_str(), out.empty() ? nullptr : out.c_str());
    EXPECT_TARN(TARN_OK, st);
    return st == TARN_OK ? result_gid() : std::string();
}

std::string DaemonTest::status_of(const std::string &gid) {
    if (tarn_tell_status(gid.c_str()) != TARN_OK) return std::string();
    return tarn_task_status(0);
}

std::string DaemonTest::wait_for_status(const std::string &gid, const std::string &want,
                                        int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    // Read once before the deadline is looked at, so a timeout of 0 still gets one status. Only
    // want or the deadline ends the wait: a download that fails while complete is wanted is polled
    // to the end.
    std::string seen = status_of(gid);
    while (seen != want && now_ms() < deadline) {
        sleep_ms(50);
        seen = status_of(gid);
    }
    return seen;
}

std::vector<std::string> DaemonTest::cached_gids() {
    std::vector<std::string> gids;
    for (int32_t i = 0; i < tarn_task_count(); ++i) gids.push_back(tarn_task_gid(i));
    return gids;
}

std::string DaemonTest::test_dir() const {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    // Parameterized tests have slashes in their names, which would otherwise nest directories:
    // A/B.C/0 becomes A_B.C_0.
    for (char &c : name)
        if (c == '/') c = '_';
    return env_.download_dir + "/" + name;
}

std::string DaemonTest::slow_uri(uint64_t bytes) const {
    return env_.http_base + "/slow/" + std::to_string(bytes);
}

void DaemonTest::limit_concurrency(int n) {
    WritesArmed armed;
    // Set before the call, so that tear-down restores the option even when the assertion returns
    // early.
    restore_concurrency_ = true;
    ASSERT_TARN(TARN_OK,
                tarn_change_global_option("max-concurrent-downloads", std::to_string(n).c_str()));
}
