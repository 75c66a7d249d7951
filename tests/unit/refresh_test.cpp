// The one-request refresh: its exact system.multicall (the per-call token
// and the keys list), the snapshot's order, the kept global figures, what a
// failed refresh keeps, and the estimated time left of a cached task.
#include <string>
#include <vector>

#include "support.h"

namespace {

// Preset into output variables, so a call that should leave its output alone can be told from one
// that wrote zero or some other figure.
constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;

// The requests are compared as exact text, so the order of these keys matters as much as the set.
// The same list goes into all three listing calls.
constexpr const char *kKeys =
    R"(["gid","status","totalLength","completedLength","downloadSpeed","uploadSpeed",)"
    R"("connections","errorCode","errorMessage","dir","files","bittorrent"])";

// Takes the count members as bare JSON text without braces, which lets a test change them alone.
// The defaults agree with the lists below: one active, two waiting, one stopped.
std::string stat_obj(
    const std::string &numbers = R"("numActive":"1","numWaiting":"2","numStopped":"1")") {
    return R"({"downloadSpeed":"1234","uploadSpeed":"56",)" + numbers + "}";
}

// A system.multicall answer of five results, each given as its JSON text.
std::string multicall(const std::string &stat, const std::string &active,
                      const std::string &waiting, const std::string &stopped,
                      const std::string &session = R"({"sessionId":"cafe"})") {
    // Each result is wrapped in a list of one element, which is how system.multicall marks
    // success; an error stands there as a bare object. An empty listing "[]" therefore appears as
    // [[]].
    return R"({"id":1,"jsonrpc":"2.0","result":[[)" + stat + "],[" + active + "],[" + waiting +
           "],[" + stopped + "],[" + session + "]]}";
}

// 250 of 1000 bytes gives a progress of 250 permille, and the file path supplies the display name
// "one.iso".
constexpr const char *kActive =
    R"([{"gid":"a1","status":"active","totalLength":"1000","completedLength":"250",)"
    R"("downloadSpeed":"100","dir":"\/dl","files":[{"path":"\/dl\/one.iso","length":"1000","selected":"true"}]}])";
constexpr const char *kWaiting =
    R"([{"gid":"w1","status":"waiting"},{"gid":"p1","status":"paused","errorMessage":"x"}])";
constexpr const char *kStopped = R"([{"gid":"s1","status":"complete","errorCode":"0"}])";

// Routing the same method again replaces its earlier answer, which the tests below use to change
// the daemon's reply between refreshes. A failed ASSERT leaves only this helper, not the calling
// test.
void route_refresh(const std::string &answer) {
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200, answer.c_str()), TARN_OK);
}

// A first successful refresh of four tasks.
void refresh_four() {
    route_refresh(multicall(stat_obj(), kActive, kWaiting, kStopped));
    ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
}

// With no snapshot cached the task count is negative, so the loop doesn't run and the list comes
// back empty.
std::vector<std::string> cached_gids() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tarn_task_count(); ++i) out.push_back(tarn_task_gid(i));
    return out;
}

}  // namespace

TEST(Refresh, SendsOneMulticallWithTheTokenInEveryCallAndOnlyTheReadKeys) {
    use_clean_fake();
    route_refresh(multicall(stat_obj(), "[]", "[]", "[]"));
    ASSERT_EQ(tarn_set_token("secret-1234"), TARN_OK);
    EXPECT_STATUS(tarn_refresh(20, 5), TARN_OK);
    const std::string t = R"("token:secret-1234")";
    // The outer params hold a single parameter, the list of five calls. The token is repeated as
    // the first parameter of each inner call and doesn't appear at the outer level. The maxima 20
    // and 5 land in tellWaiting (from offset 0) and tellStopped (from offset -1); tellActive takes
    // none.
    EXPECT_EQ(std::string(tarn_fake_last_body()),
              R"({"jsonrpc":"2.0","id":1,"method":"system.multicall","params":[[)"
              R"({"methodName":"aria2.getGlobalStat","params":[)" +
                  t + "]}," + R"({"methodName":"aria2.tellActive","params":[)" + t + "," + kKeys +
                  "]}," + R"({"methodName":"aria2.tellWaiting","params":[)" + t + ",0,20," + kKeys +
                  "]}," + R"({"methodName":"aria2.tellStopped","params":[)" + t + ",-1,5," + kKeys +
                  "]}," + R"({"methodName":"aria2.getSessionInfo","params":[)" + t + "]}]]}");

    ASSERT_EQ(tarn_set_token(""), TARN_OK);
    // Both ends of the accepted range: a maximum of 0 is still sent, and INT32_MAX goes out
    // unchanged.
    EXPECT_STATUS(tarn_refresh(0, 2147483647), TARN_OK);
    // With the token cleared, the calls that have no other parameter keep an empty params list,
    // and the id moves on to 2.
    EXPECT_EQ(std::string(tarn_fake_last_body()),
              std::string(R"({"jsonrpc":"2.0","id":2,"method":"system.multicall","params":[[)"
                          R"({"methodName":"aria2.getGlobalStat","params":[]},)"
                          R"({"methodName":"aria2.tellActive","params":[)") +
                  kKeys + "]}," + R"({"methodName":"aria2.tellWaiting","params":[0,0,)" + kKeys +
                  "]}," + R"({"methodName":"aria2.tellStopped","params":[-1,2147483647,)" + kKeys +
                  "]}," + R"({"methodName":"aria2.getSessionInfo","params":[]}]]})");
    EXPECT_EQ(tarn_fake_calls(), 2);
}

