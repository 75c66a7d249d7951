// Every failure of a 1.2 call leaves a text of its own that names the 1.2
// call or the 1.2 function to call, setup included; the 1.0 calls keep
// their 1.0 texts for the same faults.
#include <string>

#include "support.h"
#include "tarn_core.h"

namespace {

// Rows that add URIs share this one valid entry. The row adding no URI passes it with a count of
// 0, so the count alone is at fault and not the pointer.
const char *const kUris[] = {"http://h/f"};
// Two bytes are enough to make the Metalink argument non-empty, which leaves position -2 as the
// only bad argument in its row.
const uint8_t kBytes[] = {'d', 'e'};

// The three flags choose how much of the client is set up before run is called. A row leaves out
// only what its fault needs, so that no other check can refuse the call first.
struct TextCase {
    const char *name;
    bool with_io;
    bool with_endpoint;
    bool armed;
    // A plain function pointer, so the lambdas in the table cannot capture: whatever a row needs
    // comes through c or from the constants above.
    int32_t (*run)(tarn_client *c);
    int32_t status;
    const char *text;  // the whole text, or (ending in "...") its start
};

// The snapshot is freed whatever the status, because the rows look only at the status and the
// text. s starts as null so that a call failing early still leaves something defined to free.
int32_t list(tarn_client *c, int32_t which, const char *gid) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_list(c, which, 0, 0, gid, &s);
    tarn_snapshot_free(s);
    return st;
}

// stopped_max is fixed at 0, a valid limit, so a refusal of refresh(c, -1) can only come from
// waiting_max.
int32_t refresh(tarn_client *c, int32_t waiting_max) {
    tarn_snapshot *s = nullptr;
    int32_t st = tarn_client_refresh(c, waiting_max, 0, &s);
    tarn_snapshot_free(s);
    return st;
}

