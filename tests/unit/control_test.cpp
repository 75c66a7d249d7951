// Control on a client (1.3) over the fake: the request each call sends
// (method, token first, its parameters), the guard's refusal, the argument
// refusals before anything is sent, and the daemon's answers of every shape
// the call can meet. Then the raw call whose result the caller owns.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// The expected request texts and the masking test spell this value out again as
// "token:secret-token", so a change here has to be made there too.
constexpr const char *kToken = "secret-token";
// Sixteen lowercase hexadecimal digits, the form the client's calls insist on. The params texts in
// calls() repeat it literally.
constexpr const char *kGid = "2003bc1524e95bdc";
constexpr const char *kOtherGid = "d2703803b52216d1";

// Pastes result in as raw JSON, so a string must bring its own quotes: "\"OK\"", not "OK". The
// result has to stay the last member, because the shape test cuts it back out by counting one
// closing brace after it.
std::string answer(const std::string &result) {
    return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
}

// The message goes in unescaped, so it must hold no quote or backslash. The code is 1 whatever the
// message, and the shape test checks for that 1.
std::string rpc_error(const std::string &message) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":")" + message + "\"}}";
}

// Evaluates expr once and keeps its status before the last error is read, so the text printed on a
// mismatch belongs to that very call. Comparing names instead of numbers makes a failure readable.
#define EXPECT_CLIENT_STATUS(c, expr, want)                                           \
    do {                                                                              \
        int32_t got_ = (expr);                                                        \
        EXPECT_EQ(std::string(tarn_err_name(got_)), std::string(tarn_err_name(want))) \
            << #expr << "; last error: \"" << tarn_client_last_error(c) << "\"";      \
    } while (0)

using Run = std::function<int32_t(tarn_client *)>;

// One call as the table runs it: what it sends and what the daemon answers
// when all goes well.
struct Call {
    const char *name;    // the call, as its texts name it
    const char *method;  // the method sent
    // Differs from method where a forced variant is refused under its plain name:
    // tarn_client_pause_all with force sends aria2.forcePauseAll but is refused as aria2.pauseAll,
    // while a forced tarn_client_pause is refused as aria2.forcePause.
    const char *guard;   // the method its refusal names
    Run run;
    // Glued directly behind ["token:secret-token" and therefore either a comma with the remaining
    // parameters and the closing bracket, or the bracket alone.
    const char *params;  // after the token
    // Raw JSON, handed to answer() unchanged and expected back unchanged from tarn_client_result.
    std::string good;    // the daemon's result
};

// One URI to delete and two to add: the sizes differ so that swapped counts in an answer such as
// [1,2] would be noticed.
const char *const kDel[] = {"http://a/f"};
const char *const kAdd[] = {"http://b/f", "http://c/f"};
// Runs parallel to kOptValues: entry i of one belongs to entry i of the other. "header" stands
// twice so that its two values have to be gathered into one JSON list, while the single key stays
// a plain string.
const char *const kOptKeys[] = {"max-download-limit", "header", "header"};
const char *const kOptValues[] = {"0", "A: 1", "B: 2"};
const char *const kGlobalKeys[] = {"max-concurrent-downloads", "max-overall-upload-limit"};
// An empty value is legitimate and travels as "", in contrast to an empty key, which kBadCalls
// expects to be refused.
const char *const kGlobalValues[] = {"3", ""};

// The GID as a JSON string, quotes included. It is built at start-up and kShapes copies it at
// start-up as well, so it must stay defined above that table.
const std::string kQuotedGid = std::string("\"") + kGid + "\"";

