// The JSON-RPC exchange: envelope, ids, transport contract, strict response
// validation, error classification and the result text.
#include <string>

#include "heap_books.h"
#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

// Runs scripted exchanges against the default client. SetUp registers the callbacks of a ScriptIO
// and an endpoint, a test then fills in what the transport should return, and call() builds, sends
// and ends one request. What the client made of it is read back through the tarn_last_* functions,
// the result text and the outcome struct, and what was sent through the ScriptIO's recorded body,
// URL and post count. GoogleTest builds a new fixture for each test, so scripted values do not
// carry over from one test to the next.
class Exchange : public ::testing::Test {
protected:
    ScriptIO io;
    void SetUp() override {
        tarn_set_io(io.io());
        ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    }
    // Unregisters the callbacks while io still exists: the fixture's members are destroyed after
    // TearDown, and the client must not be left pointing at them.
    void TearDown() override { tarn_set_io(nullptr); }

    // One exchange of method with a single string parameter.
    int32_t call(const char *method = "aria2.tellStatus", tarn_rpc_outcome *out = nullptr) {
        tarn_req req;
        tarn_req_begin(&req, tarn_default());
        // The token goes in before any other parameter because the daemon expects it as the first
        // element of params. SendsTheEnvelopeWithTokenFirst pins that order.
        tarn_req_add_token(&req, tarn_req_token(&req));
        tarn_req_add_str(&req, "2089b05ecca3d829");
        // Stands in when the caller passes no outcome, so that tarn_rpc gets a real struct here.
        // Tests that pass a null outcome call tarn_rpc directly.
        tarn_rpc_outcome local;
        int32_t st = tarn_rpc(method, &req, out != nullptr ? out : &local);
        // The request stays the caller's after tarn_rpc, whether the exchange worked or was
        // refused, so it is ended on this one path and the status is held in st meanwhile.
        tarn_req_end(&req);
        return st;
    }
};

// One scripted answer and what the client must report for it. The result text is not just for
// successes: a daemon error leaves the text of its error value there, while a protocol or HTTP
// fault leaves it empty. rpc_code and rpc_msg stay 0 and empty unless the answer holds an error
// object that supplies them.
struct BodyCase {
    const char *name;
    int64_t http;
    const char *response;  // null: the transport hands out no body
    int32_t status;
    const char *last_error;
    const char *result;  // expected result text
    int32_t rpc_code;
    const char *rpc_msg;
};

// Shared by text that does not parse, a root that is not an object and a jsonrpc member that is
// not exactly the string "2.0": the client does not tell these apart.
const char *const kNotRpc = "response is not a JSON-RPC 2.0 object";

