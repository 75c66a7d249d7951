// Global queries: what they send, and how a figure reader turns the
// daemon's statistics into a number or refuses it.
#include <string>

#include "support.h"

namespace {

// Put into the output variable before a call, so that a reader which writes on failure shows: 0
// would not do, because it is a valid figure. No case expects this value.
constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;
constexpr size_t kResultCapForTests = 16777216;  // the result text's limit

// The id is fixed at 1, yet these answers also serve later requests:
// QueriesSendTheTokenAsTheirOnlyParameter gets as far as id 16 with them and expects TARN_OK.
std::string answer(const std::string &result) {
    return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
}

// Routing the method again takes the place of the earlier answer, which the loop over the figure
// cases relies on. The ASSERT needs a void function and leaves just this helper when it fails, not
// the calling test.
void route_stat(const std::string &result) {
    ASSERT_EQ(tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200, answer(result).c_str()),
              TARN_OK);
}

// want counts for successful rows alone. Rows that fail carry 0 there, but the test expects the
// output to keep kPoison.
struct FigureCase {
    const char *name;
    std::string result;  // the "result" value the daemon answers with
    int32_t status;
    uint64_t want;
};

TEST(Global, FigureReaderTakesOnlyWholeNonNegativeNumbers) {
    use_clean_fake();
    const FigureCase cases[] = {
        {"decimal string", R"({"numActive":"2"})", TARN_OK, 2},
        {"leading zeros", R"({"numActive":"007"})", TARN_OK, 7},
        {"leading space", R"({"numActive":" 7"})", TARN_OK, 7},
        {"leading plus", R"({"numActive":"+7"})", TARN_OK, 7},
        {"largest", R"({"numActive":"18446744073709551615"})", TARN_OK, UINT64_MAX},
        {"JSON integer", R"({"numActive":3})", TARN_OK, 3},
        {"largest JSON integer", R"({"numActive":18446744073709551615})", TARN_OK, UINT64_MAX},
        {"first of two members", R"({"numActive":"1","numActive":"2"})", TARN_OK, 1},
        {"trailing space", R"({"numActive":"7 "})", TARN_EPROTO, 0},
        {"empty string", R"({"numActive":""})", TARN_EPROTO, 0},
        {"above 64 bits", R"({"numActive":"18446744073709551616"})", TARN_EPROTO, 0},
        {"minus one", R"({"numActive":"-1"})", TARN_EPROTO, 0},
        {"minus after blanks", R"({"numActive":" -1"})", TARN_EPROTO, 0},
        {"negative JSON integer", R"({"numActive":-3})", TARN_EPROTO, 0},
        {"JSON real", R"({"numActive":3.0})", TARN_EPROTO, 0},
        {"integer too large is a real", R"({"numActive":18446744073709551616})", TARN_EPROTO, 0},
        {"unit suffix", R"({"numActive":"12kB"})", TARN_EPROTO, 0},
        {"hex", R"({"numActive":"0x10"})", TARN_EPROTO, 0},
        {"embedded NUL", R"({"numActive":"1\u00002"})", TARN_EPROTO, 0},
        {"true", R"({"numActive":true})", TARN_EPROTO, 0},
        {"null", R"({"numActive":null})", TARN_EPROTO, 0},
        {"array", R"({"numActive":["1"]})", TARN_EPROTO, 0},
        {"object", R"({"numActive":{"n":"1"}})", TARN_EPROTO, 0},
        {"member missing", R"({"numWaiting":"1"})", TARN_EPROTO, 0},
        {"longer name only", R"({"numActiveX":"1"})", TARN_EPROTO, 0},
        {"other case only", R"({"numactive":"1"})", TARN_EPROTO, 0},
        {"empty object", "{}", TARN_EPROTO, 0},
        {"result is an array", R"([{"numActive":"1"}])", TARN_EPROTO, 0},
        {"result is a string", R"("numActive")", TARN_EPROTO, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        route_stat(c.result);
        // Set anew for each row, or a success would leave its number behind and hide a write by
        // the next failing one.
        uint64_t got = kPoison;
        EXPECT_STATUS(tarn_global_active(&got), c.status);
        EXPECT_EQ(got, c.status == TARN_OK ? c.want : kPoison) << "written only on success";
        // The exchange itself succeeded and cleared the diagnostics, so with TARN_EPROTO from an
        // unreadable figure the caller has the status alone to go by.
        EXPECT_STREQ(tarn_last_error(), "") << "a figure that cannot be read records nothing";
    }
}

TEST(Global, EachFigureReaderReadsItsOwnMemberInItsOwnRequest) {
    use_clean_fake();
    // numStopped is 5 and numStoppedTotal 9, so a reader that matched the start of a name could be
    // caught taking the wrong one.
    route_stat(R"({"downloadSpeed":"1234","uploadSpeed":"0","numActive":"2",)"
               R"("numWaiting":"0","numStopped":"5","numStoppedTotal":"9"})");
    struct Reader {
        const char *name;
        int32_t (*read)(uint64_t *);
        uint64_t want;
    };
    const Reader readers[] = {
        {"download speed", tarn_global_download_speed, 1234},
        {"upload speed", tarn_global_upload_speed, 0},
        {"active", tarn_global_active, 2},
        {"waiting", tarn_global_waiting, 0},
        {"stopped", tarn_global_stopped, 5},
    };
    int n = 0;
    for (const auto &r : readers) {
        SCOPED_TRACE(r.name);
        uint64_t got = kPoison;
        EXPECT_STATUS(r.read(&got), TARN_OK);
        EXPECT_EQ(got, r.want);
        ++n;
        // Five readers make five requests with ids 1 to 5: no figure is served from an answer that
        // an earlier reader fetched.
        EXPECT_EQ(tarn_fake_calls(), n);
        EXPECT_EQ(std::string(tarn_fake_last_body()), R"({"jsonrpc":"2.0","id":)" +
                                                          std::to_string(n) +
                                                          R"(,"method":"aria2.getGlobalStat"})");
    }
}

// With no result the result text is the whole response, which holds just jsonrpc and id here, so
// there is no numWaiting to find.
TEST(Global, AnswerWithoutResultHoldsNoFigure) {
    use_clean_fake();
    ASSERT_EQ(
        tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1})"),
        TARN_OK);
    uint64_t got = kPoison;
    EXPECT_STATUS(tarn_global_waiting(&got), TARN_EPROTO);
    EXPECT_EQ(got, kPoison);
}

