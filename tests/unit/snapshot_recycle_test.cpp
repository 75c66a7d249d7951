// A client's snapshots hand their buffers on: a snapshot freed while its
// client lives leaves its blocks for the client's next build, so a polling
// application faults in no fresh pages. What must hold all the same: every
// snapshot reads exactly as one built from scratch (a reused block carries
// nothing of the earlier answer), a snapshot read on another thread is never
// touched, a snapshot may outlive its client, and big spares go back after a
// run of small answers or with the client.
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "give_back.h"
#include "heap_books.h"
#include "snapshot.h"
#include "support.h"
#include "tarn_core.h"

namespace {

// Everything a snapshot says, as one text to compare.
std::string dump(const tarn_snapshot *s) {
    std::string out = "flags " + std::to_string(tarn_snapshot_flags(s)) + "\n";
    for (int32_t which = 0; which <= TARN_STAT_STOPPED_TOTAL; ++which) {
        uint64_t v = 0;
        int32_t st = tarn_snapshot_stat(s, which, &v);
        out += "stat " + std::to_string(st) + " " + std::to_string(v) + "\n";
    }
    for (int32_t e = 0; e < tarn_snapshot_event_count(s); ++e) {
        const char *gid = nullptr;
        int32_t kind = 0;
        tarn_snapshot_event(s, e, &gid, &kind);
        out += "event " + std::string(gid) + " " + std::to_string(kind) + "\n";
    }
    for (int32_t t = 0; t < tarn_snapshot_task_count(s); ++t) {
        out += "task " + std::to_string(t) + "\n";
        for (int32_t f = TARN_FIELD_GID; f <= TARN_FIELD_BELONGS_TO; ++f) {
            size_t len = 0;
            const char *text = tarn_snapshot_text(s, t, f, &len);
            out += text != nullptr ? " " + std::string(text, len) + "\n" : " -\n";
        }
        for (int32_t f = TARN_FIELD_TOTAL_LENGTH; f <= TARN_FIELD_ETA; ++f) {
            uint64_t v = 0;
            int32_t st = tarn_snapshot_figure(s, t, f, &v);
            out += " " + std::to_string(st) + ":" + std::to_string(st == TARN_OK ? v : 0);
        }
        int32_t files = tarn_snapshot_file_count(s, t);
        out += "\n files " + std::to_string(files) + "\n";
        for (int32_t j = 0; j < files; ++j) {
            size_t len = 0;
            const char *path = tarn_snapshot_file_text(s, t, j, TARN_FIELD_FILE_PATH, &len);
            out += path != nullptr ? "  " + std::string(path, len) : "  -";
            for (int32_t f = TARN_FIELD_FILE_LENGTH; f <= TARN_FIELD_FILE_INDEX; ++f) {
                uint64_t v = 0;
                int32_t st = tarn_snapshot_file_figure(s, t, j, f, &v);
                out += " " + std::to_string(st) + ":" + std::to_string(st == TARN_OK ? v : 0);
            }
            out += "\n";
        }
    }
    return out;
}

struct Step {
    const char *answer;                // a task list
    std::vector<const char *> events;  // GIDs of TARN_EVENT_START events
};

// One snapshot of step, on home (null: plain).
tarn_snapshot *build(tarn_snapshot_home *home, const Step &step) {
    yyjson_doc *doc = yyjson_read(step.answer, strlen(step.answer), 0);
    EXPECT_NE(doc, nullptr) << step.answer;
    tarn_snapshot_builder *b = tarn_snapshot_builder_new_on(home);
    yyjson_val *root = yyjson_doc_get_root(doc);
    EXPECT_EQ(tarn_snapshot_builder_tasks(b, &root, 1), TARN_OK);
    for (const char *gid : step.events)
        EXPECT_EQ(tarn_snapshot_builder_event(b, gid, strlen(gid), TARN_EVENT_START), TARN_OK);
    EXPECT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_ACTIVE, TARN_OK, 3), TARN_OK);
    yyjson_doc_free(doc);  // the snapshot keeps copies
    return tarn_snapshot_builder_finish(b);
}