// Builds a fresh table for each loop that asks for it. The lambdas capture nothing, so the same
// row can be run armed, unarmed or with a null client. The forced pause-all row passes 7 to show
// that force means any non-zero value, not just 1.
std::vector<Call> calls() {
    return {
        {"tarn_client_pause", "aria2.pause", "aria2.pause",
         [](tarn_client *c) { return tarn_client_pause(c, kGid, 0); }, R"(,"2089b05ecca3d829"])",
         kQuotedGid},
        {"tarn_client_pause", "aria2.forcePause", "aria2.forcePause",
         [](tarn_client *c) { return tarn_client_pause(c, kGid, 1); }, R"(,"2089b05ecca3d829"])",
         kQuotedGid},
        {"tarn_client_pause_all", "aria2.pauseAll", "aria2.pauseAll",
         [](tarn_client *c) { return tarn_client_pause_all(c, 0); }, "]", "\"OK\""},
        {"tarn_client_pause_all", "aria2.forcePauseAll", "aria2.pauseAll",
         [](tarn_client *c) { return tarn_client_pause_all(c, 7); }, "]", "\"OK\""},
        {"tarn_client_unpause", "aria2.unpause", "aria2.unpause",
         [](tarn_client *c) { return tarn_client_unpause(c, kGid); }, R"(,"2089b05ecca3d829"])",
         kQuotedGid},
        {"tarn_client_unpause_all", "aria2.unpauseAll", "aria2.unpauseAll",
         [](tarn_client *c) { return tarn_client_unpause_all(c); }, "]", "\"OK\""},
        {"tarn_client_remove", "aria2.remove", "aria2.remove",
         [](tarn_client *c) { return tarn_client_remove(c, kGid, 0); }, R"(,"2089b05ecca3d829"])",
         kQuotedGid},
        {"tarn_client_remove", "aria2.forceRemove", "aria2.forceRemove",
         [](tarn_client *c) { return tarn_client_remove(c, kGid, 1); }, R"(,"2089b05ecca3d829"])",
         kQuotedGid},
        {"tarn_client_remove_download_result", "aria2.removeDownloadResult",
         "aria2.removeDownloadResult",
         [](tarn_client *c) { return tarn_client_remove_download_result(c, kGid); },
         R"(,"2089b05ecca3d829"])", "\"OK\""},
        {"tarn_client_purge_download_result", "aria2.purgeDownloadResult",
         "aria2.purgeDownloadResult",
         [](tarn_client *c) { return tarn_client_purge_download_result(c); }, "]", "\"OK\""},
        {"tarn_client_save_session", "aria2.saveSession", "aria2.saveSession",
         [](tarn_client *c) { return tarn_client_save_session(c); }, "]", "\"OK\""},
        {"tarn_client_shutdown_server", "aria2.shutdown", "aria2.shutdown",
         [](tarn_client *c) { return tarn_client_shutdown_server(c, 0); }, "]", "\"OK\""},
        {"tarn_client_shutdown_server", "aria2.forceShutdown", "aria2.shutdown",
         [](tarn_client *c) { return tarn_client_shutdown_server(c, 1); }, "]", "\"OK\""},
        // A key given twice travels once, with its values in order.
        {"tarn_client_change_option", "aria2.changeOption", "aria2.changeOption",
         [](tarn_client *c) { return tarn_client_change_option(c, kGid, kOptKeys, kOptValues, 3); },
         R"(,"2089b05ecca3d829",{"max-download-limit":"0","header":["A: 1","B: 2"]}])", "\"OK\""},
        {"tarn_client_change_global_option", "aria2.changeGlobalOption", "aria2.changeGlobalOption",
         [](tarn_client *c) {
             return tarn_client_change_global_option(c, kGlobalKeys, kGlobalValues, 2);
         },
         R"(,{"max-concurrent-downloads":"3","max-overall-upload-limit":""}])", "\"OK\""},
        {"tarn_client_change_position", "aria2.changePosition", "aria2.changePosition",
         [](tarn_client *c) {
             // A value the answer "2" cannot produce, so an output left unwritten is noticed.
             int64_t at = -5;
             int32_t st = tarn_client_change_position(c, kGid, -1, TARN_POS_END, &at);
             // Folds the output check into the status: a success with the wrong position becomes
             // TARN_EUNKNOWN and fails the table's comparison. Failures pass through untouched,
             // which the refusal and null-client tests rely on when they run this same row.
             return st == TARN_OK && at != 2 ? TARN_EUNKNOWN : st;
         },
         R"(,"2089b05ecca3d829",-1,"POS_END"])", "2"},
        {"tarn_client_change_uri", "aria2.changeUri", "aria2.changeUri",
         [](tarn_client *c) {
             int32_t deleted = -5, added = -5;
             // Position 0 is a real position and is sent as the last parameter; leaving it out is
             // reserved for -1, as the next row shows.
             int32_t st = tarn_client_change_uri(c, kGid, 2, kDel, 1, kAdd, 2, 0, &deleted, &added);
             // The answer [1,2] must arrive as deleted 1 and added 2, in that order; anything else
             // turns the success into TARN_EUNKNOWN.
             return st == TARN_OK && (deleted != 1 || added != 2) ? TARN_EUNKNOWN : st;
         },
         R"(,"2089b05ecca3d829",2,["http://a/f"],["http://b/f","http://c/f"],0])", "[1,2]"},
        // No deletions and no position: an empty list, and the URIs appended.
        {"tarn_client_change_uri", "aria2.changeUri", "aria2.changeUri",
         [](tarn_client *c) {
             // Both outputs may be null when the caller has no use for the counts, and a null
             // deletion list is fine as long as its count is 0.
             return tarn_client_change_uri(c, kGid, 1, nullptr, 0, kAdd, 1, -1, nullptr, nullptr);
         },
         R"(,"2089b05ecca3d829",1,[],["http://b/f"]])", "[0,1]"},
    };
}

// Gives each test a new client wired to the fake, with endpoint and token set but nothing armed.
// The refusal tests depend on that unarmed start; tests that want a write to go out call arm()
// first. The fixture owns c_ and frees it in TearDown.
class Control : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake's routes and counters are shared by the whole program, so whatever an earlier
        // test left has to go before this one counts calls.
        tarn_fake_reset();
        c_ = tarn_client_new();
        ASSERT_NE(c_, nullptr);
        ASSERT_EQ(tarn_client_set_io(c_, tarn_io_fake()), TARN_OK);
        ASSERT_EQ(tarn_client_set_endpoint(c_, kTestEndpoint), TARN_OK);
        ASSERT_EQ(tarn_client_set_token(c_, kToken), TARN_OK);
    }
    void TearDown() override { tarn_client_free(c_); }

    // Sets both switches each time: arm(true) also takes back an earlier shutdown arming, and
    // arm(false) clears the two together.
    void arm(bool writes, bool shutdown = false) {
        tarn_client_arm_writes(c_, writes ? 1 : 0);
        tarn_client_arm_shutdown(c_, shutdown ? 1 : 0);
    }

    // Returns a copy, so the text compared stays put even if a later call on the client changes
    // its last error.
    std::string last_error() const { return tarn_client_last_error(c_); }
    std::string result() const { return tarn_client_result(c_, nullptr); }

    tarn_client *c_ = nullptr;
};

