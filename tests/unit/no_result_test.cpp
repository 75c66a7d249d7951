// An answer that holds no result: under an HTTP error status it is a failure
// for every call of every version, and a 1.2 call, which has no warnings to
// read and needs what it asked for, fails on it under a success status too.
// Every HTTP status x body shape x call kind.
#include <regex>
#include <string>

#include "support.h"
#include "tarn_core.h"

namespace {

// Some rows below spell the same GID out inside their raw JSON parameters, so a change here must
// be made there too.
constexpr const char *kGid = "2089b05ecca3d829";

// One row of the matrix. run is handed the fixture's client every time, but the rows with v12
// false ignore it and go through the default client.
struct Kind {
    const char *name;
    const char *method;  // the route that answers
    bool v12;            // runs on a client of its own
    int32_t (*run)(tarn_client *c);
    // Used for a status from 200 to 299 only; outside that range every row is expected to give
    // TARN_EHTTP.
    int32_t on_success;  // the status under 2xx (a 1.0 call's own reading)
};

// Lists once and gives back the status, checking on the way that a snapshot is handed out exactly
// when the call succeeds. s starts as null so that a failing call which leaves it alone passes the
// check. The same range and GID are passed whichever list is asked for.
int32_t list_of(tarn_client *c, int32_t which) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_list(c, which, 0, 10, kGid, &s);
    EXPECT_EQ(st == TARN_OK, s != nullptr);
    tarn_snapshot_free(s);
    return st;
}

const char *const kUris[] = {"http://h/f"};

const Kind kKinds[] = {
    {"1.0 version", "aria2.getVersion", false, [](tarn_client *) { return tarn_get_version(); },
     TARN_OK},
    {"1.0 armed remove", "aria2.remove", false,
     [](tarn_client *) {
         // Armed for this one call and disarmed before returning, since the default client is
         // shared with the other rows. EXPECT does not leave the function, so the disarming is
         // reached even when a check fails.
         EXPECT_EQ(tarn_arm_writes(1), TARN_OK);
         int32_t st = tarn_remove(kGid, 0);
         tarn_arm_writes(0);
         return st;
     },
     TARN_OK},
    {"1.0 listing", "aria2.tellActive", false, [](tarn_client *) { return tarn_tell_active(); },
     TARN_OK},
    // The figure is looked for in the answer, and is not there.
    {"1.0 figure", "aria2.getGlobalStat", false,
     [](tarn_client *) {
         uint64_t v = 0;
         return tarn_global_active(&v);
     },
     TARN_EPROTO},
    {"1.0 call", "aria2.getUris", false,
     [](tarn_client *) { return tarn_call("aria2.getUris", R"(["2089b05ecca3d829"])"); }, TARN_OK},
    {"1.1 refresh", "system.multicall", false, [](tarn_client *) { return tarn_refresh(10, 10); },
     TARN_EPROTO},
    {"1.2 call", "aria2.getVersion", true,
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }, TARN_EPROTO},
    {"1.2 armed call of a write", "aria2.remove", true,
     [](tarn_client *c) {
         // Nothing disarms this client again: it stays armed for the later rows and rounds, until
         // TearDown frees it.
         EXPECT_EQ(tarn_client_arm_writes(c, 1), TARN_OK);
         return tarn_client_call(c, "aria2.remove", R"(["2089b05ecca3d829"])");
     },
     TARN_EPROTO},
    {"1.2 add", "aria2.addUri", true,
     [](tarn_client *c) {
         EXPECT_EQ(tarn_client_arm_writes(c, 1), TARN_OK);
         // Filled with "x" so that the check below proves the failing call emptied the buffer. The
         // size is 16 digits and the terminator.
         char gid[17] = "x";
         int32_t st = tarn_client_add_uris(c, kUris, 1, nullptr, -1, gid);
         EXPECT_STREQ(gid, "");
         return st;
     },
     TARN_EPROTO},
    {"1.2 listing", "aria2.tellWaiting", true,
     [](tarn_client *c) { return list_of(c, TARN_LIST_WAITING); }, TARN_EPROTO},
    {"1.2 status", "aria2.tellStatus", true,
     [](tarn_client *c) { return list_of(c, TARN_LIST_STATUS); }, TARN_EPROTO},
    {"1.2 refresh", "system.multicall", true,
     [](tarn_client *c) {
         tarn_snapshot *s = nullptr;
         int32_t st = tarn_client_refresh(c, 10, 10, &s);
         EXPECT_EQ(st == TARN_OK, s != nullptr);
         tarn_snapshot_free(s);
         return st;
     },
     TARN_EPROTO},
};

// The member missing or null, in each combination: a null counts as absent, so all four must read
// alike. The id is 1 because the comparison at the end of the matrix test rewrites ids to 1.
const char *const kShapes[] = {
    R"({"jsonrpc":"2.0","id":1})",
    R"({"jsonrpc":"2.0","id":1,"result":null})",
    R"({"jsonrpc":"2.0","id":1,"error":null})",
    R"({"jsonrpc":"2.0","id":1,"result":null,"error":null})",
};

// Not only 4xx and 5xx count as failures: 101 and 301 lie outside 200 to 299 and must fail as
// well, while 204 is a success like 200.
const int64_t kHttp[] = {200, 204, 101, 301, 400, 404, 429, 500, 503};