// The add without an endpoint is armed because an unarmed add could be stopped by the write guard
// before the endpoint is looked at. The same holds for the adds with bad arguments.
const TextCase kCases[] = {
    {"endpoint refused", true, true, false,
     [](tarn_client *c) { return tarn_client_set_endpoint(c, "ftp://127.0.0.1/"); }, TARN_EINVAL,
     "endpoint refused: not an http:// or https:// URL with a host, of URL characters, within the "
     "length limit (tarn_client_set_endpoint)"},
    {"empty endpoint refused", true, true, false,
     [](tarn_client *c) { return tarn_client_set_endpoint(c, nullptr); }, TARN_EINVAL,
     "endpoint refused: ..."},
    {"token refused", true, true, false,
     [](tarn_client *c) { return tarn_client_set_token(c, std::string(512, 't').c_str()); },
     TARN_EINVAL, "token refused: longer than 511 bytes (tarn_client_set_token)"},
    {"call without an endpoint", true, false, false,
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }, TARN_EINVAL,
     "no endpoint configured (tarn_client_set_endpoint)"},
    {"call without a transport", false, true, false,
     [](tarn_client *c) { return tarn_client_call(c, "aria2.getVersion", nullptr); }, TARN_ENOIO,
     "no transport installed (tarn_client_set_io)"},
    {"listing without an endpoint", true, false, false,
     [](tarn_client *c) { return list(c, TARN_LIST_ACTIVE, nullptr); }, TARN_EINVAL,
     "no endpoint configured (tarn_client_set_endpoint)"},
    {"refresh without a transport", false, true, false,
     [](tarn_client *c) { return refresh(c, 5); }, TARN_ENOIO,
     "no transport installed (tarn_client_set_io)"},
    {"add without an endpoint", true, false, true,
     [](tarn_client *c) { return tarn_client_add_uris(c, kUris, 1, nullptr, -1, nullptr); },
     TARN_EINVAL, "no endpoint configured (tarn_client_set_endpoint)"},
    {"call with a NULL method", true, true, false,
     [](tarn_client *c) { return tarn_client_call(c, nullptr, nullptr); }, TARN_EINVAL,
     "method is NULL (tarn_client_call)"},
    {"call of no daemon method", true, true, false,
     [](tarn_client *c) { return tarn_client_call(c, "web.getVersion", nullptr); }, TARN_EINVAL,
     "method \"web.getVersion\" is neither aria2.* nor system.* (tarn_client_call)"},
    {"call of a write unarmed", true, true, false,
     [](tarn_client *c) { return tarn_client_call(c, "aria2.pauseAll", nullptr); }, TARN_EREFUSED,
     "aria2.pauseAll refused: writes not armed (tarn_client_arm_writes(c, 1)); no request was "
     "sent"},
    {"shutdown with writes armed only", true, true, true,
     [](tarn_client *c) { return tarn_client_call(c, "aria2.shutdown", nullptr); }, TARN_EREFUSED,
     "aria2.shutdown refused: tarn_client_arm_shutdown(c, 1) is required in addition to "
     "tarn_client_arm_writes(c, 1); no request was sent"},
    {"add of no URI", true, true, true,
     [](tarn_client *c) { return tarn_client_add_uris(c, kUris, 0, nullptr, -1, nullptr); },
     TARN_EINVAL, "invalid argument (tarn_client_add_uris)"},
    {"add of a torrent without bytes", true, true, true,
     [](tarn_client *c) {
         // Null web seeds with a count of 0 and position -1 are acceptable here; the missing
         // torrent bytes are the one fault.
         return tarn_client_add_torrent(c, nullptr, 0, nullptr, 0, nullptr, -1, nullptr);
     },
     TARN_EINVAL, "invalid argument (tarn_client_add_torrent)"},
    {"add of a metalink below position -1", true, true, true,
     [](tarn_client *c) { return tarn_client_add_metalink(c, kBytes, sizeof kBytes, nullptr, -2); },
     TARN_EINVAL, "invalid argument (tarn_client_add_metalink)"},
    {"listing of no such list", true, true, false,
     [](tarn_client *c) { return list(c, 7, nullptr); }, TARN_EINVAL,
     "no such list (tarn_client_list)"},
    {"status without a GID", true, true, false,
     [](tarn_client *c) { return list(c, TARN_LIST_STATUS, ""); }, TARN_EINVAL,
     "TARN_LIST_STATUS without a GID (tarn_client_list)"},
    {"listing into NULL", true, true, false,
     [](tarn_client *c) { return tarn_client_list(c, TARN_LIST_ACTIVE, 0, 0, nullptr, nullptr); },
     TARN_EINVAL, "out is NULL (tarn_client_list)"},
    {"refresh below 0", true, true, false, [](tarn_client *c) { return refresh(c, -1); },
     TARN_EINVAL, "waiting_max or stopped_max below 0 (tarn_client_refresh)"},
    {"refresh into NULL", true, true, false,
     [](tarn_client *c) { return tarn_client_refresh(c, 1, 1, nullptr); }, TARN_EINVAL,
     "out is NULL (tarn_client_refresh)"},
};

// Each row gets a new client, so a text found at the end was written by that row's call and cannot
// be left over from the row before.
TEST(ClientTexts, EveryFailureOfA12CallNamesThe12Call) {
    use_clean_fake();
    tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":"OK"})");
    for (const TextCase &k : kCases) {
        SCOPED_TRACE(k.name);
        tarn_client *c = tarn_client_new();
        ASSERT_NE(c, nullptr);
        // When the flag is false the client simply stays without a transport, which is the state
        // the TARN_ENOIO rows need.
        if (k.with_io) {
            ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
        }
        if (k.with_endpoint) {
            ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
        }
        // Only writes are armed here, never shutdown. The aria2.shutdown row depends on that: it
        // passes the first guard and has to be stopped by the second.
        ASSERT_EQ(tarn_client_arm_writes(c, k.armed ? 1 : 0), TARN_OK);
        // Done after the setup and right before the call, so that the count checked below belongs
        // to the call alone.
        tarn_fake_reset();
        EXPECT_STATUS(k.run(c), k.status);
        EXPECT_EQ(tarn_fake_calls(), 0) << "nothing is sent";
        // Copied into a string of its own, since the client that owns the text is freed at the end
        // of the row.
        std::string text = tarn_client_last_error(c);
        std::string want = k.text;
        // A wanted text ending in three dots is compared as a prefix: "endpoint refused: ..." has
        // 21 characters, so the first 18 must match. The size test keeps the subtraction from
        // wrapping below zero on short texts.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            // A text shorter than the prefix compares as unequal, so an empty text fails here as
            // it should.
            EXPECT_EQ(text.compare(0, want.size() - 3, want, 0, want.size() - 3), 0) << text;
        } else {
            EXPECT_EQ(text, want);
        }
        // Without an exchange there is neither an HTTP status nor a daemon error code to report,
        // so both must read 0.
        EXPECT_EQ(tarn_client_http_status(c), 0);
        EXPECT_EQ(tarn_client_rpc_code(c), 0);
        tarn_client_free(c);
    }
}

