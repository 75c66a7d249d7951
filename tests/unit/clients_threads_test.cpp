// Clients on threads, for ThreadSanitizer as much as for the checks: eight
// clients on eight threads, each with a transport of its own, never see one
// another's answers or diagnostics; eight threads on one client are
// serialised and each gets its own call's result; setters, diagnostic
// readers and snapshot readers run alongside. A transport that blocks shows
// that setters and readers never wait for a running exchange.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <time.h>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tarn_core.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

// A daemon of one client: answers each post with its own number and the
// request's id, and counts.
struct MockDaemon {
    int number = 0;
    std::atomic<int> posts{0};
    tarn_io record{this, nullptr, &MockDaemon::post, &MockDaemon::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<MockDaemon *>(user);
        self->posts++;
        std::string b = body;
        size_t at = b.find("\"id\":");
        std::string id = b.substr(at + 5, b.find(',', at) - at - 5);
        std::string text;
        if (b.find("aria2.tellActive") != std::string::npos)
            text = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[{"gid":"d)" +
                   std::to_string(self->number) + R"(","status":"active","dir":"/d)" +
                   std::to_string(self->number) + R"("}]})";
        else
            text = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"daemon )" +
                   std::to_string(self->number) + R"("})";
        *response = strdup(text.c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

TEST(ClientsThreads, EightClientsOnEightThreadsStayApart) {
    MockDaemon daemons[kThreads];
    tarn_client *clients[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        daemons[i].number = i;
        clients[i] = tarn_client_new();
        ASSERT_NE(clients[i], nullptr);
        tarn_client_set_io(clients[i], &daemons[i].record);
        tarn_client_set_endpoint(clients[i], kTestEndpoint);
        tarn_client_set_token(clients[i], ("token-" + std::to_string(i)).c_str());
    }
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            tarn_client *c = clients[i];
            const std::string mine = "\"daemon " + std::to_string(i) + "\"";
            const std::string gid = "d" + std::to_string(i);
            for (int r = 0; r < kRounds; ++r) {
                if (tarn_client_call(c, "aria2.getVersion", nullptr) != TARN_OK ||
                    tarn_client_result(c, nullptr) != mine)
                    wrong++;
                tarn_snapshot *s = nullptr;
                if (tarn_client_list(c, TARN_LIST_ACTIVE, 0, 0, nullptr, &s) != TARN_OK) {
                    wrong++;
                    continue;
                }
                size_t len = 0;
                const char *text = tarn_snapshot_text(s, 0, TARN_FIELD_GID, &len);
                if (text == nullptr || gid != text) wrong++;
                // Another thread reads the same snapshot while this one does.
                std::thread reader([s, &wrong, i] {
                    size_t n = 0;
                    const char *dir = tarn_snapshot_text(s, 0, TARN_FIELD_DIR, &n);
                    if (dir == nullptr || std::string(dir) != "/d" + std::to_string(i)) wrong++;
                });
                reader.join();
                tarn_snapshot_free(s);
            }
        });
    }
    // Setters and readers alongside, on every client.
    std::thread meddler([&] {
        int n = 0;
        while (!done.load()) {
            tarn_client *c = clients[n % kThreads];
            tarn_client_set_token(c, ("token-" + std::to_string(n % kThreads)).c_str());
            tarn_client_set_endpoint(c, kTestEndpoint);
            tarn_client_arm_writes(c, n & 1);
            (void)tarn_client_rpc_code(c);
            (void)tarn_client_http_status(c);
            ++n;
        }
    });
    for (auto &t : threads) t.join();
    done = true;
    meddler.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(daemons[i].posts.load(), 2 * kRounds) << "daemon " << i;
        tarn_client_free(clients[i]);
    }
}