// Rows come in groups: accepted answers, envelope faults, daemon errors, then the influence of the
// HTTP status. A body that is no JSON-RPC response is TARN_EPROTO at 200 and 399 but TARN_EHTTP at
// 400 and above. Error code and message are judged together: 4294967297 is 2^32 + 1, so its low 32
// bits give 1 and "Unauthorized" becomes TARN_EAUTH, while 1.0 is a real, counts as 0 and leaves
// the same message at TARN_ERPC.
const BodyCase kBodies[] = {
    {"string result keeps its quotes", 200, R"({"jsonrpc":"2.0","id":1,"result":"OK"})", TARN_OK,
     "", "\"OK\"", 0, ""},
    {"object result is rendered compactly", 200,
     R"({ "id" : 1, "jsonrpc" : "2.0", "result" : {"a" : [1, 2]} })", TARN_OK, "", R"({"a":[1,2]})",
     0, ""},
    {"slash stays unescaped", 200, R"({"jsonrpc":"2.0","id":1,"result":"a\/b"})", TARN_OK, "",
     "\"a/b\"", 0, ""},
    {"id as string is not compared", 200, R"({"jsonrpc":"2.0","id":"1","result":"OK"})", TARN_OK,
     "", "\"OK\"", 0, ""},
    {"missing id passes", 200, R"({"jsonrpc":"2.0","result":"OK"})", TARN_OK, "", "\"OK\"", 0, ""},
    {"real id is not compared", 200, R"({"jsonrpc":"2.0","id":1.0,"result":"OK"})", TARN_OK, "",
     "\"OK\"", 0, ""},
    {"null id passes", 200, R"({"jsonrpc":"2.0","id":null,"result":"OK"})", TARN_OK, "", "\"OK\"",
     0, ""},
    {"integer id of another request", 200, R"({"jsonrpc":"2.0","id":2,"result":"OK"})", TARN_EPROTO,
     "response id does not match request id", "", 0, ""},
    {"negative id", 200, R"({"jsonrpc":"2.0","id":-1,"result":"OK"})", TARN_EPROTO,
     "response id does not match request id", "", 0, ""},
    {"jsonrpc as a number", 200, R"({"jsonrpc":2.0,"id":1,"result":"OK"})", TARN_EPROTO, kNotRpc,
     "", 0, ""},
    {"jsonrpc with a trailing space", 200, R"({"jsonrpc":"2.0 ","id":1,"result":"OK"})",
     TARN_EPROTO, kNotRpc, "", 0, ""},
    {"jsonrpc missing", 200, R"({"id":1,"result":"OK"})", TARN_EPROTO, kNotRpc, "", 0, ""},
    {"array root", 200, R"([{"jsonrpc":"2.0","id":1,"result":"OK"}])", TARN_EPROTO, kNotRpc, "", 0,
     ""},
    {"empty object", 200, "{}", TARN_EPROTO, kNotRpc, "", 0, ""},
    {"empty text", 200, "", TARN_EPROTO, kNotRpc, "", 0, ""},
    {"html", 200, "<html>busy</html>", TARN_EPROTO, kNotRpc, "", 0, ""},
    {"trailing comma", 200, R"({"jsonrpc":"2.0","id":1,"result":"OK",})", TARN_EPROTO, kNotRpc, "",
     0, ""},
    {"comment", 200, R"({"jsonrpc":"2.0","id":1,"result":"OK"/*x*/})", TARN_EPROTO, kNotRpc, "", 0,
     ""},
    {"invalid utf-8", 200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\xff\"}", TARN_EPROTO,
     kNotRpc, "", 0, ""},
    {"no body", 200, nullptr, TARN_EPROTO, "empty response body", "", 0, ""},
    {"unauthorized", 400, R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})",
     TARN_EAUTH, "daemon rejected the token", R"({"code":1,"message":"Unauthorized"})", 1,
     "Unauthorized"},
    {"unauthorized in lower case", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"unauthorized"}})", TARN_ERPC,
     "unauthorized", R"({"code":1,"message":"unauthorized"})", 1, "unauthorized"},
    {"gid not found", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"GID 0123456789abcdef is not found"}})",
     TARN_ENOTFOUND, "GID 0123456789abcdef is not found",
     R"({"code":1,"message":"GID 0123456789abcdef is not found"})", 1,
     "GID 0123456789abcdef is not found"},
    {"invalid gid", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Invalid GID zz"}})", TARN_ENOTFOUND,
     "Invalid GID zz", R"({"code":1,"message":"Invalid GID zz"})", 1, "Invalid GID zz"},
    {"uri data cleared", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"No URI data is available for GID#ab"}})",
     TARN_ENOTFOUND, "No URI data is available for GID#ab",
     R"({"code":1,"message":"No URI data is available for GID#ab"})", 1,
     "No URI data is available for GID#ab"},
    {"no active download", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Active Download not found for GID#ab"}})",
     TARN_ENOTFOUND, "Active Download not found for GID#ab",
     R"({"code":1,"message":"Active Download not found for GID#ab"})", 1,
     "Active Download not found for GID#ab"},
    {"other daemon error", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"No such method: aria2.nosuch"}})",
     TARN_ERPC, "No such method: aria2.nosuch",
     R"({"code":1,"message":"No such method: aria2.nosuch"})", 1, "No such method: aria2.nosuch"},
    {"not-found text under another code", 404,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":-32601,"message":"x is not found"}})", TARN_ERPC,
     "x is not found", R"({"code":-32601,"message":"x is not found"})", -32601, "x is not found"},
    {"real code counts as 0", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1.0,"message":"Unauthorized"}})", TARN_ERPC,
     "Unauthorized", R"({"code":1.0,"message":"Unauthorized"})", 0, "Unauthorized"},
    {"code keeps its low 32 bits", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":4294967297,"message":"Unauthorized"}})", TARN_EAUTH,
     "daemon rejected the token", R"({"code":4294967297,"message":"Unauthorized"})", 1,
     "Unauthorized"},
    {"error as a string", 400, R"({"id":1,"jsonrpc":"2.0","error":"boom"})", TARN_ERPC,
     "JSON-RPC error that is not an object", "\"boom\"", 0, ""},
    {"error without message", 400, R"({"id":1,"jsonrpc":"2.0","error":{"code":1}})", TARN_ERPC,
     "JSON-RPC error 1 without a message", R"({"code":1})", 1, ""},
    {"error with an empty message", 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":-32603,"message":""}})", TARN_ERPC,
     "JSON-RPC error -32603 without a message", R"({"code":-32603,"message":""})", -32603, ""},
    {"null error beside a result", 200, R"({"jsonrpc":"2.0","id":1,"error":null,"result":[]})",
     TARN_OK, "", "[]", 0, ""},
    {"error beside a result wins", 200,
     R"({"jsonrpc":"2.0","id":1,"result":"OK","error":{"code":1,"message":"Unauthorized"}})",
     TARN_EAUTH, "daemon rejected the token", R"({"code":1,"message":"Unauthorized"})", 1,
     "Unauthorized"},
    {"first duplicate member counts", 200,
     R"({"jsonrpc":"2.0","id":1,"result":"first","result":"second"})", TARN_OK, "", "\"first\"", 0,
     ""},
    {"success under an HTTP error status", 500, R"({"jsonrpc":"2.0","id":1,"result":"OK"})",
     TARN_OK, "", "\"OK\"", 0, ""},
    {"proxy page under 502", 502, "<html>Bad Gateway</html>", TARN_EHTTP,
     "HTTP 502 without a JSON-RPC response", "", 0, ""},
    {"empty body under 429", 429, nullptr, TARN_EHTTP, "HTTP 429 without a JSON-RPC response", "",
     0, ""},
    {"json that is not json-rpc under 400", 400, R"({"message":"bad"})", TARN_EHTTP,
     "HTTP 400 without a JSON-RPC response", "", 0, ""},
    {"id mismatch under 400 stays a protocol fault", 400,
     R"({"jsonrpc":"2.0","id":9,"result":"OK"})", TARN_EPROTO,
     "response id does not match request id", "", 0, ""},
    {"not json under 399", 399, "nope", TARN_EPROTO, kNotRpc, "", 0, ""},
};

