// The scripted fake transport, driven straight through its record and end to
// end through the exchange; and the empty built-in HTTP transport slot.
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

// The scripted id is 1, the value the fake swaps for the id of the request. A request with id 1,
// which request() builds by default, therefore gets this text back unchanged, and tests can expect
// kOk itself.
constexpr const char *kOk = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}";

// Pastes both arguments in as they are. The id goes in without quotes, so a caller can pass "-5",
// "7.0" or a quoted "\"7\"" to choose its JSON type. The method is not escaped and must be valid
// inside a JSON string.
std::string request(const char *method, const char *id = "1") {
    return std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"method\":\"" + method + "\"}";
}

// What one direct post handed back. The outs are poisoned before the call,
// so a slot the fake should have cleared but did not shows up as "poisoned".
struct Posted {
    int32_t rc = 0;
    // Separates a null out from an empty string: response is empty in both cases, but a route
    // scripted without text has to hand back a real, empty string.
    bool has_response = false;
    std::string response;
    bool has_error = false;
    std::string error;
    // Still holds kHttpPoison after a call that did not write the status.
    int64_t http = 0;
};

// No route here is scripted with this status, so finding it after a call means the status slot was
// left untouched.
constexpr int64_t kHttpPoison = -77;

// Routes, counts and records sit behind free functions that take no handle, so they would carry
// over from one test to the next. SetUp cleans them before each test, which lets the tests check
// absolute counts.
class Fake : public ::testing::Test {
protected:
    void SetUp() override { use_clean_fake(); }

    // Calls the record as a client would: through its function pointers, passing its own user
    // value. Any text handed back is copied into Posted and then released through the same
    // record's free, so no caller has to release anything. With want_error false the error out is
    // a null pointer, and has_error stays false whatever the outcome.
    static Posted post(const char *body, const char *url = kTestEndpoint,
                       const char *ct = kContentType, bool want_error = true) {
        // Serves only as an address that is neither null nor anything the fake could allocate. It
        // is static so that the address stays valid, and its content is not read.
        static char poison;
        Posted got;
        char *resp = &poison;
        char *err = &poison;
        got.http = kHttpPoison;
        const tarn_io *io = tarn_io_fake();
        got.rc = io->post(io->user, url, body, ct, &resp, &got.http, want_error ? &err : nullptr);
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns Posted. Execution goes on after a failure, which is why the blocks
        // below test for the poison address again before they copy or free.
        EXPECT_NE(resp, &poison) << "response out not cleared";
        if (want_error) {
            EXPECT_NE(err, &poison) << "error out not cleared";
        }
        // Passing the poison address to free would hand it memory that was not allocated, so an
        // uncleared slot is reported above and skipped here.
        if (resp != nullptr && resp != &poison) {
            got.has_response = true;
            got.response = resp;
            io->free(io->user, resp);
        }
        if (err != nullptr && err != &poison) {
            got.has_error = true;
            got.error = err;
            io->free(io->user, err);
        }
        return got;
    }

    // String literals and null pick the other overload. This one passes c_str() on, so a body
    // would end at an embedded NUL.
    static Posted post(const std::string &body, const char *url = kTestEndpoint) {
        return post(body.c_str(), url);
    }
};

// An answer needs a response pointer that is not null, even when the text is empty, and an error
// slot cleared to null. Checking both flags catches a fake that fills the two outs at once.
void expect_answer(const Posted &p, const std::string &text, int64_t http) {
    EXPECT_EQ(p.rc, 0);
    EXPECT_TRUE(p.has_response);
    EXPECT_EQ(p.response, text);
    EXPECT_EQ(p.http, http);
    EXPECT_FALSE(p.has_error);
}

// A failure needs an error string that is not null, even when its text is empty, a null response
// and a status slot left as it was. It suits posts made with an error out; without one has_error
// is false and this check would fail.
void expect_failure(const Posted &p, const std::string &error) {
    EXPECT_EQ(p.rc, -1);
    EXPECT_FALSE(p.has_response);
    EXPECT_TRUE(p.has_error);
    EXPECT_EQ(p.error, error);
    EXPECT_EQ(p.http, kHttpPoison) << "status out written on failure";
}

// ---------------------------------------------------------------------------
// Straight through the record

TEST_F(Fake, GetAlwaysFailsAndIsNeitherCountedNorRecorded) {
    const tarn_io *io = tarn_io_fake();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io, tarn_io_fake());
    EXPECT_EQ(io->user, nullptr);
    ASSERT_NE(io->get, nullptr);
    ASSERT_NE(io->free, nullptr);

    static char poison;
    char *resp = &poison;
    char *err = nullptr;
    int64_t http = kHttpPoison;
    // A GET clears the response slot but leaves the status slot alone, just as a failed post does.
    EXPECT_EQ(io->get(io->user, kTestEndpoint, &resp, &http, &err), -1);
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(http, kHttpPoison);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "fake io: unexpected GET");
    io->free(io->user, err);

    // Poisoned again because the first call left resp null, and a slot that was not cleared this
    // time would otherwise go unnoticed.
    resp = &poison;
    EXPECT_EQ(io->get(io->user, kTestEndpoint, &resp, &http, nullptr), -1);
    EXPECT_EQ(resp, nullptr);
    // The two GETs above must leave no trace, so that call counts in other tests stand for posts
    // alone.
    EXPECT_EQ(tarn_fake_calls(), 0);
    EXPECT_STREQ(tarn_fake_last_method(), "");
    EXPECT_STREQ(tarn_fake_last_body(), "");
}