// The figure is what the result text holds: the whole response when there
// is no result, and nothing readable when the text had to be cut.
TEST(Global, FigureIsReadFromTheResultTextAsItStands) {
    use_clean_fake();
    // The pad alone is as long as the limit, so the text is cut inside it. numActive stands
    // complete before the cut, but a text without its closing quote and braces does not parse, and
    // the reader must refuse it rather than pick out the 4.
    const std::string filler(kResultCapForTests, 'f');
    const struct {
        const char *name;
        std::string response;
        int32_t status;
        uint64_t want;
    } cases[] = {
        {"no result: the response's own member", R"({"jsonrpc":"2.0","id":1,"numActive":"4"})",
         TARN_OK, 4},
        {"result over the limit: cut, unreadable",
         R"({"jsonrpc":"2.0","id":1,"result":{"numActive":"4","pad":")" + filler + R"("}})",
         TARN_EPROTO, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200, c.response.c_str()),
                  TARN_OK);
        uint64_t got = kPoison;
        EXPECT_STATUS(tarn_global_active(&got), c.status);
        EXPECT_EQ(got, c.status == TARN_OK ? c.want : kPoison);
    }
}

TEST(Global, ReadingTheFigureFromTheTextLeavesTheAppsResultCopyAlone) {
    // The copy tarn_result_json() handed out belongs to the application: the
    // reader's own look at the result text must not rewrite it.
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":"kept"})"),
              TARN_OK);
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    // The pointer is kept over the next exchange. Nothing below may call tarn_result_json() again
    // before the comparison, since that would be the application asking for a new text.
    const char *kept = tarn_result_json();
    // This answer has no result member on purpose: the figure then has to come from the text of
    // the whole response, the path that could disturb the application's copy.
    ASSERT_EQ(tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"numActive":"4"})"),
              TARN_OK);
    uint64_t got = kPoison;
    EXPECT_STATUS(tarn_global_active(&got), TARN_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_STREQ(kept, "\"kept\"");
}

TEST(Global, NullOutIsRejectedBeforeAnythingIsSent) {
    use_clean_fake();
    route_stat(R"({"numActive":"1"})");
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"boom"}})"),
              TARN_OK);
    // The failed query leaves "boom" and code 1 behind. A reader that started an exchange before
    // looking at its argument would clear them and raise the call count above 1, since a good
    // answer is routed for it.
    ASSERT_EQ(tarn_get_version(), TARN_ERPC);  // diagnostics to keep
    int32_t (*const readers[])(uint64_t *) = {tarn_global_download_speed, tarn_global_upload_speed,
                                              tarn_global_active, tarn_global_waiting,
                                              tarn_global_stopped};
    for (auto read : readers) {
        EXPECT_STATUS(read(nullptr), TARN_EINVAL);
        EXPECT_EQ(tarn_fake_calls(), 1) << "nothing sent";
        EXPECT_STREQ(tarn_last_error(), "boom") << "diagnostics untouched";
        EXPECT_EQ(tarn_last_rpc_error_code(), 1);
    }
}