TEST_F(Exchange, JudgesEachResponseBody) {
    for (const auto &c : kBodies) {
        SCOPED_TRACE(c.name);
        io.http = c.http;
        // A missing body and an empty one are different cases: with no body the text is "empty
        // response body", while "" goes to the parser and is reported as not being JSON-RPC.
        io.give_response = c.response != nullptr;
        io.response = c.response != nullptr ? c.response : "";
        tarn_set_id_seed(0);  // request id 1 every time
        tarn_rpc_outcome out;
        EXPECT_STATUS(call("aria2.tellStatus", &out), c.status);
        // Compared before anything else is called, and on successes too, where the text must be
        // empty even though the row before may have failed.
        EXPECT_STREQ(tarn_last_error(), c.last_error);
        // tarn.h promises a one-line text for every failure of an exchange.
        if (c.status != TARN_OK) {
            EXPECT_STRNE(tarn_last_error(), "");
        }
        EXPECT_STREQ(tarn_result_json(), c.result);
        EXPECT_EQ(tarn_last_rpc_error_code(), c.rpc_code);
        EXPECT_STREQ(tarn_last_rpc_error_message(), c.rpc_msg);
        // The global HTTP code is a diagnostic of failures. The row with a result under status 500
        // must therefore give 0 here, while the outcome checked below still holds 500.
        EXPECT_EQ(tarn_last_http_code(), c.status == TARN_OK ? 0 : c.http);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.http_status, c.http);
        // Holds for this table because each successful row has a result that is not null. An
        // answer without one succeeds with a null pointer, see
        // MissingResultKeepsWholeResponseAndWarns.
        EXPECT_EQ(out.result != nullptr, c.status == TARN_OK);
    }
    // Checked once after the loop, so it covers the bodies of the refused answers as well as the
    // accepted ones.
    EXPECT_TRUE(io.all_released_once());
}

// The whole body is compared as text, which also fixes the order of the members (jsonrpc, id,
// method, params) and the absence of blanks.
TEST_F(Exchange, SendsTheEnvelopeWithTokenFirst) {
    ASSERT_EQ(tarn_set_token("s3cret"), TARN_OK);
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_EQ(
        io.last_body,
        R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellStatus","params":["token:s3cret","2089b05ecca3d829"]})");
    EXPECT_EQ(io.last_url, kTestEndpoint);
    EXPECT_EQ(io.last_ct, "application/json; charset=utf-8");
}

// A request that was begun but got no parameters still writes "params":[]. tarn_rpc_noparams
// without a token leaves the member out altogether, as the next test shows.
TEST_F(Exchange, EmptyParamsArrayIsSentUnchanged) {
    tarn_req req;
    tarn_req_begin(&req, tarn_default());
    tarn_rpc_outcome out;
    EXPECT_STATUS(tarn_rpc("aria2.getVersion", &req, &out), TARN_OK);
    tarn_req_end(&req);
    EXPECT_EQ(io.last_body, R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":[]})");
}

