// What a host learns when a handler call fails: the handler status, and the
// exact {"error":...} text in its buffer, with the call's secret masked and
// the buffer left alone when the text does not fit.
#include <string>

#include "handler_helpers.h"

using namespace handler_test;

namespace {

// A request that is fine in itself, so that a failing download can be put down to the settings,
// the transport or the daemon's answer.
constexpr const char *kLinkRequest = "{\"Link\":\"http://example.com/a.iso\"}";

// Both operations start by loading the settings, so each refusal must come
// out of either of them alike, and before anything is sent.
TEST(HandlerFailures, SettingsRefusalsComeWithTheirErrorText) {
    struct Case {
        const char *name;
        const char *settings;
        int32_t want;
        const char *text;
    };
    // A Config that is a string takes precedence over Host: with "{}" in it the call fails even
    // though Host is good. A Config that is an object is passed over, which leaves the missing
    // Host as the error. For a duplicated Host the first value decides, so null followed by "h" is
    // still refused.
    const Case cases[] = {
        {"null settings", nullptr, MIVEL_EINVAL, "settings_json is NULL"},
        {"not JSON", "Host=h", MIVEL_EINVAL, "settings is not a JSON object"},
        {"empty text", "", MIVEL_EINVAL, "settings is not a JSON object"},
        {"truncated", "{\"Host\":\"h\"", MIVEL_EINVAL, "settings is not a JSON object"},
        {"trailing comma", "{\"Host\":\"h\",}", MIVEL_EINVAL, "settings is not a JSON object"},
        {"array", "[]", MIVEL_EINVAL, "settings is not a JSON object"},
        {"string", "\"Host\"", MIVEL_EINVAL, "settings is not a JSON object"},
        {"empty object", "{}", MIVEL_EINVAL, "no Host (or Config) in settings"},
        {"empty host", R"({"Host":""})", MIVEL_EINVAL, "no Host (or Config) in settings"},
        {"host of wrong case", R"({"host":"h"})", MIVEL_EINVAL, "no Host (or Config) in settings"},
        {"null host before a good one", R"({"Host":null,"Host":"h"})", MIVEL_EINVAL,
         "no Host (or Config) in settings"},
        {"real host", R"({"Host":1.5})", MIVEL_EINVAL, "no Host (or Config) in settings"},
        {"object config and no host", R"({"Config":{"Url":"http://c/"}})", MIVEL_EINVAL,
         "no Host (or Config) in settings"},
        {"config not JSON", R"({"Host":"h","Config":"http://c/"})", MIVEL_EINVAL,
         "Config is not a KeyUrl JSON object"},
        {"config an array", R"({"Config":"[\"http://c/\"]"})", MIVEL_EINVAL,
         "Config is not a KeyUrl JSON object"},
        {"config empty object", R"({"Host":"h","Config":"{}"})", MIVEL_EINVAL,
         "Config.Url is empty"},
        {"config url empty", R"({"Config":"{\"Url\":\"\",\"Key\":\"k\"}"})", MIVEL_EINVAL,
         "Config.Url is empty"},
        {"config url no string", R"({"Config":"{\"Url\":5}"})", MIVEL_EINVAL,
         "Config.Url is empty"},
        {"config key only", R"({"Config":"{\"Key\":\"k\"}"})", MIVEL_EINVAL, "Config.Url is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        OutBuf out;
        EXPECT_EQ(validate(io.io(), c.settings, out.bytes, OutBuf::kCap), c.want);
        EXPECT_EQ(out.text(), error_json(c.text));
        // Without this, the text validate left behind would satisfy the check on download even if
        // download wrote nothing.
        out.poison();
        EXPECT_EQ(download(io.io(), c.settings, kLinkRequest, out.bytes, OutBuf::kCap), c.want);
        EXPECT_EQ(out.text(), error_json(c.text));
        EXPECT_EQ(io.posts, 0);
    }
}