// Eight threads on one client: one call at a time, and each thread's call
// sees its own answer (read back before anything else runs on the client:
// the GID of an add).
struct CountingDaemon {
    std::mutex m;
    int inside = 0, most_inside = 0, posts = 0;
    tarn_io record{this, nullptr, &CountingDaemon::post, &CountingDaemon::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<CountingDaemon *>(user);
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->inside++;
            self->posts++;
            if (self->inside > self->most_inside) self->most_inside = self->inside;
        }
        // The GID answered is the first URI's last 16 characters.
        std::string b = body;
        size_t at = b.find("http://h/");
        std::string gid = at != std::string::npos ? b.substr(at + 9, 16) : "0000000000000000";
        std::string text = R"({"jsonrpc":"2.0","id":null,"result":")" + gid + R"("})";
        *response = strdup(text.c_str());
        *http = 200;
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(self->m);
        self->inside--;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

TEST(ClientsThreads, EightThreadsOnOneClientAreSerialisedAndGetTheirOwnAnswers) {
    CountingDaemon daemon;
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, &daemon.record);
    tarn_client_set_endpoint(c, kTestEndpoint);
    tarn_client_arm_writes(c, 1);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                char want[17];
                snprintf(want, sizeof want, "%08x%08x", static_cast<unsigned>(i),
                         static_cast<unsigned>(r));
                std::string uri = std::string("http://h/") + want;
                const char *uris[] = {uri.c_str()};
                char gid[17];
                if (tarn_client_add_uris(c, uris, 1, nullptr, -1, gid) != TARN_OK ||
                    std::string(gid) != want)
                    wrong++;
            }
        });
    }
    std::thread meddler([&] {
        while (!done.load()) {
            tarn_client_set_token(c, "a-token");
            (void)tarn_client_last_error(c);
            (void)tarn_client_rpc_code(c);
            tarn_client_set_token(c, nullptr);
        }
    });
    for (auto &t : threads) t.join();
    done = true;
    meddler.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(daemon.posts, kThreads * kRounds);
    EXPECT_EQ(daemon.most_inside, 1) << "two exchanges of one client overlapped";
    tarn_client_free(c);
}

// A transport that holds its post until told to go on.
struct BlockingDaemon {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    tarn_io record{this, nullptr, &BlockingDaemon::post, &BlockingDaemon::release};

    static int32_t post(void *user, const char *, const char *, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<BlockingDaemon *>(user);
        std::unique_lock<std::mutex> lock(self->m);
        self->entered = true;
        self->cv.notify_all();
        self->cv.wait(lock, [self] { return self->go; });
        *response = strdup(R"({"jsonrpc":"2.0","id":null,"result":"late"})");
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

TEST(ClientsThreads, SettersAndReadersNeverWaitForARunningExchange) {
    use_clean_fake();
    tarn_fake_route("aria2.getVersion", nullptr, 0, 400,
                    R"({"jsonrpc":"2.0","id":1,"error":{"code":7,"message":"earlier"}})");
    BlockingDaemon daemon;
    tarn_client *c = tarn_client_new();
    tarn_client *other = tarn_client_new();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(other, nullptr);
    tarn_client_set_io(c, tarn_io_fake());
    tarn_client_set_endpoint(c, kTestEndpoint);
    ASSERT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_ERPC);
    tarn_client_set_io(c, &daemon.record);

    std::thread caller(
        [&] { EXPECT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK); });
    {
        std::unique_lock<std::mutex> lock(daemon.m);
        daemon.cv.wait(lock, [&] { return daemon.entered; });
    }
    // The exchange is held inside its transport: none of these may wait for
    // it (a wait would hang the test), and the readers give the last
    // finished call.
    EXPECT_EQ(tarn_client_set_token(c, "changed-meanwhile"), TARN_OK);
    EXPECT_EQ(tarn_client_set_endpoint(c, "http://127.0.0.1:7/jsonrpc"), TARN_OK);
    EXPECT_EQ(tarn_client_arm_writes(c, 1), TARN_OK);
    EXPECT_EQ(tarn_client_rpc_code(c), 7);
    EXPECT_STREQ(tarn_client_rpc_message(c), "earlier");
    EXPECT_EQ(tarn_client_http_status(c), 400);
    EXPECT_NE(std::string(tarn_client_result(c, nullptr)).find("earlier"), std::string::npos);
    // Another client runs meanwhile.
    tarn_client_set_io(other, tarn_io_fake());
    tarn_client_set_endpoint(other, kTestEndpoint);
    EXPECT_EQ(tarn_client_call(other, "aria2.getVersion", nullptr), TARN_ERPC);
    {
        std::lock_guard<std::mutex> lock(daemon.m);
        daemon.go = true;
    }
    daemon.cv.notify_all();
    caller.join();
    EXPECT_STREQ(tarn_client_result(c, nullptr), "\"late\"");
    EXPECT_EQ(tarn_client_rpc_code(c), 0);
    tarn_client_free(c);
    tarn_client_free(other);
}