TEST_F(Exchange, NoParamsCallCarriesOnlyTheToken) {
    io.response = R"({"jsonrpc":"2.0","id":1,"result":"OK"})";
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_EQ(io.last_body, R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion"})");
    ASSERT_EQ(tarn_set_token("abcd"), TARN_OK);
    // This is the second exchange of the test, so the answer must carry id 2: an integer id that
    // differs from the request's would be refused with TARN_EPROTO.
    io.response = R"({"jsonrpc":"2.0","id":2,"result":"OK"})";
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_EQ(io.last_body,
              R"({"jsonrpc":"2.0","id":2,"method":"aria2.getVersion","params":["token:abcd"]})");
}

// Ids are taken in order and not given back: the first call sends 1, the failing transport uses up
// 2, the three refusals in between use none, and the last call sends 3. Unregistering and
// registering the transport does not restart the count or lose the endpoint.
TEST_F(Exchange, IdsCountExchangesThatReachTheTransport) {
    // Without an id member the same answer fits each exchange of the test, whatever number it was
    // sent with.
    io.response = R"({"jsonrpc":"2.0","result":"OK"})";
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_NE(io.last_body.find("\"id\":1,"), std::string::npos);
    io.rc = -1;  // a transport failure still uses its id
    EXPECT_STATUS(call(), TARN_ETRANSPORT);
    io.rc = 0;
    // refusals before the id is taken do not
    EXPECT_STATUS(call(""), TARN_EINVAL);
    // Built by hand to look like a request whose allocation failed while parameters were added. It
    // owns nothing, so there is no tarn_req_end for it.
    tarn_req bad{};
    bad.client = tarn_default();
    bad.oom = 1;
    EXPECT_STATUS(tarn_rpc("aria2.tellStatus", &bad, nullptr), TARN_ENOMEM);
    EXPECT_STREQ(tarn_last_error(), "out of memory building request");
    tarn_set_io(nullptr);
    EXPECT_STATUS(call(), TARN_ENOIO);
    tarn_set_io(io.io());
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_NE(io.last_body.find("\"id\":3,"), std::string::npos) << io.last_body;
    // Three posts for three ids: the calls refused in between did not reach the transport.
    EXPECT_EQ(io.posts, 3);
}

TEST_F(Exchange, EveryFailureBeyondTheBodyHasAText) {
    // The paths that fail before or around the answer: the transport and
    // the request (no endpoint: ExchangeSetup below). A missing transport
    // is the one failure that records no text, as version 1.0 fixed it.
    struct Case {
        const char *name;
        int32_t want;
        // The lambdas below capture nothing, which is what lets them convert to a plain function
        // pointer. Anything a row needs from the transport must come in through the argument.
        int32_t (*run)(ScriptIO *io);
    };
    const Case cases[] = {
        {"transport fails without a text", TARN_ETRANSPORT,
         [](ScriptIO *io) {
             io->rc = 7;
             io->give_response = false;
             return tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr);
         }},
        {"request out of memory", TARN_ENOMEM,
         [](ScriptIO *) {
             tarn_req bad{};
             bad.client = tarn_default();
             bad.oom = 1;
             return tarn_rpc("aria2.tellStatus", &bad, nullptr);
         }},
        {"request not UTF-8", TARN_EINVAL,
         [](ScriptIO *) {
             tarn_req req;
             tarn_req_begin(&req, tarn_default());
             tarn_req_add_str(&req, "\xff");
             int32_t st = tarn_rpc("aria2.tellStatus", &req, nullptr);
             tarn_req_end(&req);
             return st;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A transport of its own per row keeps the failure scripted by one row, such as rc 7
        // without a body, out of the next.
        ScriptIO fresh;
        tarn_set_io(fresh.io());
        ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
        EXPECT_STATUS(c.run(&fresh), c.want);
        // Asks just for some text. The exact wording of these failures is compared in the tests
        // for unknown transport errors, ids and invalid UTF-8.
        EXPECT_STRNE(tarn_last_error(), "");
        // Must come before the end of the loop body, where fresh is destroyed while its callbacks
        // would still be registered.
        tarn_set_io(nullptr);
    }
}

TEST_F(Exchange, RefusesWithoutTransportOrPostWithoutAnyText) {
    // Fills the diagnostics first, so the empty texts below prove that the refusal clears old ones
    // and does not merely find them empty.
    tarn_diag_set(tarn_default(), 1, "stale", "stale", 1);
    tarn_set_io(nullptr);
    EXPECT_STATUS(call(), TARN_ENOIO);
    EXPECT_STREQ(tarn_last_error(), "");
    // A registered table whose post callback is null is refused with the same status as no table
    // at all.
    tarn_io no_post{nullptr, nullptr, nullptr, nullptr};
    tarn_set_io(&no_post);
    EXPECT_STATUS(call(), TARN_ENOIO);
    EXPECT_STREQ(tarn_last_error(), "");
    tarn_set_io(io.io());
    EXPECT_STATUS(call(nullptr), TARN_EINVAL);
    EXPECT_STREQ(tarn_last_error(), "");
    EXPECT_EQ(io.posts, 0);
}

// Uses no fixture, because SetUp would configure the endpoint whose absence is tested. It needs to
// start with none set.
TEST(ExchangeSetup, RefusesWithoutEndpointAndDoesNotPost) {
    ScriptIO io;
    tarn_set_io(io.io());
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_EINVAL);
    EXPECT_STREQ(tarn_last_error(), "no endpoint configured (tarn_set_endpoint)");
    EXPECT_EQ(io.posts, 0);
}

