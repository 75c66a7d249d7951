// Allocation failures in the 1.1 operations, one at a time: a refresh, a
// guarded call of a system.multicall and the adds with options must end in
// success or out of memory at every failing allocation, and a refresh that
// runs out must leave the figures and events of the previous one.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oom_alloc.h"
#include "tarn.h"
#include "tarn_core.h"

namespace {

constexpr long kMaxTurns = 100000;  // far above any call here; stops a runaway loop

// The transport: its own texts bypass the countdown, so that only the
// library's allocations can fail.
using oom::g_answer;
using oom::k_immune;

void use_immune_transport() {
    ASSERT_EQ(tarn_set_io(&k_immune), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc"), TARN_OK);
    ASSERT_EQ(tarn_set_token("secret-token"), TARN_OK);
}

std::string refresh_answer(const char *speed, const char *active, const char *stopped) {
    return std::string(R"({"jsonrpc":"2.0","result":[[{"downloadSpeed":")") + speed +
           R"(","numWaiting":"0","numStopped":"1"}],[)" + active + "],[[]],[" + stopped +
           R"(],[{"sessionId":"cafe"}]]})";
}

std::vector<std::string> events() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tarn_event_count(); ++i)
        out.push_back(std::string(tarn_event_gid(i)) + ":" + std::to_string(tarn_event_kind(i)));
    return out;
}

// Runs call with the k-th allocation failing for k = 1, 2, ... until it
// completes; every run must end in TARN_OK or TARN_ENOMEM. Returns the
// number of runs that ran out.
long sweep(int32_t (*call)()) {
    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        oom::arm(k);
        int32_t status = call();
        oom::disarm();
        if (!oom::fired()) {
            EXPECT_EQ(status, TARN_OK) << tarn_last_error();
            completed = true;
        } else {
            EXPECT_EQ(status, TARN_ENOMEM) << tarn_strerror(status) << ": " << tarn_last_error();
            ++failed;
        }
    }
    EXPECT_TRUE(completed);
    return failed;
}

}  // namespace

TEST(OomV11, RefreshRunningOutKeepsTheLastFiguresAndEvents) {
    use_immune_transport();
    const std::string first =
        refresh_answer("1", R"([{"gid":"a","status":"active","files":[{"path":"/d/a"}]}])", "[]");
    const std::string second =
        refresh_answer("2", R"([{"gid":"b","status":"active","files":[{"path":"/d/b"}]}])",
                       R"([{"gid":"a","status":"complete","files":[{"path":"/d/a"}]}])");
    const std::vector<std::string> want = {"b:1", "a:4"};

    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        g_answer = first.c_str();
        ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
        ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);  // compared with itself: no events
        g_answer = second.c_str();
        oom::arm(k);
        int32_t status = tarn_refresh(10, 10);
        oom::disarm();
        uint64_t speed = 0;
        ASSERT_EQ(tarn_refresh_stat(TARN_STAT_DOWNLOAD_SPEED, &speed), TARN_OK);
        if (!oom::fired()) {
            EXPECT_EQ(status, TARN_OK);
            EXPECT_EQ(events(), want);
            EXPECT_EQ(speed, 2u);
            completed = true;
        } else {
            EXPECT_EQ(status, TARN_ENOMEM) << tarn_strerror(status) << ": " << tarn_last_error();
            EXPECT_EQ(tarn_event_count(), 0);
            EXPECT_EQ(speed, 1u);
            ++failed;
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 0);
}

TEST(OomV11, CallAndAddsWithOptionsFailOnlyAsOutOfMemory) {
    use_immune_transport();
    g_answer = R"({"jsonrpc":"2.0","result":"OK"})";
    tarn_arm_writes(1);
    EXPECT_GT(sweep([] {
                  return tarn_call("system.multicall",
                                   R"([[{"methodName":"aria2.remove","params":["g"]},)"
                                   R"({"methodName":"system.listMethods"},)"
                                   R"({"methodName":"aria2.getVersion"}]])");
              }),
              0);
    EXPECT_GT(sweep([] { return tarn_call("aria2.changeUri", R"(["g",1,[],["http://h/a"]])"); }),
              0);
    EXPECT_GT(sweep([] {
                  static const char *const uris[] = {"http://a/f", "http://b/f"};
                  return tarn_add_uris(uris, 2, R"({"header":["A: 1","B: 2"],"split":"2"})", 3);
              }),
              0);
    EXPECT_GT(sweep([] {
                  static const uint8_t bytes[] = {'<', 'm', 'l', '/', '>'};
                  return tarn_add_metalink(bytes, sizeof bytes, R"({"dir":"/d"})", 0);
              }),
              0);
}