// A transport that frees another client from inside its post, once told
// to: tarn_io_release may be waiting for this very call meanwhile.
struct FreeingIO {
    tarn_client *victim = nullptr;
    std::atomic<bool> in_post{false};
    std::atomic<bool> go{false};
    tarn_io record{this, nullptr, &FreeingIO::post, &FreeingIO::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<FreeingIO *>(user);
        self->in_post = true;
        while (!self->go) std::this_thread::yield();
        tarn_client_free(self->victim);
        std::string b = body;
        size_t at = b.find("\"id\":");
        std::string id = b.substr(at + 5, b.find(',', at) - at - 5);
        *response = strdup((R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":1})").c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

// tarn_io_release waits for the call running on one client; that call's
// transport frees another client that has the same transport. The release
// must not hold the second client while it waits for the first, or each
// waits for the other for ever.
TEST(ClientsThreads, ReleaseWaitingForACallThatFreesAnotherClientOfTheTransport) {
    FreeingIO io;
    tarn_client *freed = tarn_client_new();  // made first: the release meets it last
    tarn_client *busy = tarn_client_new();
    ASSERT_NE(freed, nullptr);
    ASSERT_NE(busy, nullptr);
    for (tarn_client *c : {freed, busy}) {
        tarn_client_set_io(c, &io.record);
        tarn_client_set_endpoint(c, kTestEndpoint);
    }
    io.victim = freed;
    std::atomic<int32_t> call_status{1}, dropped{-1};
    std::atomic<int> finished{0};
    std::thread caller([&] {
        call_status = tarn_client_call(busy, "aria2.getVersion", nullptr);
        finished++;
    });
    while (!io.in_post) std::this_thread::yield();
    std::thread releaser([&] {
        dropped = tarn_io_release(&io.record);
        finished++;
    });
    // The release has reached the busy client and waits for its call.
    while (__atomic_load_n(&busy->pins, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    io.go = true;
    for (int i = 0; i < 1000 && finished < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished < 2) {
        ADD_FAILURE() << "tarn_io_release and the call wait for each other";
        fflush(stdout);
        abort();  // the two threads can never be joined
    }
    caller.join();
    releaser.join();
    EXPECT_EQ(call_status, TARN_OK);
    EXPECT_EQ(dropped, 1) << "the freed client is gone, the busy one dropped";
    EXPECT_EQ(tarn_client_call(busy, "aria2.getVersion", nullptr), TARN_ENOIO);
    tarn_client_free(busy);
}

// A transport that frees its own client from inside its post: the call
// that runs it still uses the record, so the free must leave it alone.
struct SelfFreeingIO {
    tarn_client *self = nullptr;
    tarn_io record{this, nullptr, &SelfFreeingIO::post, &SelfFreeingIO::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        tarn_client_free(static_cast<SelfFreeingIO *>(user)->self);
        std::string b = body;
        size_t at = b.find("\"id\":");
        std::string id = b.substr(at + 5, b.find(',', at) - at - 5);
        *response = strdup((R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"kept"})").c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

TEST(ClientsThreads, FreeFromInsideTheClientsOwnTransportLeavesItAlone) {
    SelfFreeingIO io;
    io.self = tarn_client_new();
    ASSERT_NE(io.self, nullptr);
    tarn_client_set_io(io.self, &io.record);
    tarn_client_set_endpoint(io.self, kTestEndpoint);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(tarn_client_call(io.self, "aria2.getVersion", nullptr), TARN_OK);
        EXPECT_STREQ(tarn_client_result(io.self, nullptr), R"("kept")");
    }
    tarn_client_free(io.self);
}

}  // namespace

namespace {

// A transport that holds the call either in its post (before the answer is
// parsed) or in the release of the answer's text (after it is parsed, before
// the call is published), until told to go on.
struct HoldingDaemon {
    bool in_release = false;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    tarn_io record{this, nullptr, &HoldingDaemon::post, &HoldingDaemon::release};

    void hold() {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return go; });
    }
    static int32_t post(void *user, const char *, const char *, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<HoldingDaemon *>(user);
        if (!self->in_release) self->hold();
        *response = strdup(R"({"jsonrpc":"2.0","id":null,"result":["late","and","longer"]})");
        *http = 200;
        return 0;
    }
    static void release(void *user, char *text) {
        auto *self = static_cast<HoldingDaemon *>(user);
        free(text);
        if (self->in_release) self->hold();
    }
};

// A result nobody has read yet is written from the last finished call's
// answer on first read: while the next call runs, before or after its own
// answer is parsed, readers on two threads at once each get that earlier
// text, whole, without waiting; once the call ends they get its own.
TEST(ClientsThreads, UnreadResultOfTheLastCallIsReadWhileTheNextRuns) {
    const std::string earlier =
        R"({"version":"1.37.0","enabledFeatures":["Async DNS","BitTorrent"]})";
    for (bool in_release : {false, true}) {
        SCOPED_TRACE(in_release ? "held after the parse" : "held before the parse");
        use_clean_fake();
        tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                        R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.37.0",)"
                        R"("enabledFeatures":["Async DNS", "BitTorrent"]}})");
        HoldingDaemon daemon;
        daemon.in_release = in_release;
        tarn_client *c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        tarn_client_set_io(c, tarn_io_fake());
        tarn_client_set_endpoint(c, kTestEndpoint);
        ASSERT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK);
        tarn_client_set_io(c, &daemon.record);

        std::thread caller(
            [&] { EXPECT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK); });
        {
            std::unique_lock<std::mutex> lock(daemon.m);
            daemon.cv.wait(lock, [&] { return daemon.entered; });
        }
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r)
            readers.emplace_back([&] {
                size_t len = 0;
                std::string text = tarn_client_result(c, &len);
                EXPECT_EQ(text, earlier);
                EXPECT_EQ(len, earlier.size());
            });
        for (auto &t : readers) t.join();
        EXPECT_EQ(std::string(tarn_client_result(c, nullptr)), earlier);
        {
            std::lock_guard<std::mutex> lock(daemon.m);
            daemon.go = true;
        }
        daemon.cv.notify_all();
        caller.join();
        EXPECT_STREQ(tarn_client_result(c, nullptr), R"(["late","and","longer"])");
        tarn_client_free(c);
    }
}

}  // namespace