TEST(Refresh, NegativeMaximumIsRefusedWithNothingSent) {
    use_clean_fake();
    // Each call has one bad maximum, first the waiting one and then the stopped one, so both are
    // shown to be checked.
    EXPECT_STATUS(tarn_refresh(-1, 10), TARN_EINVAL);
    EXPECT_STATUS(tarn_refresh(10, INT32_MIN), TARN_EINVAL);
    EXPECT_EQ(tarn_fake_calls(), 0);
}

TEST(Refresh, SnapshotIsActiveThenWaitingThenStopped) {
    use_clean_fake();
    refresh_four();
    // The lists are joined in call order and each keeps the daemon's own order, so w1 stays ahead
    // of p1.
    EXPECT_EQ(cached_gids(), (std::vector<std::string>{"a1", "w1", "p1", "s1"}));
    EXPECT_STREQ(tarn_task_status(2), "paused");
    EXPECT_STREQ(tarn_task_error_message(2), "x");
    EXPECT_STREQ(tarn_task_display_name(0), "one.iso");
    EXPECT_EQ(tarn_task_progress_permille(0), 250);
    // The daemon's error code for s1 is 0, so the poison proves that the zero was really written.
    uint64_t code = kPoison;
    EXPECT_STATUS(tarn_task_error_code(3, &code), TARN_OK);
    EXPECT_EQ(code, 0u);
    // The result text is the whole multicall result: the outer list, the one-element list around
    // the first result, then the stat object.
    EXPECT_EQ(std::string(tarn_result_json()).substr(0, 3), "[[{");
    EXPECT_EQ(tarn_fake_calls(), 1);
}

TEST(Refresh, StatGivesTheKeptFiguresWithoutARequest) {
    use_clean_fake();
    uint64_t v = kPoison;
    // Before a first refresh there are no figures to give, which is reported as not found and
    // leaves the output as it was.
    EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_ACTIVE, &v), TARN_ENOTFOUND);
    EXPECT_EQ(v, kPoison);
    route_refresh(
        multicall(R"({"downloadSpeed":"18446744073709551615","uploadSpeed":7,"numActive":"-1",)"
                  R"("numWaiting":" 3","numStopped":"2.0"})",
                  "[]", "[]", "[]"));
    // The refresh succeeds although two figures can't be read. The fault shows only when such a
    // figure is asked for, so one bad member doesn't cost the others.
    ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
    struct Case {
        const char *name;
        int32_t which;
        int32_t want;
        uint64_t value;
    };
    const Case cases[] = {
        {"largest figure", TARN_STAT_DOWNLOAD_SPEED, TARN_OK, 18446744073709551615ULL},
        {"a JSON integer", TARN_STAT_UPLOAD_SPEED, TARN_OK, 7},
        {"negative text", TARN_STAT_ACTIVE, TARN_EPROTO, kPoison},
        {"leading blank", TARN_STAT_WAITING, TARN_OK, 3},
        {"a real in text", TARN_STAT_STOPPED, TARN_EPROTO, kPoison},
        {"below the range", -1, TARN_EINVAL, kPoison},
        {"above the range", 5, TARN_EINVAL, kPoison},
    };
    // Taken after the refresh, so that any request made by the figure reads below would show as a
    // higher count.
    int calls = tarn_fake_calls();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        v = kPoison;
        EXPECT_STATUS(tarn_refresh_stat(c.which, &v), c.want);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_WAITING, nullptr), TARN_EINVAL);
    EXPECT_EQ(tarn_fake_calls(), calls);

    // A missing figure is unreadable too, and a later refresh replaces all.
    route_refresh(multicall(R"({"downloadSpeed":"5"})", "[]", "[]", "[]"));
    ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
    EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_DOWNLOAD_SPEED, &v), TARN_OK);
    EXPECT_EQ(v, 5u);
    // The earlier answer had an upload speed of 7. Getting a protocol error here shows that the
    // old figure isn't carried over when the new answer lacks it.
    EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_UPLOAD_SPEED, &v), TARN_EPROTO);
}