// The status 503 that came with the failure is kept as a diagnostic, but the answer is not parsed
// and the outcome is not filled in. A caller must go by the returned status: out.status still
// reads TARN_ENOIO, the value it is reset to, and not TARN_ETRANSPORT.
TEST_F(Exchange, TransportFailureKeepsItsTextAndHttpStatus) {
    io.rc = -1;
    io.http = 503;
    io.give_response = true;  // handed out with the failure: released unread
    io.give_error = true;
    io.error = "refused";
    tarn_rpc_outcome out;
    EXPECT_STATUS(call("aria2.tellStatus", &out), TARN_ETRANSPORT);
    EXPECT_STREQ(tarn_last_error(), "transport: refused");
    EXPECT_EQ(tarn_last_http_code(), 503);
    EXPECT_EQ(tarn_last_rpc_error_code(), 0);
    EXPECT_EQ(out.status, TARN_ENOIO);  // the outcome keeps its reset values
    EXPECT_EQ(out.http_status, 0);
    // Two releases, one for the response and one for the error text: the client has to give back
    // both even though it uses just the second.
    EXPECT_EQ(io.releases(), 2);
    EXPECT_TRUE(io.all_released_once());
}

TEST_F(Exchange, TransportFailureWithoutTextSaysUnknown) {
    // A positive value counts as a failure just as -1 does; success is 0.
    io.rc = 7;
    io.give_response = false;
    EXPECT_STATUS(call(), TARN_ETRANSPORT);
    EXPECT_STREQ(tarn_last_error(), "transport: unknown");
}

TEST_F(Exchange, LongTransportErrorIsCutTo511Characters) {
    io.rc = -1;
    io.give_error = true;
    io.error = std::string(600, 'e');
    EXPECT_STATUS(call(), TARN_ETRANSPORT);
    // The prefix "transport: " takes 11 characters, so 500 of the 600 remain: 11 + 500 = 511. The
    // limit applies to the finished message and not to the transport's own text.
    EXPECT_EQ(std::string(tarn_last_error()), "transport: " + std::string(500, 'e'));
}

// ScriptIO(false) offers no free callback. The client must then leave both the response and the
// error text alone and not fall back on a free of its own, which would release memory it did not
// allocate.
TEST(ExchangeFree, TransportWithoutFreeKeepsItsTexts) {
    ScriptIO io(false);
    tarn_set_io(io.io());
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
    io.rc = -1;
    io.give_error = true;
    EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_ETRANSPORT);
    EXPECT_EQ(io.releases(), 0);
    EXPECT_TRUE(io.foreign_frees.empty());
}

TEST_F(Exchange, SuccessReportsHttpStatusOnlyInTheOutcome) {
    io.http = 500;
    tarn_rpc_outcome out;
    EXPECT_STATUS(call("aria2.tellStatus", &out), TARN_OK);
    EXPECT_EQ(out.http_status, 500);
    EXPECT_EQ(tarn_last_http_code(), 0);
}

