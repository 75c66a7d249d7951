// Configuration setters: endpoint validation, token limits, id seeding.
#include <string.h>

#include <string>

#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

// The URL is a std::string and not a literal because the two cases on the length limit are built
// at run time.
struct EndpointCase {
    const char *name;
    std::string url;
    bool accepted;
};

TEST(Client, EndpointAcceptsOnlyPlainHttpUrls) {
    const EndpointCase cases[] = {
        {"http", "http://127.0.0.1:6800/jsonrpc", true},
        {"https", "https://127.0.0.1:6800/jsonrpc", true},
        {"host only", "http://a", true},
        {"allowed punctuation", "http://a-b_c.d~e:1/x/y", true},
        {"scheme alone", "http://", false},
        {"https scheme alone", "https://", false},
        {"empty", "", false},
        {"capital scheme", "HTTP://127.0.0.1:6800/jsonrpc", false},
        {"other scheme", "ftp://127.0.0.1/jsonrpc", false},
        {"no scheme", "127.0.0.1:6800/jsonrpc", false},
        {"query", "http://h/jsonrpc?x=1", false},
        {"percent escape", "http://h/json%20rpc", false},
        {"user info", "http://user:pw@h/jsonrpc", false},
        {"bracketed ipv6", "http://[::1]:6800/jsonrpc", false},
        {"space", "http://h /jsonrpc", false},
        {"fragment", "http://h/jsonrpc#a", false},
        {"plus", "http://h/a+b", false},
        {"high byte", "http://h\xc3\xa9/", false},
        {"longest", "http://" + std::string(2047 - 7, 'a'), true},
        {"one too long", "http://" + std::string(2048 - 7, 'a'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for every case, so a refused URL can be shown to leave the former endpoint in
        // place, whatever the case before it did.
        ASSERT_EQ(tarn_set_endpoint("http://previous"), TARN_OK);
        EXPECT_STATUS(tarn_set_endpoint(c.url.c_str()), c.accepted ? TARN_OK : TARN_EINVAL);
        EXPECT_EQ(std::string(tarn_endpoint()),
                  c.accepted ? c.url : std::string("http://previous"));
    }
}

TEST(Client, NullEndpointIsRejectedAndKeepsThePrevious) {
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    EXPECT_STATUS(tarn_set_endpoint(nullptr), TARN_EINVAL);
    EXPECT_STREQ(tarn_endpoint(), kTestEndpoint);
}

TEST(Client, TokenLimitIs511Bytes) {
    // Different letters, so that a 512-byte token cut to 511 bytes and stored could not be
    // mistaken for the one kept.
    std::string t511(511, 't'), t512(512, 'u');
    EXPECT_STATUS(tarn_set_token(t511.c_str()), TARN_OK);
    EXPECT_EQ(token_now(), t511);
    EXPECT_STATUS(tarn_set_token(t512.c_str()), TARN_EINVAL);
    EXPECT_EQ(token_now(), t511);
    EXPECT_STATUS(tarn_set_token(nullptr), TARN_OK);
    EXPECT_EQ(token_now(), "");
}

TEST(Client, SettersLeaveTheDiagnosticsAlone) {
    // Distinct values are planted first. The endpoint and the token below are both unacceptable,
    // so even a setter that refuses its input must not write here.
    tarn_diag_set(tarn_default(), 503, "earlier failure", "msg", 7);
    tarn_set_endpoint("bad");
    tarn_set_token(std::string(600, 'x').c_str());
    tarn_set_io(nullptr);
    tarn_set_id_seed(9);
    EXPECT_STREQ(tarn_last_error(), "earlier failure");
    EXPECT_EQ(tarn_last_http_code(), 503);
    EXPECT_EQ(tarn_last_rpc_error_code(), 7);
}

struct SeedCase {
    const char *name;
    uint64_t seed;
    int64_t next;
};

TEST(Client, IdSeedSetsTheLastRequestIdModulo2To63) {
    // The seed is reduced modulo 2^63 and the next id is one more. 2^63 + 5 leaves 5 and gives 6;
    // UINT64_MAX leaves INT64_MAX, whose successor wraps to 1, so an id is never 0 or negative.
    const SeedCase cases[] = {
        {"zero", 0, 1},
        {"small", 41, 42},
        {"above 2^63", (1ULL << 63) + 5, 6},
        {"int64 max wraps to 1", static_cast<uint64_t>(INT64_MAX), 1},
        {"uint64 max reduces to int64 max", UINT64_MAX, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        tarn_set_io(io.io());
        ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
        tarn_set_id_seed(c.seed);
        io.response = "{\"jsonrpc\":\"2.0\",\"result\":\"OK\"}";
        EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
        EXPECT_EQ(io.last_body, "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(c.next) +
                                    ",\"method\":\"aria2.getVersion\"}");
        // The ScriptIO dies at the end of this pass, so the default client must let go of it
        // first.
        tarn_set_io(nullptr);
    }
}

}  // namespace

namespace {

// Clearing or shortening the secret leaves none of the old one's bytes in
// the client record.
TEST(Client, NewTokenWipesTheOldOne) {
    const char *const kNext[] = {nullptr, "", "abcd"};
    for (const char *next : kNext) {
        SCOPED_TRACE(next != nullptr ? next : "(null)");
        ASSERT_EQ(tarn_set_token("a-rather-long-old-secret"), TARN_OK);
        ASSERT_EQ(tarn_set_token(next), TARN_OK);
        const tarn_client *c = tarn_default();
        size_t kept = next != nullptr ? strlen(next) : 0;
        // Reads the array itself, since a string read would stop at the first NUL and miss
        // leftovers. After "abcd" the check starts at index 4, where the 24-byte old secret would
        // still show.
        for (size_t i = kept; i < sizeof c->token; ++i) ASSERT_EQ(c->token[i], '\0') << i;
    }
}

}  // namespace