// Counting and recording do not depend on finding a route: a refused post raises the call count,
// and the write count too when its method is a write. The second post is a read, so calls go from
// 1 to 2 while writes stay at 1.
TEST_F(Fake, UnroutedPostFailsYetIsCountedAndRecorded) {
    std::string body = request("aria2.addUri", "3");
    expect_failure(post(body), "no route (fake)");
    EXPECT_EQ(tarn_fake_calls(), 1);
    EXPECT_EQ(tarn_fake_write_calls(), 1);
    EXPECT_STREQ(tarn_fake_last_method(), "aria2.addUri");
    EXPECT_EQ(std::string(tarn_fake_last_body()), body);
    EXPECT_STREQ(tarn_fake_last_content_type(), kContentType);

    // Without an error out there is nowhere to put the text; it still fails.
    Posted quiet = post(request("aria2.getVersion").c_str(), kTestEndpoint, kContentType, false);
    EXPECT_EQ(quiet.rc, -1);
    EXPECT_FALSE(quiet.has_response);
    EXPECT_EQ(tarn_fake_calls(), 2);
    EXPECT_EQ(tarn_fake_write_calls(), 1);
}

TEST_F(Fake, CountsAsWritesWhatTheGuardWouldRefuse) {
    struct Case {
        const char *name;
        std::string body;
        bool write;
    };
    // The argument is itself a JSON array, because system.multicall takes its list of calls as one
    // parameter. The result has the shape "params":[[{...},{...}]].
    auto multicall = [](const std::string &calls) {
        return R"({"jsonrpc":"2.0","id":1,"method":"system.multicall","params":[)" + calls + "]}";
    };
    std::vector<Case> cases;
    // The fake and tarn_call's guard share one read-only list.
    for (const char *m :
         {"aria2.getVersion", "aria2.getSessionInfo", "aria2.getGlobalStat", "aria2.tellActive",
          "aria2.tellWaiting", "aria2.tellStopped", "aria2.tellStatus", "aria2.getUris",
          "aria2.getFiles", "aria2.getPeers", "aria2.getServers", "aria2.getOption",
          "aria2.getGlobalOption", "system.listMethods", "system.listNotifications"})
        cases.push_back({m, request(m), false});
    // Names are compared whole and with case: one letter more, a lower-case v, a bare prefix or a
    // missing "aria2." each makes a write. A system.multicall without params names no reads, so it
    // counts as a write as well.
    for (const char *m : {"aria2.addUri", "aria2.pause", "aria2.shutdown", "aria2.getVersionX",
                          "aria2.getversion", "aria2.get", "getVersion", "system.multicall"})
        cases.push_back({m, request(m), true});
    // The empty method stands for one that could not be read, and that is not counted as a write.
    cases.push_back({"unreadable", request(""), false});
    cases.push_back({"multicall of reads",
                     multicall(R"([{"methodName":"aria2.getGlobalStat"},)"
                               R"({"methodName":"aria2.tellActive","params":[]}])"),
                     false});
    cases.push_back(
        {"multicall with a write",
         multicall(R"([{"methodName":"aria2.tellActive"},{"methodName":"aria2.remove"}])"), true});
    // The read comes first and the write second under the same key. Looking at the first member
    // alone would miss the write, so the expected count is 1.
    cases.push_back(
        {"multicall naming a write second",
         multicall(R"([{"methodName":"aria2.tellStatus","methodName":"aria2.remove"}])"), true});
    // The escape decodes to a NUL. A comparison that stopped there would see aria2.tellStatus and
    // take the call for a read; the whole decoded name has to match.
    cases.push_back({"multicall with a NUL in a name",
                     multicall(R"([{"methodName":"aria2.tellStatus\u0000x"}])"), true});
    // An entry without a method name cannot be shown to be a read, so the multicall counts as a
    // write.
    cases.push_back({"multicall of nothing readable", multicall("[{}]"), true});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting for each case keeps the expected counts absolute: one call, and one write or
        // none.
        tarn_fake_reset();
        ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
        expect_answer(post(c.body), kOk, 200);
        EXPECT_EQ(tarn_fake_calls(), 1);
        EXPECT_EQ(tarn_fake_write_calls(), c.write ? 1 : 0);
    }
}

