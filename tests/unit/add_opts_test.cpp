// Adding with options and a queue position: mirrors in one download, the
// positional layout each method wants (options before the position, the
// torrent's URI list before both), options refused when a value is not a
// string (the daemon would ignore it silently), and the guard first.
#include <cstdint>
#include <string>

#include "support.h"

namespace {

// The answer carries a JSON string, so tarn_result_json is expected to keep its quotes. The id is
// 1 in this text, yet the tests expect success for later calls in a row too.
constexpr const char *kGid = R"({"jsonrpc":"2.0","id":1,"result":"2089b05ecca3d829"})";

// A small bencoded dictionary, d4:infod4:name5:a.isoee, listed byte by byte so that there is no
// closing NUL and sizeof gives exactly its 23 bytes.
const uint8_t kBytes[] = {'d', '4', ':', 'i', 'n', 'f', 'o', 'd', '4', ':', 'n', 'a',
                          'm', 'e', '5', ':', 'a', '.', 'i', 's', 'o', 'e', 'e'};
// The base64 text of kBytes, written out so that the expectation does not lean on the encoder: 23
// bytes are 7 full groups and 2 bytes left, thus 8 * 4 = 32 characters ending in one "=".
constexpr const char *kB64 = "ZDQ6aW5mb2Q0Om5hbWU1OmEuaXNvZWU=";

const char *const kMirrors[] = {"http://a.example/f.iso", "ftp://b.example/pub/f.iso"};

// The wildcard route answers whatever method is called. Arming comes after use_clean_fake, because
// the guard test below relies on that call alone leaving writes disarmed. A failed ASSERT leaves
// this helper but not the test that called it.
void armed_fake() {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kGid), TARN_OK);
    tarn_arm_writes(1);
}

// One row serves three methods because sent starts with its own comma and can be appended to any
// list. Parameters are positional, so a position without options needs "{}" in the options' place:
// null and 0 give ",{},0". A position of -1 sends none; 0 is a real position.
struct Extras {
    const char *name;
    const char *options;
    int32_t position;
    const char *sent;  // what follows the file or URI list in "params"
};

// The same options and positions for all three adds.
const Extras kExtras[] = {
    {"neither", nullptr, -1, ""},
    {"options only", R"({"split": "4", "dir": "\/dl"})", -1, R"(,{"split":"4","dir":"/dl"})"},
    {"position only", nullptr, 0, ",{},0"},
    {"both", R"({"header":["A: 1","B: 2"],"select-file":"1,3"})", 7,
     R"(,{"header":["A: 1","B: 2"],"select-file":"1,3"},7)"},
    {"empty options are sent", "{}", -1, ",{}"},
    {"largest position", "{}", INT32_MAX, ",{},2147483647"},
};

}  // namespace

// The mirrors travel as one inner array after the token. Options are parsed and written anew, so
// the spaces in the first row vanish and "\/" becomes "/".
TEST(AddOptions, UrisAreOneDownloadWithOptionsBeforeThePosition) {
    armed_fake();
    ASSERT_EQ(tarn_set_token("secret-1234"), TARN_OK);
    for (const auto &c : kExtras) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_add_uris(kMirrors, 2, c.options, c.position), TARN_OK);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.addUri");
        EXPECT_EQ(sent_params(), std::string(R"(["token:secret-1234",["http://a.example/f.iso",)"
                                             R"("ftp://b.example/pub/f.iso"])") +
                                     c.sent + "]");
        EXPECT_STREQ(tarn_result_json(), "\"2089b05ecca3d829\"");
    }
    // The token can change between calls without a new fake. A count of 1 takes just the first
    // mirror, and with neither options nor position the list ends after the URIs.
    ASSERT_EQ(tarn_set_token(""), TARN_OK);
    EXPECT_STATUS(tarn_add_uris(kMirrors, 1, nullptr, -1), TARN_OK);
    EXPECT_EQ(sent_params(), R"([["http://a.example/f.iso"]])");
}

// No token is set here, so the parameters begin with the base64 text.
TEST(AddOptions, TorrentSendsItsUriListOnlyWhenSomethingFollows) {
    armed_fake();
    for (const auto &c : kExtras) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_add_torrent_opts(kBytes, sizeof kBytes, c.options, c.position), TARN_OK);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.addTorrent");
        std::string want = std::string("[\"") + kB64 + "\"";
        // The empty URI list keeps later parameters in their places: "position only" gives the
        // text, then [], {} and 0, while "neither" sends the text alone.
        if (c.sent[0] != '\0') want += std::string(",[]") + c.sent;
        EXPECT_EQ(sent_params(), want + "]");
    }
}

// This test sets its own route instead of using armed_fake, since the answer has to be an array of
// GIDs, which must come back as it is.
TEST(AddOptions, MetalinkTakesNoUriListAndAnswersWithItsGids) {
    use_clean_fake();
    tarn_arm_writes(1);
    ASSERT_EQ(
        tarn_fake_route("*", nullptr, 0, 200, R"({"jsonrpc":"2.0","id":1,"result":["a1","b2"]})"),
        TARN_OK);
    ASSERT_EQ(tarn_set_token("secret-1234"), TARN_OK);
    for (const auto &c : kExtras) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(tarn_add_metalink(kBytes, sizeof kBytes, c.options, c.position), TARN_OK);
        EXPECT_STREQ(tarn_fake_last_method(), "aria2.addMetalink");
        EXPECT_EQ(sent_params(),
                  std::string("[\"token:secret-1234\",\"") + kB64 + "\"" + c.sent + "]");
        EXPECT_STREQ(tarn_result_json(), R"(["a1","b2"])");
    }
}