TEST(HandlerFailures, UnusableTransportIsUnsupported) {
    ScriptIO script;
    // A copy of the working transport that lacks nothing but post, so the refusal can only come
    // from that one missing callback.
    tarn_io no_post = *script.io();
    no_post.post = nullptr;
    const tarn_io *transports[] = {nullptr, &no_post};
    for (const tarn_io *io : transports) {
        SCOPED_TRACE(io == nullptr ? "null transport" : "transport without post");
        OutBuf out;
        EXPECT_EQ(validate(io, kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EUNSUPPORTED);
        EXPECT_EQ(out.text(), error_json("no transport available"));
        out.poison();
        // The transport is checked before the settings are even looked at.
        EXPECT_EQ(download(io, nullptr, kLinkRequest, out.bytes, OutBuf::kCap), MIVEL_EUNSUPPORTED);
        EXPECT_EQ(out.text(), error_json("no transport available"));
    }
    // Both operations give up before any callback of the scripted transport is used to post.
    EXPECT_EQ(script.posts, 0);
}

// A settings refusal makes no exchange, so the diagnostics of the operation
// before it stay readable.
TEST(HandlerFailures, SettingsRefusalLeavesDiagnosticsAlone) {
    ScriptIO io;
    io.response = R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"boom"}})";
    OutBuf out;
    // Puts "boom" into the diagnostics with a real exchange. The two calls after it are refused
    // locally, one for its settings and one for a request without a Link, and neither may clear or
    // replace that text.
    ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    EXPECT_EQ(validate(io.io(), "{}", out.bytes, OutBuf::kCap), MIVEL_EINVAL);
    EXPECT_EQ(download(io.io(), kHostSettings, "{}", out.bytes, OutBuf::kCap), MIVEL_EINVAL);
    EXPECT_STREQ(tarn_last_error(), "boom");
    EXPECT_STREQ(tarn_last_rpc_error_message(), "boom");
    // Still the one post of the first call, which confirms that the refusals sent nothing.
    EXPECT_EQ(io.posts, 1);
}

// One scripted exchange and the outcome it must lead to. Both operations run through the same
// table, since status and reason do not depend on the method; only the prefix of the text does.
struct ExchangeCase {
    const char *name;
    int32_t rc;            // what post returns
    int64_t http;          // HTTP status it reports
    const char *response;  // body it hands out; null for none
    int32_t want;
    const char *reason;  // after "<method> failed: "
};