TEST(Refresh, FailureKeepsThePreviousSnapshotFiguresAndEvents) {
    const std::string ok_list = "[]";
    // The expected rpc_code is 0 in the rows where the daemon reported no error itself, such as a
    // transport failure or an answer of the wrong shape.
    struct Case {
        const char *name;
        int32_t mode;  // of the fake's route: 1 fails the transport
        std::string answer;
        int32_t want;
        const char *error;  // the last-error text
        int32_t rpc_code;
    };
    const std::string unauthorized = R"({"code":1,"message":"Unauthorized"})";
    // Three rows carry code 1 inside the list and differ only in message: "Unauthorized" gives
    // TARN_EAUTH, "GID x is not found" gives TARN_ENOTFOUND and "boom" gives TARN_ERPC. When
    // several calls fail, the earliest in call order sets the status and the text. The rows from
    // "four results" on are well-formed JSON whose shape is wrong, and they give TARN_EPROTO.
    const Case cases[] = {
        {"token rejected in every call", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[)" + unauthorized + "," + unauthorized + "," +
             unauthorized + "," + unauthorized + "," + unauthorized + "]}",
         TARN_EAUTH, "daemon rejected the token", 1},
        {"one listing fails", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],{"code":1,"message":"boom"},[[]],[{}]]})",
         TARN_ERPC, "boom", 1},
        {"first failure decides", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[[{}],{"code":1,"message":"GID x is not found"},)"
         R"({"code":7,"message":"later"},[[]],[{}]]})",
         TARN_ENOTFOUND, "GID x is not found", 1},
        {"other code", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],[[]],{"code":-32601,"message":"m"},[{}]]})",
         TARN_ERPC, "m", -32601},
        {"transport fails", 1, "refused", TARN_ETRANSPORT, "transport: refused", 0},
        {"outer error", 0,
         R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"The parameter at 0 has wrong type."}})",
         TARN_ERPC, "The parameter at 0 has wrong type.", 1},
        {"four results", 0, R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],[[]],[[]]]})",
         TARN_EPROTO, "system.multicall answer is not a list of 5 results", 0},
        {"not a list", 0, R"({"id":1,"jsonrpc":"2.0","result":{}})", TARN_EPROTO,
         "system.multicall answer is not a list of 5 results", 0},
        {"empty result list", 0, R"({"id":1,"jsonrpc":"2.0","result":[[{}],[],[[]],[[]],[{}]]})",
         TARN_EPROTO, "system.multicall answer holds neither a result nor an error", 0},
        {"a bare value", 0, R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],7,[[]],[{}]]})",
         TARN_EPROTO, "system.multicall answer holds neither a result nor an error", 0},
        {"stat not an object", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[["x"],[[]],[[]],[[]],[{}]]})", TARN_EPROTO,
         "aria2.getGlobalStat answered something other than an object", 0},
        {"listing not a list", 0, R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],[[]],[{}],[{}]]})",
         TARN_EPROTO, "a listing answered something other than a list", 0},
        {"session not an object", 0,
         R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],[[]],[[]],["x"]]})", TARN_EPROTO,
         "aria2.getSessionInfo answered something other than an object", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts over, so the kept snapshot and event come from this row's own two
        // refreshes.
        use_clean_fake();
        refresh_four();
        // A second refresh without w1 gives one event to keep.
        route_refresh(multicall(stat_obj(R"("numActive":"1","numWaiting":"1","numStopped":"1")"),
                                kActive, R"([{"gid":"p1","status":"paused"}])", kStopped));
        ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
        // Only w1 disappeared between the two refreshes. The other three tasks kept their status,
        // and p1 losing its error message raises no event.
        ASSERT_EQ(tarn_event_count(), 1);

        // In mode 1 the answer text serves as the transport's failure message, hence "transport:
        // refused" from "refused".
        ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, c.mode, 200, c.answer.c_str()),
                  TARN_OK);
        EXPECT_STATUS(tarn_refresh(10, 10), c.want);
        EXPECT_STREQ(tarn_last_error(), c.error);
        EXPECT_EQ(tarn_last_rpc_error_code(), c.rpc_code);
        // These are the tasks of the second refresh. The first had w1 as well, so the check also
        // tells which snapshot was kept.
        EXPECT_EQ(cached_gids(), (std::vector<std::string>{"a1", "p1", "s1"}));
        uint64_t v = kPoison;
        // The kept count is 1, where the first refresh had 2.
        EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_WAITING, &v), TARN_OK);
        EXPECT_EQ(v, 1u);
        // A failed refresh neither clears the pending event nor adds one, so a caller can still
        // read it afterwards.
        EXPECT_EQ(tarn_event_count(), 1);
        EXPECT_STREQ(tarn_event_gid(0), "w1");
        EXPECT_EQ(tarn_event_kind(0), TARN_EVENT_GONE);
    }
}