TEST_F(Exchange, MissingResultKeepsWholeResponseAndWarns) {
    // A null result is treated like a missing one. Both bodies are already compact, so the text
    // rendered from the whole response can be compared with them byte for byte.
    const char *cases[] = {
        R"({"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","id":1,"result":null})",
    };
    int before = tarn_warning_count();
    for (const char *body : cases) {
        SCOPED_TRACE(body);
        io.response = body;
        // Both bodies carry id 1, so the counter is set back before each exchange; otherwise the
        // second would fail on its id.
        tarn_set_id_seed(0);
        tarn_rpc_outcome out;
        EXPECT_STATUS(call("aria2.tellStatus", &out), TARN_OK);
        EXPECT_STREQ(tarn_result_json(), body);
        EXPECT_EQ(out.result, nullptr);
        EXPECT_STREQ(tarn_warning(tarn_warning_count() - 1),
                     "response has neither result nor error");
    }
    // Warnings add up over exchanges and are not cleared by a new one, hence the count relative to
    // the start: one for each body.
    EXPECT_EQ(tarn_warning_count(), before + 2);
}

TEST_F(Exchange, ResultIsCutAt16MiBWithOneWarning) {
    // A string result renders as its text plus two quotes.
    io.response =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"" + std::string(kResultCap - 2, 'r') + "\"}";
    // The text is (kResultCap - 2) letters plus two quotes, exactly the limit. That still fits, so
    // nothing is cut and no warning is recorded.
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_EQ(strlen(tarn_result_json()), kResultCap);
    EXPECT_EQ(tarn_warning_count(), 0);

    tarn_set_id_seed(0);
    io.response =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"" + std::string(kResultCap - 1, 'r') + "\"}";
    // One letter more makes the text kResultCap + 1 bytes, so just the closing quote falls away.
    // The kept text is then no longer valid JSON, which a reader of it must be ready for.
    EXPECT_STATUS(call(), TARN_OK);
    const char *text = tarn_result_json();
    EXPECT_EQ(strlen(text), kResultCap);
    EXPECT_EQ(text[kResultCap - 1], 'r');  // cut before the closing quote
    EXPECT_EQ(tarn_warning_count(), 1);
    EXPECT_STREQ(tarn_warning(0), "result truncated to 16777216 bytes");

    // A character across the limit goes whole: the text ends before it.
    tarn_set_id_seed(0);
    io.response = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"" + std::string(kResultCap - 2, 'r') +
                  "\u20ac\"}";
    EXPECT_STATUS(call(), TARN_OK);
    text = tarn_result_json();
    // The opening quote and the letters fill kResultCap - 1 bytes. The euro sign needs three in
    // UTF-8 and just one is left, so the text ends one byte short of the limit rather than inside
    // the character.
    EXPECT_EQ(strlen(text), kResultCap - 1);
    EXPECT_EQ(text[kResultCap - 2], 'r');
}

