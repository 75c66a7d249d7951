// The 1.2 face against the 1.0/1.1 one: every operation run through both,
// over the fake, must give the same status, send the same bytes and leave
// the same diagnostics; and what only the 1.2 face has: independent
// clients, whole results, GIDs without quotes, listings with a negative
// offset.
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "tarn_core.h"

namespace {

// Sent as "token:secret-token" at the head of the parameters. It is a distinctive word so that a
// search of the error texts can tell whether it leaked.
constexpr const char *kToken = "secret-token";
// Sixteen lowercase hex digits, the form that the 1.2 adds accept as a GID.
constexpr const char *kGid = "2089b05ecca3d829";
// Eight bytes reading d4:spame, which go out in base64 as ZDQ6c3BhbWU=. One of the tests below
// compares against exactly that.
const uint8_t kBytes[] = {'d', '4', ':', 's', 'p', 'a', 'm', 'e'};

// What one face left behind.
struct Seen {
    int32_t status;
    // The last request body, or empty when nothing was posted. Like the other texts it is a copy,
    // because the second face's run overwrites what the fake and the library hold.
    std::string body;
    std::string error;
    int32_t rpc_code;
    std::string rpc_message;
    int32_t http;
    int32_t posts;
};

// One scripted answer: the method it is for, the HTTP status and the response body. script() hands
// them to the fake as answers that arrive, not as transport failures.
struct Route {
    const char *method;
    int64_t http;
    const char *text;
};

// Most cases need no answers of their own for the 1.2 face.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct FaceCase {
    const char *name;
    // Left empty where the call should be refused before sending, and also for the failing
    // transport, where having no scripted answer is the failure.
    std::vector<Route> routes;
    bool armed;
    // Takes no client because the 1.0 calls work on the default one. Both lambdas of a row must
    // pass equal arguments, or the comparison means nothing.
    int32_t (*old_face)();
    int32_t (*new_face)(tarn_client *c);
    std::vector<Route> new_routes;  // when the 1.2 face needs other answers
};

// Runs once before each face, so the request count and the last body seen afterwards belong to
// that face only. The reset has to come before the routes are set.
void script(const std::vector<Route> &routes) {
    tarn_fake_reset();
    for (const Route &r : routes) tarn_fake_route(r.method, nullptr, 0, r.http, r.text);
}

const char *const kUris[] = {"http://h/f", "http://mirror/f"};

// The comparison is about status, request and diagnostics, so the snapshot is freed at once, on
// failure too; starting from null keeps that defined.
int32_t new_list(tarn_client *c, int32_t which, int32_t offset, int32_t num, const char *gid) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_list(c, which, offset, num, gid, &s);
    tarn_snapshot_free(s);
    return st;
}

// The limits 10 and 5 must stay equal to those in the tarn_refresh(10, 5) rows, since the two
// request bodies are compared.
int32_t new_refresh(tarn_client *c) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_refresh(c, 10, 5, &s);
    tarn_snapshot_free(s);
    return st;
}

const char *const kListOk = R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"a","status":"active"}]})";
// A single object where the listings answer with an array: asking for the status of one task gives
// no list.
const char *const kStatusOk = R"({"jsonrpc":"2.0","id":1,"result":{"gid":"a","status":"paused"}})";
// Carries the same code 1 as the unknown GID below, so only the message can tell a rejected token
// from another daemon error.
const char *const kAuthError =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Unauthorized"}})";
const char *const kNotFound =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"GID 2089b05ecca3d829 is not found"}})";
// The daemon repeats the token inside its message, which is how a secret could reach an error
// text; the test requires that it does not appear there.
const char *const kEchoToken =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"bad token:secret-token here"}})";
const char *const kGidAnswer = R"({"jsonrpc":"2.0","id":1,"result":"2089b05ecca3d829"})";
// A macro because only literals can be joined at compile time. It leaves the outer array open
// after four of the five results: the counters and three listings, of which only the first has a
// task. Each result sits in an array of one, as system.multicall answers.
#define REFRESH_CALLS                                                                                 \
    R"({"jsonrpc":"2.0","id":1,"result":[[{"downloadSpeed":"1","uploadSpeed":"2","numActive":"1",)"   \
    R"("numWaiting":"0","numStopped":"0","numStoppedTotal":"0"}],[[{"gid":"a","status":"active"}]],)" \
    R"([[]],[[]])"
// Adds the fifth result, the session, and closes the array and the object.
const char *const kRefresh = REFRESH_CALLS R"(,[{"sessionId":"s1"}]]})";
// The second result is a bare error object and not an array of one, which is how a multicall
// reports that an inner call failed. The HTTP status and the outer answer still look like a
// success, so both faces have to look inside.
#define REFRESH_REFUSED \
    R"({"jsonrpc":"2.0","id":1,"result":[[{}],{"code":1,"message":"Unauthorized"},[[]],[[]])"
