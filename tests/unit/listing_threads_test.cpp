// Readers on other threads see either the old snapshot or the new one,
// never one half built: the cache is replaced and read only under the lock.
// One thread lists; the others only read the cache.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// n tasks whose every text names the snapshot, so a torn read shows.
std::string snapshot(char tag, int n) {
    std::string s = R"({"jsonrpc":"2.0","id":1,"result":[)";
    for (int i = 0; i < n; ++i) {
        std::string t(1, tag);
        if (i > 0) s += ',';
        s += R"({"gid":")" + t + std::to_string(i) + R"(","status":")" + t + R"(","dir":"/)" + t +
             R"(","totalLength":"100","completedLength":")" + std::to_string(tag == 'a' ? 10 : 90) +
             R"(","files":[{"path":"/)" + t + R"(/f","length":"100","selected":"true"}]})";
    }
    return s + "]}";
}

TEST(ListingThreads, ReadersNeverSeeAHalfBuiltSnapshot) {
    use_clean_fake();
    const std::string a = snapshot('a', 3), b = snapshot('b', 5);
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};

    auto reader = [&] {
        while (!stop.load()) {
            // Each accessor locks on its own, so only single reads are
            // checked against the two snapshots that can exist.
            int32_t n = tarn_task_count();
            if (n != -2 && n != 3 && n != 5) ++torn;
            uint64_t done = 0;
            if (tarn_task_completed_length(0, &done) == TARN_OK && done != 10 && done != 90) ++torn;
            int32_t pm = tarn_task_progress_permille(0);
            if (pm != -2 && pm != 100 && pm != 900) ++torn;
            int32_t files = tarn_task_file_count(4);
            if (files != -2 && files != 1) ++torn;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    // Keep replacing the snapshot until the readers have had their turns:
    // on a busy machine they may not run at all during a fixed number of
    // listings. Bounded, so a stuck reader ends the test rather than hangs.
    constexpr int kMinRounds = 200, kMaxRounds = 200000;
    constexpr long kMinReads = 1000;
    int round = 0;
    for (; round < kMaxRounds && (round < kMinRounds || reads.load() < kMinReads); ++round) {
        tarn_fake_route("aria2.tellActive", nullptr, 0, 200, (round % 2 == 0 ? a : b).c_str());
        if (tarn_tell_active() != TARN_OK) {
            ADD_FAILURE() << "listing failed: " << tarn_last_error();
            break;  // the readers must still be joined
        }
        if (round >= kMinRounds) std::this_thread::yield();
    }
    if (round % 2 == 1) {  // end on the five-task snapshot
        tarn_fake_route("aria2.tellActive", nullptr, 0, 200, b.c_str());
        EXPECT_STATUS(tarn_tell_active(), TARN_OK);
    }
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), kMinReads);
    EXPECT_EQ(tarn_task_count(), 5);
}

}  // namespace