// As the daemon does: a listing that names keys gets only those members of
// each task, inside a multicall too; an empty array or one without names
// asks for all, and an answer that is not JSON is left as scripted.
TEST_F(Fake, ListingsGetOnlyTheMembersTheirKeysName) {
    // The order of these members matters, because filtering keeps the order of the task and not
    // that of the keys. Asking for ["dir","status"] gives status first, then dir.
    constexpr const char *kTask = R"({"gid":"g1","status":"active","dir":"/d","totalLength":"7"})";
    const std::string one = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + kTask + "}";
    const std::string list =
        std::string(R"({"jsonrpc":"2.0","id":1,"result":[)") + kTask + "," + kTask + "]}";
    // The keys array sits at a different place for each method: first for tellActive, after offset
    // and count for tellWaiting and tellStopped, after the gid for tellStatus. A leading "token:"
    // string moves it back by one. For ["token:t",["gid","dir"]] the keys are thus the second
    // parameter, and both tasks shrink to gid and dir.
    struct Case {
        const char *name;
        const char *method;
        std::string answer;
        std::string params;
        std::string want;
    } cases[] = {
        {"active, with a token", "aria2.tellActive", list, R"(["token:t",["gid","dir"]])",
         R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"g1","dir":"/d"},{"gid":"g1","dir":"/d"}]})"},
        {"waiting after offset and count", "aria2.tellWaiting", list, R"([0,5,["status"]])",
         R"({"jsonrpc":"2.0","id":1,"result":[{"status":"active"},{"status":"active"}]})"},
        {"stopped, a name the task lacks", "aria2.tellStopped", list, R"([-1,5,["nope","gid"]])",
         R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"g1"},{"gid":"g1"}]})"},
        {"status of one", "aria2.tellStatus", one, R"(["g1",["totalLength"]])",
         R"({"jsonrpc":"2.0","id":1,"result":{"totalLength":"7"}})"},
        {"empty keys ask for all", "aria2.tellStatus", one, R"(["g1",[]])", one},
        {"keys without names ask for all", "aria2.tellStatus", one, R"(["g1",[5]])", one},
        {"no keys", "aria2.tellActive", list, "[]", list},
        {"another method", "aria2.getFiles", one, R"(["g1",["gid"]])", one},
        {"an answer that is not JSON", "aria2.tellStatus", "<html>", R"(["g1",["gid"]])", "<html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        tarn_fake_route(c.method, nullptr, 0, 200, c.answer.c_str());
        std::string body = std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + c.method +
                           R"(","params":)" + c.params + "}";
        // Both the request and the scripted answers use id 1, so a difference from the script can
        // come only from the filtering.
        expect_answer(post(body), c.want, 200);
    }

    // Each call of a multicall by its own keys; an error answer is left.
    tarn_fake_reset();
    // The four entries answer the four calls below in order. A successful entry is wrapped in an
    // array of one, so tellActive, whose result is already a list, shows as [[task]] and
    // tellStatus as [task]. The error is a bare object in third place and passes through although
    // its call names keys; the fourth call has no keys and keeps the whole task.
    tarn_fake_route("system.multicall", nullptr, 0, 200,
                    (std::string(R"({"jsonrpc":"2.0","id":1,"result":[[[)") + kTask + "]],[" +
                     kTask + R"(],{"code":1,"message":"no"},[)" + kTask + "]]}")
                        .c_str());
    expect_answer(
        post(R"({"jsonrpc":"2.0","id":1,"method":"system.multicall","params":[[)"
             R"({"methodName":"aria2.tellActive","params":[["gid"]]},)"
             R"({"methodName":"aria2.tellStatus","params":["token:t","g1",["dir","status"]]},)"
             R"({"methodName":"aria2.tellStatus","params":["g2",["gid"]]},)"
             R"({"methodName":"aria2.tellStatus","params":["g1"]}]]})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"result":[[[{"gid":"g1"}]],)"
                    R"([{"status":"active","dir":"/d"}],{"code":1,"message":"no"},[)") +
            kTask + "]]}",
        200);
}

// Insertion order decides, not how specific a route is. With "*" registered first, the route for
// aria2.getVersion is not reached; in the opposite order "*" picks up the methods left over. The
// different texts and statuses show which route answered.
TEST_F(Fake, FirstMatchingRouteAnswersInInsertionOrder) {
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, "star"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 201, "specific"), TARN_OK);
    expect_answer(post(request("aria2.getVersion")), "star", 200);

    tarn_fake_reset();
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 201, "specific"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, "star"), TARN_OK);
    expect_answer(post(request("aria2.getVersion")), "specific", 201);
    expect_answer(post(request("aria2.tellActive")), "star", 200);
}

TEST_F(Fake, RegisteringAMethodAgainUpdatesItsRouteInPlace) {
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 200, "first"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 299, "star"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 202, "second"), TARN_OK);
    // Had the second registration been appended, it would sit behind "*".
    expect_answer(post(request("aria2.pause")), "second", 202);
    // An update replaces mode, status and text together. The same route turns from answering to
    // failing, and it still stands ahead of "*", which would have answered with 299.
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 1, 203, "now failing"), TARN_OK);
    expect_failure(post(request("aria2.pause")), "now failing");
}

TEST_F(Fake, RegistrationWithUrlUpdatesARouteWithoutUrl) {
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 200, "any url"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.pause", "http://u", 0, 201, "updated"), TARN_OK);
    // Still one route, and it kept answering every URL.
    expect_answer(post(request("aria2.pause"), "http://u"), "updated", 201);
    expect_answer(post(request("aria2.pause"), "http://elsewhere"), "updated", 201);
}