// A 1.2 call that fails before any exchange leaves its own text, not the
// last call's; one that succeeds after a failure leaves none.
TEST(ClientTexts, ARefusalReplacesTheLastCallsText) {
    // One client goes through a failed exchange, two refusals and a success, in that order; each
    // step checks that the text of the step before is gone.
    use_clean_fake();
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
    ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
    // This route makes the post itself fail. The client puts "transport: " before the fake's text,
    // which gives "transport: refused".
    tarn_fake_route("aria2.getVersion", nullptr, 1, 0, "refused");
    EXPECT_STATUS(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_ETRANSPORT);
    EXPECT_STREQ(tarn_client_last_error(c), "transport: refused");
    EXPECT_STATUS(refresh(c, -1), TARN_EINVAL);
    EXPECT_STREQ(tarn_client_last_error(c),
                 "waiting_max or stopped_max below 0 (tarn_client_refresh)");
    // The refused value must not replace the endpoint set earlier: the successful call at the end
    // of the test still relies on it.
    EXPECT_STATUS(tarn_client_set_endpoint(c, "nope"), TARN_EINVAL);
    // Only the function's name is looked for, as the table above already pins the whole text.
    EXPECT_NE(std::string(tarn_client_last_error(c)).find("(tarn_client_set_endpoint)"),
              std::string::npos);
    tarn_fake_reset();
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_STATUS(tarn_client_call(c, "aria2.getVersion", nullptr), TARN_OK);
    EXPECT_STREQ(tarn_client_last_error(c), "");
    tarn_client_free(c);
    // Takes the transport away from the default client, which outlives this test.
    tarn_set_io(nullptr);
}

// The same faults through the 1.0 calls keep the 1.0 texts: an argument
// refusal leaves the diagnostics as they were, no transport leaves none.
TEST(ClientTexts, The10CallsKeepTheir10Texts) {
    // The refused write comes first because its text is the marker: the two argument refusals
    // after it must leave exactly that text in place.
    use_clean_fake();
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    EXPECT_STATUS(tarn_call("aria2.pauseAll", nullptr), TARN_EREFUSED);
    EXPECT_STREQ(tarn_last_error(),
                 "aria2.pauseAll refused: writes not armed (tarn_arm_writes(1)); no request was "
                 "sent");
    EXPECT_STATUS(tarn_refresh(-1, 0), TARN_EINVAL);
    EXPECT_STREQ(tarn_last_error(),
                 "aria2.pauseAll refused: writes not armed (tarn_arm_writes(1)); no request was "
                 "sent");
    // A 1.2 client would write a text of its own for this same endpoint.
    EXPECT_STATUS(tarn_set_endpoint("nope"), TARN_EINVAL);
    EXPECT_STREQ(tarn_last_error(),
                 "aria2.pauseAll refused: writes not armed (tarn_arm_writes(1)); no request was "
                 "sent");
    // Unlike an argument refusal, a call without a transport clears the text, so the marker has to
    // be gone afterwards.
    tarn_set_io(nullptr);
    EXPECT_STATUS(tarn_get_version(), TARN_ENOIO);
    EXPECT_STREQ(tarn_last_error(), "");
}

}  // namespace