// A listing past 16 MiB is written only as far as the limit, and the text
// kept is the first 16 MiB of the whole compact text all the same: arrays
// and objects, escaped keys and values, and a character across the limit.
TEST_F(Exchange, BigContainerResultKeepsTheFirst16MiBOfItsWholeText) {
    const std::string item = R"("fi\/le \u00e9\"x\"\n)" + std::string(1000, 'a') + "\"";
    // The pad is itself a JSON value and the first element, so each item can be put behind a comma
    // without a special case. It also shifts the items by a chosen number of bytes.
    auto array = [&](size_t n, const std::string &pad) {
        std::string s = "[" + pad;
        for (size_t i = 0; i < n; ++i) s += "," + item;
        return s + "]";
    };
    auto object = [&](size_t n) {
        std::string s = "{";
        // The keys contain an escaped tab and differ in their number. Each entry writes more than
        // 1,030 bytes, so 17,000 of them go well past the limit.
        for (size_t i = 0; i < n; ++i)
            s += (i > 0 ? R"(,"k\t)" : R"("k\t)") + std::to_string(i) + "\":[" + item + ",1,true]";
        return s + "}";
    };
    struct Case {
        const char *name;
        std::string result;
    } cases[] = {
        {"array, twice the limit", array(2 * 16400, "0")},
        {"array, just past it", array(16600, "0")},
        // Each element writes as 1,018 bytes with its comma, the second byte
        // of its e-acute at 8 past its start: a pad of this length puts that
        // byte at the limit.
        {"array, a character across the limit",
         array(16600, "\"" + std::string((kResultCap - 12) % 1018, 'p') + "\"")},
        {"object", object(17000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the expected text independently of the exchange: yyjson parses the value and
        // writes it whole and compact, and the start of that text is what the client must have
        // kept. Any change to how results are rendered has to match these write flags.
        yyjson_doc *doc = yyjson_read(c.result.data(), c.result.size(), 0);
        ASSERT_NE(doc, nullptr);
        size_t whole_len = 0;
        char *whole = yyjson_write(doc, 0, &whole_len);
        yyjson_doc_free(doc);
        // A row that fitted under the limit would test nothing, so the fixture's size is checked
        // first.
        ASSERT_GT(whole_len, kResultCap);
        std::string want(whole, tarn_utf8_cut(whole, whole_len, kResultCap));
        // For this row the pad is 564 letters (16777204 mod 1018), and the e-acute of the 16,481st
        // item has its first byte at kResultCap - 1 and its second at kResultCap. The row is
        // picked by its name, so renaming it in the table alone would silently drop this check.
        if (strcmp(c.name, "array, a character across the limit") == 0) {
            EXPECT_EQ(want.size(), kResultCap - 1);  // the fixture does what it says
        }
        // yyjson_write returns a buffer of its own from malloc, which outlives the document and is
        // the caller's to free. want already holds a copy of the part needed.
        free(whole);

        io.response = R"({"jsonrpc":"2.0","result":)" + c.result + "}";
        int32_t before = tarn_warning_count();
        tarn_rpc_outcome out;
        EXPECT_STATUS(call("aria2.tellStopped", &out), TARN_OK);
        // A caller can tell from the outcome, without looking at the warnings, that the result
        // text is not complete.
        EXPECT_EQ(out.result_whole, 0);
        EXPECT_EQ(tarn_warning_count(), before + 1);
        const char *text = tarn_result_json();
        EXPECT_EQ(strlen(text), want.size());
        // Compared as a bool so that a difference does not print two texts of 16 MiB each.
        EXPECT_TRUE(want == text) << "the kept text differs from the whole text's start";
    }
}

// Invalid UTF-8 is noticed after the id was taken, unlike an empty method or a request marked oom.
// Nothing is posted, yet the next request goes out with id 2.
TEST_F(Exchange, InvalidUtf8InRequestIsAnInvalidArgument) {
    tarn_req req;
    tarn_req_begin(&req, tarn_default());
    tarn_req_add_str(&req, "bad \xff text");
    EXPECT_STATUS(tarn_rpc("aria2.addUri", &req, nullptr), TARN_EINVAL);
    tarn_req_end(&req);
    EXPECT_STREQ(tarn_last_error(), "request text is not valid UTF-8");
    EXPECT_EQ(io.posts, 0);
    io.response = R"({"jsonrpc":"2.0","result":"OK"})";
    EXPECT_STATUS(call(), TARN_OK);  // the id was used up
    EXPECT_NE(io.last_body.find("\"id\":2,"), std::string::npos);
}

TEST_F(Exchange, StartOfExchangeClearsThePreviousFailure) {
    io.response = R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Unauthorized"}})";
    io.http = 400;
    EXPECT_STATUS(call(), TARN_EAUTH);
    // This is the second exchange, so the id is left out instead of repeating the 1 of the first
    // answer, which would now be refused.
    io.response = R"({"jsonrpc":"2.0","result":"OK"})";
    io.http = 200;
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_STREQ(tarn_last_error(), "");
    EXPECT_STREQ(tarn_last_rpc_error_message(), "");
    EXPECT_EQ(tarn_last_rpc_error_code(), 0);
    EXPECT_EQ(tarn_last_http_code(), 0);
}

// A client of its own keeps its own diagnostics, masked with its own token.
TEST_F(Exchange, OwnClientTokenIsMaskedEvenWhenGlobalDiffers) {
    ASSERT_EQ(tarn_set_token("globaltoken"), TARN_OK);
    // Starts zeroed and gets just a transport, an endpoint and a token. Its ids begin at 1 by
    // themselves, apart from those of the default client.
    tarn_client own{};
    own.io = io.io();
    tarn_copy(own.endpoint, sizeof own.endpoint, kTestEndpoint);
    tarn_copy(own.token, sizeof own.token, "percall");
    io.http = 400;
    io.response =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"bad percall and percall"}})";
    tarn_req req;
    // The request is begun with the default client, whose token is "globaltoken", so the token to
    // send is passed explicitly. The client given to tarn_rpc_client decides about the endpoint,
    // the id, the diagnostics and the masking.
    tarn_req_begin(&req, tarn_default());
    tarn_req_add_token(&req, own.token);
    EXPECT_STATUS(tarn_rpc_client(&own, "aria2.getGlobalOption", &req, nullptr), TARN_ERPC);
    tarn_req_end(&req);
    // Both occurrences are masked, each of the seven letters of "percall" by one star, in the
    // error text and in the daemon's message alike.
    EXPECT_STREQ(tarn_client_last_error(&own), "bad ******* and *******");
    EXPECT_STREQ(tarn_client_rpc_message(&own), "bad ******* and *******");
    EXPECT_EQ(
        io.last_body,
        R"({"jsonrpc":"2.0","id":1,"method":"aria2.getGlobalOption","params":["token:percall"]})");

    io.rc = -1;
    io.give_error = true;
    io.error = "percall refused";
    // The struct may be used again once it was ended, but has to be begun anew. This time no token
    // parameter is added, and the transport's text is masked all the same.
    tarn_req_begin(&req, tarn_default());
    EXPECT_STATUS(tarn_rpc_client(&own, "aria2.getGlobalOption", &req, nullptr), TARN_ETRANSPORT);
    tarn_req_end(&req);
    EXPECT_STREQ(tarn_client_last_error(&own), "transport: ******* refused");
    // Two exchanges have taken ids 1 and 2, the failed one included.
    EXPECT_EQ(own.next_id, 2);
    EXPECT_STREQ(tarn_last_error(), "") << "the default client saw the call";
    tarn_client_fini(&own);
}

}  // namespace