// The match at registration works one way only: a new route without a URL does not overwrite one
// that has a URL. The order of these two registrations matters, since the other order would leave
// a single route, as in the test above.
TEST_F(Fake, RegistrationWithoutUrlAppendsBesideARouteWithUrl) {
    ASSERT_EQ(tarn_fake_route("aria2.pause", "http://u", 0, 200, "for u"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 201, "for the rest"), TARN_OK);
    expect_answer(post(request("aria2.pause"), "http://u"), "for u", 200);
    expect_answer(post(request("aria2.pause"), "http://v"), "for the rest", 201);
    // A different URL also appends rather than updating the route for u.
    ASSERT_EQ(tarn_fake_route("aria2.pause", "http://v", 0, 202, "for v"), TARN_OK);
    expect_answer(post(request("aria2.pause"), "http://u"), "for u", 200);
}

TEST_F(Fake, UrlRouteAnswersOnlyTheSameUrlByteForByte) {
    struct Case {
        const char *name;
        const char *route_url;
        const char *post_url;
        bool answers;
    };
    const Case cases[] = {
        {"same", "http://h:1/jsonrpc", "http://h:1/jsonrpc", true},
        {"trailing slash", "http://h:1/jsonrpc", "http://h:1/jsonrpc/", false},
        {"prefix", "http://h:1/jsonrpc", "http://h:1/json", false},
        {"case", "http://h:1/jsonrpc", "http://H:1/jsonrpc", false},
        {"null url", "http://h:1/jsonrpc", nullptr, false},
        {"null url is the empty url", "", nullptr, true},
        {"empty route url is not a wildcard", "", "http://h:1/jsonrpc", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        ASSERT_EQ(tarn_fake_route("aria2.pause", c.route_url, 0, 200, kOk), TARN_OK);
        Posted p = post(request("aria2.pause"), c.post_url);
        if (c.answers)
            expect_answer(p, kOk, 200);
        else
            expect_failure(p, "no route (fake)");
    }
}

TEST_F(Fake, ModeOneFailsWithTheRouteTextAndAnyOtherModeAnswers) {
    struct Case {
        int32_t mode;
        const char *text;
        bool fails;
        const char *want;
    };
    // One text argument serves both outcomes: mode 1 hands it out as the error, other modes as the
    // response. A null text becomes an empty string in both. Status 418 shows up only in answers,
    // as a failing route leaves the status slot alone.
    const Case cases[] = {
        {1, "connection refused", true, "connection refused"},
        {1, nullptr, true, ""},
        {0, "body", false, "body"},
        {2, "body", false, "body"},
        {-1, "body", false, "body"},
        {INT32_MAX, "body", false, "body"},
        {0, nullptr, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", text " << (c.text != nullptr ? c.text : "(null)"));
        tarn_fake_reset();
        ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, c.mode, 418, c.text), TARN_OK);
        Posted p = post(request("aria2.pause", "9"));
        if (c.fails)
            expect_failure(p, c.want);
        else
            expect_answer(p, c.want, 418);
    }
}

TEST_F(Fake, RewritesScriptedIdOneToTheRequestId) {
    struct Case {
        const char *name;
        std::string body;
        std::string script;
        std::string want;
    };
    // The expected form of kOk for a request with id 7: only the digit changes, the rest stays
    // byte for byte.
    const std::string ok7 = "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"OK\"}";
    // The rows come in three groups. In the first the request id is an integer and the script's
    // first "id" key has the value 1, so the number is replaced and the blanks around it stay.
    // 18446744073709551615 is 2^64 - 1, which read as a signed 64-bit value is -1. In the second
    // group the request gives no integer id, or gives 1. In the third the script does not qualify:
    // the digits are read as one number, so 10 is not taken for 1 followed by 0.
    const Case cases[] = {
        {"plain", request("aria2.pause", "7"), kOk, ok7},
        {"blanks around the colon stay", request("aria2.pause", "7"),
         "{\"jsonrpc\":\"2.0\",\"id\" : 1,\"result\":\"OK\"}",
         "{\"jsonrpc\":\"2.0\",\"id\" : 7,\"result\":\"OK\"}"},
        {"tabs stay", request("aria2.pause", "7"), "{\"id\"\t:\t1}", "{\"id\"\t:\t7}"},
        {"negative request id", request("aria2.pause", "-5"), kOk,
         "{\"jsonrpc\":\"2.0\",\"id\":-5,\"result\":\"OK\"}"},
        {"largest request id", request("aria2.pause", "9223372036854775807"), "{\"id\":1}",
         "{\"id\":9223372036854775807}"},
        {"unsigned request id is taken as signed", request("aria2.pause", "18446744073709551615"),
         "{\"id\":1}", "{\"id\":-1}"},
        {"first id member of the request", "{\"id\":7,\"id\":9,\"method\":\"aria2.pause\"}", kOk,
         ok7},
        {"id value with leading zeros is one", request("aria2.pause", "7"), "{\"id\":001}",
         "{\"id\":7}"},
        {"id at the end of the text", request("aria2.pause", "7"), "{\"id\":1", "{\"id\":7"},

        {"request id 1", request("aria2.pause", "1"), kOk, kOk},
        {"request without id", "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.pause\"}", kOk, kOk},
        {"real request id", request("aria2.pause", "7.0"), kOk, kOk},
        {"string request id", request("aria2.pause", "\"7\""), kOk, kOk},
        {"first request id is 1", "{\"id\":1,\"id\":7,\"method\":\"aria2.pause\"}", kOk, kOk},
        {"request is not json", "id=7&method=aria2.pause", kOk, kOk},

        {"scripted id as a string", request("aria2.pause", "7"), "{\"id\":\"1\"}",
         "{\"id\":\"1\"}"},
        {"scripted id 2", request("aria2.pause", "7"), "{\"id\":2}", "{\"id\":2}"},
        {"scripted id 10", request("aria2.pause", "7"), "{\"id\":10}", "{\"id\":10}"},
        {"scripted id 0", request("aria2.pause", "7"), "{\"id\":0}", "{\"id\":0}"},
        {"scripted id absent", request("aria2.pause", "7"), "{\"result\":1}", "{\"result\":1}"},
        {"key that only ends in id", request("aria2.pause", "7"), "{\"gid\":1}", "{\"gid\":1}"},
        {"only the first id key counts", request("aria2.pause", "7"),
         "{\"result\":{\"id\":\"x\"},\"id\":1}", "{\"result\":{\"id\":\"x\"},\"id\":1}"},
        {"newline is not a blank", request("aria2.pause", "7"), "{\"id\":\n1}", "{\"id\":\n1}"},
        {"no colon", request("aria2.pause", "7"), "{\"id\" 1}", "{\"id\" 1}"},
        {"text ends after the key", request("aria2.pause", "7"), "{\"id\"", "{\"id\""},
        {"text ends after the colon", request("aria2.pause", "7"), "{\"id\": ", "{\"id\": "},
        {"negative scripted id", request("aria2.pause", "7"), "{\"id\":-1}", "{\"id\":-1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        // The wildcard is needed because one of the requests is not JSON and so has no method that
        // a named route could match.
        ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, c.script.c_str()), TARN_OK);
        expect_answer(post(c.body), c.want, 200);
    }
}

