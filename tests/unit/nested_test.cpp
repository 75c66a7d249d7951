// A call into the library from inside a transport callback, on the thread
// that runs the exchange, is refused at once: it would otherwise reset and
// free what the running exchange still uses (and with a plain mutex held
// across the exchange it would deadlock). The outer call completes as if
// nothing had happened; nothing leaks (LeakSanitizer sees the rest).
#include <string>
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

}  // namespace