// A failing post is settled first. After that a JSON-RPC error object decides by its message,
// whatever the HTTP status: under 429, "slow down" gives MIVEL_EFAILED, while a plain page gives
// MIVEL_ERATELIMIT. Without such an object the HTTP status decides: 429 is a rate limit, 500 and
// 503 mean unavailable, 400 and 404 are plain failures. Under 200, a body that is missing, is not
// JSON-RPC or carries another id counts as malformed.
const ExchangeCase kExchangeFailures[] = {
    {"daemon unreachable", 1, 0, nullptr, MIVEL_EUNAVAILABLE,
     "transport failure (daemon unreachable)"},
    {"rate limited without JSON-RPC body", 0, 429, "Too Many Requests", MIVEL_ERATELIMIT,
     "HTTP error without a JSON-RPC error object"},
    {"rate limited with empty body", 0, 429, "", MIVEL_ERATELIMIT,
     "HTTP error without a JSON-RPC error object"},
    {"server error page", 0, 500, "<html>oops</html>", MIVEL_EUNAVAILABLE,
     "HTTP error without a JSON-RPC error object"},
    {"service unavailable without body", 0, 503, nullptr, MIVEL_EUNAVAILABLE,
     "HTTP error without a JSON-RPC error object"},
    {"not found page", 0, 404, "<html>404</html>", MIVEL_EFAILED,
     "HTTP error without a JSON-RPC error object"},
    // The daemon sends its own errors with HTTP 400 and 500: the body decides.
    {"token rejected", 0, 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})", MIVEL_EAUTH,
     "Unauthorized"},
    {"no such download", 0, 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"GID 0123456789abcdef is not found"}})",
     MIVEL_ENOTFOUND, "GID 0123456789abcdef is not found"},
    {"ordinary daemon error", 0, 400,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"No such method: x"}})", MIVEL_EFAILED,
     "No such method: x"},
    {"parse error under HTTP 500", 0, 500,
     R"({"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error."}})",
     MIVEL_EFAILED, "Parse error."},
    {"JSON-RPC error under HTTP 429", 0, 429,
     R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"slow down"}})", MIVEL_EFAILED,
     "slow down"},
    {"error without message", 0, 400, R"({"id":1,"jsonrpc":"2.0","error":{"code":7}})",
     MIVEL_EFAILED, "JSON-RPC error (see tarn_last_rpc_error_code/message)"},
    // An answer without a result is no success under an HTTP error status.
    {"no result under HTTP 503", 0, 503, R"({"jsonrpc":"2.0","id":1})", MIVEL_EUNAVAILABLE,
     "HTTP error without a JSON-RPC error object"},
    {"null result and error under HTTP 400", 0, 400,
     R"({"jsonrpc":"2.0","id":1,"result":null,"error":null})", MIVEL_EFAILED,
     "HTTP error without a JSON-RPC error object"},
    {"not JSON-RPC", 0, 200, "{}", MIVEL_EFAILED, "malformed or mismatched JSON-RPC response"},
    {"other request id", 0, 200, R"({"jsonrpc":"2.0","id":2,"result":"x"})", MIVEL_EFAILED,
     "malformed or mismatched JSON-RPC response"},
    {"no body", 0, 200, nullptr, MIVEL_EFAILED, "malformed or mismatched JSON-RPC response"},
};

// Loads one table row into the scripted transport. All the fields an outcome depends on are set
// here, so a row needs no defaults from ScriptIO.
void script(ScriptIO &io, const ExchangeCase &c) {
    io.rc = c.rc;
    io.http = c.http;
    // Keeps "no body at all" apart from "an empty body"; the table has a row for each.
    io.give_response = c.response != nullptr;
    // A std::string must not be assigned from a null pointer, hence the empty text for rows
    // without a body.
    io.response = c.response != nullptr ? c.response : "";
    io.give_error = c.rc != 0;
}

// The text names the method without its "aria2." prefix, then gives the reason. The release check
// matters on these paths too: what the transport handed out must be given back exactly once even
// though the call fails.
TEST(HandlerFailures, ValidateMapsEachExchangeFailure) {
    for (const ExchangeCase &c : kExchangeFailures) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        script(io, c);
        OutBuf out;
        EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), c.want);
        EXPECT_EQ(out.text(), error_json(std::string("getGlobalOption failed: ") + c.reason));
        EXPECT_EQ(io.posts, 1);
        EXPECT_TRUE(io.all_released_once());
    }
}

// Runs the table again for addUri. Each row must still cost exactly one post: a repeated attempt
// after an unclear failure could queue the link twice.
TEST(HandlerFailures, DownloadMapsEachExchangeFailure) {
    for (const ExchangeCase &c : kExchangeFailures) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        script(io, c);
        OutBuf out;
        EXPECT_EQ(download(io.io(), kHostSettings, kLinkRequest, out.bytes, OutBuf::kCap), c.want);
        EXPECT_EQ(out.text(), error_json(std::string("addUri failed: ") + c.reason));
        EXPECT_EQ(io.posts, 1);
    }
}

