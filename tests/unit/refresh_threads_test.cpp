// Refreshes from several threads at once, next to readers of the figures
// and events and a thread that keeps changing the token: each refresh runs
// whole under the exchange lock, so a reader sees one refresh's figures and
// events or the next one's, never a mixture. Meant for ThreadSanitizer too.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// Two alternating screens: "a" active with speed 1, or "a" paused and "b"
// active with speed 2. Between the two, one refresh gives two events.
std::string screen(bool second) {
    std::string stat = std::string(R"({"downloadSpeed":")") + (second ? "2" : "1") +
                       R"(","numWaiting":")" + (second ? "1" : "0") + R"(","numStopped":"0"})";
    std::string active =
        second ? R"([{"gid":"b","status":"active"}])" : R"([{"gid":"a","status":"active"}])";
    std::string waiting = second ? R"([{"gid":"a","status":"paused"}])" : "[]";
    return R"({"jsonrpc":"2.0","id":1,"result":[[)" + stat + "],[" + active + "],[" + waiting +
           "],[[]],[{\"sessionId\":\"cafe\"}]]}";
}

}  // namespace

TEST(RefreshThreads, ReadersSeeOneRefreshWholeWhileOthersRefresh) {
    use_clean_fake();
    const std::string first = screen(false), second = screen(true);
    std::atomic<long> wrong{0}, refreshes{0};
    std::atomic<bool> stop{false};
    std::atomic<int> turn{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // The route and the refresh are not one step: another thread
                // may refresh in between, which only changes which screen.
                bool which = (turn++ % 2) != 0;
                tarn_fake_route("system.multicall", nullptr, 0, 200,
                                (which ? second : first).c_str());
                if (tarn_refresh(10, 10) != TARN_OK) ++wrong;
                ++refreshes;
            }
        });
    std::thread reader([&] {
        while (!stop.load()) {
            uint64_t speed = 0;
            int32_t st = tarn_refresh_stat(TARN_STAT_DOWNLOAD_SPEED, &speed);
            if (st == TARN_OK && speed != 1 && speed != 2) ++wrong;
            int32_t n = tarn_event_count();
            if (n < 0 || n > 2) ++wrong;
            int32_t kind = tarn_event_kind(0);
            if (kind != TARN_ENOTFOUND && kind != TARN_EVENT_START && kind != TARN_EVENT_PAUSE)
                ++wrong;
            uint64_t eta = 0;
            (void)tarn_task_eta(0, &eta);
        }
    });
    std::thread setter([&] {
        for (long i = 0; !stop.load(); ++i) {
            tarn_set_token(i % 2 ? "first-secret" : "second-secret");
            std::this_thread::yield();
        }
    });
    for (auto &t : threads) t.join();
    stop = true;
    reader.join();
    setter.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refreshes.load(), 600);
    EXPECT_EQ(tarn_fake_calls(), 600);
}
