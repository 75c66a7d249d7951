// Calls from several threads are safe and run one at a time: threads that
// list, read figures and call the handler while another changes the
// endpoint and the token. Meant for ThreadSanitizer (make check-tsan), which
// reports any unguarded access; here it also checks that every exchange saw
// one endpoint for its whole transport call, and that each operation got a
// whole answer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "handler_helpers.h"
#include "support.h"

namespace {

constexpr const char *kEndpoints[] = {"http://127.0.0.1:6800/jsonrpc",
                                      "http://127.0.0.1:6801/other/path"};
constexpr const char *kTokens[] = {"first-secret", "second-secret-longer"};

std::atomic<long> g_url_changed{0};
std::atomic<long> g_posts{0};

// Delegates to the fake, checking that the url it was handed stays the same
// text while the call runs, whatever the setters do meanwhile.
int32_t watching_post(void *, const char *url, const char *body, const char *ct, char **response,
                      int64_t *http, char **error) {
    const std::string at_entry = url;
    std::this_thread::yield();
    const tarn_io *fake = tarn_io_fake();
    int32_t rc = fake->post(fake->user, url, body, ct, response, http, error);
    if (at_entry != url) ++g_url_changed;
    ++g_posts;
    return rc;
}

void release(void *, char *text) {
    tarn_io_fake()->free(nullptr, text);
}

const tarn_io k_watching = {nullptr, nullptr, watching_post, release};

std::string tasks(int n) {
    std::string s = R"({"jsonrpc":"2.0","id":1,"result":[)";
    for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + R"({"gid":"g)" + std::to_string(i) +
             R"(","totalLength":"100"})";
    return s + "]}";
}

TEST(Threads, ListingFiguresAndHandlerWhileAnotherThreadSets) {
    use_clean_fake();
    g_posts = 0;
    g_url_changed = 0;
    ASSERT_EQ(tarn_set_io(&k_watching), TARN_OK);
    ASSERT_EQ(tarn_set_token(kTokens[0]), TARN_OK);
    const std::string list = tasks(4);
    tarn_fake_route("aria2.tellActive", nullptr, 0, 200, list.c_str());
    tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{"numActive":"4"}})");
    tarn_fake_route("aria2.getGlobalOption", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{}})");
    tarn_fake_route("aria2.addUri", nullptr, 0, 200, handler_test::kGidAnswer);

    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (tarn_tell_active() != TARN_OK || tarn_task_count() != 4) ++wrong;
                // Text accessors share one buffer across threads; a figure
                // is returned by value.
                uint64_t total = 0;
                if (tarn_task_total_length(3, &total) != TARN_OK || total != 100) ++wrong;
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            uint64_t active = 0;
            if (tarn_global_active(&active) != TARN_OK || active != 4) ++wrong;
            (void)tarn_last_error();
            (void)tarn_result_json();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            char out[512];
            if (handler_test::download(&k_watching, handler_test::kHostSettings,
                                       R"({"Link":"http://h/f.iso"})", out,
                                       sizeof out) != MIVEL_OK ||
                std::string(out).find("2089b05ecca3d829") == std::string::npos)
                ++wrong;
        }
    });
    std::thread setter([&] {
        for (long i = 0; !stop.load(); ++i) {
            tarn_set_endpoint(kEndpoints[i % 2]);
            tarn_set_token(kTokens[i % 2]);
            (void)tarn_endpoint();
            std::this_thread::yield();
        }
    });
    for (auto &t : threads) t.join();
    stop = true;
    setter.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_url_changed.load(), 0);
    EXPECT_EQ(g_posts.load(), 5L * kRounds);
    EXPECT_EQ(tarn_fake_calls(), 5 * kRounds);
}

}  // namespace

namespace {

std::string g_seen_url;
std::string g_seen_body;

int32_t recording_post(void *, const char *url, const char *body, const char *ct, char **response,
                       int64_t *http, char **error) {
    g_seen_url = url;
    g_seen_body = body;
    const tarn_io *fake = tarn_io_fake();
    return fake->post(fake->user, url, body, ct, response, http, error);
}

const tarn_io k_recording = {nullptr, nullptr, recording_post, release};

// A thread keeps its own copy of the configuration between calls; a setter
// run on another thread in between is seen by that thread's next call.
TEST(Threads, SettingsFromAnotherThreadReachTheNextCall) {
    use_clean_fake();
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.36.0"}})");
    ASSERT_EQ(tarn_set_io(&k_recording), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint(kEndpoints[0]), TARN_OK);
    ASSERT_EQ(tarn_set_token(kTokens[0]), TARN_OK);
    auto call_on_worker = [] {
        int32_t rc = TARN_EUNKNOWN;
        std::thread worker([&rc] { rc = tarn_get_version(); });
        worker.join();
        return rc;
    };
    // This thread takes its copy here, and must see the other's changes.
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    EXPECT_EQ(g_seen_url, kEndpoints[0]);
    auto on_other_thread = [](auto set) {
        std::thread setter(set);
        setter.join();
    };
    on_other_thread([] { ASSERT_EQ(tarn_set_endpoint(kEndpoints[1]), TARN_OK); });
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    EXPECT_EQ(g_seen_url, kEndpoints[1]);
    on_other_thread([] { ASSERT_EQ(tarn_set_token(kTokens[1]), TARN_OK); });
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    EXPECT_NE(g_seen_body.find(std::string("\"token:") + kTokens[1] + "\""), std::string::npos)
        << g_seen_body;
    ASSERT_EQ(call_on_worker(), TARN_OK);
    EXPECT_EQ(g_seen_url, kEndpoints[1]);
    on_other_thread([] { ASSERT_EQ(tarn_set_io(nullptr), TARN_OK); });
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO) << "a removed transport is seen at once";
}

}  // namespace
