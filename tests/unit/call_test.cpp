// Calling any method by name: the exact request for plain calls and for a
// system.multicall (the token put into every inner aria2.* call), the strict
// checks of the method and its JSON parameters, and the write guard over the
// read-only list, arming, shutdown arming and the calls inside a multicall.
#include <string>

#include "support.h"

namespace {

// Eleven characters long, which the masking tests at the end rely on: they count asterisks and
// place the token by its length.
constexpr const char *kToken = "secret-1234";
constexpr const char *kOk = R"({"jsonrpc":"2.0","id":1,"result":"OK"})";

// The whole text of a refusal for writes that are not armed, with the blamed method in front.
// Tests compare it in full, so a change of wording in the library must be made here too.
std::string refusal(const std::string &method) {
    return method + " refused: writes not armed (tarn_arm_writes(1)); no request was sent";
}

// The same text is expected for aria2.forceShutdown, alone or inside a multicall, once writes are
// armed; it does not name the method called.
constexpr const char *kShutdownRefusal =
    "aria2.shutdown refused: tarn_arm_shutdown(1) is required in addition to "
    "tarn_arm_writes(1); no request was sent";

// Leaves writes disarmed, so a test that sends a method outside the read-only list has to arm them
// after this call.
void fake_answering_ok() {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
}

}  // namespace

// A null parameter text and "[]" differ on the wire: without a token the first leaves "params" out
// and the second sends an empty list. With a token, an aria2.* call gets a list even when the
// caller gave none.
TEST(Call, SendsTheParametersGivenWithTheTokenFirstForAria2Methods) {
    struct Case {
        const char *name;
        const char *token;
        const char *method;
        const char *params;
        const char *sent;  // the request after "id":N
    };
    const Case cases[] = {
        {"no parameters, no token", "", "aria2.getVersion", nullptr,
         R"("method":"aria2.getVersion"})"},
        {"no parameters, token alone", kToken, "aria2.getVersion", nullptr,
         R"("method":"aria2.getVersion","params":["token:secret-1234"]})"},
        {"token before the caller's parameters", kToken, "aria2.tellStatus",
         R"(["2089b05ecca3d829", ["gid", "status"]])",
         R"("method":"aria2.tellStatus","params":["token:secret-1234","2089b05ecca3d829",["gid","status"]]})"},
        {"without a token the parameters as given", "", "aria2.changeUri",
         R"(["g",1,[],["http://h/a"],0])",
         R"("method":"aria2.changeUri","params":["g",1,[],["http://h/a"],0]})"},
        {"an empty list is sent as such", "", "aria2.getVersion", "[]",
         R"("method":"aria2.getVersion","params":[]})"},
        {"system methods get no token", kToken, "system.listMethods", nullptr,
         R"("method":"system.listMethods"})"},
        {"system methods keep their parameters", kToken, "system.listNotifications", "[]",
         R"("method":"system.listNotifications","params":[]})"},
        {"texts, numbers and nesting kept", "", "aria2.x",
         R"(["a\/b\u00e9\"",-3,1.5,true,null,{"k":{"l":[]}}])",
         "\"method\":\"aria2.x\",\"params\":[\"a/"
         "b\xC3\xA9\\\"\",-3,1.5,true,null,{\"k\":{\"l\":[]}}]}"},
    };
    // The fake is set up once, before the loop, so that request ids run on: the first row expects
    // 1 and the eighth 8.
    int64_t id = 0;
    fake_answering_ok();
    // Needed for aria2.changeUri and aria2.x, which are not reads; without it the guard would
    // refuse them.
    tarn_arm_writes(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_set_token(c.token), TARN_OK);
        EXPECT_STATUS(tarn_call(c.method, c.params), TARN_OK);
        EXPECT_EQ(std::string(tarn_fake_last_body()),
                  R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + "," + c.sent);
        EXPECT_STREQ(tarn_result_json(), "\"OK\"");
    }
}

