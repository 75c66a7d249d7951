// Transport failures, one at a time, in the style of the allocation sweep: a
// sequence of calls runs with post n = 1, 2, ... failing until no post
// fails. Each call must report the failure it met (and only that one), the
// others must succeed whole, the task cache must be the one the successful
// listings left, and every block the sequence took must come back.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oom_alloc.h"
#include "tarn.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

constexpr int kMaxPosts = 64;  // far above any sequence here

// The fake, except that the n-th post from arming fails below HTTP.
int g_fail_at;
int g_posts;

int32_t faulty_post(void *user, const char *url, const char *body, const char *ct, char **response,
                    int64_t *http, char **error) {
    if (++g_posts == g_fail_at) {
        const char text[] = "connection reset (injected)";
        *error = static_cast<char *>(malloc(sizeof text));
        if (*error != nullptr) memcpy(*error, text, sizeof text);
        return -1;
    }
    const tarn_io *fake = tarn_io_fake();
    return fake->post(user, url, body, ct, response, http, error);
}

void faulty_free(void *, char *text) {
    free(text);
}

const tarn_io k_faulty = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ faulty_post,
                          /*free*/ faulty_free};

void arm_fault(int n) {
    g_fail_at = n;
    g_posts = 0;
}

void script_daemon() {
    tarn_fake_reset();
    tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"a","files":[{"path":"/d/a"}]},)"
                    R"({"gid":"b","totalLength":"10"}]})");
    tarn_fake_route("aria2.tellStatus", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{"gid":"b","totalLength":"10"}})");
    tarn_fake_route("aria2.getFiles", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":[{"path":"/d/a"}]})");
    tarn_fake_route("aria2.getUris", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":[]})");
    tarn_fake_route("aria2.getGlobalOption", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":{"dir":"/d"}})");
    tarn_fake_route("aria2.addUri", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":"2089b05ecca3d829"})");
}

// Drops the cache and the kept response document (an exchange that fails
// frees the one before it and keeps none).
void drop_library_state() {
    {
        TestLock lock;
        tarn_tasks_free(tarn_default());
    }
    arm_fault(1);
    tarn_get_version();
    arm_fault(0);
}

// One call of a sequence: its name, the call, and the status it must return
// when its own post fails.
struct Step {
    const char *name;
    int32_t (*call)(char *out);  // out: kOutCap bytes
    int32_t on_fault;
};

constexpr int32_t kOutCap = 512;
constexpr const char *kSettings = R"({"Host":"127.0.0.1","SecretToken":"handler-secret"})";

int32_t handler_validate(char *out) {
    return mivel_get()->validate(&k_faulty, kSettings, out, kOutCap);
}

int32_t handler_download(char *out) {
    return mivel_get()->download(&k_faulty, kSettings, R"({"Link":"http://h/f.iso"})", out,
                                 kOutCap);
}

const Step kHandlerSequence[] = {
    {"validate", handler_validate, MIVEL_EUNAVAILABLE},
    {"download", handler_download, MIVEL_EUNAVAILABLE},
    {"validate again", handler_validate, MIVEL_EUNAVAILABLE},
};

const Step kListingSequence[] = {
    {"tell active", [](char *) { return tarn_tell_active(); }, TARN_ETRANSPORT},
    {"get files", [](char *) { return tarn_get_files("a"); }, TARN_ETRANSPORT},
    {"get uris", [](char *) { return tarn_get_uris("a"); }, TARN_ETRANSPORT},
    {"tell status", [](char *) { return tarn_tell_status("b"); }, TARN_ETRANSPORT},
};

template <size_t N>
void sweep(const Step (&steps)[N], void (*check)(int failed_step, char (*outs)[kOutCap])) {
    ASSERT_EQ(tarn_set_io(&k_faulty), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc"), TARN_OK);
    script_daemon();
    {
        // One clean run first: the buffers the exchange keeps from one call
        // to the next reach their size before the ledger starts.
        static char warm[N][kOutCap];
        for (size_t i = 0; i < N; ++i) steps[i].call(warm[i]);
    }
    bool completed = false;
    int rounds = 0;
    for (int n = 1; n <= kMaxPosts && !completed; ++n, ++rounds) {
        SCOPED_TRACE("failing post " + std::to_string(n));
        drop_library_state();
        // The test's own storage is set up before the ledger starts.
        static char outs[N][kOutCap];
        memset(outs, 0, sizeof outs);
        int32_t got[N];
        oom::reset_ledger();
        oom::ledger(true);
        arm_fault(n);
        for (size_t i = 0; i < N; ++i) got[i] = steps[i].call(outs[i]);
        int posts = g_posts;
        arm_fault(0);
        oom::ledger(false);

        completed = posts < n;
        int failed = completed ? -1 : n - 1;  // one post per step
        for (size_t i = 0; i < N; ++i) {
            SCOPED_TRACE(steps[i].name);
            EXPECT_EQ(got[i], static_cast<int>(i) == failed ? steps[i].on_fault : 0);
        }
        // Only the last call's outcome is left in the diagnostics.
        EXPECT_STREQ(tarn_last_error(), failed == static_cast<int>(N) - 1
                                            ? "transport: connection reset (injected)"
                                            : "");
        check(failed, outs);

        oom::ledger(true);
        drop_library_state();
        oom::ledger(false);
        EXPECT_EQ(oom::live_blocks(), 0) << "blocks not returned";
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(rounds, static_cast<int>(N) + 1) << "one post per step, then one round clean";
}

TEST(Fault, HandlerSequenceReportsEachTransportFailure) {
    sweep(kHandlerSequence, [](int failed, char(*outs)[kOutCap]) {
        const char *whole[] = {nullptr,
                               "{\"InstantURL\":\"http://h/f.iso\",\"InstantName\":\"f.iso\","
                               "\"InstantSize\":0,\"message\":\"2089b05ecca3d829\"}",
                               nullptr};
        for (int i = 0; i < 3; ++i) {
            if (i == failed) {
                std::string want = std::string("{\"error\":\"") +
                                   (i == 1 ? "addUri" : "getGlobalOption") +
                                   " failed: transport failure (daemon unreachable)\"}";
                EXPECT_EQ(std::string(outs[i]), want);
            } else if (whole[i] != nullptr) {
                EXPECT_STREQ(outs[i], whole[i]);
            } else {
                EXPECT_EQ(std::string(outs[i]).find("{\"RuntimeType\":\"ARIA2\",\"Config\":"), 0u)
                    << outs[i];
            }
        }
    });
}

TEST(Fault, ListingThenReadsKeepsTheLastGoodSnapshot) {
    sweep(kListingSequence, [](int failed, char(*)[kOutCap]) {
        // tellStatus replaces the two-task snapshot with task b alone,
        // unless its own post failed; a failed tellActive leaves none.
        if (failed == 3) {
            ASSERT_EQ(tarn_task_count(), 2);
            EXPECT_STREQ(tarn_task_gid(0), "a");
            EXPECT_STREQ(tarn_task_file_path(0, 0), "/d/a");
        } else {
            ASSERT_EQ(tarn_task_count(), 1);
            EXPECT_STREQ(tarn_task_gid(0), "b");
        }
        uint64_t total = 0;
        EXPECT_EQ(tarn_task_total_length(failed == 3 ? 1 : 0, &total), TARN_OK);
        EXPECT_EQ(total, 10u);
    });
}

}  // namespace