const char *const kFull =
    R"([{"gid":"aaaa","status":"active","dir":"/downloads/long/directory/name",)"
    R"("errorMessage":"none at all","infoHash":"0123456789abcdef","following":"f",)"
    R"("belongsTo":"b","followedBy":["x1","x2"],"totalLength":"100","completedLength":"40",)"
    R"("uploadLength":"1","downloadSpeed":"10","uploadSpeed":"2","connections":"3",)"
    R"("numSeeders":"4","errorCode":"0","bittorrent":{"info":{"name":"torrent name"}},)"
    R"("files":[{"path":"/d/one","length":"60","completedLength":"20","selected":"true",)"
    R"("index":"1"},{"path":"/d/two","length":"40","completedLength":"20",)"
    R"("selected":"false","index":"2"}]},)"
    R"({"gid":"bbbb","status":"paused","files":[{"path":"/d/[METADATA]x"},{"path":"/d/y/z"}]},)"
    R"({"gid":"cccc","status":"error","errorCode":"garbled","totalLength":"7"}])";
const char *const kEmpties = R"([{},{},7])";  // no more records than kFull
const char *const kOne = R"([{"status":"waiting"}])";
const char *const kSparse = R"([{"gid":"a"},{"files":[]},{"dir":"/x"}])";
const char *const kMore =
    R"([{"gid":"1","dir":"/a/much/longer/directory/than/any/before/it/to/grow/the/arena"},)"
    R"({"gid":"2"},{"gid":"3"},{"gid":"4"},{"gid":"5","files":[{"path":"/p"}]},{}])";

struct SequenceCase {
    const char *name;
    std::vector<Step> steps;
};

// Each snapshot of a sequence built on one home reads exactly as the same
// answer built plain: whether its blocks came from the one just freed or
// from one two builds back, whatever was in them before.
TEST(SnapshotRecycle, EveryBuildOnReusedBlocksReadsAsAFreshOne) {
    const std::vector<SequenceCase> cases = {
        {"full tasks, then records with no fields", {{kFull, {}}, {kEmpties, {}}}},
        {"full, one, then empties past the one", {{kFull, {}}, {kOne, {}}, {kEmpties, {}}}},
        {"fields a task lacks after a task that had them", {{kFull, {}}, {kSparse, {}}}},
        {"more tasks and texts than the spare holds", {{kOne, {}}, {kMore, {}}, {kFull, {}}}},
        {"events, then fewer, then none",
         {{kFull, {"e1", "e2", "e3"}}, {kOne, {"e4"}}, {kFull, {}}, {kEmpties, {}}}},
        {"the same answer again and again", {{kFull, {"e"}}, {kFull, {"e"}}, {kFull, {"e"}}}},
    };
    for (bool free_first : {true, false}) {
        for (const SequenceCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (free_first ? ", freed first" : ", freed after"));
            tarn_snapshot_home *home = tarn_snapshot_home_new();
            ASSERT_NE(home, nullptr);
            tarn_snapshot *prev = nullptr;
            std::string prev_dump;
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                if (free_first) tarn_snapshot_free(prev);
                tarn_snapshot *plain = build(nullptr, c.steps[i]);
                tarn_snapshot *s = build(home, c.steps[i]);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(dump(s), dump(plain));
                if (!free_first && prev != nullptr) {
                    EXPECT_EQ(dump(prev), prev_dump);  // the build left it alone
                    tarn_snapshot_free(prev);
                }
                tarn_snapshot_free(plain);
                prev = s;
                prev_dump = dump(s);
            }
            tarn_snapshot_free(prev);
            tarn_snapshot_home_close(home);
        }
    }
}

TEST(SnapshotRecycle, TheNextBuildTakesTheFreedSnapshotsBlocks) {
    tarn_snapshot_home *home = tarn_snapshot_home_new();
    ASSERT_NE(home, nullptr);
    tarn_snapshot *first = build(home, {kFull, {"e"}});
    const char *text = tarn_snapshot_text(first, 0, TARN_FIELD_GID, nullptr);
    const size_t scratch = tarn_snapshot_home_bytes(home);  // the file lists' scratch only
    tarn_snapshot_free(first);
    EXPECT_GT(tarn_snapshot_home_bytes(home), scratch);  // its blocks wait for the next build
    tarn_snapshot *second = build(home, {kFull, {"e"}});
    EXPECT_EQ(tarn_snapshot_home_bytes(home), scratch);  // the spare is in use again
    EXPECT_EQ(tarn_snapshot_text(second, 0, TARN_FIELD_GID, nullptr), text);  // the same arena
    tarn_snapshot_free(second);
    tarn_snapshot_home_close(home);
}

