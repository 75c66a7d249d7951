// A call into the library from inside a transport callback, on the thread
// that runs the exchange, is refused at once: it would otherwise reset and
// free what the running exchange still uses (and with a plain mutex held
// across the exchange it would deadlock). The outer call completes as if
// nothing had happened; nothing leaks (LeakSanitizer sees the rest).
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handler_helpers.h"
#include "support.h"

namespace {

struct Inner {
    const char *name;
    int32_t (*call)();
    int32_t want;
};

int32_t validate_inside() {
    char out[256];
    return handler_test::validate(tarn_io_fake(), handler_test::kHostSettings, out, sizeof out);
}

const Inner kInner[] = {
    {"query", [] { return tarn_get_version(); }, TARN_EINVAL},
    {"listing", [] { return tarn_tell_active(); }, TARN_EINVAL},
    {"figure",
     [] {
         uint64_t v = 0;
         return tarn_global_active(&v);
     },
     TARN_EINVAL},
    {"read", [] { return tarn_get_uris("2089b05ecca3d829"); }, TARN_EINVAL},
    {"guarded write", [] { return tarn_pause("2089b05ecca3d829", 0); }, TARN_EINVAL},
    {"handler", validate_inside, MIVEL_EINVAL},
    {"refresh", [] { return tarn_refresh(10, 10); }, TARN_EINVAL},
    {"call of a read", [] { return tarn_call("aria2.getVersion", nullptr); }, TARN_EINVAL},
    {"call with bad parameters", [] { return tarn_call("aria2.getVersion", "[1,"); }, TARN_EINVAL},
    {"guarded call", [] { return tarn_call("aria2.pause", R"(["g"])"); }, TARN_EINVAL},
    {"add with bad options",
     [] {
         const char *uri = "http://h/f";
         return tarn_add_uris(&uri, 1, R"({"split":4})", -1);
     },
     TARN_EINVAL},
};

// Answers through the fake after making the inner call.
struct NestingIO {
    const Inner *inner = nullptr;
    std::vector<int32_t> got;
    std::string error_seen;
    tarn_io record{this, nullptr, &NestingIO::post, &NestingIO::release};

    static int32_t post(void *user, const char *url, const char *body, const char *ct,
                        char **response, int64_t *http, char **error) {
        auto *self = static_cast<NestingIO *>(user);
        self->got.push_back(self->inner->call());
        self->error_seen = tarn_last_error();  // reading is allowed
        const tarn_io *fake = tarn_io_fake();
        return fake->post(fake->user, url, body, ct, response, http, error);
    }
    static void release(void *, char *text) {
        self_free_calls++;
        tarn_io_fake()->free(nullptr, text);
        // A call from inside free is just as nested.
        nested_in_free = tarn_get_version();
    }
    static int self_free_calls;
    static int32_t nested_in_free;
};
int NestingIO::self_free_calls = 0;
int32_t NestingIO::nested_in_free = 0;

TEST(Nested, CallFromInsideTheTransportIsRefusedAndTheOuterCallCompletes) {
    use_clean_fake();
    ASSERT_EQ(tarn_arm_writes(1), TARN_OK);
    tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"a"},{"gid":"b"}]})");
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.36.0"}})");
    tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
    ASSERT_EQ(tarn_tell_active(), TARN_OK);  // a cache the inner calls must not touch

    NestingIO io;
    ASSERT_EQ(tarn_set_io(&io.record), TARN_OK);
    for (const Inner &inner : kInner) {
        SCOPED_TRACE(inner.name);
        io.inner = &inner;
        io.got.clear();
        tarn_fake_reset();
        tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                        R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.36.0"}})");
        tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
        int warnings = tarn_warning_count();

        EXPECT_STATUS(tarn_get_version(), TARN_OK);
        ASSERT_EQ(io.got.size(), 1u);
        EXPECT_EQ(io.got[0], inner.want) << "inner call";
        EXPECT_EQ(io.error_seen, "") << "read from inside the transport";
        EXPECT_EQ(NestingIO::nested_in_free, TARN_EINVAL);
        EXPECT_EQ(tarn_fake_calls(), 1) << "the inner call posted";
        EXPECT_STREQ(tarn_result_json(), R"({"version":"1.36.0"})");
        EXPECT_STREQ(tarn_last_error(), "");
        EXPECT_EQ(tarn_warning_count(), warnings);
        EXPECT_EQ(tarn_task_count(), 2);
        EXPECT_STREQ(tarn_task_gid(1), "b");
        EXPECT_EQ(tarn_writes_armed(), 1);
    }
    EXPECT_GT(NestingIO::self_free_calls, 0);
}