TEST(Call, MulticallGetsTheTokenIntoEveryInnerAria2Call) {
    fake_answering_ok();
    // The four inner calls cover parameters given, a system method, no "params" member and an
    // empty list. All are reads, so nothing has to be armed.
    const char *calls = R"([[{"methodName":"aria2.tellStatus","params":["g1"]},)"
                        R"({"methodName":"system.listMethods"},)"
                        R"({"methodName":"aria2.getVersion"},)"
                        R"({"methodName":"aria2.getGlobalStat","params":[]}]])";
    ASSERT_EQ(tarn_set_token(kToken), TARN_OK);
    EXPECT_STATUS(tarn_call("system.multicall", calls), TARN_OK);
    // The outer list gets no token of its own. An inner aria2.* call without "params" gains a list
    // holding just the token, while system.listMethods stays as it was.
    EXPECT_EQ(std::string(tarn_fake_last_body()),
              R"({"jsonrpc":"2.0","id":1,"method":"system.multicall","params":[[)"
              R"({"methodName":"aria2.tellStatus","params":["token:secret-1234","g1"]},)"
              R"({"methodName":"system.listMethods"},)"
              R"({"methodName":"aria2.getVersion","params":["token:secret-1234"]},)"
              R"({"methodName":"aria2.getGlobalStat","params":["token:secret-1234"]}]]})");

    // Without a token the same text must go out unchanged: the call lacking "params" does not gain
    // an empty one.
    ASSERT_EQ(tarn_set_token(""), TARN_OK);
    EXPECT_STATUS(tarn_call("system.multicall", calls), TARN_OK);
    EXPECT_EQ(std::string(tarn_fake_last_body()),
              std::string(R"({"jsonrpc":"2.0","id":2,"method":"system.multicall","params":)") +
                  calls + "}");
}

TEST(Call, RefusesAMalformedMethodOrParameterListBeforeSending) {
    struct Case {
        const char *name;
        const char *method;
        const char *params;
        const char *error;  // a part of the last-error text; null: none recorded
    };
    // Calls are counted from 0, so the row whose second inner call has a foreign prefix expects
    // "call 1". The numbers lie just outside the limits: 18446744073709551616 is 2^64, one above
    // the largest unsigned value, and -9223372036854775809 is one below -2^63.
    const Case cases[] = {
        {"no method", nullptr, nullptr, nullptr},
        {"empty method", "", nullptr, "neither aria2.* nor system.*"},
        {"prefix alone", "aria2.", nullptr, "neither"},
        {"other prefix", "web.getVersion", nullptr, "neither"},
        {"prefix in capitals", "Aria2.getVersion", nullptr, "neither"},
        {"empty text", "aria2.getVersion", "", "params_json is not valid JSON"},
        {"not JSON", "aria2.getVersion", "[1,", "params_json is not valid JSON"},
        {"trailing comma", "aria2.getVersion", "[1,]", "params_json is not valid JSON"},
        {"trailing text", "aria2.getVersion", "[1] x", "params_json is not valid JSON"},
        {"comment", "aria2.getVersion", "[1] // c", "params_json is not valid JSON"},
        {"an object", "aria2.getVersion", "{}", "params_json is not a JSON array"},
        {"null", "aria2.getVersion", "null", "params_json is not a JSON array"},
        {"multicall without calls", "system.multicall", "[]", "one array of calls"},
        {"multicall of an object", "system.multicall", "[{}]", "one array of calls"},
        {"multicall of two lists", "system.multicall", "[[],[]]", "one array of calls"},
        {"inner call not an object", "system.multicall", "[[1]]", "call 0 is not"},
        {"inner method not a text", "system.multicall", R"([[{"methodName":1}]])", "call 0 is not"},
        {"inner method missing", "system.multicall", R"([[{"params":[]}]])", "call 0 is not"},
        {"inner method of another prefix", "system.multicall",
         R"([[{"methodName":"aria2.getVersion"},{"methodName":"x.y"}]])", "call 1 is not"},
        {"inner parameters not a list", "system.multicall",
         R"([[{"methodName":"aria2.pause","params":{}}]])", "call 0 is not"},
        // What the guard judges must be what is sent, whatever the daemon
        // would make of it.
        {"inner method with a NUL", "system.multicall",
         R"([[{"methodName":"aria2.tellStatus\u0000x"}]])",
         "the methodName of call 0 holds a NUL byte"},
        {"inner method named twice", "system.multicall",
         R"([[{"methodName":"aria2.tellStatus","methodName":"aria2.remove"}]])",
         "call 0 has more than one \"methodName\""},
        {"inner parameters given twice", "system.multicall",
         R"([[{"methodName":"aria2.tellStatus","params":["a"],"params":["b"]}]])",
         "call 0 has more than one \"params\""},
        {"integer above 64 bits", "aria2.getVersion", "[18446744073709551616]",
         "params_json: the number 18446744073709551616 does not fit in 64 bits"},
        {"integer below 64 bits", "aria2.getVersion", R"([{"a":[-9223372036854775809]}])",
         "params_json: the number -9223372036854775809 does not fit in 64 bits"},
        {"real beyond a double", "aria2.getVersion", "[1e400]",
         "params_json: the number 1e400 does not fit in 64 bits"},
    };
    fake_answering_ok();
    // Armed so that a bad call cannot be stopped by the guard first, which would give
    // TARN_EREFUSED instead of TARN_EINVAL.
    tarn_arm_writes(1);
    // Sets a baseline for the checks after the loop: one request counted and "OK" as the stored
    // result.
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_call(c.method, c.params), TARN_EINVAL);
        // A null method leaves the last-error text empty, whereas an empty one is reported as
        // having the wrong prefix.
        if (c.error != nullptr)
            EXPECT_NE(std::string(tarn_last_error()).find(c.error), std::string::npos)
                << tarn_last_error();
        else
            EXPECT_STREQ(tarn_last_error(), "");
    }
    // Still the single request from before the loop, and the result of that call must have
    // survived all the refusals.
    EXPECT_EQ(tarn_fake_calls(), 1);
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
}

