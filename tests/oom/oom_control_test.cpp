// Allocation failures in the control calls on a client and in the raw call
// whose result the caller owns, one at a time: each run ends in success or
// out of memory with a text that says so, hands out nothing on failure, and
// over the whole sweep returns every block it took.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "oom_alloc.h"
#include "tarn.h"
#include "tarn_core.h"

namespace {

constexpr long kMaxTurns = 100000;  // far above any call here; stops a runaway loop
constexpr const char *kGid = "2089b05ecca3d829";

const char *const kKeys[] = {"header", "max-download-limit", "header"};
const char *const kValues[] = {"A: 1", "1M", "B: 2"};
const char *const kDel[] = {"http://a/f"};
const char *const kAdd[] = {"http://b/f", "http://c/f"};

// The answer of the last raw call, freed by the step that took it.
char *g_text = nullptr;

TEST(OomControl, ControlCallsFailOnlyAsOutOfMemoryAndReturnWhatTheyTook) {
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, &oom::k_immune);
    tarn_client_set_endpoint(c, "http://127.0.0.1:6800/jsonrpc");
    tarn_client_set_token(c, "secret-token");
    tarn_client_arm_writes(c, 1);
    struct Step {
        const char *name;
        const char *answer;
        int32_t (*run)(tarn_client *c);
    } steps[] = {
        {"options with a key twice", R"({"jsonrpc":"2.0","result":"OK"})",
         [](tarn_client *cl) { return tarn_client_change_option(cl, kGid, kKeys, kValues, 3); }},
        {"URIs", R"({"jsonrpc":"2.0","result":[1,2]})",
         [](tarn_client *cl) {
             int32_t d = 0, a = 0;
             return tarn_client_change_uri(cl, kGid, 1, kDel, 1, kAdd, 2, 0, &d, &a);
         }},
        {"pause", R"({"jsonrpc":"2.0","result":"2089b05ecca3d829"})",
         [](tarn_client *cl) { return tarn_client_pause(cl, kGid, 0); }},
        {"a raw call", R"({"jsonrpc":"2.0","result":{"version":"1.36.0","enabledFeatures":[]}})",
         [](tarn_client *cl) {
             int32_t st = tarn_client_call_copy(cl, "aria2.getVersion", nullptr, &g_text, nullptr);
             // A text on success only, and then the whole answer.
             if (st != TARN_OK && g_text != nullptr) return TARN_EUNKNOWN;
             if (st == TARN_OK &&
                 (g_text == nullptr ||
                  strcmp(g_text, R"({"version":"1.36.0","enabledFeatures":[]})") != 0))
                 return TARN_EUNKNOWN;
             return st;
         }},
    };
    // One run first, so that what the client keeps for speed is in place.
    for (const Step &s : steps) {
        oom::g_answer = s.answer;
        ASSERT_EQ(s.run(c), TARN_OK) << s.name << ": " << tarn_client_last_error(c);
        tarn_text_free(g_text);
        g_text = nullptr;
    }
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        oom::g_answer = s.answer;
        bool completed = false;
        long failed = 0;
        oom::reset_ledger();
        oom::ledger(true);
        for (long k = 1; k <= kMaxTurns && !completed; ++k) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            oom::arm(k);
            int32_t status = s.run(c);
            oom::disarm();
            if (!oom::fired() || status == TARN_OK) {
                EXPECT_EQ(status, TARN_OK) << tarn_client_last_error(c);
                completed = true;
            } else {
                EXPECT_EQ(status, TARN_ENOMEM)
                    << tarn_strerror(status) << ": " << tarn_client_last_error(c);
                EXPECT_STRNE(tarn_client_last_error(c), "") << "out of memory, unexplained";
                ++failed;
            }
            tarn_text_free(g_text);
            g_text = nullptr;
        }
        oom::ledger(false);
        EXPECT_TRUE(completed);
        EXPECT_GT(failed, 0);
        // The client's own buffers stay as the first run left them.
        EXPECT_EQ(oom::live_blocks(), 0);
    }
    tarn_client_free(c);
}

}  // namespace