const char *const kRefreshRefused = REFRESH_REFUSED R"(,[{"sessionId":"s1"}]]})";

// Rows cover successes, refusals before sending, daemon errors and unusable answers, because each
// of these leaves the diagnostics in a different way. A new row needs the same arguments in both
// lambdas, and routes only if a request should go out.
const FaceCase kFaces[] = {
    {"call of a read",
     {{"aria2.getVersion", 200, R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.37.0"}})"}},
     false,
     [] { return tarn_call("aria2.getVersion", nullptr); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }},
    {"call with parameters",
     {{"aria2.getUris", 200, R"({"jsonrpc":"2.0","id":1,"result":[]})"}},
     false,
     [] { return tarn_call("aria2.getUris", R"(["2089b05ecca3d829"])"); },
     [](tarn_client *c) {
         return tarn_client_call(c, "aria2.getUris", R"(["2089b05ecca3d829"])");
     }},
    {"call refused unarmed",
     {},
     false,
     [] { return tarn_call("aria2.pause", R"(["2089b05ecca3d829"])"); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.pause", R"(["2089b05ecca3d829"])"); }},
    {"call with bad JSON",
     {},
     true,
     [] { return tarn_call("aria2.getVersion", "[1,"); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", "[1,"); }},
    {"call of a multicall with a write inside, unarmed",
     {},
     false,
     [] {
         // The write is nested in the parameters of a system method, so the guard has to read the
         // inner methodName to notice it; the outer name alone looks harmless.
         return tarn_call("system.multicall",
                          R"([[{"methodName":"aria2.remove","params":["g"]}]])");
     },
     [](tarn_client *c) {
         return tarn_client_call(c, "system.multicall",
                                 R"([[{"methodName":"aria2.remove","params":["g"]}]])");
     }},
    {"call answered with the token echoed",
     {{"aria2.getVersion", 400, kEchoToken}},
     false,
     [] { return tarn_call("aria2.getVersion", nullptr); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }},
    {"call rejected token",
     {{"aria2.getVersion", 400, kAuthError}},
     false,
     [] { return tarn_call("aria2.getVersion", nullptr); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }},
    {"call over a failing transport",
     {},
     false,
     [] { return tarn_call("aria2.getVersion", nullptr); },
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }},
    {"add of mirrors with options and position",
     {{"aria2.addUri", 200, kGidAnswer}},
     true,
     [] { return tarn_add_uris(kUris, 2, R"({"dir":"/d","header":["A: 1"]})", 0); },
     [](tarn_client *c) {
         // The last argument is where the GID would be stored. The 1.0 call has no such argument,
         // so null is passed and only the shared behaviour is compared.
         return tarn_client_add_uris(c, kUris, 2, R"({"dir":"/d","header":["A: 1"]})", 0, nullptr);
     }},
    {"add refused unarmed",
     {},
     false,
     [] { return tarn_add_uris(kUris, 1, nullptr, -1); },
     [](tarn_client *c) { return tarn_client_add_uris(c, kUris, 1, nullptr, -1, nullptr); }},
    {"add with an option that is not a string",
     {},
     true,
     [] { return tarn_add_uris(kUris, 1, R"({"split":4})", -1); },
     [](tarn_client *c) {
         // The value is the number 4 and not the string "4", which is all that is wrong with these
         // options.
         return tarn_client_add_uris(c, kUris, 1, R"({"split":4})", -1, nullptr);
     }},
    {"add with a position below -1",
     {},
     true,
     [] { return tarn_add_uris(kUris, 1, nullptr, -2); },
     [](tarn_client *c) { return tarn_client_add_uris(c, kUris, 1, nullptr, -2, nullptr); }},
    {"add of a torrent with a position",
     {{"aria2.addTorrent", 200, kGidAnswer}},
     true,
     [] { return tarn_add_torrent_opts(kBytes, sizeof kBytes, nullptr, 3); },
     [](tarn_client *c) {
         // No web seeds are given, since the 1.0 call has no argument for them and the bodies
         // could not match otherwise.
         return tarn_client_add_torrent(c, kBytes, sizeof kBytes, nullptr, 0, nullptr, 3, nullptr);
     }},
    {"add of a torrent without bytes",
     {},
     true,
     [] { return tarn_add_torrent_opts(nullptr, 0, nullptr, -1); },
     [](tarn_client *c) {
         return tarn_client_add_torrent(c, nullptr, 0, nullptr, 0, nullptr, -1, nullptr);
     }},
    {"add of a Metalink with options",
     {{"aria2.addMetalink", 200,
       R"({"jsonrpc":"2.0","id":1,"result":["2089b05ecca3d829","d2703803b52216d1"]})"}},
     true,
     [] { return tarn_add_metalink(kBytes, sizeof kBytes, R"({"dir":"/m"})", -1); },
     [](tarn_client *c) {
         // There is no place for a single GID here: a Metalink can start several downloads, and
         // the answer above lists two.
         return tarn_client_add_metalink(c, kBytes, sizeof kBytes, R"({"dir":"/m"})", -1);
     }},
    {"listing of the active",
     {{"aria2.tellActive", 200, kListOk}},
     false,
     [] { return tarn_tell_active(); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_ACTIVE, 0, 0, nullptr); }},
    {"listing of the waiting",
     {{"aria2.tellWaiting", 200, kListOk}},
     false,
     [] { return tarn_tell_waiting(2, 7); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_WAITING, 2, 7, nullptr); }},
    {"listing of the stopped, all of them",
     {{"aria2.tellStopped", 200, kListOk}},
     false,
     [] { return tarn_tell_stopped(0, 0); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_STOPPED, 0, 0, nullptr); }},
    {"status of one task",
     {{"aria2.tellStatus", 200, kStatusOk}},
     false,
     [] { return tarn_tell_status(kGid); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_STATUS, 0, 0, kGid); }},
    {"status of an unknown GID",
     {{"aria2.tellStatus", 400, kNotFound}},
     false,
     [] { return tarn_tell_status(kGid); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_STATUS, 0, 0, kGid); }},
    {"status without a GID",
     {},
     false,
     [] { return tarn_tell_status(""); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_STATUS, 0, 0, ""); }},
    {"listing answered with HTML",
     {{"aria2.tellActive", 502, "<html>bad gateway</html>"}},
     false,
     [] { return tarn_tell_active(); },
     [](tarn_client *c) { return new_list(c, TARN_LIST_ACTIVE, 0, 0, nullptr); }},
    {"refresh",
     {{"system.multicall", 200, kRefresh}},
     false,
     [] { return tarn_refresh(10, 5); },
     new_refresh},
    {"refresh with negative limits",
     {},
     false,
     [] { return tarn_refresh(-1, 5); },
     [](tarn_client *c) {
         tarn_snapshot *s = nullptr;
         return tarn_client_refresh(c, -1, 5, &s);
     }},
    {"refresh whose listing is refused",
     {{"system.multicall", 200, kRefreshRefused}},
     false,
     [] { return tarn_refresh(10, 5); },
     new_refresh},
};