// The result text is written out when first read: a result left unread
// must never show after a later exchange, whatever that one's outcome, and
// one read twice reads the same.
TEST_F(Exchange, UnreadResultGivesWayToTheNextExchangesOutcome) {
    const std::string first = R"({"jsonrpc":"2.0","result":{"a":[1,"x\/y",true,null]}})";
    struct Case {
        const char *name;
        int32_t rc;
        const char *response;
        int32_t status;
        const char *text;
    } cases[] = {
        {"transport failure", -1, "", TARN_ETRANSPORT, ""},
        {"error answer", 0, R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"}})", TARN_ERPC,
         R"({"code":1,"message":"m"})"},
        {"other result", 0, R"({"jsonrpc":"2.0","result":"b"})", TARN_OK, "\"b\""},
        {"no result", 0, R"({"jsonrpc":"2.0"})", TARN_OK, R"({"jsonrpc":"2.0"})"},
    };
    // Each row runs a good exchange and deliberately does not read its result, then runs the row's
    // own. A tarn_result_json() between the two would write the text out early and miss the case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.rc = 0;
        io.response = first;
        EXPECT_STATUS(call(), TARN_OK);
        io.rc = c.rc;
        io.response = c.response;
        EXPECT_STATUS(call(), c.status);
        EXPECT_STREQ(tarn_result_json(), c.text);
    }
    io.rc = 0;
    io.response = first;
    EXPECT_STATUS(call(), TARN_OK);
    // The second read must not depend on anything the first one used up while writing the text.
    EXPECT_STREQ(tarn_result_json(), R"({"a":[1,"x/y",true,null]})");
    EXPECT_STREQ(tarn_result_json(), R"({"a":[1,"x/y",true,null]})");
}

// Answers are parsed into memory kept between exchanges, so that a big
// listing polled again faults in no fresh pages; a run of small answers
// after a big one gives that memory back.
TEST_F(Exchange, ParseMemoryOfABigAnswerGoesBackAfterARunOfSmallOnes) {
    if (!heap_books_kept()) GTEST_SKIP() << "this allocator keeps no books that mallinfo2 reads";
    constexpr size_t kBig = 8u << 20;
    const std::string small = R"({"jsonrpc":"2.0","result":"s"})";
    io.response = small;
    EXPECT_STATUS(call(), TARN_OK);
    // Measured after one small exchange, so that whatever the client and the test keep from then
    // on is already in the base.
    const size_t base = heap_in_use();
    io.response = R"({"jsonrpc":"2.0","result":")" + std::string(kBig, 'b') + "\"}";
    EXPECT_STATUS(call(), TARN_OK);
    // Swapping with a fresh string frees the 8 MiB buffer. A plain assignment could keep its
    // capacity, and the measurement below would then count the test's memory as the client's.
    std::string(small).swap(io.response);  // the big text's own memory goes
    EXPECT_STATUS(call(), TARN_OK);
    EXPECT_GE(heap_in_use(), base + kBig);  // kept for the next big one
    // With the exchange above this makes 17 small answers in a row. Afterwards less than 1 MiB may
    // remain above the base, while the last result must still be readable.
    for (int i = 0; i < 16; ++i) EXPECT_STATUS(call(), TARN_OK);
    EXPECT_LT(heap_in_use(), base + (1u << 20));
    EXPECT_STREQ(tarn_result_json(), "\"s\"");
}