TEST(Refresh, InnerErrorBecomesTheResultTextAsAFailedExchangeLeavesIt) {
    use_clean_fake();
    route_refresh(
        R"({"id":1,"jsonrpc":"2.0","result":[[{}],[[]],[[]],{"code":1,"message":"Unauthorized"},[{}]]})");
    // Only the fourth of the five calls fails, but the refresh is taken as a whole and nothing
    // from the four good results is kept.
    EXPECT_STATUS(tarn_refresh(1, 1), TARN_EAUTH);
    // The text is the inner error object alone, not the multicall list around it.
    EXPECT_STREQ(tarn_result_json(), R"({"code":1,"message":"Unauthorized"})");
    EXPECT_STREQ(tarn_last_rpc_error_message(), "Unauthorized");
    // The value given while no snapshot is cached, as distinct from 0 for an empty one.
    EXPECT_EQ(tarn_task_count(), -2);
    uint64_t v;
    EXPECT_STATUS(tarn_refresh_stat(TARN_STAT_ACTIVE, &v), TARN_ENOTFOUND);
}

TEST(Refresh, EtaIsRemainingBytesOverSpeedRoundedUp) {
    struct Case {
        const char *name;
        const char *task;  // members after the gid
        int32_t want;
        uint64_t seconds;
    };
    // The first two rows differ by one byte: (1000 - 200) / 100 is exactly 8, while 801 / 100 is
    // 8.01 and rounds up to 9. In "largest" the missing completed length counts as 0. "complete"
    // gives 0 seconds although no speed is present, so having nothing left is settled before the
    // speed is needed. A total of 0 means the size is unknown, not that the download is done.
    const Case cases[] = {
        {"exact", R"("totalLength":"1000","completedLength":"200","downloadSpeed":"100")", TARN_OK,
         8},
        {"rounded up", R"("totalLength":"1000","completedLength":"199","downloadSpeed":"100")",
         TARN_OK, 9},
        {"one byte left", R"("totalLength":"1000","completedLength":"999","downloadSpeed":"1000")",
         TARN_OK, 1},
        {"largest", R"("totalLength":"18446744073709551615","downloadSpeed":"1")", TARN_OK,
         18446744073709551615ULL},
        {"complete", R"("totalLength":"10","completedLength":"10")", TARN_OK, 0},
        // No estimate has a status of its own, not a protocol fault's.
        {"no speed", R"("totalLength":"10","completedLength":"1","downloadSpeed":"0")",
         TARN_ENOESTIMATE, kPoison},
        {"paused", R"("status":"paused","totalLength":"10","completedLength":"1")",
         TARN_ENOESTIMATE, kPoison},
        {"size unknown", R"("totalLength":"0","downloadSpeed":"50")", TARN_ENOESTIMATE, kPoison},
    };
    use_clean_fake();
    std::string list = "[";
    // Puts every row into one active list, so a row's position is also its task index. All of them
    // share the GID "g", which does no harm because tasks are addressed by index here.
    for (const auto &c : cases)
        list += std::string(list.size() > 1 ? "," : "") + R"({"gid":"g",)" + c.task + "}";
    route_refresh(multicall(stat_obj(), list + "]", "[]", "[]"));
    // Maxima of 0 limit only the waiting and stopped listings, so the active tasks still arrive.
    ASSERT_EQ(tarn_refresh(0, 0), TARN_OK);
    int32_t i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t s = kPoison;
        EXPECT_STATUS(tarn_task_eta(i++, &s), c.want);
        EXPECT_EQ(s, c.seconds);
    }
    uint64_t s = kPoison;
    // After the loop i is 8, one past the last task.
    EXPECT_STATUS(tarn_task_eta(i, &s), TARN_ENOTFOUND);
    EXPECT_STATUS(tarn_task_eta(-1, &s), TARN_ENOTFOUND);
    // Index 0 is a valid task, so it is the null output that gets refused.
    EXPECT_STATUS(tarn_task_eta(0, nullptr), TARN_EINVAL);
    // Neither out-of-range call wrote to the output.
    EXPECT_EQ(s, kPoison);
}

TEST(Refresh, EtaWithoutSnapshotAddressesNothing) {
    // No refresh is made in this test, so index 0 has no task behind it and gets the same status
    // as an index out of range. The test relies on starting with nothing cached.
    uint64_t s = kPoison;
    EXPECT_STATUS(tarn_task_eta(0, &s), TARN_ENOTFOUND);
    EXPECT_EQ(s, kPoison);
}