// Scripts the fake, makes the call, and then copies what the default client and the fake report.
// Nothing may be called between the operation and the readers, or they would describe something
// else.
Seen run_old(const FaceCase &fc) {
    script(fc.routes);
    // Request ids are part of the body. Starting the default client's ids over lets its request
    // match the first one of the new client that run_new is given.
    tarn_set_id_seed(0);
    Seen s;
    s.status = fc.old_face();
    // The last body is read only if this run posted something; a refused call is recorded with an
    // empty body.
    s.body = tarn_fake_calls() > 0 ? tarn_fake_last_body() : "";
    s.error = tarn_last_error();
    s.rpc_code = tarn_last_rpc_error_code();
    s.rpc_message = tarn_last_rpc_error_message();
    s.http = tarn_last_http_code();
    s.posts = tarn_fake_calls();
    return s;
}

// The counterpart of run_old for one client. It sets no id seed because the caller passes a client
// that has made no call yet.
Seen run_new(const FaceCase &fc, tarn_client *c) {
    script(fc.new_routes.empty() ? fc.routes : fc.new_routes);
    Seen s;
    s.status = fc.new_face(c);
    s.body = tarn_fake_calls() > 0 ? tarn_fake_last_body() : "";
    s.error = tarn_client_last_error(c);
    s.rpc_code = tarn_client_rpc_code(c);
    s.rpc_message = tarn_client_rpc_message(c);
    s.http = tarn_client_http_status(c);
    s.posts = tarn_fake_calls();
    return s;
}

// text with the 1.0 functions it names replaced by their 1.2 ones.
std::string with_12_names(std::string text) {
    // Maps each 1.0 name to its 1.2 form together with its arguments, so "tarn_arm_writes(1)"
    // becomes "tarn_client_arm_writes(c, 1)" with the client added.
    const std::pair<std::string, std::string> names[] = {
        {"tarn_arm_writes(1)", "tarn_client_arm_writes(c, 1)"},
        {"tarn_arm_shutdown(1)", "tarn_client_arm_shutdown(c, 1)"},
        {"(tarn_set_endpoint)", "(tarn_client_set_endpoint)"},
    };
    // Replaces every occurrence, as one text can name two functions: the shutdown refusal mentions
    // both guards. The search goes on behind the inserted text, so a replacement is never searched
    // again.
    for (const auto &n : names)
        for (size_t at = text.find(n.first); at != std::string::npos;
             at = text.find(n.first, at + n.second.size()))
            text.replace(at, n.first.size(), n.second);
    return text;
}