// Snapshots that outlive the home's client read on and free as plain ones
// (the sanitizer builds check that nothing leaks and nothing dangles).
TEST(SnapshotRecycle, SnapshotsOutliveTheirHome) {
    for (bool newest_first : {true, false}) {
        SCOPED_TRACE(newest_first ? "newest freed first" : "oldest freed first");
        tarn_snapshot_home *home = tarn_snapshot_home_new();
        ASSERT_NE(home, nullptr);
        tarn_snapshot *spare = build(home, {kMore, {}});
        tarn_snapshot_free(spare);  // a spare for the home to drop
        tarn_snapshot *a = build(home, {kFull, {"e1"}});
        tarn_snapshot *b = build(home, {kSparse, {}});
        tarn_snapshot *plain_a = build(nullptr, {kFull, {"e1"}});
        tarn_snapshot *plain_b = build(nullptr, {kSparse, {}});
        tarn_snapshot_home_close(home);
        EXPECT_EQ(dump(a), dump(plain_a));
        EXPECT_EQ(dump(b), dump(plain_b));
        tarn_snapshot_free(newest_first ? b : a);
        EXPECT_EQ(dump(newest_first ? a : b), dump(newest_first ? plain_a : plain_b));
        tarn_snapshot_free(newest_first ? a : b);
        tarn_snapshot_free(plain_a);
        tarn_snapshot_free(plain_b);
    }
}

// A task list of n tasks with a GID each: records of 152 bytes, so a few
// thousand pass the size that is always kept.
std::string gids(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += (i ? ",{\"gid\":\"" : "{\"gid\":\"") + std::to_string(i) + "\"}";
    return out + "]";
}

struct RunCase {
    const char *name;
    std::vector<int> sizes;  // task counts built and freed in turn after a big one
    bool kept;               // the big spare is still held after them
};

TEST(SnapshotRecycle, ABigSpareGoesBackAfterARunOfSmallAnswers) {
    const std::string big = gids(10000);
    const std::vector<RunCase> cases = {
        {"fifteen small ones", std::vector<int>(15, 10), true},
        {"sixteen small ones", std::vector<int>(16, 10), false},
        {"a big one breaks the run",
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9000, 10, 10},
         true},
        {"a quarter of the spare is no small answer", std::vector<int>(20, 3000), true},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_snapshot_home *home = tarn_snapshot_home_new();
        ASSERT_NE(home, nullptr);
        tarn_snapshot_free(build(home, {big.c_str(), {}}));
        const size_t spare = tarn_snapshot_home_bytes(home);
        // Big to the give-back rule: over what it always keeps.
        ASSERT_GT(spare, kTarnGiveBack.keep_always);
        for (int n : c.sizes) {
            std::string answer = gids(n);
            tarn_snapshot_free(build(home, {answer.c_str(), {}}));
        }
        if (c.kept)
            EXPECT_GE(tarn_snapshot_home_bytes(home), spare / 2);
        else
            EXPECT_LT(tarn_snapshot_home_bytes(home), 16 * 1024u);
        tarn_snapshot_home_close(home);
    }
}

// --- through a client ----------------------------------------------------------

// A transport that answers every post with the same text, handed out from
// the record itself and never freed: it maps no pages of its own per post.
struct SameAnswer {
    std::string text;
    tarn_io record{this, nullptr, &SameAnswer::post, &SameAnswer::release};
    static int32_t post(void *user, const char *, const char *, const char *, char **response,
                        int64_t *http, char **) {
        *response = const_cast<char *>(static_cast<SameAnswer *>(user)->text.c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *) {}
};

// n tasks as the daemon lists them: every text a poll copies, one file each.
std::string tasks(int n, const std::string &dir) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        std::string gid = std::to_string(1000000000000000 + i);
        out += std::string(i ? "," : "") + R"({"gid":")" + gid +
               R"(","status":"paused","totalLength":"1048576","completedLength":"0",)"
               R"("downloadSpeed":"0","connections":"0","dir":")" +
               dir + R"(","files":[{"index":"1","path":")" + dir + "/file-" + gid +
               R"(.bin","length":"1048576","completedLength":"0","selected":"true"}]})";
    }
    return out + "]";
}