TEST_F(Fake, TakesTheMethodFromTheFirstMethodMemberWhenItIsAString) {
    struct Case {
        const char *name;
        const char *body;
        const char *method;
        bool write;
    };
    const Case cases[] = {
        {"string", "{\"method\":\"aria2.addUri\"}", "aria2.addUri", true},
        {"escaped string", "{\"method\":\"aria2.add\\u0055ri\"}", "aria2.addUri", true},
        {"number", "{\"method\":5}", "", false},
        {"null", "{\"method\":null}", "", false},
        {"object", "{\"method\":{\"name\":\"aria2.addUri\"}}", "", false},
        {"first of two", "{\"method\":\"aria2.getVersion\",\"method\":\"aria2.addUri\"}",
         "aria2.getVersion", false},
        {"first is not a string", "{\"method\":1,\"method\":\"aria2.addUri\"}", "", false},
        {"key case matters", "{\"Method\":\"aria2.addUri\"}", "", false},
        {"array root", "[\"aria2.addUri\"]", "", false},
        {"string root", "\"aria2.addUri\"", "", false},
        {"empty object", "{}", "", false},
        {"unterminated", "{\"method\":\"aria2.addUri\"", "", false},
        {"trailing comma", "{\"method\":\"aria2.addUri\",}", "", false},
        {"comment", "/**/{\"method\":\"aria2.addUri\"}", "", false},
        {"empty body", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
        // None of these bodies has an id, so kOk comes back as scripted.
        expect_answer(post(c.body), kOk, 200);
        EXPECT_STREQ(tarn_fake_last_method(), c.method);
        EXPECT_EQ(tarn_fake_write_calls(), c.write ? 1 : 0);
        EXPECT_EQ(tarn_fake_calls(), 1);
    }
}

// An empty method means that none was read, and it does not match a route registered under the
// empty name. That holds for {"method":""} as well as for a method that is not a string.
TEST_F(Fake, RequestWithoutMethodIsRoutedOnlyByTheWildcard) {
    ASSERT_EQ(tarn_fake_route("", nullptr, 0, 200, "empty-named route"), TARN_OK);
    expect_failure(post("{\"method\":5}"), "no route (fake)");
    expect_failure(post("{\"method\":\"\"}"), "no route (fake)");
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 201, "star"), TARN_OK);
    expect_answer(post("not json"), "star", 201);
    EXPECT_EQ(tarn_fake_write_calls(), 0);
}

TEST_F(Fake, LongMethodIsRecordedAndComparedByItsFirst127Characters) {
    // The name has 6 + 200 = 206 characters. The request's method is cut to 127 before it is
    // compared, while the route keeps its full name, so the two differ and the first post finds no
    // route. A route registered under the cut name matches the same request.
    std::string full = "aria2." + std::string(200, 'x');
    std::string cut = full.substr(0, 127);
    ASSERT_EQ(tarn_fake_route(full.c_str(), nullptr, 0, 200, "full"), TARN_OK);
    expect_failure(post(request(full.c_str())), "no route (fake)");
    EXPECT_EQ(std::string(tarn_fake_last_method()), cut);
    EXPECT_EQ(tarn_fake_write_calls(), 1);

    ASSERT_EQ(tarn_fake_route(cut.c_str(), nullptr, 0, 200, "cut"), TARN_OK);
    expect_answer(post(request(full.c_str())), "cut", 200);
}