// The 1.2 refresh's listings ask for the members its snapshot reads, which
// are the 1.1 refresh's and six more; everything else is sent the same.
std::string as_sent_by_the_new_face(std::string body) {
    // The closing bracket is part of the pattern, so it matches only where these two members end
    // the list of keys.
    const std::string old_keys = R"("files","bittorrent"])";
    const std::string new_keys =
        R"("files","bittorrent","uploadLength","infoHash","numSeeders","followedBy","following","belongsTo"])";
    // A refresh asks for several listings in one body, hence the loop. A body without the pattern
    // comes back unchanged, which lets the test pass every request through here.
    for (size_t at = body.find(old_keys); at != std::string::npos;
         at = body.find(old_keys, at + new_keys.size()))
        body.replace(at, old_keys.size(), new_keys);
    return body;
}

TEST(Clients, EveryOperationGivesTheSameThroughBothFaces) {
    use_clean_fake();
    ASSERT_EQ(tarn_set_token(kToken), TARN_OK);
    for (const FaceCase &fc : kFaces) {
        SCOPED_TRACE(fc.name);
        // A client that has made no call has empty diagnostics and its first request id, and both
        // are relied on below.
        tarn_client *c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
        ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
        ASSERT_EQ(tarn_client_set_token(c, kToken), TARN_OK);
        // Both guards are set in every row, also to 0, because the default client would otherwise
        // keep the setting of the row before.
        tarn_arm_writes(fc.armed ? 1 : 0);
        tarn_client_arm_writes(c, fc.armed ? 1 : 0);
        // Each face starts from a failure of its own, so that what is left
        // is what the operation wrote (or kept).
        tarn_diag_set(tarn_default(), 1, "earlier", "earlier", 9);

        // The order does not matter to the result, since each run scripts the fake anew and Seen
        // holds copies.
        Seen old_seen = run_old(fc);
        Seen new_seen = run_new(fc, c);
        // Names are compared and not numbers so that a failure reads well; the std::string on one
        // side makes it a comparison of contents and not of pointers.
        EXPECT_EQ(std::string(tarn_err_name(new_seen.status)), tarn_err_name(old_seen.status));
        EXPECT_EQ(new_seen.body, as_sent_by_the_new_face(old_seen.body));
        EXPECT_EQ(new_seen.posts, old_seen.posts);
        // A 1.2 failure always leaves a text: the 1.0 one with the 1.2
        // functions in it, or, where the 1.0 call leaves the earlier text
        // (an argument refusal) or none, one naming the 1.2 call.
        if (old_seen.error == "earlier" || old_seen.error.empty()) {
            if (new_seen.status == TARN_OK) {
                // A success has no text in the new face, even where the old one kept or cleared
                // its own.
                EXPECT_EQ(new_seen.error, "");
            } else {
                EXPECT_NE(new_seen.error.find("(tarn_client_"), std::string::npos)
                    << new_seen.error;
            }
        } else if (new_seen.status == TARN_EINVAL) {
            // An argument refusal also names the call.
            EXPECT_EQ(new_seen.error.rfind(with_12_names(old_seen.error) + " (tarn_client_", 0), 0u)
                << new_seen.error;
        } else {
            // Past argument refusals the two texts may differ only in the function names, so a
            // daemon or transport error must read the same in both.
            EXPECT_EQ(new_seen.error, with_12_names(old_seen.error));
        }
        // 9 is the code planted above. If the old face still shows it, the operation never touched
        // the diagnostics, and the new client, which had nothing planted, must show 0; any other
        // code has to be equal.
        EXPECT_EQ(new_seen.rpc_code, old_seen.rpc_code == 9 ? 0 : old_seen.rpc_code);
        EXPECT_EQ(new_seen.rpc_message,
                  old_seen.rpc_message == "earlier" ? "" : old_seen.rpc_message);
        // The planted HTTP status is 1, which no real answer has, so it cannot be mistaken for
        // one.
        EXPECT_EQ(new_seen.http, old_seen.http == 1 ? 0 : old_seen.http);
        // Checked in every row, though the row whose answer echoes the token is the one that puts
        // it to the test.
        EXPECT_EQ(new_seen.error.find(kToken), std::string::npos) << "token unmasked";
        tarn_client_free(c);
    }
}

// A client for the tests below: the fake, an endpoint and a token.
tarn_client *fake_client(const char *token = kToken) {
    tarn_client *c = tarn_client_new();
    if (c == nullptr) return nullptr;
    // The statuses of the setters are not checked here; a caller tests only for null. The caller
    // also owns the client and has to free it.
    tarn_client_set_io(c, tarn_io_fake());
    tarn_client_set_endpoint(c, kTestEndpoint);
    tarn_client_set_token(c, token);
    return c;
}

