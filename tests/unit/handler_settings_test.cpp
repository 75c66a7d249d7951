// How a handler call turns its settings JSON into the endpoint it posts to
// and the secret it sends, seen where it matters: the URL and request the
// host's transport receives.
#include <string>

#include "handler_helpers.h"

using namespace handler_test;

namespace {

// Feeds settings JSON to validate and reads the outcome from what the transport received, so the
// rules are checked without looking inside the library. Each row pairs one settings text with the
// URL and token it must lead to, and an empty want_token means that the request carries no token
// parameter. expect_reaches runs a row on a transport and buffer of its own. The tests take one
// group of members each: port, path, scheme, host with secret, and last the Config string that
// replaces them all. A value that cannot be used mostly falls back to a default here instead of
// failing the call.
struct SettingsCase {
    const char *name;
    std::string settings;
    std::string want_url;
    std::string want_token;
};

// Runs validate over a transport of our own and checks what it was given.
void expect_reaches(const SettingsCase &c) {
    // All rows of all tests fail at the same lines of this helper, so the row's name is what tells
    // them apart.
    SCOPED_TRACE(c.name);
    ScriptIO io;
    OutBuf out;
    // No response is scripted, so this relies on the transport's default answer being a success.
    // On failure the buffer is printed, as it holds the error text.
    EXPECT_EQ(validate(io.io(), c.settings.c_str(), out.bytes, OutBuf::kCap), MIVEL_OK)
        << out.text();
    EXPECT_EQ(io.posts, 1);
    EXPECT_EQ(io.last_url, c.want_url);
    // The secret shows in the body: "s3cret" gives the parameter "token:s3cret", and an empty
    // token gives an empty parameter list.
    EXPECT_EQ(io.last_body, global_option_body(c.want_token));
}

// Usable ports run from 1 to 65534; anything else quietly becomes 6800. Text is read as a number
// from its start, past blanks and a sign, up to the first character that is no digit, so "8080abc"
// gives 8080. A JSON real is refused even when it is whole, as 8080.0 is. The first Port decides
// even if unusable: 1.5 followed by 9001 gives 6800.
TEST(HandlerSettings, PortIsUsedOnlyWhenItIsAnIntegerInRange) {
    const SettingsCase cases[] = {
        {"absent", R"({"Host":"h"})", "http://h:6800/jsonrpc", ""},
        {"integer", R"({"Host":"h","Port":8080})", "http://h:8080/jsonrpc", ""},
        {"lowest", R"({"Host":"h","Port":1})", "http://h:1/jsonrpc", ""},
        {"highest", R"({"Host":"h","Port":65534})", "http://h:65534/jsonrpc", ""},
        {"65535", R"({"Host":"h","Port":65535})", "http://h:6800/jsonrpc", ""},
        {"zero", R"({"Host":"h","Port":0})", "http://h:6800/jsonrpc", ""},
        {"negative", R"({"Host":"h","Port":-1})", "http://h:6800/jsonrpc", ""},
        {"decimal text", R"({"Host":"h","Port":"8080"})", "http://h:8080/jsonrpc", ""},
        {"text with blanks and sign", R"({"Host":"h","Port":"  +8080"})", "http://h:8080/jsonrpc",
         ""},
        {"text followed by letters", R"({"Host":"h","Port":"8080abc"})", "http://h:8080/jsonrpc",
         ""},
        {"text without digits", R"({"Host":"h","Port":"abc"})", "http://h:6800/jsonrpc", ""},
        {"empty text", R"({"Host":"h","Port":""})", "http://h:6800/jsonrpc", ""},
        {"real with integral value", R"({"Host":"h","Port":8080.0})", "http://h:6800/jsonrpc", ""},
        {"real", R"({"Host":"h","Port":80.5})", "http://h:6800/jsonrpc", ""},
        {"boolean", R"({"Host":"h","Port":true})", "http://h:6800/jsonrpc", ""},
        {"null", R"({"Host":"h","Port":null})", "http://h:6800/jsonrpc", ""},
        // 2^32 + 8080: a conversion that wraps would land on 8080.
        {"text beyond 32 bits", R"({"Host":"h","Port":"4294975376"})", "http://h:6800/jsonrpc", ""},
        {"integer beyond 32 bits", R"({"Host":"h","Port":4294975376})", "http://h:6800/jsonrpc",
         ""},
        {"text beyond 64 bits", R"({"Host":"h","Port":"99999999999999999999999"})",
         "http://h:6800/jsonrpc", ""},
        {"negative text beyond 64 bits", R"({"Host":"h","Port":"-99999999999999999999999"})",
         "http://h:6800/jsonrpc", ""},
        {"unsigned integer beyond int64", R"({"Host":"h","Port":18446744073709551615})",
         "http://h:6800/jsonrpc", ""},
        {"first of two counts", R"({"Host":"h","Port":9000,"Port":9001})", "http://h:9000/jsonrpc",
         ""},
        {"unusable first is not skipped", R"({"Host":"h","Port":1.5,"Port":9001})",
         "http://h:6800/jsonrpc", ""},
    };
    for (const SettingsCase &c : cases) expect_reaches(c);
}

// The leading slashes go and a single one is put between port and path, so "//rpc" ends as "/rpc".
// The default is chosen before the slashes are removed: "" counts as absent and gives "/jsonrpc",
// while "/" is a path of its own and gives just "/". Nothing is escaped, so blanks and "?" reach
// the transport unchanged, and an integer is used as its decimal text.
TEST(HandlerSettings, PathLosesItsLeadingSlashesOnly) {
    const SettingsCase cases[] = {
        {"absent", R"({"Host":"h"})", "http://h:6800/jsonrpc", ""},
        {"empty", R"({"Host":"h","Path":""})", "http://h:6800/jsonrpc", ""},
        {"single slash", R"({"Host":"h","Path":"/"})", "http://h:6800/", ""},
        {"only slashes", R"({"Host":"h","Path":"///"})", "http://h:6800/", ""},
        {"two leading slashes", R"({"Host":"h","Path":"//rpc"})", "http://h:6800/rpc", ""},
        {"inner and trailing slashes kept", R"({"Host":"h","Path":"a/b/"})", "http://h:6800/a/b/",
         ""},
        {"kept as given", R"({"Host":"h","Path":"x y?z=1"})", "http://h:6800/x y?z=1", ""},
        {"integer", R"({"Host":"h","Path":7})", "http://h:6800/7", ""},
        {"object counts as absent", R"({"Host":"h","Path":{}})", "http://h:6800/jsonrpc", ""},
    };
    for (const SettingsCase &c : cases) expect_reaches(c);
}

// For text, the first word decides, and it must be exactly "true" in lower case. Only spaces
// separate words: "true yes" selects https, but a tab before the word becomes part of it and
// leaves http. The integer 1 does not count as true.
TEST(HandlerSettings, UseHttpsNeedsTheWordTrueOrTheBooleanTrue) {
    const SettingsCase cases[] = {
        {"absent", R"({"Host":"h"})", "http://h:6800/jsonrpc", ""},
        {"true", R"({"Host":"h","UseHttps":"true"})", "https://h:6800/jsonrpc", ""},
        {"true between blanks", R"({"Host":"h","UseHttps":"  true  "})", "https://h:6800/jsonrpc",
         ""},
        {"true then another word", R"({"Host":"h","UseHttps":"true yes"})",
         "https://h:6800/jsonrpc", ""},
        {"false", R"({"Host":"h","UseHttps":"false"})", "http://h:6800/jsonrpc", ""},
        {"capitalised", R"({"Host":"h","UseHttps":"True"})", "http://h:6800/jsonrpc", ""},
        {"upper case", R"({"Host":"h","UseHttps":"TRUE"})", "http://h:6800/jsonrpc", ""},
        {"run into letters", R"({"Host":"h","UseHttps":"trueish"})", "http://h:6800/jsonrpc", ""},
        {"after a tab", R"({"Host":"h","UseHttps":"\ttrue"})", "http://h:6800/jsonrpc", ""},
        {"other word", R"({"Host":"h","UseHttps":"yes"})", "http://h:6800/jsonrpc", ""},
        {"empty", R"({"Host":"h","UseHttps":""})", "http://h:6800/jsonrpc", ""},
        {"integer", R"({"Host":"h","UseHttps":1})", "http://h:6800/jsonrpc", ""},
        // A boolean says what it means: true must never quietly stay http.
        {"boolean true", R"({"Host":"h","UseHttps":true})", "https://h:6800/jsonrpc", ""},
        {"boolean false", R"({"Host":"h","UseHttps":false})", "http://h:6800/jsonrpc", ""},
        {"first of two counts", R"({"Host":"h","UseHttps":"false","UseHttps":"true"})",
         "http://h:6800/jsonrpc", ""},
    };
    for (const SettingsCase &c : cases) expect_reaches(c);
}

TEST(HandlerSettings, HostAndSecretAreTakenAsTheyStand) {
    const std::string long_host(3000, 'a');
    // The limit of 511 applies to the secret alone; the "token:" before it in the request is not
    // counted.
    const std::string long_token(600, 't');
    // Scalars that are no strings are turned into text: 10 becomes "10" and true becomes "True",
    // with a capital. A null secret means no secret. Member names are matched by case, so "host"
    // does not stand in for "Host".
    const SettingsCase cases[] = {
        {"no secret", R"({"Host":"h"})", "http://h:6800/jsonrpc", ""},
        {"secret", R"({"Host":"h","SecretToken":"s3cret"})", "http://h:6800/jsonrpc", "s3cret"},
        {"empty secret", R"({"Host":"h","SecretToken":""})", "http://h:6800/jsonrpc", ""},
        {"integer secret", R"({"Host":"h","SecretToken":12345})", "http://h:6800/jsonrpc", "12345"},
        {"null secret", R"({"Host":"h","SecretToken":null})", "http://h:6800/jsonrpc", ""},
        {"host not trimmed", R"({"Host":" my host "})", "http:// my host :6800/jsonrpc", ""},
        {"integer host", R"({"Host":10})", "http://10:6800/jsonrpc", ""},
        {"boolean host", R"({"Host":true})", "http://True:6800/jsonrpc", ""},
        {"first host counts", R"({"Host":"a","Host":"b"})", "http://a:6800/jsonrpc", ""},
        {"other members ignored", R"({"host":"x","Host":"h","Extra":[1,2]})",
         "http://h:6800/jsonrpc", ""},
        {"long host cut to the URL's capacity", "{\"Host\":\"" + long_host + "\"}",
         ("http://" + long_host).substr(0, 2047), ""},
        {"long secret cut to 511", "{\"Host\":\"h\",\"SecretToken\":\"" + long_token + "\"}",
         "http://h:6800/jsonrpc", long_token.substr(0, 511)},
    };
    for (const SettingsCase &c : cases) expect_reaches(c);
}

// A non-empty Config string replaces the other members as a whole. Without a Key no token is sent,
// even if SecretToken is there, since mixing the two would send one daemon's secret to another.
// Key is stricter than SecretToken: the number 123 counts as absent, where a numeric SecretToken
// is used. A Config that is null, an object or empty leaves Host in charge, and an empty first
// Config also hides a good second one.
TEST(HandlerSettings, UsableConfigWinsOverHostMembers) {
    const SettingsCase cases[] = {
        {"url and key", R"({"Config":"{\"Url\":\"https://d.example/rpc\",\"Key\":\"k3y-k3y\"}"})",
         "https://d.example/rpc", "k3y-k3y"},
        {"wins over host and secret",
         R"({"Host":"h","Port":1,"UseHttps":"true","SecretToken":"other",)"
         R"("Config":"{\"Url\":\"http://c:1/x\",\"Key\":\"ckey\"}"})",
         "http://c:1/x", "ckey"},
        {"without key the secret is not used",
         R"({"SecretToken":"other","Config":"{\"Url\":\"http://c/x\"}"})", "http://c/x", ""},
        {"key that is no string counts as absent",
         R"({"Config":"{\"Url\":\"http://c/x\",\"Key\":123}"})", "http://c/x", ""},
        {"first url and key count",
         R"({"Config":"{\"Url\":\"http://a/\",\"Url\":\"http://b/\",\"Key\":\"k1\",\"Key\":\"k2\"}"})",
         "http://a/", "k1"},
        {"url taken as it stands", R"({"Config":"{\"Url\":\"not a url\"}"})", "not a url", ""},
        {"object config is ignored", R"({"Host":"h","Config":{"Url":"http://c/x","Key":"k"}})",
         "http://h:6800/jsonrpc", ""},
        {"empty config string is ignored", R"({"Host":"h","SecretToken":"st","Config":""})",
         "http://h:6800/jsonrpc", "st"},
        {"null config is ignored", R"({"Host":"h","Config":null})", "http://h:6800/jsonrpc", ""},
        {"first config counts even when empty",
         R"({"Host":"h","Config":"","Config":"{\"Url\":\"http://c/x\"}"})", "http://h:6800/jsonrpc",
         ""},
    };
    for (const SettingsCase &c : cases) expect_reaches(c);
}

}  // namespace
