// The state-changing requests' own parameters: option values as strings,
// queue modes and URI positions in the daemon's forms, the options of an
// added download, the magnet prefix and the torrent's size limits.
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "support.h"

namespace {

// Each test passes this GID and finds it again at the front of the request's params. The same text
// is spelled out in the raw strings of the case tables, so a new value here has to be made there
// too.
constexpr const char *kGid = "2089b05ecca3d829";
constexpr const char *kOk = R"({"jsonrpc":"2.0","id":1,"result":"OK"})";

// The bencoded text d4:infod4:name5:a.isoee, 23 bytes with no terminator, so sizeof is exactly the
// length to pass.
const uint8_t kTorrent[] = {'d', '4', ':', 'i', 'n', 'f', 'o', 'd', '4', ':', 'n', 'a',
                            'm', 'e', '5', ':', 'a', '.', 'i', 's', 'o', 'e', 'e'};
// The base64 form of the bytes above: 23 bytes are seven groups of three and two left over, which
// gives 8 * 4 = 32 characters with one '=' at the end. The two constants have to change together.
constexpr const char *kTorrentB64 = "ZDQ6aW5mb2Q0Om5hbWU1OmEuaXNvZWU=";

struct Route {
    const char *method;
    int64_t http;
    const char *text;
};

// Writes armed, no token, and a fake that answers the given routes and
// everything else with "OK" (the first matching route wins, so these first).
void armed_fake(std::initializer_list<Route> routes = {}) {
    // The reset has to come first, because the routes and the arming below are laid on top of a
    // clean fake.
    use_clean_fake();
    // A failed ASSERT returns only from this helper, not from the test that called it, which then
    // runs on with the routes added so far.
    for (const Route &r : routes)
        ASSERT_EQ(tarn_fake_route(r.method, nullptr, 0, r.http, r.text), TARN_OK);
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    tarn_arm_writes(1);
}

}  // namespace

// Each value goes through both setters. The expected object is the same, but the per-download
// request puts the GID before it while the global one sends the object alone. The comparison is on
// exact text, so spacing and quoting count.
TEST(Options, ValuesTravelAsTheStringsGiven) {
    armed_fake();
    struct Case {
        const char *name;
        const char *value;
        const char *object;
    };
    // In the last case the value is the five characters a"b\c. The expected text is a raw string,
    // so the backslashes in it are the JSON escapes as they are sent.
    const Case cases[] = {
        {"zero stays a string", "0", R"({"max-download-limit":"0"})"},
        {"empty value", "", R"({"max-download-limit":""})"},
        {"looks like a boolean", "true", R"({"max-download-limit":"true"})"},
        {"looks like a real", "1.5", R"({"max-download-limit":"1.5"})"},
        {"needs escaping", "a\"b\\c", R"({"max-download-limit":"a\"b\\c"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_change_option(kGid, "max-download-limit", c.value), TARN_OK);
        EXPECT_EQ(sent_params(), std::string("[\"2089b05ecca3d829\",") + c.object + "]");
        EXPECT_STATUS(tarn_change_global_option("max-download-limit", c.value), TARN_OK);
        EXPECT_EQ(sent_params(), std::string("[") + c.object + "]");
    }
}

TEST(Options, UnlistedKeyIsSentAndTheDaemonDecides) {
    armed_fake(
        {{"aria2.changeGlobalOption", 400,
          R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"We encountered a problem while processing the option '--no-such-key'."}})"}});
    // The token is set after armed_fake, which starts from a state without one. It then travels as
    // the first parameter, ahead of the option object.
    ASSERT_EQ(tarn_set_token("secret-1234"), TARN_OK);
    EXPECT_STATUS(tarn_change_global_option("no-such-key", "1"), TARN_ERPC);
    EXPECT_EQ(sent_params(), R"(["token:secret-1234",{"no-such-key":"1"}])");
    // The error body arrives with HTTP status 400, and the call still reports the RPC error
    // instead of a plain HTTP failure. Both numbers stay readable afterwards, the code from the
    // body and the status from the transport.
    EXPECT_EQ(tarn_last_rpc_error_code(), 1);
    EXPECT_EQ(tarn_last_http_code(), 400);
}

