// One curl transport shared by many threads and clients, against the
// fixture's loopback HTTP server and its daemon: posts in parallel each get
// their own answer, connections are reused across them, every option holds
// for a handle made for one more concurrent post, and tarn_curl_trim gives
// back what is idle while other threads post.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "heap_books.h"

namespace {

constexpr int kThreads = 8;

// Lets kThreads threads start their posts together.
class StartLine {
public:
    explicit StartLine(int n) : waiting_(n) {}
    void arrive() {
        std::unique_lock<std::mutex> lock(mu_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_;
};

struct Answer {
    int32_t rc = 99;
    int64_t status = -1;
    std::string body;
    std::string error;
};

// One post through the record, texts released through its free slot.
Answer post(tarn_curl *http, const std::string &url, const std::string &body) {
    const tarn_io *io = tarn_curl_io(http);
    Answer a;
    char *resp = nullptr, *err = nullptr;
    int64_t status = 0;
    a.rc = io->post(io->user, url.c_str(), body.c_str(), "application/json", &resp, &status, &err);
    a.status = status;
    if (resp != nullptr) a.body = resp;
    if (err != nullptr) a.error = err;
    io->free(io->user, resp);
    io->free(io->user, err);
    return a;
}

// The request of post i of thread t: its id, padded to a length of its own
// so that answers of many sizes go through the kept buffers.
std::string request_of(int t, int i) {
    std::string id = "t" + std::to_string(t) + "-p" + std::to_string(i);
    return "{\"id\":\"" + id + "\",\"pad\":\"" + std::string((t * 977 + i * 131) % 6000, 'x') +
           "\"}";
}

// What /echo answers to that request: its length and the body as a JSON
// string (the request's quotes escaped).
std::string echo_of(const std::string &request) {
    std::string escaped;
    for (char ch : request) {
        if (ch == '"') escaped += '\\';
        escaped += ch;
    }
    return "\"length\": " + std::to_string(request.size()) + ", \"body\": \"" + escaped + "\"}";
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class SharedCurlTransport : public ::testing::Test {
protected:
    void SetUp() override { TARN_REQUIRE_DAEMON(env_); }
    void TearDown() override { tarn_curl_free(http_); }

    tarn_curl *make(const tarn_curl_options &opt) {
        tarn_curl_free(http_);
        int32_t st = TARN_EUNKNOWN;
        http_ = tarn_curl_new(&opt, &st);
        EXPECT_NE(http_, nullptr) << status_name(st);
        return http_;
    }
    tarn_curl *make_default() {
        tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
        return make(opt);
    }

    // The connections the HTTP server has accepted, asked over a transport
    // of its own (whose one connection is counted before the answer).
    long accepted() {
        tarn_curl *probe = tarn_curl_new(nullptr, nullptr);
        Answer a = post(probe, env_.http_base + "/accepted", "{}");
        tarn_curl_free(probe);
        EXPECT_EQ(a.rc, 0) << a.error;
        return a.body.rfind("accepted ", 0) == 0 ? atol(a.body.c_str() + 9) : -1;
    }

    // kThreads threads, each posting posts echo requests through http, every
    // answer checked against its own request; the mismatches, as text.
    std::string echo_from_threads(tarn_curl *http, int posts) {
        std::mutex mu;
        std::string wrong;
        StartLine start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive();
                for (int i = 0; i < posts; ++i) {
                    std::string req = request_of(t, i);
                    Answer a = post(http, env_.http_base + "/echo", req);
                    if (a.rc == 0 && a.status == 200 && ends_with(a.body, echo_of(req))) continue;
                    std::lock_guard<std::mutex> lock(mu);
                    wrong += "t" + std::to_string(t) + "-p" + std::to_string(i) + ": rc " +
                             std::to_string(a.rc) + " " + a.error + " " + a.body.substr(0, 120) +
                             "\n";
                }
            });
        for (std::thread &th : threads) th.join();
        return wrong;
    }

    DaemonEnv env_;
    tarn_curl *http_ = nullptr;
};

TEST_F(SharedCurlTransport, ThreadsGetTheirOwnAnswersOverFewConnections) {
    constexpr int kPosts = 50;
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    long before = accepted();
    EXPECT_EQ(echo_from_threads(h, kPosts), "");
    // One connection per handle, a handle per post running at once: at
    // most one per thread, for 400 posts.
    long opened = accepted() - before - 1;
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, kThreads) << "of " << kThreads * kPosts << " posts";
}

// A handle made for the eighth concurrent post is set up as the first:
// each case runs on kThreads threads at once, every post held long enough
// by the server that all of them are in flight together (so on kThreads
// handles of the pool).
TEST_F(SharedCurlTransport, EveryOptionHoldsForEachConcurrentPost) {
    struct Case {
        const char *name;
        void (*set)(tarn_curl_options *o, const DaemonEnv &env);
        std::string url;
        bool ok;
        std::string text;  // the body, or the start of the error text
    };
    const Case kCases[] = {
        {"within the response limit",
         [](tarn_curl_options *o, const DaemonEnv &) { o->max_response_bytes = 1000; },
         env_.http_base + "/delay/300/big/1000", true, std::string(1000, 'a')},
        {"over the response limit",
         [](tarn_curl_options *o, const DaemonEnv &) { o->max_response_bytes = 1000; },
         env_.http_base + "/delay/300/big/1001", false, "response larger than 1000 bytes refused"},
        {"time-out", [](tarn_curl_options *o, const DaemonEnv &) { o->timeout_ms = 300; },
         env_.http_base + "/hang", false,
         "no answer within the time limit (connect 10000 ms, total 300 ms): "},
        {"TLS verified by default", [](tarn_curl_options *, const DaemonEnv &) {},
         env_.https_base + "/delay/300/echo", false, "TLS verification of the daemon failed"},
        {"TLS against the given CA",
         [](tarn_curl_options *o, const DaemonEnv &env) { o->ca_file = env.tls_ca.c_str(); },
         env_.https_base + "/delay/300/status/201", true, "status 201"},
        {"TLS not verified", [](tarn_curl_options *o, const DaemonEnv &) { o->tls_no_verify = 1; },
         env_.https_base + "/delay/300/status/201", true, "status 201"},
        {"no redirect followed", [](tarn_curl_options *, const DaemonEnv &) {},
         env_.http_base + "/delay/300/redirect", true, "moved"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
        c.set(&opt, env_);
        tarn_curl *h = make(opt);
        ASSERT_NE(h, nullptr);
        std::vector<Answer> answers(kThreads);
        StartLine start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive();
                answers[static_cast<size_t>(t)] = post(h, c.url, "{}");
            });
        for (std::thread &th : threads) th.join();
        for (const Answer &a : answers) {
            if (c.ok) {
                EXPECT_EQ(a.rc, 0) << a.error;
                EXPECT_EQ(a.body, c.text);
            } else {
                EXPECT_NE(a.rc, 0);
                EXPECT_EQ(a.body, "");
                EXPECT_EQ(a.error.rfind(c.text, 0), 0u) << a.error;
            }
        }
    }
}