std::string list_answer(const std::string &list) {
    return R"({"jsonrpc":"2.0","id":null,"result":)" + list + "}";
}

std::string refresh_answer(const std::string &waiting) {
    return R"({"jsonrpc":"2.0","id":null,"result":[[{"downloadSpeed":"0","uploadSpeed":"0",)"
           R"("numActive":"0","numWaiting":"10000","numStopped":"0","numStoppedTotal":"0"}],)"
           R"([[]],[)" +
           waiting + R"(],[[]],[{"sessionId":"s1"}]]})";
}

int32_t poll_list(tarn_client *c) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_list(c, TARN_LIST_WAITING, 0, 0, nullptr, &s);
    tarn_snapshot_free(s);
    return st;
}

int32_t poll_refresh(tarn_client *c) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_refresh(c, 10000, 0, &s);
    tarn_snapshot_free(s);
    return st;
}

long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

int32_t hold_list(tarn_client *c, tarn_snapshot **s) {
    return tarn_client_list(c, TARN_LIST_WAITING, 0, 0, nullptr, s);
}

int32_t hold_refresh(tarn_client *c, tarn_snapshot **s) {
    return tarn_client_refresh(c, 10000, 0, s);
}

struct PollCase {
    const char *name;
    std::string answer;
    int32_t (*poll)(tarn_client *c);
    int32_t (*hold)(tarn_client *c, tarn_snapshot **s);
};

// Both ways a client builds snapshots leave the freed one's blocks in the
// client's home, and the next build takes them (and gives them back again).
TEST(SnapshotRecycle, PolledListingsAndRefreshesBuildOnTheFreedSnapshotsBlocks) {
    const std::string list = tasks(2000, "/downloads");
    const std::vector<PollCase> cases = {
        {"listing", list_answer(list), poll_list, hold_list},
        {"refresh", refresh_answer(list), poll_refresh, hold_refresh},
    };
    for (const PollCase &pc : cases) {
        SCOPED_TRACE(pc.name);
        SameAnswer daemon{pc.answer};
        tarn_client *c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        tarn_client_set_io(c, &daemon.record);
        tarn_client_set_endpoint(c, kTestEndpoint);
        ASSERT_EQ(pc.poll(c), TARN_OK);
        const size_t with_spare = tarn_snapshot_home_bytes(c->snap_home);
        tarn_snapshot *s = nullptr;
        ASSERT_EQ(pc.hold(c, &s), TARN_OK);
        const size_t in_use = tarn_snapshot_bytes(s);
        EXPECT_GT(in_use, list.size() / 4);
        EXPECT_LE(tarn_snapshot_home_bytes(c->snap_home) + in_use, with_spare);
        tarn_snapshot_free(s);
        EXPECT_EQ(tarn_snapshot_home_bytes(c->snap_home), with_spare);
        tarn_client_free(c);
    }
}

// A polled 10k listing writes into pages it already has: after the first
// polls, a few dozen faults in all where fresh blocks took hundreds a poll.
// Freeing the client gives the memory back.
TEST(SnapshotRecycle, APolledClientFaultsInNoFreshPagesAndGivesThemBackWhenFreed) {
    if (!heap_books_kept()) GTEST_SKIP() << "this allocator keeps no books that mallinfo2 reads";
    const std::string list = tasks(10000, "/var/lib/downloads/a/rather/long/directory");
    // glibc's defaults, fixed: blocks over 128 KiB are mapped for each
    // allocation and unmapped when freed, so a block that is not kept shows
    // as fresh faults. (Left unfixed, the thresholds follow the largest block
    // this process freed, and whether a build faults depends on the tests
    // that ran before it.)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    {
        SameAnswer daemon{list_answer(list)};
        const size_t base = heap_in_use();
        tarn_client *c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        tarn_client_set_io(c, &daemon.record);
        tarn_client_set_endpoint(c, kTestEndpoint);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(poll_list(c), TARN_OK);
        const long before = minor_faults();
        for (int i = 0; i < 10; ++i) ASSERT_EQ(poll_list(c), TARN_OK);
        const long faults = minor_faults() - before;
        EXPECT_LT(faults, 50) << "ten polls";
        EXPECT_GE(heap_in_use(), base + list.size() / 2);  // kept between polls
        tarn_client_free(c);
        EXPECT_LT(heap_in_use(), base + (1u << 20));
    }
}