namespace {

// Ends the test binary when the threads cannot be joined any more: they
// wait for each other for ever.
void join_within(std::atomic<int> &finished, int want, const char *what) {
    for (int i = 0; i < 1000 && finished < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished < want) {
        ADD_FAILURE() << what;
        fflush(stdout);
        abort();
    }
}

std::string answer_for(const char *body) {
    std::string b = body;
    size_t at = b.find("\"id\":");
    std::string id = b.substr(at + 5, b.find(',', at) - at - 5);
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"ok"})";
}

// A transport whose post, once both posts of a pair are inside, releases
// the other one's transport.
struct CrossReleasingIO {
    CrossReleasingIO *other = nullptr;
    std::atomic<int> *inside = nullptr;  // posts of the pair inside, shared
    bool release_once = true;
    std::atomic<int32_t> dropped{-1};
    tarn_io record{this, nullptr, &CrossReleasingIO::post, &CrossReleasingIO::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<CrossReleasingIO *>(user);
        if (self->release_once) {
            self->release_once = false;
            ++*self->inside;
            while (*self->inside < 2) std::this_thread::yield();
            self->dropped = tarn_io_release(&self->other->record);
        }
        *response = strdup(answer_for(body).c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

// Two clients on two threads, each releasing the other's transport from
// inside its own post while the other's call is running: neither waits for
// the other. Each running exchange completes; the next call finds no
// transport.
TEST(ClientsThreads, ClientsReleasingEachOthersTransportFromTheirPostsDoNotWait) {
    std::atomic<int> inside{0};
    CrossReleasingIO io[2];
    tarn_client *clients[2];
    for (int i = 0; i < 2; ++i) {
        io[i].other = &io[1 - i];
        io[i].inside = &inside;
        clients[i] = tarn_client_new();
        ASSERT_NE(clients[i], nullptr);
        tarn_client_set_io(clients[i], &io[i].record);
        tarn_client_set_endpoint(clients[i], kTestEndpoint);
    }
    std::atomic<int> finished{0};
    std::atomic<int32_t> status[2] = {{1}, {1}};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            status[i] = tarn_client_call(clients[i], "aria2.getVersion", nullptr);
            finished++;
        });
    join_within(finished, 2, "two posts releasing each other's transports wait for each other");
    for (auto &t : callers) t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status[i], TARN_OK) << "the exchange under way completes";
        EXPECT_STREQ(tarn_client_result(clients[i], nullptr), R"("ok")");
        EXPECT_EQ(io[i].dropped, 1);
        EXPECT_EQ(tarn_client_call(clients[i], "aria2.getVersion", nullptr), TARN_ENOIO);
        tarn_client_free(clients[i]);
    }
}