// Reads are known by exact name, not by pattern: aria2.getSomethingNew is refused although it
// begins like the others. A multicall is judged by the calls inside it, so one holding reads alone
// passes disarmed.
TEST(Call, GuardLetsReadsThroughAndArmingDecidesTheRest) {
    // Shutdown arming adds to write arming, so these are steps: kFull means both switches are on.
    enum Arming { kNone, kWrites, kFull };
    struct Case {
        const char *name;
        const char *method;
        const char *params;
        Arming arming;
        const char *refused;  // the refusal's last-error text; null: sent
    };
    // These strings have to outlive the table, which keeps the pointers that c_str() returns.
    const std::string pause = refusal("aria2.pause");
    const std::string unknown = refusal("aria2.frobnicate");
    // The refusal blames the first write in the list: getVersion passes, remove is named, and the
    // pause after it is not mentioned.
    const std::string multi_remove = refusal("aria2.remove");
    // A nested multicall counts as a write even when its own list is empty, although an empty
    // multicall at the top level passes.
    const std::string multi_nested = refusal("system.multicall");
    const Case cases[] = {
        {"tellActive", "aria2.tellActive", nullptr, kNone, nullptr},
        {"tellWaiting", "aria2.tellWaiting", "[0,1]", kNone, nullptr},
        {"tellStopped", "aria2.tellStopped", "[0,1]", kNone, nullptr},
        {"tellStatus", "aria2.tellStatus", R"(["g"])", kNone, nullptr},
        {"getUris", "aria2.getUris", R"(["g"])", kNone, nullptr},
        {"getFiles", "aria2.getFiles", R"(["g"])", kNone, nullptr},
        {"getPeers", "aria2.getPeers", R"(["g"])", kNone, nullptr},
        {"getServers", "aria2.getServers", R"(["g"])", kNone, nullptr},
        {"getOption", "aria2.getOption", R"(["g"])", kNone, nullptr},
        {"getGlobalOption", "aria2.getGlobalOption", nullptr, kNone, nullptr},
        {"getGlobalStat", "aria2.getGlobalStat", nullptr, kNone, nullptr},
        {"getVersion", "aria2.getVersion", nullptr, kNone, nullptr},
        {"getSessionInfo", "aria2.getSessionInfo", nullptr, kNone, nullptr},
        {"listMethods", "system.listMethods", nullptr, kNone, nullptr},
        {"listNotifications", "system.listNotifications", nullptr, kNone, nullptr},
        {"write disarmed", "aria2.pause", R"(["g"])", kNone, pause.c_str()},
        {"write armed", "aria2.pause", R"(["g"])", kWrites, nullptr},
        {"a get-like name not on the list", "aria2.getSomethingNew", nullptr, kNone,
         "aria2.getSomethingNew refused: writes not armed (tarn_arm_writes(1)); no request "
         "was sent"},
        {"unknown method disarmed", "aria2.frobnicate", nullptr, kNone, unknown.c_str()},
        {"shutdown with writes only", "aria2.shutdown", nullptr, kWrites, kShutdownRefusal},
        {"force shutdown with writes only", "aria2.forceShutdown", nullptr, kWrites,
         kShutdownRefusal},
        {"shutdown disarmed names itself", "aria2.forceShutdown", nullptr, kNone,
         "aria2.forceShutdown refused: writes not armed (tarn_arm_writes(1)); no request was "
         "sent"},
        {"shutdown fully armed", "aria2.shutdown", nullptr, kFull, nullptr},
        {"multicall of reads disarmed", "system.multicall",
         R"([[{"methodName":"aria2.getVersion"},{"methodName":"system.listMethods"}]])", kNone,
         nullptr},
        {"empty multicall", "system.multicall", "[[]]", kNone, nullptr},
        {"multicall with one write inside", "system.multicall",
         R"([[{"methodName":"aria2.getVersion"},{"methodName":"aria2.remove","params":["g"]},)"
         R"({"methodName":"aria2.pause","params":["g"]}]])",
         kNone, multi_remove.c_str()},
        {"multicall with a write, armed", "system.multicall",
         R"([[{"methodName":"aria2.remove","params":["g"]}]])", kWrites, nullptr},
        {"multicall with a shutdown, writes only", "system.multicall",
         R"([[{"methodName":"aria2.getVersion"},{"methodName":"aria2.forceShutdown"}]])", kWrites,
         kShutdownRefusal},
        {"multicall with a shutdown, fully armed", "system.multicall",
         R"([[{"methodName":"aria2.forceShutdown"}]])", kFull, nullptr},
        {"multicall inside a multicall", "system.multicall",
         R"([[{"methodName":"system.multicall","params":[[]]}]])", kNone, multi_nested.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set up again for each row, so the count below is 1 or 0 for that row alone and no arming
        // carries over.
        fake_answering_ok();
        tarn_arm_writes(c.arming != kNone ? 1 : 0);
        tarn_arm_shutdown(c.arming == kFull ? 1 : 0);
        int32_t st = tarn_call(c.method, c.params);
        if (c.refused == nullptr) {
            EXPECT_STATUS(st, TARN_OK);
            EXPECT_EQ(tarn_fake_calls(), 1);
            // For a multicall the fake sees the outer method, so c.method fits those rows too.
            EXPECT_STREQ(tarn_fake_last_method(), c.method);
        } else {
            EXPECT_STATUS(st, TARN_EREFUSED);
            EXPECT_EQ(tarn_fake_calls(), 0);
            EXPECT_STREQ(tarn_last_error(), c.refused);
            // A refusal has no reply behind it, so neither an HTTP status nor an error code may
            // appear.
            EXPECT_EQ(tarn_last_http_code(), 0);
            EXPECT_EQ(tarn_last_rpc_error_code(), 0);
        }
    }
}

TEST(Call, LeavesTheTaskCacheAloneAndReportsTheDaemonsErrors) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"a"},{"gid":"b"}]})"),
              TARN_OK);
    // The daemon's error comes with HTTP 400 and code 1; the call must turn it into TARN_ENOTFOUND
    // and still expose both numbers and the message.
    ASSERT_EQ(tarn_fake_route(
                  "aria2.getFiles", nullptr, 0, 400,
                  R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"GID g is not found"}})"),
              TARN_OK);
    // Fills the task cache with two entries through the typed call, to be compared after each
    // generic one.
    ASSERT_EQ(tarn_tell_active(), TARN_OK);

    EXPECT_STATUS(tarn_call("aria2.tellActive", nullptr), TARN_OK);
    // The generic call received the same two tasks. A count of 2 shows that they were not added a
    // second time and that the cache was not cleared.
    EXPECT_EQ(tarn_task_count(), 2);
    EXPECT_STREQ(tarn_result_json(), R"([{"gid":"a"},{"gid":"b"}])");

    EXPECT_STATUS(tarn_call("aria2.getFiles", R"(["g"])"), TARN_ENOTFOUND);
    EXPECT_STREQ(tarn_last_error(), "GID g is not found");
    EXPECT_EQ(tarn_last_rpc_error_code(), 1);
    EXPECT_EQ(tarn_last_http_code(), 400);
    // A failed call must not empty the cache either.
    EXPECT_EQ(tarn_task_count(), 2);
}