// Holds a client of its own for the 1.2 rows, with the fake as its transport, so a route set with
// tarn_fake_route answers it too. A failed ASSERT in SetUp keeps the test body from running.
class NoResult : public ::testing::Test {
protected:
    tarn_client *c = nullptr;
    void SetUp() override {
        use_clean_fake();
        c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
        ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
    }
    // The default client outlives the test, so its arming and transport are reset here for
    // whichever test runs next.
    void TearDown() override {
        tarn_client_free(c);
        tarn_arm_writes(0);
        tarn_set_io(nullptr);
    }
};

// Runs 12 kinds x 4 shapes x 9 statuses, 432 rounds. For example, "1.0 version" gives TARN_OK and
// a warning under 204 but TARN_EHTTP under 404, and "1.2 call" gives TARN_EPROTO under 204.
TEST_F(NoResult, IsAFailureUnderAnHttpErrorAndForEvery12Call) {
    for (const Kind &k : kKinds)
        for (const char *shape : kShapes)
            for (int64_t http : kHttp) {
                SCOPED_TRACE(std::string(k.name) + " / " + shape + " / HTTP " +
                             std::to_string(http));
                // Each round starts without the routes and the call count of the one before; the
                // check for exactly one call depends on it.
                tarn_fake_reset();
                tarn_fake_route(k.method, nullptr, 0, http, shape);
                // The error text, HTTP status and result are read from the client that made the
                // call, which for the older rows is the default one.
                tarn_client *on = k.v12 ? c : tarn_default();
                bool failed_http = http < 200 || http > 299;
                int32_t want = failed_http ? TARN_EHTTP : k.on_success;
                // Taken before the call, because warnings add up over the rounds and only the
                // growth by one is checked.
                int32_t warned = tarn_warning_count();
                EXPECT_STATUS(k.run(c), want);
                EXPECT_EQ(tarn_fake_calls(), 1);
                std::string text = tarn_client_last_error(on);
                if (failed_http) {
                    EXPECT_EQ(text,
                              "HTTP " + std::to_string(http) + " with neither result nor error");
                    EXPECT_EQ(tarn_client_http_status(on), http);
                } else if (k.v12) {
                    EXPECT_EQ(text, "response has neither result nor error");
                } else {
                    // The 1.0 reading: a success with a warning.
                    EXPECT_EQ(tarn_warning_count(), warned + 1);
                    // The count before the call is the new warning's index, folded into 64 slots:
                    // with 70 warnings before, the new one is read at slot 6.
                    EXPECT_STREQ(tarn_warning((warned) % 64),
                                 "response has neither result nor error");
                }

                // The whole answer is the result text, to look at.
                size_t len = 0;
                const char *result = tarn_client_result(on, &len);
                // The id in the answer need not be the 1 written in the shape, so any number
                // there, say 42, is turned back into 1 before comparing.
                EXPECT_EQ(std::regex_replace(std::string(result, len), std::regex(R"("id":\d+)"),
                                             R"("id":1)"),
                          shape);
            }
}

// An answer that is there but of the wrong kind is no empty listing and no
// task of nothing, as the refresh reads the same lists.
TEST_F(NoResult, AListingOfTheWrongKindIsAProtocolFault) {
    // The three lists need an array and the status call needs an object. So [] is a good empty
    // listing for tellActive but a fault for tellStatus, which refuses even an array holding one
    // task.
    struct Case {
        int32_t which;
        const char *method;
        const char *result;
        int32_t status;
    } cases[] = {
        {TARN_LIST_ACTIVE, "aria2.tellActive", R"("x")", TARN_EPROTO},
        {TARN_LIST_ACTIVE, "aria2.tellActive", "5", TARN_EPROTO},
        {TARN_LIST_ACTIVE, "aria2.tellActive", "true", TARN_EPROTO},
        {TARN_LIST_ACTIVE, "aria2.tellActive", "{}", TARN_EPROTO},
        {TARN_LIST_ACTIVE, "aria2.tellActive", "[]", TARN_OK},
        {TARN_LIST_WAITING, "aria2.tellWaiting", R"({"gid":"a"})", TARN_EPROTO},
        {TARN_LIST_STOPPED, "aria2.tellStopped", "0", TARN_EPROTO},
        {TARN_LIST_STOPPED, "aria2.tellStopped", R"([{"gid":"a","status":"error"}])", TARN_OK},
        {TARN_LIST_STATUS, "aria2.tellStatus", "[]", TARN_EPROTO},
        {TARN_LIST_STATUS, "aria2.tellStatus", R"([{"gid":"a"}])", TARN_EPROTO},
        {TARN_LIST_STATUS, "aria2.tellStatus", R"("2089b05ecca3d829")", TARN_EPROTO},
        {TARN_LIST_STATUS, "aria2.tellStatus", R"({"gid":"a","status":"paused"})", TARN_OK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.method) + " answering " + k.result);
        tarn_fake_reset();
        std::string answer = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + k.result + "}";
        tarn_fake_route(k.method, nullptr, 0, 200, answer.c_str());
        EXPECT_STATUS(list_of(c, k.which), k.status);
        // On a fault the error text must name the method, and the offending result must still be
        // readable as it was sent.
        if (k.status != TARN_OK) {
            std::string text = tarn_client_last_error(c);
            EXPECT_NE(text.find(k.method), std::string::npos) << text;
            EXPECT_STREQ(tarn_client_result(c, nullptr), k.result);
        } else {
            EXPECT_STREQ(tarn_client_last_error(c), "");
        }
    }
}

}  // namespace
