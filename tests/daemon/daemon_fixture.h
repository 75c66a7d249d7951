// The fixture every daemon test starts from: a tarn_curl transport installed
// into libtarn, pointed at the fixture's daemon with its secret, writes
// disarmed. Tear-down removes whatever downloads a test left behind and
// purges the results, so that tests sharing the one daemon see an empty
// queue.
#ifndef TARN_DAEMON_FIXTURE_H
#define TARN_DAEMON_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "daemon_env.h"
#include "status_name.h"
#include "tarn.h"
#include "tarn_curl.h"

// "TARN_EAUTH" for -5 and so on; "status <n>" for an unknown code.
std::string status_name(int32_t code);

// Compares statuses and, on a mismatch, shows both names with the library's
// diagnostics of the last exchange.
::testing::AssertionResult TarnIs(const char *want_expr, const char *got_expr, int32_t want,
                                  int32_t got);
#define EXPECT_TARN(want, expr) EXPECT_PRED_FORMAT2(TarnIs, want, expr)
#define ASSERT_TARN(want, expr) ASSERT_PRED_FORMAT2(TarnIs, want, expr)

// Arms writes for its scope.
class WritesArmed {
public:
    WritesArmed() { tarn_arm_writes(1); }
    ~WritesArmed() { tarn_arm_writes(0); }
    WritesArmed(const WritesArmed &) = delete;
    WritesArmed &operator=(const WritesArmed &) = delete;
};

// The result text as a GID: the quotes of the JSON string removed.
std::string result_gid();

// Milliseconds on a monotonic clock.
int64_t now_ms();

// Sleeps for ms milliseconds.
void sleep_ms(int ms);

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds uri into this test's own directory, writes armed for the call.
    // Returns the GID, or "" after recording a failure.
    std::string add_uri(const std::string &uri, const std::string &out = "");

    // The status word of gid from aria2.tellStatus; "" when that failed.
    std::string status_of(const std::string &gid);

    // Polls status_of(gid) every 50 ms until it reads want or timeout_ms
    // passes; returns the last status read.
    std::string wait_for_status(const std::string &gid, const std::string &want,
                                int timeout_ms = 15000);

    // GIDs of the cached task list, in the daemon's order.
    static std::vector<std::string> cached_gids();

    // A directory for this test below the daemon's download directory.
    std::string test_dir() const;

    // A loopback URI that announces bytes and delivers them slowly, so that
    // its download stays active for the length of a test.
    std::string slow_uri(uint64_t bytes = 64u << 20) const;

    // Sets the daemon's max-concurrent-downloads; tear-down restores it.
    void limit_concurrency(int n);

    DaemonEnv env_;
    tarn_curl *http_ = nullptr;

private:
    bool restore_concurrency_ = false;
    void remove_everything();
};

#endif  // TARN_DAEMON_FIXTURE_H
