// Per-download reads and the global options: the exact requests, the GID
// check that sends nothing, and that a read leaves the task cache alone.
#include <string>

#include "support.h"

namespace {

// One row per read that takes a GID, so the same checks can run over all five through a function
// pointer.
struct ReadCase {
    const char *name;
    int32_t (*call)(const char *);
    const char *method;
};

const ReadCase kGidReads[] = {
    {"uris", tarn_get_uris, "aria2.getUris"},          {"files", tarn_get_files, "aria2.getFiles"},
    {"option", tarn_get_option, "aria2.getOption"},    {"peers", tarn_get_peers, "aria2.getPeers"},
    {"servers", tarn_get_servers, "aria2.getServers"},
};

// Builds the start of a request and leaves the object open after the method, so that the caller
// can append params or just the closing brace. For example, id 1 and aria2.getUris give
// {"jsonrpc":"2.0","id":1,"method":"aria2.getUris" with no brace at the end.
std::string envelope(int id, const char *method) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
}

TEST(Reads, EachReadSendsItsMethodWithTokenThenGid) {
    use_clean_fake();
    // The canned answer keeps id 1 while the request ids climb to 12, and the reads are still
    // expected to succeed.
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":[]})"),
              TARN_OK);
    // Counts requests across both passes: five GID reads and one global read each, so ids 1 to 6
    // go out without a token and 7 to 12 with one. Setting the token must not use up an id.
    int id = 0;
    for (const char *token : {"", "tok1234"}) {
        ASSERT_EQ(tarn_set_token(token), TARN_OK);
        // An empty token adds no element at all, so the GID then becomes the first parameter.
        std::string tok = token[0] ? std::string("\"token:") + token + "\"," : "";
        for (const auto &c : kGidReads) {
            SCOPED_TRACE(std::string(c.name) + (token[0] ? " with token" : " without token"));
            EXPECT_STATUS(c.call("2089b05ecca3d829"), TARN_OK);
            EXPECT_EQ(
                std::string(tarn_fake_last_body()),
                envelope(++id, c.method) + R"(,"params":[)" + tok + R"("2089b05ecca3d829"]})");
        }
        SCOPED_TRACE(std::string("global option") + (token[0] ? " with token" : ""));
        EXPECT_STATUS(tarn_get_global_option(), TARN_OK);
        std::string want = envelope(++id, "aria2.getGlobalOption");
        // Without a token this read has nothing to pass, and the params member is left out
        // altogether instead of being sent as an empty list.
        if (token[0]) want += R"(,"params":["token:tok1234"])";
        EXPECT_EQ(std::string(tarn_fake_last_body()), want + "}");
    }
    EXPECT_EQ(tarn_fake_write_calls(), 0);
}

TEST(Reads, NullOrEmptyGidSendsNothingAndKeepsDiagnostics) {
    use_clean_fake();
    ASSERT_EQ(tarn_get_version(), TARN_ETRANSPORT);  // no route: diagnostics to keep
    // Copied into a string, so the later comparison is against the text as it was and not against
    // whatever the pointer shows by then.
    std::string before = tarn_last_error();
    for (const auto &c : kGidReads) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.call(nullptr), TARN_EINVAL);
        EXPECT_STATUS(c.call(""), TARN_EINVAL);
        // The one call is the failed version request above, so neither refused read reached the
        // transport.
        EXPECT_EQ(tarn_fake_calls(), 1);
        EXPECT_EQ(std::string(tarn_last_error()), before);
    }
}

TEST(Reads, UnknownGidIsNotFoundWithTheDaemonsMessage) {
    use_clean_fake();
    // The error arrives with HTTP status 400, yet the JSON-RPC error in the body decides the
    // outcome. Code 1 alone doesn't mean a missing GID: the refresh tests map the same code with
    // other messages to other statuses.
    ASSERT_EQ(tarn_fake_route("aria2.getPeers", nullptr, 0, 400,
                              R"({"id":1,"jsonrpc":"2.0","error":{"code":1,)"
                              R"("message":"GID 0123456789abcdef is not found"}})"),
              TARN_OK);
    EXPECT_STATUS(tarn_get_peers("0123456789abcdef"), TARN_ENOTFOUND);
    EXPECT_STREQ(tarn_last_rpc_error_message(), "GID 0123456789abcdef is not found");
    EXPECT_EQ(tarn_last_rpc_error_code(), 1);
}

TEST(Reads, ReadLeavesItsResultAndTheTaskCacheAlone) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"a"},{"gid":"b"}]})"),
              TARN_OK);
    // Fills the task cache with "a" and "b", which the read below must not disturb.
    ASSERT_EQ(tarn_tell_active(), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.getOption", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":{"dir":"\/dl","split":"5"}})"),
              TARN_OK);
    EXPECT_STATUS(tarn_get_option("a"), TARN_OK);
    // The answer's escaped slash comes back as a plain one, so the result text is written anew
    // from the parsed value and is not a copy of the bytes received.
    EXPECT_STREQ(tarn_result_json(), R"({"dir":"/dl","split":"5"})");
    EXPECT_EQ(tarn_task_count(), 2);
    EXPECT_STREQ(tarn_task_gid(1), "b");
}

// Writes are disarmed at load, so each TEST starts disarmed.
TEST(Reads, ReadsAreSentWithWritesDisarmed) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":[]})"),
              TARN_OK);
    for (const auto &c : kGidReads) EXPECT_STATUS(c.call("a"), TARN_OK);
    EXPECT_STATUS(tarn_get_global_option(), TARN_OK);
    // Five GID reads and the global one.
    EXPECT_EQ(tarn_fake_calls(), 6);
}

}  // namespace