TEST_F(Fake, NullBodyAndContentTypeAreRecordedEmpty) {
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    // Fills all three records first, so the empty strings below prove that the null arguments
    // overwrote them and did not merely leave them blank.
    expect_answer(post(request("aria2.pause").c_str(), kTestEndpoint, "text/plain"), kOk, 200);
    expect_answer(post(nullptr, kTestEndpoint, nullptr), kOk, 200);
    EXPECT_STREQ(tarn_fake_last_body(), "");
    EXPECT_STREQ(tarn_fake_last_content_type(), "");
    EXPECT_STREQ(tarn_fake_last_method(), "");
    EXPECT_EQ(tarn_fake_calls(), 2);
}

TEST_F(Fake, ContentTypeIsRecordedCutTo127Characters) {
    std::string ct(300, 'c');
    // There is no route, so this post fails and its result is ignored; the content type is
    // recorded all the same.
    post(request("aria2.pause").c_str(), kTestEndpoint, ct.c_str());
    EXPECT_EQ(std::string(tarn_fake_last_content_type()), ct.substr(0, 127));
}

// Method, id and write counting come from the whole body, whatever its
// size; only the recorded copy is cut (and never inside a character).
TEST_F(Fake, ReadsTheWholeBodyAndRecordsItCutToOneMebibyteLessOne) {
    constexpr size_t kKept = 1048575;
    const std::string head =
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"aria2.addUri\",\"params\":[\"";
    const std::string tail = "\"]}";
    const std::string ok7 = "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"OK\"}";
    ASSERT_EQ(tarn_fake_route("aria2.addUri", nullptr, 0, 200, kOk), TARN_OK);
    // Each filler sets the length of the body around the limit of kKept bytes. One byte over loses
    // just the closing brace. In the third case the filler's a's end at byte kKept - 1 and a
    // character of three bytes follows: one of its bytes would still fit, but the whole character
    // is dropped, leaving kKept - 1 bytes.
    const struct {
        const char *name;
        std::string filler;
        size_t recorded;
    } cases[] = {
        {"fits exactly", std::string(kKept - head.size() - tail.size(), 'a'), kKept},
        {"one byte over", std::string(kKept - head.size() - tail.size() + 1, 'a'), kKept},
        {"a character across the cut", std::string(kKept - head.size() - 1, 'a') + "\xE2\x82\xAC",
         kKept - 1},
        {"far over", std::string(3 * kKept, 'a'), kKept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        ASSERT_EQ(tarn_fake_route("aria2.addUri", nullptr, 0, 200, kOk), TARN_OK);
        const std::string body = head + c.filler + tail;
        // Except in the first case the recorded copy is no longer complete JSON. The id 7 in the
        // answer, the method and the write count can therefore come only from the uncut body.
        expect_answer(post(body), ok7, 200);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.addUri");
        EXPECT_EQ(tarn_fake_write_calls(), 1);
        EXPECT_EQ(std::string(tarn_fake_last_body()), body.substr(0, c.recorded));
    }
}

// A torrent of 1 MiB is sent as well over a mebibyte of base64: the fake
// still sees the method and id, counts the write and answers it.
TEST_F(Fake, OneMebibyteTorrentIsReadWhole) {
    ASSERT_EQ(tarn_fake_route("aria2.addTorrent", nullptr, 0, 200,
                              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"2089b05ecca3d829\"}"),
              TARN_OK);
    ASSERT_EQ(tarn_arm_writes(1), TARN_OK);
    const std::vector<uint8_t> torrent(1024 * 1024, 0xA5);
    EXPECT_STATUS(tarn_add_torrent(torrent.data(), torrent.size(), nullptr), TARN_OK);
    EXPECT_STREQ(tarn_result_json(), "\"2089b05ecca3d829\"");
    EXPECT_STREQ(tarn_fake_last_method(), "aria2.addTorrent");
    EXPECT_EQ(tarn_fake_write_calls(), 1);
    // Base64 turns 1048576 bytes into 4 * 349526 = 1398104 characters, so the body is well past
    // the limit and the copy is exactly as long as the limit allows.
    EXPECT_EQ(strlen(tarn_fake_last_body()), 1048575u);
}

TEST_F(Fake, LastBodyCopyHoldsUntilCalledAgainWhileMethodAndTypeAreLive) {
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    std::string first = request("aria2.pause", "2");
    post(first.c_str(), kTestEndpoint, "type/one");
    // The three pointers behave differently. The body pointer refers to a copy made by this call,
    // so the next post does not change it; the method and type pointers refer to the live records
    // and show the values of the second post. Code that needs an earlier method or type has to
    // copy it.
    const char *body = tarn_fake_last_body();
    const char *method = tarn_fake_last_method();
    const char *ct = tarn_fake_last_content_type();

    std::string second = request("aria2.unpause", "3");
    post(second.c_str(), kTestEndpoint, "type/two");
    // This check has to come before tarn_fake_last_body() is called again, because the copy is
    // good only until then.
    EXPECT_EQ(std::string(body), first);
    EXPECT_STREQ(method, "aria2.unpause");
    EXPECT_STREQ(ct, "type/two");
    EXPECT_EQ(std::string(tarn_fake_last_body()), second);
}

TEST_F(Fake, ResetForgetsRoutesCountsAndRecords) {
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    // A failing route bound to a URL, so that reset is tried on more than one kind. The post below
    // goes to another endpoint and is answered by "*".
    ASSERT_EQ(tarn_fake_route("aria2.pause", "http://u", 1, 0, "down"), TARN_OK);
    post(request("aria2.pause", "4"));
    ASSERT_EQ(tarn_fake_calls(), 1);

    EXPECT_EQ(tarn_fake_reset(), TARN_OK);
    EXPECT_EQ(tarn_fake_calls(), 0);
    EXPECT_EQ(tarn_fake_write_calls(), 0);
    EXPECT_STREQ(tarn_fake_last_method(), "");
    EXPECT_STREQ(tarn_fake_last_body(), "");
    EXPECT_STREQ(tarn_fake_last_content_type(), "");
    // One method had a route of its own and the other relied on the wildcard, so the two failures
    // show that both routes are gone.
    expect_failure(post(request("aria2.pause", "5")), "no route (fake)");
    expect_failure(post(request("aria2.getVersion")), "no route (fake)");

    // Registrations work again from an empty table.
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 200, kOk), TARN_OK);
    expect_answer(post(request("aria2.pause")), kOk, 200);
}