TEST(Call, SendsSixtyFourBitIntegersWithTheirExactDigits) {
    fake_answering_ok();
    EXPECT_STATUS(
        tarn_call("aria2.getVersion", "[18446744073709551615,-9223372036854775808,1.5,-0.0]"),
        TARN_OK);
    EXPECT_EQ(sent_params(), "[18446744073709551615,-9223372036854775808,1.5,-0.0]");
}

TEST(Call, ATokenCrossingTheCutOfAnArgumentErrorIsMaskedWhole) {
    // The last-error text keeps 1023 bytes; a token that starts before the
    // cut and ends after it must not show even a part of itself.
    struct Case {
        const char *name;
        // Together with the start that call puts before the name, this fixes where the token
        // begins in the error text, so it must match the library's wording exactly.
        const char *prefix;  // what comes before the method in the text
        int32_t want;
        std::string (*call)(const std::string &name);
    };
    const Case cases[] = {
        {"method of another prefix", "method \"", TARN_EINVAL,
         [](const std::string &m) { return "web." + m; }},
        {"refused write", "", TARN_EREFUSED, [](const std::string &m) { return "aria2." + m; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use_clean_fake();
        ASSERT_EQ(tarn_set_token(kToken), TARN_OK);
        // The offset of the token's first byte. At 1016 seven of its eleven bytes lie before the
        // cut, at 1022 just one.
        for (size_t before = 1016; before <= 1022; ++before) {
            // An empty name gives the bare start of the method, "web." or "aria2.", to measure its
            // length.
            std::string head = c.call("");
            // For "web." at 1016 this is 1016 - 8 - 4 = 1004 filler characters. The offsets are
            // far larger than what is taken off, so the unsigned result cannot wrap.
            size_t pad = before - strlen(c.prefix) - head.size();
            std::string method = c.call(std::string(pad, 'x') + kToken);
            EXPECT_STATUS(tarn_call(method.c_str(), nullptr), c.want);
            std::string text = tarn_last_error();
            EXPECT_EQ(text.size(), 1023u);
            // From offset 1018 on, fewer than six of the token's bytes fit, so this search could
            // not find them; the asterisk check below covers those offsets.
            EXPECT_EQ(text.find("secret"), std::string::npos) << "token at " << before;
            // Checks up to four bytes from the token's start, fewer near the end: 1023 - 1020 = 3
            // asterisks at 1020 and one at 1022.
            EXPECT_EQ(text.substr(before, 4),
                      std::string(1023 - before < 4 ? 1023 - before : 4, '*'));
        }
    }
    EXPECT_EQ(tarn_fake_calls(), 0);
}

// The method name comes from the caller and is repeated in the error, so it is masked like any
// other text: one asterisk for each of the token's eleven characters. Both paths are tried, the
// guard's refusal and the prefix check.
TEST(Call, TokenInAMethodNameIsMaskedInTheRefusal) {
    use_clean_fake();
    ASSERT_EQ(tarn_set_token(kToken), TARN_OK);
    EXPECT_STATUS(tarn_call("aria2.secret-1234", nullptr), TARN_EREFUSED);
    EXPECT_EQ(std::string(tarn_last_error()), refusal("aria2.***********"));
    EXPECT_STATUS(tarn_call("web.secret-1234", nullptr), TARN_EINVAL);
    EXPECT_EQ(std::string(tarn_last_error()).find(kToken), std::string::npos);
    EXPECT_EQ(tarn_fake_calls(), 0);
}