// The per-call secret must not show in anything the library keeps, even
// though the process-wide client carries a different one.
TEST(HandlerFailures, CallSecretIsMaskedEverywhere) {
    // Gives the process-wide client a token that differs from the one in the settings. Masking
    // that looked only at this token would let the call's own secret through.
    ASSERT_EQ(tarn_set_token("process-wide-token"), TARN_OK);
    const char *settings = R"({"Host":"h","SecretToken":"s3cret-tok"})";
    ScriptIO io;
    io.http = 400;
    io.response =
        R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"bad s3cret-tok and s3cret-tok"}})";
    OutBuf out;
    EXPECT_EQ(validate(io.io(), settings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    // The mask has one asterisk for each byte of the secret: "s3cret-tok" is 10 bytes, so 10
    // asterisks stand at both places. The host's buffer and the two diagnostics must agree on
    // this.
    EXPECT_EQ(out.text(), error_json("getGlobalOption failed: bad ********** and **********"));
    EXPECT_STREQ(tarn_last_error(), "bad ********** and **********");
    EXPECT_STREQ(tarn_last_rpc_error_message(), "bad ********** and **********");

    // The transport's own error text goes into the diagnostics only.
    io.rc = 1;
    io.give_error = true;
    io.error = "cannot reach s3cret-tok";
    // The same io goes on with a failing post, so the buffer is reset to make sure the next text
    // comes from download.
    out.poison();
    EXPECT_EQ(download(io.io(), settings, "{\"Link\":\"x\"}", out.bytes, OutBuf::kCap),
              MIVEL_EUNAVAILABLE);
    EXPECT_EQ(out.text(), error_json("addUri failed: transport failure (daemon unreachable)"));
    EXPECT_STREQ(tarn_last_error(), "transport: cannot reach **********");
}

// The handler's texts become the default client's: no token of either
// client shows in them, in the diagnostics nor in the host's report, also
// when the default client's token is spelled as another JSON writer would.
TEST(HandlerFailures, DefaultClientsTokenIsMaskedInTheMirroredTexts) {
    ASSERT_EQ(tarn_set_token("process-wide-token"), TARN_OK);
    const char *settings = R"({"Host":"h","SecretToken":"s3cret-tok"})";
    ScriptIO io;
    io.rc = 1;
    io.give_error = true;
    io.error = "cannot reach s3cret-tok with process-wide-token";
    OutBuf out;
    EXPECT_EQ(download(io.io(), settings, "{\"Link\":\"x\"}", out.bytes, OutBuf::kCap),
              MIVEL_EUNAVAILABLE);
    // Each token is masked at its own length, 10 asterisks for the call's and 18 for the
    // process-wide one, while the words between them stay readable.
    EXPECT_STREQ(tarn_last_error(), "transport: cannot reach ********** with ******************");

    // Switches the script from a failing transport back to an answered call, now with a daemon
    // error under HTTP 400.
    io.rc = 0;
    io.give_error = false;
    io.http = 400;
    io.response = R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":)"
                  R"("bad \\u00733cret-tok, process\\u002dwide-token"}})";
    out.poison();
    EXPECT_EQ(validate(io.io(), settings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    // The mask covers the text as spelled, not the token's own length: 6 + 9 = 15 asterisks for
    // the call's secret and 7 + 6 + 10 = 23 for the process-wide token.
    const std::string masked = "bad ***************, ***********************";
    EXPECT_EQ(out.text(), error_json("getGlobalOption failed: " + masked));
    EXPECT_EQ(tarn_last_error(), masked);
    EXPECT_EQ(tarn_last_rpc_error_message(), masked);
    // The token is process-wide and would otherwise stay set for tests that run later in the same
    // process.
    ASSERT_EQ(tarn_set_token(nullptr), TARN_OK);
}

TEST(HandlerFailures, SecretsShorterThanFourBytesStayVisible) {
    struct Case {
        const char *token;
        const char *want;
    };
    // The limit from both sides: three bytes are left as they are, four are masked.
    const Case cases[] = {{"abc", "x abc y"}, {"abcd", "x **** y"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token);
        std::string settings = std::string("{\"Host\":\"h\",\"SecretToken\":\"") + c.token + "\"}";
        ScriptIO io;
        io.response = std::string(R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"x )") +
                      c.token + " y\"}}";
        OutBuf out;
        EXPECT_EQ(validate(io.io(), settings.c_str(), out.bytes, OutBuf::kCap), MIVEL_EFAILED);
        EXPECT_EQ(out.text(), error_json(std::string("getGlobalOption failed: ") + c.want));
    }
}

// Builds a daemon error around the message without escaping it, so the message must already be
// valid inside a JSON string.
std::string error_reply(const std::string &message) {
    return R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":")" + message + "\"}}";
}

// The limit covers prefix and reason together, but not the {"error":""} around them. The prefix
// takes 24 bytes, so 383 - 24 = 359 of the 500 letters remain.
TEST(HandlerFailures, LongFailureTextIsCutTo383Bytes) {
    const std::string prefix = "getGlobalOption failed: ";
    ScriptIO io;
    io.response = error_reply(std::string(500, 'x'));
    OutBuf out;
    EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    EXPECT_EQ(out.text(), error_json(prefix + std::string(383 - prefix.size(), 'x')));

    // Exactly 383 bytes stay whole.
    io.response = error_reply(std::string(383 - prefix.size(), 'y'));
    out.poison();
    EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    EXPECT_EQ(out.text(), error_json(prefix + std::string(383 - prefix.size(), 'y')));
}

// A cut inside a multi-byte character must not cost the host the report.
TEST(HandlerFailures, CutNeverSplitsACharacter) {
    const std::string prefix = "getGlobalOption failed: ";  // 24 bytes
    std::string message;
    for (int i = 0; i < 200; ++i) message += "\xC3\xA9";  // byte 383 ends mid "é"
    ScriptIO io;
    io.response = error_reply(message);
    OutBuf out;
    EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EFAILED);
    // After the 24-byte prefix there is room for 359 bytes, which is 179 two-byte characters and
    // half of another. The half is dropped, so 358 bytes of the message remain and the text ends
    // at 382 bytes instead of 383.
    std::string kept = prefix + message.substr(0, 382 - prefix.size());
    EXPECT_EQ(out.text(), error_json(kept));
}

TEST(HandlerFailures, ErrorTextGoesInWholeOrNotAtAll) {
    const std::string want = error_json("settings is not a JSON object");
    // Text length plus the terminating NUL, the smallest capacity that takes the whole report.
    const int32_t fit = static_cast<int32_t>(want.size() + 1);
    struct Case {
        const char *name;
        bool null_out;
        int32_t cap;
        bool written;
    };
    const Case cases[] = {
        {"exactly fitting", false, fit, true}, {"one byte short", false, fit - 1, false},
        {"capacity 0", false, 0, false},       {"negative capacity", false, -1, false},
        {"null buffer", true, fit, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        OutBuf out;
        // The null case passes no buffer to the call, but out still exists and must keep its
        // marker.
        char *dst = c.null_out ? nullptr : out.bytes;
        // The status stays MIVEL_EINVAL even when the text does not fit. Unlike a result that is
        // too long, a lost error text does not turn into MIVEL_ENOSPACE, so the host still learns
        // the real cause.
        EXPECT_EQ(validate(io.io(), "[]", dst, c.cap), MIVEL_EINVAL);
        if (c.written) {
            EXPECT_EQ(std::string(out.bytes), want);
            EXPECT_EQ(out.bytes[fit], '#');  // nothing beyond the terminator
        } else {
            EXPECT_TRUE(out.untouched());
        }
        // In the fitting case validate has filled the buffer, so it needs the marker again before
        // download is judged by the same rule.
        out.poison();
        EXPECT_EQ(download(io.io(), "[]", kLinkRequest, dst, c.cap), MIVEL_EINVAL);
        if (c.written) {
            EXPECT_EQ(std::string(out.bytes), want);
        } else {
            EXPECT_TRUE(out.untouched());
        }
    }
}

}  // namespace