// Clients of libtarn on threads of their own, all through one transport,
// against the daemon: each asks about a GID of its own, and the daemon's
// error names it, so an answer read by the wrong client shows.
TEST_F(SharedCurlTransport, ClientsOnThreadsShareOneTransport) {
    constexpr int kCalls = 25;
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    std::mutex mu;
    std::string wrong;
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            tarn_client *c = tarn_client_new();
            bool ready = c != nullptr && tarn_client_set_io(c, tarn_curl_io(h)) == TARN_OK &&
                         tarn_client_set_endpoint(c, env_.url.c_str()) == TARN_OK &&
                         tarn_client_set_token(c, env_.secret.c_str()) == TARN_OK;
            start.arrive();
            for (int i = 0; i < kCalls && ready; ++i) {
                char gid[17];
                snprintf(gid, sizeof gid, "%08x%08x", 0xf00d0000u + static_cast<unsigned>(t),
                         static_cast<unsigned>(i));
                int32_t st = tarn_client_call(c, "aria2.tellStatus",
                                              ("[\"" + std::string(gid) + "\"]").c_str());
                std::string want = "GID " + std::string(gid) + " is not found";
                if (st == TARN_ENOTFOUND && want == tarn_client_rpc_message(c)) continue;
                std::lock_guard<std::mutex> lock(mu);
                wrong += std::string(gid) + ": " + status_name(st) + " " +
                         tarn_client_rpc_message(c) + " " + tarn_client_last_error(c) + "\n";
            }
            if (!ready) {
                std::lock_guard<std::mutex> lock(mu);
                wrong += "client " + std::to_string(t) + " not set up\n";
            }
            tarn_client_free(c);
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong, "");
}