// The host handler is refused from inside any transport callback on the
// thread: of a client of tarn_client_new, and of a handler call's own
// client (a record on the handler's stack). Another thread's callback does
// not count: a handler call beside it runs.
struct HandlerInsideIO {
    ScriptIO inner_daemon;  // what the inner handler call would post to
    ScriptIO daemon;        // answers the outer call
    int32_t inner = -1;
    tarn_io record{this, nullptr, &HandlerInsideIO::post, &HandlerInsideIO::release};

    static int32_t post(void *user, const char *url, const char *body, const char *ct,
                        char **response, int64_t *http, char **error) {
        auto *self = static_cast<HandlerInsideIO *>(user);
        char out[256];
        self->inner = handler_test::validate(self->inner_daemon.io(), handler_test::kHostSettings,
                                             out, sizeof out);
        const tarn_io *d = self->daemon.io();
        return d->post(d->user, url, body, ct, response, http, error);
    }
    static void release(void *user, char *text) {
        const tarn_io *d = static_cast<HandlerInsideIO *>(user)->daemon.io();
        d->free(d->user, text);
    }
};

TEST(Nested, HandlerIsRefusedInsideAnyTransportOfTheThread) {
    struct Case {
        const char *what;
        bool handler_outside;  // the outer call is a handler call, else a client's
    } cases[] = {{"inside a client's post", false}, {"inside a handler call's own post", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        HandlerInsideIO io;
        if (k.handler_outside) {
            char out[256];
            EXPECT_EQ(
                handler_test::validate(&io.record, handler_test::kHostSettings, out, sizeof out),
                MIVEL_OK);
        } else {
            tarn_client *c = tarn_client_new();
            ASSERT_NE(c, nullptr);
            tarn_client_set_io(c, &io.record);
            tarn_client_set_endpoint(c, kTestEndpoint);
            EXPECT_STATUS(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK);
            tarn_client_free(c);
        }
        EXPECT_EQ(io.inner, MIVEL_EINVAL);
        EXPECT_EQ(io.inner_daemon.posts, 0) << "the refused call posted";
        EXPECT_EQ(io.daemon.posts, 1);
    }
}

// A post that waits until told to go on.
struct GateIO {
    ScriptIO daemon;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    tarn_io record{this, nullptr, &GateIO::post, &GateIO::release};

    static int32_t post(void *user, const char *url, const char *body, const char *ct,
                        char **response, int64_t *http, char **error) {
        auto *self = static_cast<GateIO *>(user);
        {
            std::unique_lock<std::mutex> lock(self->m);
            self->entered = true;
            self->cv.notify_all();
            self->cv.wait(lock, [self] { return self->go; });
        }
        const tarn_io *d = self->daemon.io();
        return d->post(d->user, url, body, ct, response, http, error);
    }
    static void release(void *user, char *text) {
        const tarn_io *d = static_cast<GateIO *>(user)->daemon.io();
        d->free(d->user, text);
    }
};

TEST(NestedThreads, HandlerBesideAnotherThreadsTransportRuns) {
    GateIO gate;
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, &gate.record);
    tarn_client_set_endpoint(c, kTestEndpoint);
    std::thread caller(
        [&] { EXPECT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK); });
    {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    ScriptIO daemon;
    char out[256];
    EXPECT_EQ(handler_test::validate(daemon.io(), handler_test::kHostSettings, out, sizeof out),
              MIVEL_OK);
    EXPECT_EQ(daemon.posts, 1);
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.go = true;
    }
    gate.cv.notify_all();
    caller.join();
    tarn_client_free(c);
}

}  // namespace