// Two clients with different tokens and the default one share a single fake. A call is made on one
// of them, and the others are then checked for traces of it.
TEST(Clients, EachClientKeepsItsOwnConfigurationGuardAndDiagnostics) {
    use_clean_fake();
    // The default client lives on between tests and may still hold planted diagnostics, so it is
    // cleared first; otherwise the empty text expected below would prove nothing.
    tarn_diag_set(tarn_default(), 0, nullptr, nullptr, 0);
    tarn_fake_route("aria2.getVersion", nullptr, 0, 400, kAuthError);
    tarn_client *a = fake_client("token-of-a");
    tarn_client *b = fake_client("token-of-b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(tarn_client_arm_writes(a, 1), TARN_OK);

    EXPECT_STATUS(tarn_client_call(a, "aria2.getVersion", nullptr), TARN_EAUTH);
    // Looks at the bytes sent: the token must be that of a, although b was configured after it.
    EXPECT_NE(std::string(tarn_fake_last_body()).find("token:token-of-a"), std::string::npos);
    EXPECT_STREQ(tarn_client_last_error(a), "daemon rejected the token");
    EXPECT_STREQ(tarn_client_last_error(b), "") << "another client's failure";
    EXPECT_STREQ(tarn_last_error(), "") << "the default client's diagnostics";
    EXPECT_EQ(tarn_client_http_status(a), 400);
    EXPECT_EQ(tarn_client_http_status(b), 0);

    // The guard is per client: a is armed, b and the default are not.
    tarn_fake_route("aria2.pause", nullptr, 0, 200, kGidAnswer);
    EXPECT_STATUS(tarn_client_call(a, "aria2.pause", R"(["g"])"), TARN_OK);
    // The same call that just succeeded on a, so the refusal can only come from b's own guard.
    EXPECT_STATUS(tarn_client_call(b, "aria2.pause", R"(["g"])"), TARN_EREFUSED);
    EXPECT_EQ(tarn_writes_armed(), 0);
    EXPECT_NE(std::string(tarn_client_last_error(b)).find("refused"), std::string::npos);

    // Setters of one client leave the other alone.
    ASSERT_EQ(tarn_client_set_endpoint(b, "http://127.0.0.1:7000/jsonrpc"), TARN_OK);
    // Takes the place of the 400 answer set for this method at the start of the test.
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":1})");
    // Passes with a's unchanged settings after b was given another endpoint; the next line checks
    // the default client's.
    EXPECT_STATUS(tarn_client_call(a, "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_STREQ(tarn_endpoint(), kTestEndpoint);

    // Repeated calls must give the same pointer, because it stands for one lasting client and not
    // for a new one each time.
    EXPECT_EQ(tarn_client_default(), tarn_client_default());
    tarn_client_free(tarn_client_default());  // does nothing
    tarn_client_free(nullptr);
    EXPECT_STATUS(tarn_get_version(), TARN_OK);  // the default client still works
    tarn_client_free(a);
    tarn_client_free(b);
}

// Without a client there is nowhere to leave a text, so the status is the only report. Outputs
// must still be cleared, so that a caller who ignores the status does not use old values.
TEST(Clients, NullClientIsRefusedEverywhere) {
    const char *uri = "http://h/f";
    // Room for 16 hex digits and the closing NUL. It starts non-empty so that the check for an
    // empty string shows the call wrote to it.
    char gid[17] = "x";
    // Any non-null address will do: it is never followed, and only serves to show that the failed
    // listing set s to null.
    tarn_snapshot *s = reinterpret_cast<tarn_snapshot *>(&gid);
    EXPECT_EQ(tarn_client_set_io(nullptr, tarn_io_fake()), TARN_EINVAL);
    EXPECT_EQ(tarn_client_set_endpoint(nullptr, kTestEndpoint), TARN_EINVAL);
    EXPECT_EQ(tarn_client_set_token(nullptr, "t"), TARN_EINVAL);
    EXPECT_EQ(tarn_client_arm_writes(nullptr, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_client_arm_shutdown(nullptr, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_client_call(nullptr, "aria2.getVersion", nullptr), TARN_EINVAL);
    EXPECT_EQ(tarn_client_add_uris(nullptr, &uri, 1, nullptr, -1, gid), TARN_EINVAL);
    EXPECT_STREQ(gid, "");
    EXPECT_EQ(tarn_client_list(nullptr, TARN_LIST_ACTIVE, 0, 0, nullptr, &s), TARN_EINVAL);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(tarn_client_refresh(nullptr, 1, 1, &s), TARN_EINVAL);
    EXPECT_EQ(tarn_client_feed(nullptr, "{}", 2), TARN_EINVAL);
    // The readers of text give an empty string and not null, so their result can be printed or
    // compared without a test.
    EXPECT_STREQ(tarn_client_last_error(nullptr), "");
    EXPECT_STREQ(tarn_client_rpc_message(nullptr), "");
    EXPECT_EQ(tarn_client_rpc_code(nullptr), 0);
    EXPECT_EQ(tarn_client_http_status(nullptr), 0);
    // Starts at a value other than 0 to show that the length is written even without a client.
    size_t len = 7;
    EXPECT_STREQ(tarn_client_result(nullptr, &len), "");
    EXPECT_EQ(len, 0u);
}

// Each answer is given to all three adds. The first two accept one string of exactly 16 lowercase
// hex digits, and the Metalink add accepts a list of such strings, so an answer right for one kind
// is wrong for the other.
TEST(Clients, AddsGiveTheGidWithoutQuotesAndRefuseAnAnswerThatIsNone) {
    use_clean_fake();
    tarn_client *c = fake_client();
    ASSERT_NE(c, nullptr);
    tarn_client_arm_writes(c, 1);
    // The one answer for all three adds: a Metalink's is a list of GIDs.
    struct Answer {
        const char *name;
        // Raw JSON, placed in the answer as it stands; a string therefore carries its own quotes.
        const char *result;
        int32_t single;    // addUri and addTorrent
        int32_t metalink;  // addMetalink
    } answers[] = {
        {"a GID", R"("2089b05ecca3d829")", TARN_OK, TARN_EPROTO},
        {"a GID in capitals", R"("2089B05ECCA3D829")", TARN_EPROTO, TARN_EPROTO},
        {"a list of GIDs", R"(["2089b05ecca3d829","d2703803b52216d1"])", TARN_EPROTO, TARN_OK},
        {"an empty list", "[]", TARN_EPROTO, TARN_OK},
        {"a list with a short GID", R"(["2089b05ecca3d829","d27038"])", TARN_EPROTO, TARN_EPROTO},
        {"too long for a GID", R"("2089b05ecca3d8290")", TARN_EPROTO, TARN_EPROTO},
        {"too short for a GID", R"("2089b05e")", TARN_EPROTO, TARN_EPROTO},
        {"16 bytes, not hex", R"("2089b05ecca3d82g")", TARN_EPROTO, TARN_EPROTO},
        {"a NUL inside", R"("2089b05e\u0000ca3d829")", TARN_EPROTO, TARN_EPROTO},
        {"empty", R"("")", TARN_EPROTO, TARN_EPROTO},
        {"a number", "2089", TARN_EPROTO, TARN_EPROTO},
        {"an object", R"({"gid":"2089b05ecca3d829"})", TARN_EPROTO, TARN_EPROTO},
        {"null", "null", TARN_EPROTO, TARN_EPROTO},
    };
    const char *uri = "http://h/f";
    const char *seeds[] = {"http://seed/a"};
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        std::string text = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + a.result + "}";
        for (const char *m : {"aria2.addUri", "aria2.addTorrent", "aria2.addMetalink"})
            tarn_fake_route(m, nullptr, 0, 200, text.c_str());
        // Adding 1 steps over the opening quote, and the comparison below takes 16 characters from
        // there, which leaves out the closing one: "2089b05ecca3d829" with quotes becomes the bare
        // GID. Refused answers expect an empty string.
        const char *expect_gid = a.single == TARN_OK ? a.result + 1 : "";
        std::string gid_seen[2];
        // Old contents let a failed add show that it empties the buffer; with an empty one to
        // begin with, the check would pass even if nothing was written.
        char gid[17] = "stale";
        EXPECT_STATUS(tarn_client_add_uris(c, &uri, 1, nullptr, -1, gid), a.single);
        gid_seen[0] = gid;
        char tgid[17] = "stale";
        EXPECT_STATUS(
            tarn_client_add_torrent(c, kBytes, sizeof kBytes, seeds, 1, nullptr, -1, tgid),
            a.single);
        gid_seen[1] = tgid;
        // This is the torrent's request, the last one sent. Options given as null and position -1
        // are left out, so the parameters end with the web seeds.
        EXPECT_EQ(sent_params(), R"(["token:secret-token","ZDQ6c3BhbWU=",["http://seed/a"]])");
        for (const std::string &g : gid_seen)
            EXPECT_EQ(g, std::string(expect_gid, a.single == TARN_OK ? 16 : 0));
        // A null result is no answer at all, whatever the call.
        bool none = strcmp(a.result, "null") == 0;
        const char *no_result = "response has neither result nor error";
        std::string error = tarn_client_last_error(c);
        // Names aria2.addTorrent because that call came last; the text of the URI add has been
        // replaced by then.
        EXPECT_EQ(error, a.single == TARN_OK ? ""
                         : none              ? no_result
                                             : "aria2.addTorrent answer is not a GID");

        // An empty list passes, as a Metalink may yield no download, but one malformed entry makes
        // the whole list refused.
        EXPECT_STATUS(tarn_client_add_metalink(c, kBytes, sizeof kBytes, nullptr, -1), a.metalink);
        error = tarn_client_last_error(c);
        EXPECT_EQ(error, a.metalink == TARN_OK ? ""
                         : none                ? no_result
                                               : "aria2.addMetalink answer is not a list of GIDs");
        // Whatever the verdict, the caller can read what the daemon said
        // (a null result: the whole answer, as every call leaves it).
        if (strcmp(a.result, "null") != 0) {
            // The result keeps its quotes here, unlike the GID buffer: it is the JSON text as the
            // daemon sent it, readable even after TARN_EPROTO.
            EXPECT_STREQ(tarn_client_result(c, nullptr), a.result);
        }
    }
    char gid[17] = "stale";
    // Disarmed so that this add fails before it sends anything. The buffer has to be emptied on
    // that path too, not only when an answer is rejected.
    tarn_client_arm_writes(c, 0);
    EXPECT_STATUS(tarn_client_add_uris(c, &uri, 1, nullptr, -1, gid), TARN_EREFUSED);
    EXPECT_STREQ(gid, "") << "a failed add leaves no GID behind";
    // Armed again so that the bad web seeds are what stops the next call, and not the write guard.
    tarn_client_arm_writes(c, 1);
    // Web seeds counted but not given.
    EXPECT_STATUS(tarn_client_add_torrent(c, kBytes, sizeof kBytes, nullptr, 1, nullptr, -1, gid),
                  TARN_EINVAL);
    tarn_client_free(c);
}

TEST(Clients, ListingSendsANegativeOffsetAsItIs) {
    use_clean_fake();
    tarn_fake_route("aria2.tellStopped", nullptr, 0, 200, kListOk);
    tarn_fake_route("aria2.tellWaiting", nullptr, 0, 200, kListOk);
    tarn_client *c = fake_client();
    ASSERT_NE(c, nullptr);
    tarn_snapshot *s = nullptr;
    // Negative offsets are valid for these two lists, where aria2 counts them from the end, so -1
    // must reach the daemon unchanged and not be refused or raised to 0.
    ASSERT_EQ(tarn_client_list(c, TARN_LIST_STOPPED, -1, 3, nullptr, &s), TARN_OK);
    EXPECT_EQ(sent_params(), R"(["token:secret-token",-1,3])");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tarn_snapshot_task_count(s), 1);
    size_t len = 0;
    // The text belongs to the snapshot, so it is read before the snapshot is freed.
    EXPECT_STREQ(tarn_snapshot_text(s, 0, TARN_FIELD_GID, &len), "a");
    tarn_snapshot_free(s);
    ASSERT_EQ(tarn_client_list(c, TARN_LIST_WAITING, -5, 0, nullptr, &s), TARN_OK);
    // A num of 0 goes out as 100000, so the caller gets a large page instead of none; the offset
    // -5 is again sent as given.
    EXPECT_EQ(sent_params(), R"(["token:secret-token",-5,100000])");
    tarn_snapshot_free(s);
    // The last snapshot is already freed, so s is pointed at something non-null that is never read
    // as a snapshot; the refused listing must set it to null.
    s = reinterpret_cast<tarn_snapshot *>(c);
    EXPECT_EQ(tarn_client_list(c, 9, 0, 0, nullptr, &s), TARN_EINVAL);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(tarn_client_list(c, TARN_LIST_ACTIVE, 0, 0, nullptr, nullptr), TARN_EINVAL);
    tarn_client_free(c);
}

// The result text of 1.2 is whole; the 1.0 reader of the default client
// still cuts at 16 MiB and warns.
TEST(Clients, ResultComesWholeBeyondSixteenMebibytes) {
    // The 100 bytes over the cap make sure that a reader which cuts has something to cut.
    use_clean_fake();
    const std::string big(kResultCap + 100, 'x');
    const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":")" + big + R"("})";
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, answer.c_str());
    tarn_client *c = fake_client();
    ASSERT_NE(c, nullptr);
    // The count takes no client and runs on across tests, so only the difference from here on
    // means anything.
    int warnings = tarn_warning_count();
    ASSERT_EQ(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK);
    size_t len = 0;
    const char *text = tarn_client_result(c, &len);
    // The two extra bytes are the quotes of the JSON string, which are part of the result text.
    EXPECT_EQ(len, big.size() + 2);
    // Equal lengths show that the text ends with a NUL and has none inside it.
    EXPECT_EQ(strlen(text), len);
    EXPECT_EQ(tarn_warning_count(), warnings) << "nothing was cut";

    ASSERT_EQ(tarn_call("aria2.getVersion", nullptr), TARN_OK);
    // The same answer through the 1.0 reader stops at exactly kResultCap bytes and adds one
    // warning.
    EXPECT_EQ(strlen(tarn_result_json()), kResultCap);
    EXPECT_EQ(tarn_warning_count(), warnings + 1);
    // Compares pointers on purpose: the large call on the default client must not have moved or
    // reused this client's buffer.
    EXPECT_EQ(tarn_client_result(c, &len), text) << "the other client's text is its own";
    tarn_client_free(c);
}

// From inside a transport callback of one client, a call on that client is
// refused; one on another client runs.
struct CrossIO {
    // Both clients have to be set before the first call, since post uses them without a test for
    // null.
    tarn_client *outer = nullptr;
    tarn_client *other = nullptr;
    int32_t same = 0, cross = 0, fed = 0;
    // Holds the address of this very object, so a CrossIO must not be copied or moved, and must
    // outlive its use by a client.
    tarn_io record{this, nullptr, &CrossIO::post, &CrossIO::release};

    // Runs while a call on outer is in progress. It first tries the nested calls and notes their
    // statuses, then passes the outer request on to the fake, so that the outer call can still
    // succeed.
    static int32_t post(void *user, const char *url, const char *body, const char *ct,
                        char **response, int64_t *http, char **error) {
        auto *self = static_cast<CrossIO *>(user);
        self->same = tarn_client_call(self->outer, "aria2.getVersion", nullptr);
        self->fed = tarn_client_feed(
            self->outer,
            R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})",
            95);
        self->cross = tarn_client_call(self->other, "aria2.getVersion", nullptr);
        const tarn_io *fake = tarn_io_fake();
        return fake->post(fake->user, url, body, ct, response, http, error);
    }
    // The response text came from the fake's post, so it has to go back to the fake's own free.
    static void release(void *, char *text) { tarn_io_fake()->free(nullptr, text); }
};