TEST_F(SharedCurlTransport, TrimClosesIdleHandlesAndKeepsALentResponseReadable) {
    EXPECT_EQ(tarn_curl_trim(nullptr), TARN_EINVAL);
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    const tarn_io *io = tarn_curl_io(h);
    const std::string big = env_.http_base + "/big/" + std::to_string(8 << 20);

    // An idle handle goes with its connection: the next post opens one.
    ASSERT_EQ(post(h, env_.http_base + "/big/10", "{}").rc, 0);
    long before = accepted();
    ASSERT_EQ(post(h, env_.http_base + "/big/10", "{}").rc, 0);
    EXPECT_EQ(accepted(), before + 1);  // the probe's: the post reused its connection
    EXPECT_EQ(tarn_curl_trim(h), TARN_OK);
    before = accepted();
    ASSERT_EQ(post(h, env_.http_base + "/big/10", "{}").rc, 0);
    EXPECT_EQ(accepted(), before + 2);

    // A response still lent out stays readable through a trim and is
    // released when it comes back through free.
    char *resp = nullptr, *err = nullptr;
    int64_t status = 0;
    ASSERT_EQ(io->post(io->user, big.c_str(), "{}", nullptr, &resp, &status, &err), 0) << err;
    EXPECT_EQ(tarn_curl_trim(h), TARN_OK);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(strlen(resp), static_cast<size_t>(8 << 20));
    EXPECT_EQ(resp[(8 << 20) - 1], 'a');
    io->free(io->user, resp);
    ASSERT_EQ(post(h, env_.http_base + "/big/10", "{}").body, std::string(10, 'a'));
}

// The kept buffer of a big answer goes back at a trim, not sixteen small
// answers later.
TEST_F(SharedCurlTransport, TrimGivesBackTheKeptBuffer) {
    if (!heap_books_kept()) GTEST_SKIP() << "this allocator keeps no books that mallinfo2 reads";
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    const std::string big = env_.http_base + "/big/" + std::to_string(8 << 20);
    ASSERT_EQ(post(h, env_.http_base + "/big/10", "{}").rc, 0);
    size_t base = heap_in_use();
    ASSERT_EQ(post(h, big, "{}").rc, 0);
    EXPECT_GE(heap_in_use(), base + (7u << 20));  // kept for the next post
    EXPECT_EQ(tarn_curl_trim(h), TARN_OK);
    EXPECT_LT(heap_in_use(), base + (1u << 20));
}

// Trims on one thread while kThreads threads post: a trim takes only what
// is idle, so every post still gets its own answer.
TEST_F(SharedCurlTransport, TrimWhileOthersPost) {
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> trims{0};
    std::thread trimmer([&] {
        while (!done.load()) {
            EXPECT_EQ(tarn_curl_trim(h), TARN_OK);
            trims.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string wrong = echo_from_threads(h, 40);
    done.store(true);
    trimmer.join();
    EXPECT_EQ(wrong, "");
    EXPECT_GT(trims.load(), 0);
}

}  // namespace