TEST(Queue, ModeIsSentAsTheDaemonsNameOrAsTheIntegerGiven) {
    armed_fake();
    struct Case {
        const char *name;
        int32_t pos, how;
        const char *params;
    };
    // The three named modes become strings; a number outside them is passed through as a bare
    // integer, so 3 ends the params as 3 and not as a name. The INT32_MIN and INT32_MAX rows check
    // that neither the position nor the mode is clipped or loses its sign.
    const Case cases[] = {
        {"from the start", 0, TARN_POS_SET, R"(["2089b05ecca3d829",0,"POS_SET"])"},
        {"from its own place", -1, TARN_POS_CUR, R"(["2089b05ecca3d829",-1,"POS_CUR"])"},
        {"from the end", 3, TARN_POS_END, R"(["2089b05ecca3d829",3,"POS_END"])"},
        {"extreme positions", INT32_MIN, TARN_POS_SET,
         R"(["2089b05ecca3d829",-2147483648,"POS_SET"])"},
        {"mode past the known ones", INT32_MAX, 3, R"(["2089b05ecca3d829",2147483647,3])"},
        {"negative mode", 1, -1, R"(["2089b05ecca3d829",1,-1])"},
        {"lowest mode", 1, INT32_MIN, R"(["2089b05ecca3d829",1,-2147483648])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_change_position(kGid, c.pos, c.how), TARN_OK);
        EXPECT_EQ(sent_params(), c.params);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.changePosition");
    }
}

TEST(Queue, UnknownModeGetsTheDaemonsOwnRefusal) {
    armed_fake({{"aria2.changePosition", 400,
                 R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Illegal argument."}})"}});
    // Mode 9 is not refused locally: the call count of 1 shows the request went out, and the error
    // text is the daemon's message word for word.
    EXPECT_STATUS(tarn_change_position(kGid, 0, 9), TARN_ERPC);
    EXPECT_STREQ(tarn_last_error(), "Illegal argument.");
    EXPECT_EQ(tarn_fake_calls(), 1);
}

TEST(Queue, UriPositionIsSentOnlyWhenZeroOrMore) {
    armed_fake();
    struct Case {
        const char *name;
        int32_t position;
        const char *params;
    };
    // The params are the GID, the file's index 1, an empty list of URIs to remove, the list to
    // add, and then the position. A negative position leaves the last element out altogether, so
    // -1 and INT32_MIN give the same text, while 0 is sent because it means the front of the list.
    const Case cases[] = {
        {"minus one appends", -1, R"(["2089b05ecca3d829",1,[],["http://example.org/a.iso"]])"},
        {"lowest appends", INT32_MIN, R"(["2089b05ecca3d829",1,[],["http://example.org/a.iso"]])"},
        {"zero is a position", 0, R"(["2089b05ecca3d829",1,[],["http://example.org/a.iso"],0])"},
        {"largest", INT32_MAX,
         R"(["2089b05ecca3d829",1,[],["http://example.org/a.iso"],2147483647])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_change_uri(kGid, "http://example.org/a.iso", c.position), TARN_OK);
        EXPECT_EQ(sent_params(), c.params);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.changeUri");
    }
}

TEST(Add, UriOptionsCarryOnlyWhatIsGiven) {
    armed_fake();
    struct Case {
        const char *name;
        const char *dir, *out;
        const char *params;
    };
    // The params here lack their opening bracket, which the comparison below puts in front. Null
    // leaves a member out and an empty string sends it empty; with both null there is no options
    // object at all.
    const Case cases[] = {
        {"neither", nullptr, nullptr, R"(["http://example.org/a.iso"]])"},
        {"empty directory", "", nullptr, R"(["http://example.org/a.iso"],{"dir":""}])"},
        {"file name only", nullptr, "a.iso", R"(["http://example.org/a.iso"],{"out":"a.iso"}])"},
        {"both, dir first", "/downloads", "a.iso",
         R"(["http://example.org/a.iso"],{"dir":"/downloads","out":"a.iso"}])"},
        {"both empty", "", "", R"(["http://example.org/a.iso"],{"dir":"","out":""}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_add_uri("http://example.org/a.iso", c.dir, c.out), TARN_OK);
        EXPECT_EQ(sent_params(), std::string("[") + c.params);
    }
}

TEST(Add, MagnetNeedsTheExactLowerCasePrefix) {
    armed_fake();
    struct Case {
        const char *name;
        const char *link;
        int32_t want;
    };
    // The link has to begin with exactly "magnet:?". What follows is not examined, which is why
    // the prefix alone is accepted, while a blank in front or one capital letter is refused.
    const Case cases[] = {
        {"null", nullptr, TARN_EINVAL},
        {"empty", "", TARN_EINVAL},
        {"scheme only", "magnet:", TARN_EINVAL},
        {"no question mark", "magnet:xt=urn:btih:abc", TARN_EINVAL},
        {"capital letters", "MAGNET:?xt=urn:btih:abc", TARN_EINVAL},
        {"mixed case", "Magnet:?xt=urn:btih:abc", TARN_EINVAL},
        {"leading blank", " magnet:?xt=urn:btih:abc", TARN_EINVAL},
        {"another scheme", "http://example.org/a.torrent", TARN_EINVAL},
        {"prefix alone", "magnet:?", TARN_OK},
        {"a real link", "magnet:?xt=urn:btih:abc&dn=a.iso", TARN_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake's count runs on through the loop, so each case compares with the count taken
        // just before it: one more for an accepted link, unchanged for a refused one.
        const int calls = tarn_fake_calls();
        EXPECT_STATUS(tarn_add_magnet(c.link, nullptr), c.want);
        EXPECT_EQ(tarn_fake_calls(), calls + (c.want == TARN_OK ? 1 : 0));
        // A refused link sends nothing, so it has no params of its own to compare. The accepted
        // links hold no character that JSON escapes, which lets the expected text be put together
        // by plain concatenation.
        if (c.want == TARN_OK) {
            EXPECT_EQ(sent_params(), std::string("[[\"") + c.link + "\"]]") << "never an \"out\"";
        }
    }
}

TEST(Add, MagnetSendsOnlyItsDirectory) {
    armed_fake();
    EXPECT_STATUS(tarn_add_magnet("magnet:?xt=urn:btih:abc", ""), TARN_OK);
    EXPECT_EQ(sent_params(), R"([["magnet:?xt=urn:btih:abc"],{"dir":""}])");
    EXPECT_STREQ(tarn_fake_last_method(), "aria2.addUri");
}

// The options object is the third parameter of aria2.addTorrent, so an empty URI list has to hold
// the second place whenever a directory is given. With a null directory both are left out; an
// empty one still counts as given.
TEST(Add, TorrentSendsItsTextAndTheUriListOnlyBeforeADirectory) {
    armed_fake();
    EXPECT_STATUS(tarn_add_torrent(kTorrent, sizeof kTorrent, nullptr), TARN_OK);
    EXPECT_EQ(sent_params(), std::string("[\"") + kTorrentB64 + "\"]");
    EXPECT_STATUS(tarn_add_torrent(kTorrent, sizeof kTorrent, ""), TARN_OK);
    EXPECT_EQ(sent_params(), std::string("[\"") + kTorrentB64 + R"(",[],{"dir":""}])");
    EXPECT_STREQ(tarn_fake_last_method(), "aria2.addTorrent");
}

TEST(Add, TorrentTooLargeToEncodeIsOutOfMemoryWithNothingSent) {
    armed_fake({{"aria2.getVersion", 200,
                 R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"earlier failure"}})"}});
    // Counts whose text, 4 * ceil(n / 3) + 1 bytes, cannot be sized. The
    // bytes behind the pointer are never read: an attempt to encode them
    // would run far past the buffer (and the sanitizer build would stop it).
    const uint64_t groups_max = (SIZE_MAX - 1) / 4;
    // The first two counts wrap round if the rounding up is done as n + 2, which would make the
    // size look tiny. The third is the smallest count that fails: with a 64-bit size_t, groups_max
    // is 2^62 - 1, and one byte beyond that many full groups needs 2^62 groups, or 2^64 + 1 bytes
    // of text.
    const uint64_t cases[] = {UINT64_MAX, UINT64_MAX - 1,
                              3 * static_cast<uint64_t>(groups_max) + 1};
    for (uint64_t count : cases) {
        SCOPED_TRACE(count);
        // This plants a known error message before each case. Finding it unchanged below shows
        // that the refusal leaves the last error alone, and the count is taken after this call so
        // that it is not included.
        ASSERT_EQ(tarn_get_version(), TARN_ERPC);
        const int calls = tarn_fake_calls();
        EXPECT_STATUS(tarn_add_torrent(kTorrent, count, nullptr), TARN_ENOMEM);
        EXPECT_EQ(tarn_fake_calls(), calls);
        EXPECT_STREQ(tarn_last_error(), "earlier failure");
    }
}

TEST(Add, SuccessLeavesTheNewGidAsQuotedJson) {
    const char *gid_answer = R"({"jsonrpc":"2.0","id":1,"result":"2089b05ecca3d829"})";
    armed_fake({{"aria2.addUri", 200, gid_answer}, {"aria2.addTorrent", 200, gid_answer}});
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        int32_t (*call)();
        const char *method;
    };
    const Case cases[] = {
        {"uri", [] { return tarn_add_uri("http://example.org/a.iso", nullptr, nullptr); },
         "aria2.addUri"},
        {"torrent", [] { return tarn_add_torrent(kTorrent, sizeof kTorrent, nullptr); },
         "aria2.addTorrent"},
        {"magnet", [] { return tarn_add_magnet("magnet:?xt=urn:btih:abc", nullptr); },
         "aria2.addUri"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the call, so the checks below show one request in all and
        // one write for each kind of download.
        const int calls = tarn_fake_calls(), writes = tarn_fake_write_calls();
        EXPECT_STATUS(c.call(), TARN_OK);
        // The result is the JSON value as it came, so the quotation marks are part of the text.
        EXPECT_STREQ(tarn_result_json(), "\"2089b05ecca3d829\"");
        EXPECT_STREQ(tarn_fake_last_method(), c.method);
        EXPECT_EQ(tarn_fake_calls(), calls + 1);
        EXPECT_EQ(tarn_fake_write_calls(), writes + 1);
    }
}