TEST_F(Control, EachCallSendsItsMethodWithTheTokenFirstAndReadsTheDaemonsAnswer) {
    // Both switches, because the table includes the shutdown rows. Once is enough: arming belongs
    // to the client and survives the fake's reset inside the loop.
    arm(true, true);
    for (const Call &call : calls()) {
        SCOPED_TRACE(std::string(call.method) + " " + call.params);
        // Clears the counters and the previous row's route, which makes the expected count of 1
        // below a count for this row alone.
        tarn_fake_reset();
        // The route carries the exact method instead of "*", so the good answer is tied to the
        // method the row expects.
        tarn_fake_route(call.method, nullptr, 0, 200, answer(call.good).c_str());
        EXPECT_CLIENT_STATUS(c_, call.run(c_), TARN_OK);
        EXPECT_EQ(tarn_fake_calls(), 1);
        // Each row must also be counted by the fake as a write, the forced variants included.
        EXPECT_EQ(tarn_fake_write_calls(), 1);
        EXPECT_STREQ(tarn_fake_last_method(), call.method);
        // For a plain pause this comes to ["token:secret-token","2003bc1524e95bdc"], and for
        // pause-all to ["token:secret-token"].
        EXPECT_EQ(sent_params(), std::string(R"(["token:secret-token")") + call.params);
        EXPECT_EQ(last_error(), "");
        EXPECT_EQ(result(), call.good);
    }
}

TEST_F(Control, UnarmedEachCallIsRefusedNamingItsMethodAndSendsNothing) {
    for (const Call &call : calls()) {
        SCOPED_TRACE(call.method);
        tarn_fake_reset();
        // A good answer for any method lies ready, so a call that slipped past the guard would
        // come back as TARN_OK and not fail for some unrelated reason.
        tarn_fake_route("*", nullptr, 0, 200, answer(call.good).c_str());
        EXPECT_CLIENT_STATUS(c_, call.run(c_), TARN_EREFUSED);
        EXPECT_EQ(tarn_fake_calls(), 0);
        // The shutdown rows expect this same text: with nothing armed, the missing write arming is
        // reported first, and the shutdown switch only matters once writes are armed.
        EXPECT_EQ(last_error(), std::string(call.guard) +
                                    " refused: writes not armed (tarn_client_arm_writes(c, 1)); "
                                    "no request was sent");
        // Zero stands for no exchange having taken place; neither an HTTP status nor a JSON-RPC
        // code exists for a refused call.
        EXPECT_EQ(tarn_client_http_status(c_), 0);
        EXPECT_EQ(tarn_client_rpc_code(c_), 0);
    }
}

TEST_F(Control, ShutdownNeedsItsOwnArmingOnTopOfWrites) {
    arm(true);
    tarn_fake_route("*", nullptr, 0, 200, answer("\"OK\"").c_str());
    // The refusal reads aria2.shutdown for both values of force, although the forced call would
    // send aria2.forceShutdown.
    for (int32_t force : {0, 1}) {
        SCOPED_TRACE(force);
        EXPECT_CLIENT_STATUS(c_, tarn_client_shutdown_server(c_, force), TARN_EREFUSED);
        EXPECT_EQ(last_error(),
                  "aria2.shutdown refused: tarn_client_arm_shutdown(c, 1) is required in "
                  "addition to tarn_client_arm_writes(c, 1); no request was sent");
    }
    EXPECT_EQ(tarn_fake_calls(), 0);
    // Another client's arming is its own.
    tarn_client *other = tarn_client_new();
    // The other client gets both switches, so if either were shared between clients the next
    // shutdown on c_ would no longer be refused for the same reason, or would be sent and counted.
    tarn_client_arm_writes(other, 1);
    tarn_client_arm_shutdown(other, 1);
    EXPECT_CLIENT_STATUS(c_, tarn_client_shutdown_server(c_, 0), TARN_EREFUSED);
    tarn_client_free(other);
    EXPECT_EQ(tarn_fake_calls(), 0);
}