// A snapshot outlives the client that built it, whichever of its blocks
// came from a spare.
TEST(SnapshotRecycle, ASnapshotOutlivesItsClient) {
    SameAnswer daemon{list_answer(tasks(50, "/d"))};
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, &daemon.record);
    tarn_client_set_endpoint(c, kTestEndpoint);
    ASSERT_EQ(poll_list(c), TARN_OK);  // leaves a spare
    tarn_snapshot *reused = nullptr, *fresh = nullptr;
    ASSERT_EQ(tarn_client_list(c, TARN_LIST_WAITING, 0, 0, nullptr, &reused), TARN_OK);
    ASSERT_EQ(tarn_client_list(c, TARN_LIST_WAITING, 0, 0, nullptr, &fresh), TARN_OK);
    const std::string want = dump(fresh);
    tarn_client_free(c);
    EXPECT_EQ(dump(reused), want);
    tarn_snapshot_free(reused);
    EXPECT_EQ(dump(fresh), want);
    tarn_snapshot_free(fresh);
}

// A transport whose every answer differs: the directory names the post.
struct CountingAnswer {
    int posts = 0;
    tarn_io record{this, nullptr, &CountingAnswer::post, &CountingAnswer::release};
    static int32_t post(void *user, const char *, const char *, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<CountingAnswer *>(user);
        std::string text = list_answer(tasks(40, "/round/" + std::to_string(self->posts++)));
        *response = strdup(text.c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

// One thread polls; another reads every snapshot whole and frees it while
// the next ones are built: a snapshot still read is never reused, and each
// reads its own answer (ThreadSanitizer checks the hand-over).
TEST(SnapshotRecycleThreads, SnapshotsFreedOnAnotherThreadWhileTheClientBuilds) {
    constexpr int kRounds = 300;
    CountingAnswer daemon;
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, &daemon.record);
    tarn_client_set_endpoint(c, kTestEndpoint);
    std::mutex m;
    std::condition_variable ready;
    std::deque<std::pair<int, tarn_snapshot *>> queue;
    int wrong = 0;
    std::thread reader([&] {
        for (int got = 0; got < kRounds; ++got) {
            std::unique_lock<std::mutex> lock(m);
            ready.wait(lock, [&] { return !queue.empty(); });
            auto [round, s] = queue.front();
            queue.pop_front();
            lock.unlock();
            const std::string dir = "/round/" + std::to_string(round);
            for (int32_t t = 0; t < tarn_snapshot_task_count(s); ++t) {
                size_t len = 0;
                const char *text = tarn_snapshot_text(s, t, TARN_FIELD_DIR, &len);
                const char *path = tarn_snapshot_file_text(s, t, 0, TARN_FIELD_FILE_PATH, &len);
                if (text == nullptr || dir != text || path == nullptr ||
                    std::string(path).rfind(dir + "/file-", 0) != 0)
                    ++wrong;
            }
            if (tarn_snapshot_task_count(s) != 40) ++wrong;
            tarn_snapshot_free(s);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        tarn_snapshot *s = nullptr;
        ASSERT_EQ(tarn_client_list(c, TARN_LIST_WAITING, 0, 0, nullptr, &s), TARN_OK);
        std::lock_guard<std::mutex> lock(m);
        queue.emplace_back(round, s);
        ready.notify_one();
    }
    reader.join();
    EXPECT_EQ(wrong, 0);
    tarn_client_free(c);
}

}  // namespace