TEST_F(Fake, RouteWithoutMethodIsRefusedAndChangesNothing) {
    ASSERT_EQ(tarn_fake_route("aria2.pause", nullptr, 0, 200, "kept"), TARN_OK);
    EXPECT_STATUS(tarn_fake_route(nullptr, nullptr, 0, 200, "lost"), TARN_EINVAL);
    EXPECT_STATUS(tarn_fake_route(nullptr, kTestEndpoint, 1, 0, nullptr), TARN_EINVAL);
    expect_answer(post(request("aria2.pause")), "kept", 200);
    // Shows that the null method was not stored as a kind of wildcard: a method without a route
    // still finds none.
    expect_failure(post(request("aria2.unpause")), "no route (fake)");
}

TEST_F(Fake, TableGrowsWellPastItsFirstSixteenRoutes) {
    constexpr int kRoutes = 100;
    // All routes go in before the first lookup, so the early ones must survive each growth of the
    // table. Every route has its own status and text, such as 207 and "text m7", and names like m1
    // and m10 would reveal a comparison by prefix.
    for (int i = 0; i < kRoutes; ++i) {
        std::string m = "m" + std::to_string(i);
        ASSERT_EQ(tarn_fake_route(m.c_str(), nullptr, 0, 200 + i, ("text " + m).c_str()), TARN_OK);
    }
    for (int i = 0; i < kRoutes; ++i) {
        SCOPED_TRACE(i);
        std::string m = "m" + std::to_string(i);
        expect_answer(post(request(m.c_str())), "text " + m, 200 + i);
    }
}

// ---------------------------------------------------------------------------
// End to end through the exchange

TEST_F(Fake, ExchangeAcceptsTheScriptedAnswerWhateverTheRequestId) {
    // The counter is raised before use, so a seed of 41 makes the first request 42 and the next
    // ones 43 and 44. The scripted id 1 is rewritten each time, or the exchange would refuse the
    // answer as not matching.
    ASSERT_EQ(tarn_set_id_seed(41), TARN_OK);
    ASSERT_EQ(tarn_set_token("s3cret"), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"version\":\"1.37.0\"}}"),
              TARN_OK);
    tarn_rpc_outcome out;
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", &out), TARN_OK);
    EXPECT_EQ(out.http_status, 200);
    EXPECT_STREQ(tarn_result_json(), "{\"version\":\"1.37.0\"}");
    EXPECT_STREQ(tarn_fake_last_body(),
                 "{\"jsonrpc\":\"2.0\",\"id\":42,\"method\":\"aria2.getVersion\","
                 "\"params\":[\"token:s3cret\"]}");
    EXPECT_STREQ(tarn_fake_last_content_type(), "application/json; charset=utf-8");
    EXPECT_STREQ(tarn_fake_last_method(), "aria2.getVersion");

    // The same route answers again, now for id 43, and writes are counted.
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", &out), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.addUri", nullptr, 0, 200,
                              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"2089b05ecca3d829\"}"),
              TARN_OK);
    // A request built by hand carries just what is added to it. The token set above goes into the
    // call without parameters, but the body expected below holds the URL alone.
    tarn_req req;
    tarn_req_begin(&req, tarn_default());
    tarn_req_add_str(&req, "http://example.org/f");
    EXPECT_STATUS(tarn_rpc("aria2.addUri", &req, &out), TARN_OK);
    tarn_req_end(&req);
    EXPECT_STREQ(tarn_result_json(), "\"2089b05ecca3d829\"");
    EXPECT_STREQ(tarn_fake_last_body(),
                 "{\"jsonrpc\":\"2.0\",\"id\":44,\"method\":\"aria2.addUri\","
                 "\"params\":[\"http://example.org/f\"]}");
    EXPECT_EQ(tarn_fake_calls(), 3);
    EXPECT_EQ(tarn_fake_write_calls(), 1);
}