// Writes are armed and the other arguments are acceptable, so TARN_EINVAL can come from the
// options alone. Each of the 10 texts goes through all three adds, 30 calls in all.
TEST(AddOptions, OptionsMustBeAnObjectOfStrings) {
    struct Case {
        const char *name;
        const char *options;
        const char *error;  // a part of the last-error text
    };
    // The error names the offending key, not the first one: in the first row "dir" is fine and
    // "split" is reported. A list of strings is a valid value, as "header" in kExtras shows, but
    // one number inside it spoils the key.
    const Case cases[] = {
        {"a number", R"({"dir":"/d","split":5})", R"(the value of "split" is not a string)"},
        {"a boolean", R"({"pause":true})", R"(the value of "pause" is not a string)"},
        {"null", R"({"out":null})", R"(the value of "out" is not a string)"},
        {"an object", R"({"o":{}})", R"(the value of "o" is not a string)"},
        {"a number in a list", R"({"header":["A: 1",2]})", R"(the value of "header")"},
        {"a list", "[]", "options_json is not a JSON object"},
        {"a text", "\"dir\"", "options_json is not a JSON object"},
        {"not JSON", "{dir:1}", "options_json is not valid JSON"},
        {"empty", "", "options_json is not valid JSON"},
        {"trailing comma", R"({"dir":"/d",})", "options_json is not valid JSON"},
    };
    struct Add {
        const char *name;
        int32_t (*call)(const char *options);
    };
    // Lambdas without captures convert to plain function pointers; they can still use kMirrors and
    // kBytes because those have static storage.
    const Add adds[] = {
        {"uris", [](const char *o) { return tarn_add_uris(kMirrors, 2, o, -1); }},
        {"torrent", [](const char *o) { return tarn_add_torrent_opts(kBytes, 3, o, -1); }},
        {"metalink", [](const char *o) { return tarn_add_metalink(kBytes, 3, o, -1); }},
    };
    armed_fake();
    for (const auto &a : adds) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(a.name) + ": " + c.name);
            EXPECT_STATUS(a.call(c.options), TARN_EINVAL);
            EXPECT_NE(std::string(tarn_last_error()).find(c.error), std::string::npos)
                << tarn_last_error();
            // The code stays 0 because no daemon answered; the error is a local one.
            EXPECT_EQ(tarn_last_rpc_error_code(), 0);
        }
    }
    EXPECT_EQ(tarn_fake_calls(), 0);
}

TEST(AddOptions, BadArgumentsAreRefusedWithNothingSent) {
    // Static, so that the captureless lambdas below can name these arrays.
    static const char *const with_null[] = {"http://a/f", nullptr};
    static const char *const with_empty[] = {"http://a/f", ""};
    struct Case {
        const char *name;
        int32_t (*call)();
    };
    const Case cases[] = {
        {"no list", [] { return tarn_add_uris(nullptr, 1, nullptr, -1); }},
        {"count 0", [] { return tarn_add_uris(kMirrors, 0, nullptr, -1); }},
        {"negative count", [] { return tarn_add_uris(kMirrors, -1, nullptr, -1); }},
        {"null entry", [] { return tarn_add_uris(with_null, 2, nullptr, -1); }},
        {"empty entry", [] { return tarn_add_uris(with_empty, 2, nullptr, -1); }},
        {"uris position -2", [] { return tarn_add_uris(kMirrors, 2, nullptr, -2); }},
        {"torrent without bytes", [] { return tarn_add_torrent_opts(nullptr, 3, nullptr, -1); }},
        {"torrent of 0 bytes", [] { return tarn_add_torrent_opts(kBytes, 0, nullptr, -1); }},
        {"torrent position", [] { return tarn_add_torrent_opts(kBytes, 3, "{}", INT32_MIN); }},
        {"metalink without bytes", [] { return tarn_add_metalink(nullptr, 3, nullptr, -1); }},
        {"metalink of 0 bytes", [] { return tarn_add_metalink(kBytes, 0, nullptr, -1); }},
        {"metalink position", [] { return tarn_add_metalink(kBytes, 3, nullptr, -5); }},
    };
    armed_fake();
    // One good call first, so the count to compare with at the end is 1 and a refused call that
    // was sent would raise it.
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.call(), TARN_EINVAL);
        EXPECT_STREQ(tarn_last_error(), "");  // plain argument checks record nothing
    }
    EXPECT_EQ(tarn_fake_calls(), 1);
}

// Every argument here is bad as well: no data, a zero size, broken JSON and position -9. With
// writes armed these would give TARN_EINVAL, so TARN_EREFUSED proves that the guard runs before
// any of those checks.
TEST(AddOptions, GuardComesFirstAndNamesEachMethod) {
    struct Case {
        const char *name;
        int32_t (*call)();
        const char *method;
    };
    const Case cases[] = {
        {"uris", [] { return tarn_add_uris(nullptr, 0, "{bad", -9); }, "aria2.addUri"},
        {"torrent", [] { return tarn_add_torrent_opts(nullptr, 0, "{bad", -9); },
         "aria2.addTorrent"},
        {"metalink", [] { return tarn_add_metalink(nullptr, 0, "{bad", -9); }, "aria2.addMetalink"},
    };
    use_clean_fake();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.call(), TARN_EREFUSED);
        EXPECT_EQ(std::string(tarn_last_error()),
                  std::string(c.method) +
                      " refused: writes not armed (tarn_arm_writes(1)); no request was sent");
    }
    EXPECT_EQ(tarn_fake_calls(), 0);
}