TEST_F(Control, ANullClientIsRefusedBeforeAnythingIsSent) {
    tarn_fake_route("*", nullptr, 0, 200, answer("\"OK\"").c_str());
    for (const Call &call : calls()) {
        SCOPED_TRACE(call.method);
        // A plain comparison, since there is no client whose last error EXPECT_CLIENT_STATUS could
        // print.
        EXPECT_EQ(call.run(nullptr), TARN_EINVAL);
    }
    // Points the output at itself merely to have a non-null value in it. The call must overwrite
    // it with null even though it fails on its very first argument.
    char *text = reinterpret_cast<char *>(&text);
    EXPECT_EQ(tarn_client_call_copy(nullptr, "aria2.getVersion", nullptr, &text, nullptr),
              TARN_EINVAL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(tarn_fake_calls(), 0);
}

// A call with one bad argument and the two halves of its refusal. The full text is put together as
// text, then the call's name in parentheses, for example "count below 1
// (tarn_client_change_option)".
struct BadCall {
    const char *name;
    Run run;
    const char *text;  // the refusal's text, before the call's name
    const char *call;
};

// Arrays with one entry, passed with a count of 1: pointer and count are in order and the entry
// itself is the fault. They serve as option keys, option values and URI lists alike.
const char *const kNullEntry[] = {nullptr};
const char *const kEmptyEntry[] = {""};
// A valid pair, used where the fault lies in another argument, and again by global_option() below.
const char *const kOneKey[] = {"split"};
const char *const kOneValue[] = {"4"};

// Each row breaks a single argument and keeps the others valid, so the text it expects does not
// depend on the order in which the arguments are checked. Keep to that when adding rows.
const BadCall kBadCalls[] = {
    {"a NULL GID", [](tarn_client *c) { return tarn_client_pause(c, nullptr, 0); },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_pause"},
    {"an empty GID", [](tarn_client *c) { return tarn_client_unpause(c, ""); },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_unpause"},
    {"a GID in capitals",
     [](tarn_client *c) { return tarn_client_remove(c, "2089B05ECCA3D829", 0); },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_remove"},
    {"a GID one digit short",
     [](tarn_client *c) { return tarn_client_remove_download_result(c, "2089b05ecca3d82"); },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_remove_download_result"},
    {"a GID one digit long",
     [](tarn_client *c) {
         // Seventeen digits: the valid GID with a 0 appended, so a check that stopped after the
         // first sixteen would let it through.
         return tarn_client_change_option(c, "2003bc1524e95bdc0", kOneKey, kOneValue, 1);
     },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_change_option"},
    {"a GID that is not hexadecimal",
     [](tarn_client *c) {
         // The length is right at sixteen; only the last two characters fall outside the
         // hexadecimal digits.
         return tarn_client_change_position(c, "2089b05ecca3d8zz", 0, TARN_POS_SET, nullptr);
     },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_change_position"},
    {"a change of URIs without a GID",
     [](tarn_client *c) {
         return tarn_client_change_uri(c, nullptr, 1, nullptr, 0, kAdd, 1, -1, nullptr, nullptr);
     },
     "gid is not a GID (16 lowercase hexadecimal digits)", "tarn_client_change_uri"},
    {"no options",
     [](tarn_client *c) { return tarn_client_change_option(c, kGid, kOneKey, kOneValue, 0); },
     "count below 1", "tarn_client_change_option"},
    {"a NULL key array",
     [](tarn_client *c) { return tarn_client_change_global_option(c, nullptr, kOneValue, 1); },
     "keys or values is NULL", "tarn_client_change_global_option"},
    {"a NULL value array",
     [](tarn_client *c) { return tarn_client_change_option(c, kGid, kOneKey, nullptr, 1); },
     "keys or values is NULL", "tarn_client_change_option"},
    {"an empty key",
     [](tarn_client *c) { return tarn_client_change_global_option(c, kEmptyEntry, kOneValue, 1); },
     "key 0 is NULL or empty", "tarn_client_change_global_option"},
    {"a NULL value",
     [](tarn_client *c) { return tarn_client_change_global_option(c, kOneKey, kNullEntry, 1); },
     "value 0 is NULL", "tarn_client_change_global_option"},
    {"an unknown way of counting",
     [](tarn_client *c) { return tarn_client_change_position(c, kGid, 0, 3, nullptr); },
     "how is not TARN_POS_SET, TARN_POS_CUR or TARN_POS_END", "tarn_client_change_position"},
    {"a negative way of counting",
     [](tarn_client *c) { return tarn_client_change_position(c, kGid, 0, -1, nullptr); },
     "how is not TARN_POS_SET, TARN_POS_CUR or TARN_POS_END", "tarn_client_change_position"},
    {"file index 0",
     [](tarn_client *c) {
         return tarn_client_change_uri(c, kGid, 0, nullptr, 0, kAdd, 1, -1, nullptr, nullptr);
     },
     "file_index below 1 (files count from 1)", "tarn_client_change_uri"},
    {"URIs to delete: NULL with a count",
     [](tarn_client *c) {
         // Null is refused here because the count is 1. With a count of 0 the same null is an
         // empty list, as several rows around this one use it.
         return tarn_client_change_uri(c, kGid, 1, nullptr, 1, kAdd, 1, -1, nullptr, nullptr);
     },
     "del_uris: a count below 0, NULL with a count, or a NULL or empty URI",
     "tarn_client_change_uri"},
    {"URIs to delete: a negative count",
     [](tarn_client *c) {
         // The array is valid this time, which leaves the negative count as the only fault.
         return tarn_client_change_uri(c, kGid, 1, kDel, -1, kAdd, 1, -1, nullptr, nullptr);
     },
     "del_uris: a count below 0, NULL with a count, or a NULL or empty URI",
     "tarn_client_change_uri"},
    {"URIs to add: an empty one",
     [](tarn_client *c) {
         // An empty URI is refused, unlike an empty option value, which is sent.
         return tarn_client_change_uri(c, kGid, 1, nullptr, 0, kEmptyEntry, 1, -1, nullptr,
                                       nullptr);
     },
     "add_uris: a count below 0, NULL with a count, or a NULL or empty URI",
     "tarn_client_change_uri"},
    {"URIs to add: a NULL one",
     [](tarn_client *c) {
         return tarn_client_change_uri(c, kGid, 1, nullptr, 0, kNullEntry, 1, -1, nullptr, nullptr);
     },
     "add_uris: a count below 0, NULL with a count, or a NULL or empty URI",
     "tarn_client_change_uri"},
    {"a position below -1",
     [](tarn_client *c) {
         // -1 is the lowest value accepted and means no position is sent, so -2 is the first one
         // out of range.
         return tarn_client_change_uri(c, kGid, 1, nullptr, 0, kAdd, 1, -2, nullptr, nullptr);
     },
     "position below -1", "tarn_client_change_uri"},
};

TEST_F(Control, BadArgumentsAreRefusedWithATextNamingTheCallAfterTheGuard) {
    tarn_fake_route("*", nullptr, 0, 200, answer("\"OK\"").c_str());
    for (const BadCall &bad : kBadCalls) {
        SCOPED_TRACE(bad.name);
        // The guard comes first: unarmed, bad arguments are a refusal too.
        arm(false);
        // Run twice on purpose: the same arguments give TARN_EREFUSED while unarmed and
        // TARN_EINVAL once armed, which pins the order of the two checks. Disarming at the top of
        // each round undoes the arming of the round before.
        EXPECT_CLIENT_STATUS(c_, bad.run(c_), TARN_EREFUSED);
        arm(true);
        EXPECT_CLIENT_STATUS(c_, bad.run(c_), TARN_EINVAL);
        EXPECT_EQ(last_error(), std::string(bad.text) + " (" + bad.call + ")");
        EXPECT_EQ(tarn_client_http_status(c_), 0);
    }
    // The fake is not reset inside the loop, so this covers both runs of all the rows.
    EXPECT_EQ(tarn_fake_calls(), 0);
}

TEST_F(Control, ARefusalLeavesTheLastExchangesResultText) {
    arm(true);
    tarn_fake_route("aria2.pause", nullptr, 0, 200, answer(kQuotedGid).c_str());
    ASSERT_EQ(tarn_client_pause(c_, kGid, 0), TARN_OK);
    // Writes are armed, so this fails on the GID check and not on the guard. It sets a new error
    // but must not clear the earlier answer, which is still there with its quotes.
    EXPECT_EQ(tarn_client_pause(c_, "nope", 0), TARN_EINVAL);
    EXPECT_EQ(result(), kQuotedGid);
}

// An answer the call meets, and what the call makes of it.
struct Shape {
    const char *name;
    Run run;
    int64_t http;
    std::string text;  // the whole answer
    int32_t want;
    // Left empty where the text is not compared: the rows with an error from the daemon, and the
    // one that succeeds.
    const char *error;  // the last-error text, or its start for the exchange's own
};

// These small functions fix the arguments of a call so that several rows of kShapes can share it.
// This one asks for kGid, the only GID its answer may then name.
int32_t pause_one(tarn_client *c) {
    return tarn_client_pause(c, kGid, 0);
}
int32_t pause_all(tarn_client *c) {
    return tarn_client_pause_all(c, 0);
}
int32_t remove_result(tarn_client *c) {
    return tarn_client_remove_download_result(c, kGid);
}
int32_t global_option(tarn_client *c) {
    return tarn_client_change_global_option(c, kOneKey, kOneValue, 1);
}
int32_t position(tarn_client *c) {
    // 77 is a marker. If a failed call has touched it, the status becomes TARN_EUNKNOWN and no
    // longer matches the row.
    int64_t at = 77;
    int32_t st = tarn_client_change_position(c, kGid, 0, TARN_POS_SET, &at);
    // Written only on success.
    return st != TARN_OK && at != 77 ? TARN_EUNKNOWN : st;
}
int32_t uris(tarn_client *c) {
    int32_t deleted = 77, added = 77;
    // Asks for 1 deletion and 2 additions, which sets the upper limits for the answer: [2,2] and
    // [1,3] are faults, while [0,1] is a success with fewer changes than asked.
    int32_t st = tarn_client_change_uri(c, kGid, 1, kDel, 1, kAdd, 2, -1, &deleted, &added);
    return st != TARN_OK && (deleted != 77 || added != 77) ? TARN_EUNKNOWN : st;
}

// The daemon errors here all come with HTTP 400 and code 1, yet expect TARN_ENOTFOUND, TARN_EAUTH
// or TARN_ERPC. Only the message tells them apart, so its wording is part of the test. A null
// result counts as no result at all and gets the same text as a missing one.
const Shape kShapes[] = {
    {"pause answered with another GID", pause_one, 200, answer(R"("d2703803b52216d1")"),
     TARN_EPROTO, "aria2.pause answer is not the GID asked"},
    {"pause answered OK", pause_one, 200, answer(R"("OK")"), TARN_EPROTO,
     "aria2.pause answer is not the GID asked"},
    {"pause answered with the GID as a number", pause_one, 200, answer("2089"), TARN_EPROTO,
     "aria2.pause answer is not the GID asked"},
    {"pause of a GID the daemon does not know", pause_one, 400,
     rpc_error("GID 2003bc1524e95bdc is not found"), TARN_ENOTFOUND, ""},
    {"pause answered without a result", pause_one, 200, R"({"jsonrpc":"2.0","id":1})", TARN_EPROTO,
     "response has neither result nor error"},
    {"pause answered with a null result", pause_one, 200, answer("null"), TARN_EPROTO,
     "response has neither result nor error"},
    {"pause all answered in lower case", pause_all, 200, answer(R"("ok")"), TARN_EPROTO,
     "aria2.pauseAll answer is not \"OK\""},
    {"pause all answered true", pause_all, 200, answer("true"), TARN_EPROTO,
     "aria2.pauseAll answer is not \"OK\""},
    {"pause all refused by the daemon", pause_all, 400, rpc_error("Unauthorized"), TARN_EAUTH, ""},
    {"removing a result answered with its GID", remove_result, 200, answer(kQuotedGid), TARN_EPROTO,
     "aria2.removeDownloadResult answer is not \"OK\""},
    {"a global option the daemon refuses", global_option, 400,
     rpc_error("We encountered a problem while processing the option '--split'."), TARN_ERPC, ""},
    {"a global option over an HTTP error without JSON", global_option, 502, "<html>bad</html>",
     TARN_EHTTP, "HTTP 502 without a JSON-RPC response"},
    {"a position as a string", position, 200, answer(R"("1")"), TARN_EPROTO,
     "aria2.changePosition answer is not a position"},
    {"a negative position", position, 200, answer("-1"), TARN_EPROTO,
     "aria2.changePosition answer is not a position"},
    {"a position that is not whole", position, 200, answer("1.5"), TARN_EPROTO,
     "aria2.changePosition answer is not a position"},
    {"a position of a GID the daemon does not know", position, 400,
     rpc_error("GID 2003bc1524e95bdc is not found"), TARN_ENOTFOUND, ""},
    {"URI counts: one number", uris, 200, answer("[1]"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"URI counts: three numbers", uris, 200, answer("[1,2,0]"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"URI counts as strings", uris, 200, answer(R"(["1","2"])"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"more deleted than asked", uris, 200, answer("[2,2]"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"more added than asked", uris, 200, answer("[1,3]"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"negative counts", uris, 200, answer("[-1,0]"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"URI counts as an object", uris, 200, answer(R"({"deleted":1,"added":2})"), TARN_EPROTO,
     "aria2.changeUri answer is not [deleted, added] counts"},
    {"fewer URIs changed than asked", uris, 200, answer("[0,1]"), TARN_OK, ""},
};

TEST_F(Control, AnswersOfTheWrongShapeAreProtocolFaultsNeverSuccess) {
    arm(true);
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        tarn_fake_reset();
        tarn_fake_route("*", nullptr, 0, shape.http, shape.text.c_str());
        EXPECT_CLIENT_STATUS(c_, shape.run(c_), shape.want);
        // Exactly one request per row: a faulty answer or an error must not lead to a second
        // attempt, since these calls change the daemon's state.
        EXPECT_EQ(tarn_fake_calls(), 1);
        // Picks the rows where a JSON-RPC response arrived in good order but its content was
        // wrong. The 502 row is a TARN_EHTTP and is compared in the other branch.
        if (shape.want == TARN_EPROTO && shape.http == 200) {
            EXPECT_EQ(last_error(), shape.error);
            // The answer stays the result text: the daemon may have acted.
            size_t at = shape.text.find("\"result\":");
            // Skips the two rows without a usable result, one lacking the member and one holding
            // null.
            if (at != std::string::npos && shape.text.find("null") == std::string::npos) {
                // "result": is 9 characters long and one closing brace follows the value, hence 9
                // and 10. For the answer [1] the member starts at 24 in a text of 37, so 37 - 24 -
                // 10 = 3 characters are taken from 33, which is [1].
                EXPECT_EQ(result(), shape.text.substr(at + 9, shape.text.size() - at - 10));
            }
        } else if (shape.error[0] != '\0') {
            EXPECT_EQ(last_error(), shape.error);
        }
        // Only these three outcomes come from an error object of the daemon, and rpc_error()
        // always writes code 1 into it.
        if (shape.want == TARN_ENOTFOUND || shape.want == TARN_ERPC || shape.want == TARN_EAUTH) {
            EXPECT_EQ(tarn_client_rpc_code(c_), 1);
        }
    }
}

TEST_F(Control, TheTokenIsMaskedInWhatTheDaemonEchoes) {
    arm(true);
    // The token sits in the middle of the message, so masking has to find it inside other text. It
    // must be gone from both places a caller can read: the JSON-RPC message and the last error.
    tarn_fake_route("*", nullptr, 0, 400, rpc_error("bad token:secret-token here").c_str());
    EXPECT_EQ(tarn_client_unpause_all(c_), TARN_ERPC);
    EXPECT_EQ(std::string(tarn_client_rpc_message(c_)).find(kToken), std::string::npos)
        << tarn_client_rpc_message(c_);
    EXPECT_EQ(last_error().find(kToken), std::string::npos) << last_error();
    // The request itself carried it.
    EXPECT_NE(std::string(tarn_fake_last_body()).find("token:secret-token"), std::string::npos);
}

TEST_F(Control, TransportFailuresAndAMissingTransportNameTheClientsSetters) {
    arm(true);
    // The 1, where other routes have 0, makes the exchange itself fail: there is no HTTP status,
    // and the call ends in TARN_ETRANSPORT.
    tarn_fake_route("*", nullptr, 1, 0, "connection refused");
    EXPECT_CLIENT_STATUS(c_, tarn_client_save_session(c_), TARN_ETRANSPORT);
    // Takes the transport away from a client that had one. That is a different failure,
    // TARN_ENOIO, and its text has to point to the setter of this client.
    tarn_client_set_io(c_, nullptr);
    EXPECT_CLIENT_STATUS(c_, tarn_client_save_session(c_), TARN_ENOIO);
    EXPECT_NE(last_error().find("(tarn_client_set_io)"), std::string::npos) << last_error();
}

// The 1.0 calls keep their own rules: any non-empty GID text goes to the
// daemon, and an unknown way of counting travels as its number.
TEST_F(Control, TheDefaultClientsCallsKeepTheirLooserArguments) {
    use_clean_fake();
    // 0 is neither a GID nor a pair of counts, yet the three calls below return TARN_OK: unlike
    // the client's calls they do not check the shape of the answer.
    tarn_fake_route("*", nullptr, 0, 200, answer("0").c_str());
    tarn_arm_writes(1);
    EXPECT_STATUS(tarn_pause("zz", 0), TARN_OK);
    // No token comes first here; the one set on c_ has no bearing on the default client.
    EXPECT_EQ(sent_params(), R"(["zz"])");
    EXPECT_STATUS(tarn_change_position(kOtherGid, 1, 9), TARN_OK);
    EXPECT_EQ(sent_params(), R"(["d2703803b52216d1",1,9])");
    // Any negative position is left out of the request, where the client's call accepts only -1.
    // The call has no file index or deletions of its own, so it sends 1 and an empty list.
    EXPECT_STATUS(tarn_change_uri(kOtherGid, "http://m/f", -7), TARN_OK);
    EXPECT_EQ(sent_params(), R"(["d2703803b52216d1",1,[],["http://m/f"]])");
    // Disarmed for the next check, where TARN_EINVAL instead of TARN_EREFUSED shows which test
    // came first. On a client the order is the reverse.
    tarn_arm_writes(0);
    // The 1.0 option change checks its GID before the guard.
    EXPECT_STATUS(tarn_change_option("", "split", "4"), TARN_EINVAL);
    // Three requests for the three armed calls; the refused option change added none.
    EXPECT_EQ(tarn_fake_calls(), 3);
}

// The same fixture under a suite name of its own, so Control's tests are not run a second time.
class CallCopy : public Control {};

TEST_F(CallCopy, HandsOutTheResultAsTheClientsResultTextWhole) {
    const std::string version = R"({"enabledFeatures":["BitTorrent"],"version":"1.36.0"})";
    // Nothing is armed in this test: both methods it calls only read, and the guard lets them
    // pass.
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, answer(version).c_str());
    char *text = nullptr;
    // A value the real length cannot match by chance, so a length left unwritten shows up below.
    size_t len = 99;
    ASSERT_EQ(tarn_client_call_copy(c_, "aria2.getVersion", nullptr, &text, &len), TARN_OK);
    ASSERT_NE(text, nullptr);
    // Read once by length and, in the next check, once up to the terminator. Both must give the
    // whole text, so the length leaves the terminator out.
    EXPECT_EQ(std::string(text, len), version);
    EXPECT_EQ(std::string(text), result());
    EXPECT_EQ(sent_params(), R"(["token:secret-token"])");
    // Another call on the client replaces its result text, not the copy.
    tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200, answer(R"({"numActive":"1"})").c_str());
    ASSERT_EQ(tarn_client_call(c_, "aria2.getGlobalStat", nullptr), TARN_OK);
    EXPECT_EQ(std::string(text, len), version);
    // The caller owns the copy and must release it with tarn_text_free, which also accepts null.
    tarn_text_free(text);
    tarn_text_free(nullptr);
}

TEST_F(CallCopy, FailuresHandOutNothingAndLeaveTheErrorAsTheClientsResult) {
    struct Case {
        const char *name;
        const char *method;
        const char *params;
        // False only for the row that tests the guard; the others are armed so that their own
        // fault decides the outcome.
        bool armed;
        int64_t http;
        std::string text;
        int32_t want;
        // Null where the text is not compared.
        const char *error;
    };
    const Case kCases[] = {
        {"a method of neither family", "nosuch", nullptr, true, 200, answer("1"), TARN_EINVAL,
         "method \"nosuch\" is neither aria2.* nor system.* (tarn_client_call_copy)"},
        {"parameters that are not JSON", "aria2.getUris", "[1,", true, 200, answer("1"),
         TARN_EINVAL, nullptr},
        {"a write unarmed", "aria2.pause", R"(["2089b05ecca3d829"])", false, 200,
         answer(kQuotedGid), TARN_EREFUSED, nullptr},
        {"a JSON-RPC error", "aria2.getUris", R"(["2089b05ecca3d829"])", true, 400,
         rpc_error("GID 2003bc1524e95bdc is not found"), TARN_ENOTFOUND, nullptr},
        {"an answer without a result", "aria2.getVersion", nullptr, true, 200,
         R"({"jsonrpc":"2.0","id":1})", TARN_EPROTO, "response has neither result nor error"},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        tarn_fake_reset();
        tarn_fake_route("*", nullptr, 0, k.http, k.text.c_str());
        arm(k.armed);
        // Both outputs start with rubbish. A failure must reset them to null and 0, so a caller
        // can neither read an old pointer nor free one by mistake.
        char *text = reinterpret_cast<char *>(&text);
        size_t len = 99;
        EXPECT_CLIENT_STATUS(c_, tarn_client_call_copy(c_, k.method, k.params, &text, &len),
                             k.want);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(len, 0u);
        if (k.error != nullptr) {
            EXPECT_EQ(last_error(), k.error);
        }
        // After a JSON-RPC error the client's result text is the whole error object, code and
        // message, while the copy still hands out nothing.
        if (k.want == TARN_ENOTFOUND) {
            EXPECT_EQ(result(), R"({"code":1,"message":"GID 2089b05ecca3d829 is not found"})");
        }
    }
    // Without a place for the text the call is refused; the length pointer, by contrast, may be
    // null.
    EXPECT_EQ(tarn_client_call_copy(c_, "aria2.getVersion", nullptr, nullptr, nullptr),
              TARN_EINVAL);
    EXPECT_EQ(last_error(), "result is NULL (tarn_client_call_copy)");
    char *text = nullptr;
    EXPECT_EQ(tarn_client_call_copy(c_, nullptr, nullptr, &text, nullptr), TARN_EINVAL);
    EXPECT_EQ(last_error(), "method is NULL (tarn_client_call_copy)");
}

// What the copy is for: a thread reads its own call's answer even while
// another thread's calls on the same client replace the client's result
// text. Through tarn_client_call and tarn_client_result the first thread
// reads the other's answer now and then.
TEST(CallCopyThreads, EachThreadReadsItsOwnAnswerWhateverTheOtherCalls) {
    // No fixture here, so the test prepares its own client. Transport, endpoint and routes are all
    // in place before the first thread starts, and neither thread changes them afterwards.
    tarn_fake_reset();
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    tarn_client_set_io(c, tarn_io_fake());
    tarn_client_set_endpoint(c, kTestEndpoint);
    const std::string kVersion = R"({"version":"1.36.0"})";
    const std::string kStat = R"({"numActive":"3"})";
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, answer(kVersion).c_str());
    tarn_fake_route("aria2.getGlobalStat", nullptr, 0, 200, answer(kStat).c_str());
    constexpr int kRounds = 5000;
    // One slot per thread, so plain integers do: neither thread touches the other's slot, and both
    // are read only after the joins.
    int wrong[2] = {0, 0};
    // Captures the client and the counters by reference, which holds only because both threads are
    // joined before this scope ends.
    auto worker = [&](int me, const char *method, const std::string &want) {
        for (int i = 0; i < kRounds; ++i) {
            char *text = nullptr;
            // The order matters: text is compared only after the call has succeeded, since a
            // failed call leaves it null.
            if (tarn_client_call_copy(c, method, nullptr, &text, nullptr) != TARN_OK ||
                want != text)
                ++wrong[me];
            // Runs after failures too, where it is given null.
            tarn_text_free(text);
        }
    };
    std::thread a(worker, 0, "aria2.getVersion", kVersion);
    std::thread b(worker, 1, "aria2.getGlobalStat", kStat);
    // Both joins have to come before the counters are read and before the client the threads use
    // is freed.
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    // 5000 rounds from each of two threads make 10000 requests, so none was dropped or sent twice.
    EXPECT_EQ(tarn_fake_calls(), 2 * kRounds);
    tarn_client_free(c);
}

}  // namespace