TEST_F(Fake, ExchangeSeesAScriptedIdOtherThanOneAsWritten) {
    // The first request has id 5. A scripted 2 is not rewritten, so the exchange sees the
    // mismatch. The failed call has still used up its id, which is why the second script answers
    // with 6.
    ASSERT_EQ(tarn_set_id_seed(4), TARN_OK);
    ASSERT_EQ(
        tarn_fake_route("*", nullptr, 0, 200, "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"OK\"}"),
        TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_EPROTO);
    EXPECT_STREQ(tarn_last_error(), "response id does not match request id");

    ASSERT_EQ(
        tarn_fake_route("*", nullptr, 0, 200, "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":\"OK\"}"),
        TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
}

TEST_F(Fake, ExchangeReportsFakeFailuresAsTransportErrors) {
    struct Case {
        const char *name;
        bool route;
        const char *text;
        const char *last_error;
    };
    const Case cases[] = {
        {"no route", false, nullptr, "transport: no route (fake)"},
        {"failing route", true, "connection refused", "transport: connection refused"},
        {"failing route without text", true, nullptr, "transport: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarn_fake_reset();
        if (c.route) {
            ASSERT_EQ(tarn_fake_route("*", nullptr, 1, 503, c.text), TARN_OK);
        }
        tarn_rpc_outcome out;
        EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", &out), TARN_ETRANSPORT);
        EXPECT_STREQ(tarn_last_error(), c.last_error);
        // The route is scripted with 503, but a transport failure writes no status, so the last
        // code reads 0.
        EXPECT_EQ(tarn_last_http_code(), 0) << "a failing route hands on no status";
        EXPECT_EQ(tarn_fake_calls(), 1);
    }
}

TEST_F(Fake, ExchangeHandsOnTheRouteHttpStatus) {
    // The exchange judges the call by its JSON-RPC body: a valid result is TARN_OK even with
    // status 500. The status then appears in the outcome, while tarn_last_http_code() stays 0.
    // After the error answer below it reports 400.
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 500, kOk), TARN_OK);
    tarn_rpc_outcome out;
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", &out), TARN_OK);
    EXPECT_EQ(out.http_status, 500);
    EXPECT_EQ(tarn_last_http_code(), 0);

    // Updates the same route. Mode 2 still answers, so the error arrives as a response body and
    // yields TARN_ERPC, not a transport error.
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 2, 400,
                              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1,"
                              "\"message\":\"boom\"}}"),
              TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", &out), TARN_ERPC);
    EXPECT_EQ(tarn_last_http_code(), 400);
    EXPECT_STREQ(tarn_last_rpc_error_message(), "boom");
}

TEST_F(Fake, ExchangeWithEmptyScriptedTextIsAProtocolFault) {
    // A null text with mode 0 is a successful post with an empty body. The transport step passes
    // and the fault arises when the body is parsed, hence TARN_EPROTO.
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, nullptr), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_EPROTO);
    EXPECT_STREQ(tarn_last_error(), "response is not a JSON-RPC 2.0 object");
}

TEST_F(Fake, RouteForTheConfiguredEndpointAnswersOnlyThere) {
    ASSERT_EQ(tarn_fake_route("*", kTestEndpoint, 0, 200, kOk), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
    // The endpoint in force at the time of the call is what reaches the fake as the URL, so the
    // change counts from the next call and the route bound to the old URL no longer matches.
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:6801/jsonrpc"), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_ETRANSPORT);
    EXPECT_STREQ(tarn_last_error(), "transport: no route (fake)");
}

TEST_F(Fake, InstallingKeepsRoutesAndCounts) {
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.pauseAll", nullptr), TARN_OK);

    // Taking the transport away makes the call fail before anything is posted, so the count stays
    // at 1. The fake keeps its own state, and the route registered at the start answers again once
    // the fake is back in place.
    ASSERT_EQ(tarn_set_io(nullptr), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.pauseAll", nullptr), TARN_ENOIO);
    EXPECT_EQ(tarn_fake_calls(), 1);

    EXPECT_EQ(tarn_use_fake(), TARN_OK);
    EXPECT_EQ(tarn_default()->io, tarn_io_fake());
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.pauseAll", nullptr), TARN_OK);
    EXPECT_EQ(tarn_fake_calls(), 2);
    EXPECT_EQ(tarn_fake_write_calls(), 2);

    // Installing by hand is the same as installing through the fake itself.
    ASSERT_EQ(tarn_set_io(nullptr), TARN_OK);
    ASSERT_EQ(tarn_set_io(tarn_io_fake()), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_EQ(tarn_fake_calls(), 3);
}

// ---------------------------------------------------------------------------
// The built-in HTTP transport slot

TEST(CurlSlot, IsEmptyAndLeavesTheInstalledTransportInPlace) {
    EXPECT_EQ(tarn_io_curl(), nullptr);
    // This test does not use the Fake fixture, so it has to clean and install the fake itself.
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    // Refusing must not disturb the client: the fake stays installed and keeps answering. The
    // second half checks the same with no transport set, where the slot has to remain null.
    EXPECT_STATUS(tarn_use_curl(), TARN_ENOIO);
    EXPECT_EQ(tarn_default()->io, tarn_io_fake());
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);

    ASSERT_EQ(tarn_set_io(nullptr), TARN_OK);
    EXPECT_STATUS(tarn_use_curl(), TARN_ENOIO);
    EXPECT_EQ(tarn_default()->io, nullptr);
}

}  // namespace