// Needs to start without a transport, so the first call comes before use_clean_fake(). In the
// second part the answer holds a readable numActive beside the error: the error wins, and the
// figure must not be written.
TEST(Global, FailedExchangeLeavesOutUntouched) {
    uint64_t got = kPoison;
    EXPECT_STATUS(tarn_global_active(&got), TARN_ENOIO);
    EXPECT_EQ(got, kPoison);
    EXPECT_STREQ(tarn_last_error(), "");

    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 400,
                              R"({"jsonrpc":"2.0","id":1,)"
                              R"("error":{"code":1,"message":"Unauthorized"},)"
                              R"("result":{"numActive":"1"}})"),
              TARN_OK);
    EXPECT_STATUS(tarn_global_active(&got), TARN_EAUTH);
    EXPECT_EQ(got, kPoison);
}

// The functions here take no argument, so that plain queries and figure readers fit in one table.
// The read_* functions below adapt the readers to it.
struct QueryCase {
    const char *name;
    int32_t (*call)();
    const char *method;
};

// Passes on the status and drops the number, since the test looks at the request that was sent.
// The other four adapters work the same way.
int32_t read_speed() {
    uint64_t v;
    return tarn_global_download_speed(&v);
}
int32_t read_up() {
    uint64_t v;
    return tarn_global_upload_speed(&v);
}
int32_t read_active() {
    uint64_t v;
    return tarn_global_active(&v);
}
int32_t read_waiting() {
    uint64_t v;
    return tarn_global_waiting(&v);
}
int32_t read_stopped() {
    uint64_t v;
    return tarn_global_stopped(&v);
}

TEST(Global, QueriesSendTheTokenAsTheirOnlyParameter) {
    use_clean_fake();
    // One answer for any method, holding the five figures, so that each reader finds its member
    // and returns TARN_OK.
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200,
                              answer(R"({"downloadSpeed":"1","uploadSpeed":"1","numActive":"1",)"
                                     R"("numWaiting":"1","numStopped":"1"})")
                                  .c_str()),
              TARN_OK);
    const QueryCase cases[] = {
        {"version", tarn_get_version, "aria2.getVersion"},
        {"session info", tarn_get_session_info, "aria2.getSessionInfo"},
        {"global stat", tarn_get_global_stat, "aria2.getGlobalStat"},
        {"download speed", read_speed, "aria2.getGlobalStat"},
        {"upload speed", read_up, "aria2.getGlobalStat"},
        {"active", read_active, "aria2.getGlobalStat"},
        {"waiting", read_waiting, "aria2.getGlobalStat"},
        {"stopped", read_stopped, "aria2.getGlobalStat"},
    };
    int id = 0;
    // An empty token means none: the params member is then left out, not sent empty. The second
    // token contains a quote to show that it is escaped in the body.
    for (const char *token : {"", "s3cr\"et"}) {
        ASSERT_EQ(tarn_set_token(token), TARN_OK);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (token[0] ? " with token" : " without token"));
            EXPECT_STATUS(c.call(), TARN_OK);
            // Runs on over both tokens, 1 to 8 without and 9 to 16 with one, because setting a
            // token does not restart the ids.
            ++id;
            std::string want = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                               c.method + "\"";
            if (token[0] != '\0') want += R"(,"params":["token:s3cr\"et"])";
            EXPECT_EQ(std::string(tarn_fake_last_body()), want + "}");
        }
    }
}

// The answer has a blank before "enabledFeatures" that the result text lacks: it is rendered anew
// from the parsed value, with the members in the order they came.
TEST(Global, PlainQueryLeavesTheResultText) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              R"({"id":1,"jsonrpc":"2.0","result":{"version":"1.36.0",)"
                              R"( "enabledFeatures":["Async DNS","BitTorrent"]}})"),
              TARN_OK);
    EXPECT_STATUS(tarn_get_version(), TARN_OK);
    EXPECT_STREQ(tarn_result_json(),
                 R"({"version":"1.36.0","enabledFeatures":["Async DNS","BitTorrent"]})");
}

}  // namespace