// A post that waits until told to go on.
struct GatedIO {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    tarn_io record{this, nullptr, &GatedIO::post, &GatedIO::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<GatedIO *>(user);
        {
            std::unique_lock<std::mutex> lock(self->m);
            self->entered = true;
            self->cv.notify_all();
            self->cv.wait(lock, [self] { return self->go; });
        }
        *response = strdup(answer_for(body).c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m);
            go = true;
        }
        cv.notify_all();
    }
};

// A post that releases a list of transports and notes what each gave.
struct ReleasingIO {
    std::vector<const tarn_io *> targets;
    std::vector<int32_t> dropped;
    tarn_io record{this, nullptr, &ReleasingIO::post, &ReleasingIO::release};

    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<ReleasingIO *>(user);
        for (const tarn_io *io : self->targets) self->dropped.push_back(tarn_io_release(io));
        *response = strdup(answer_for(body).c_str());
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

// From inside a post, releasing the transport of a client whose call runs
// on another thread does not wait for that call: the client drops it at
// once (counted), its exchange under way completes through it, and its
// next call gives TARN_ENOIO. The post's own transport and an idle
// client's are dropped the same way.
TEST(ClientsThreads, ReleaseInsideAPostDoesNotWaitForAnotherClientsRunningCall) {
    GatedIO gated;
    ScriptIO idle_io;
    ReleasingIO releasing;
    tarn_client *busy = tarn_client_new(), *idle = tarn_client_new(), *self = tarn_client_new();
    ASSERT_TRUE(busy != nullptr && idle != nullptr && self != nullptr);
    tarn_client_set_io(busy, &gated.record);
    tarn_client_set_io(idle, idle_io.io());
    tarn_client_set_io(self, &releasing.record);
    for (tarn_client *c : {busy, idle, self}) tarn_client_set_endpoint(c, kTestEndpoint);
    releasing.targets = {&gated.record, idle_io.io(), &releasing.record};

    std::atomic<int> finished{0};
    std::atomic<int32_t> busy_status{1};
    std::thread caller([&] {
        busy_status = tarn_client_call(busy, "aria2.getVersion", nullptr);
        finished++;
    });
    gated.wait_entered();
    std::atomic<int32_t> self_status{1};
    std::thread releaser([&] {
        self_status = tarn_client_call(self, "aria2.getVersion", nullptr);
        finished++;
    });
    join_within(finished, 1, "the release in a post waits for another client's running call");
    releaser.join();
    EXPECT_EQ(self_status, TARN_OK);
    EXPECT_EQ(releasing.dropped, (std::vector<int32_t>{1, 1, 1}))
        << "the busy client's, the idle one's and the post's own transport";
    EXPECT_EQ(busy_status, 1) << "the busy call is still in its post";
    gated.open();
    caller.join();
    EXPECT_EQ(busy_status, TARN_OK) << "the exchange under way completes";
    EXPECT_STREQ(tarn_client_result(busy, nullptr), R"("ok")");
    for (tarn_client *c : {busy, idle, self}) {
        EXPECT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_ENOIO);
        tarn_client_free(c);
    }
    EXPECT_EQ(idle_io.posts, 0);
}

double thread_cpu_ms(std::thread &t) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// tarn_client_free of a client that a tarn_io_release is visiting sleeps
// until the visit ends, rather than spinning, and then returns at once.
// The release is made to wait on the client's exchange lock by holding it
// here.
TEST(ClientsThreads, FreeSleepsWhileAReleaseVisitsTheClient) {
    ScriptIO io;
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, io.io());
    std::atomic<int> finished{0};
    auto *held = new TarnExchangeGuard(c);
    std::atomic<int32_t> dropped{-1};
    std::thread releaser([&] {
        dropped = tarn_io_release(io.io());
        finished++;
    });
    while (__atomic_load_n(&c->pins, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    std::thread freer([&] {
        tarn_client_free(c);
        finished++;
    });
    constexpr int kPinnedMs = 300;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPinnedMs));
    double cpu = thread_cpu_ms(freer);
    EXPECT_EQ(finished, 0) << "the free went on while the client was pinned";
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, kPinnedMs / 6.0) << "the free spun while it waited";
    delete held;
    join_within(finished, 2, "the free is not woken when the visit ends");
    releaser.join();
    freer.join();
    EXPECT_EQ(dropped, 1);
}

}  // namespace