TEST(Clients, CallFromInsideATransportWorksOnAnotherClientOnly) {
    use_clean_fake();
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":2})");
    CrossIO io;
    io.outer = fake_client();
    io.other = fake_client();
    ASSERT_NE(io.outer, nullptr);
    ASSERT_NE(io.other, nullptr);
    // Only outer gets this transport. The other client keeps the plain fake, so the nested call on
    // it does not enter post again.
    tarn_client_set_io(io.outer, &io.record);
    EXPECT_STATUS(tarn_client_call(io.outer, "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_EQ(io.same, TARN_EINVAL);
    EXPECT_EQ(io.fed, TARN_EINVAL);
    EXPECT_EQ(io.cross, TARN_OK);
    // The refused call on the busy client sent nothing, or there would be three.
    EXPECT_EQ(tarn_fake_calls(), 2) << "the outer and the other client's call";
    // The nested call finished first, yet each client holds its own result afterwards.
    EXPECT_STREQ(tarn_client_result(io.outer, nullptr), "2");
    EXPECT_STREQ(tarn_client_result(io.other, nullptr), "2");
    // The clients go before io leaves its scope, as outer still points to the record inside it.
    tarn_client_free(io.outer);
    tarn_client_free(io.other);
}

}  // namespace

namespace {

// A transport about to be freed is dropped by every live client that has
// it, the default one included; others keep theirs.
TEST(Clients, ReleasedTransportIsDroppedByEveryClientThatHasIt) {
    use_clean_fake();
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":1})");
    // A second transport, so that one client has something the release must not touch.
    ScriptIO other;
    tarn_client *with[3];
    // Taken by reference so that the new clients are stored in the array and not in a copy of its
    // element.
    for (tarn_client *&c : with) {
        c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        tarn_client_set_io(c, tarn_io_fake());
        tarn_client_set_endpoint(c, kTestEndpoint);
    }
    tarn_client *without = tarn_client_new();
    ASSERT_NE(without, nullptr);
    tarn_client_set_io(without, other.io());
    tarn_client_set_endpoint(without, kTestEndpoint);
    tarn_client_free(with[1]);  // a freed client is no longer counted
    // Counts with[0], with[2] and the default client, which got the fake from use_clean_fake;
    // with[1] is freed and the last client has another transport.
    EXPECT_EQ(tarn_io_release(tarn_io_fake()), 3) << "two clients and the default one";
    // The first release took the transport from all who had it, so doing it again finds no one and
    // does no harm.
    EXPECT_EQ(tarn_io_release(tarn_io_fake()), 0);
    // A client that lost its transport stays usable and reports TARN_ENOIO like one that never had
    // any, instead of calling into freed memory.
    EXPECT_EQ(tarn_client_call(with[0], "aria2.getVersion", nullptr), TARN_ENOIO);
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO);
    EXPECT_EQ(tarn_client_call(without, "aria2.getVersion", nullptr), TARN_OK);
    // with[1] is left out here because it was freed before the release.
    tarn_client_free(with[0]);
    tarn_client_free(with[2]);
    tarn_client_free(without);
}

}  // namespace
