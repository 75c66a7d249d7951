// The download operation: one aria2.addUri of the request's link to the
// daemon of the settings, answered with the link as instant result and the
// daemon's GID as message.
#include <string>

#include "handler_helpers.h"

using namespace handler_test;

namespace {

// Must equal the result string inside kGidAnswer, which the scripted daemon returns in most of
// these tests. Changing one without the other breaks the expected messages.
constexpr const char *kGid = "2089b05ecca3d829";

// Pastes the link into the JSON text as it stands, with no escaping, so callers may pass only
// links free of quotes and backslashes. The test for such characters spells out its own request.
std::string link_request(const std::string &link) {
    return "{\"Link\":\"" + link + "\"}";
}

// Settings that name a bare host must lead to kHostUrl, that is, to port 6800 and the path
// /jsonrpc. With a SecretToken, "token:tok3n" comes first in the params and the array holding the
// link second.
TEST(HandlerDownload, AddsTheLinkAndAnswersWithItsGid) {
    ScriptIO io;
    io.response = kGidAnswer;
    OutBuf out;
    const std::string link = "http://example.com/files/a.iso";
    ASSERT_EQ(download(io.io(), R"({"Host":"127.0.0.1","SecretToken":"tok3n"})",
                       link_request(link).c_str(), out.bytes, OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(out.text(), download_result(link, "a.iso", kGid));
    EXPECT_EQ(io.last_url, kHostUrl);
    EXPECT_EQ(io.last_body, add_uri_body("tok3n", link));
    EXPECT_TRUE(io.all_released_once());
    // The GID stays readable as the last result.
    EXPECT_EQ(std::string(tarn_result_json()), std::string("\"") + kGid + "\"");

    // Runs the same link again with settings that have no token. The body must then hold the link
    // array alone, which shows that the token of the first call was not carried over. Poisoning
    // the buffer keeps the first answer from being mistaken for a new one.
    io.posts = 0;
    out.poison();
    ASSERT_EQ(download(io.io(), kHostSettings, link_request(link).c_str(), out.bytes, OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(io.last_body, add_uri_body("", link));
}

// The handler reads the GID out of its own exchange, and that must not overwrite text the
// application already fetched through tarn_result_json.
TEST(HandlerDownload, ReadingTheGidLeavesTheAppsResultCopyAlone) {
    ScriptIO io;
    io.response = R"({"jsonrpc":"2.0","id":1,"result":"kept"})";
    tarn_set_io(io.io());
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc"), TARN_OK);
    ASSERT_EQ(tarn_get_version(), TARN_OK);
    // Kept as the raw pointer on purpose of the check below: copying it into a std::string would
    // hide a change to the bytes behind it. The text is the result's JSON, so the quotes belong to
    // it.
    const char *kept = tarn_result_json();  // the application's copy
    io.response = kGidAnswer;
    OutBuf out;
    ASSERT_EQ(download(io.io(), kHostSettings, link_request("http://example.com/a.iso").c_str(),
                       out.bytes, OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(out.text(), download_result("http://example.com/a.iso", "a.iso", kGid));
    EXPECT_STREQ(kept, "\"kept\"");
    // The transport belongs to the local io, so it is taken out of the library before io is
    // destroyed. Otherwise a later call could reach a dead object.
    tarn_set_io(nullptr);
}

// The name is cut at the last slash of the whole link, with query and fragment treated as plain
// text: "x?next=/c.iso" gives "c.iso". When nothing follows that slash, or there is no slash at
// all, as in the magnet link, the whole link serves as the name.
TEST(HandlerDownload, InstantNameIsWhatFollowsTheLastSlash) {
    struct Case {
        const char *link;
        const char *name;
    };
    const Case cases[] = {
        {"http://example.com/files/a.iso", "a.iso"},
        {"http://example.com/get?id=7&name=b.iso", "get?id=7&name=b.iso"},
        {"http://example.com/a.iso#part", "a.iso#part"},
        {"http://example.com/a%20b.iso", "a%20b.iso"},  // not decoded
        {"http://example.com/x?next=/c.iso", "c.iso"},  // a slash in the query
        {"http://example.com/dir/", "http://example.com/dir/"},
        {"magnet:?xt=urn:btih:0123456789abcdef", "magnet:?xt=urn:btih:0123456789abcdef"},
        {"/", "/"},
        {"a/b", "b"},
        {"ftp://h/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        ScriptIO io;
        io.response = kGidAnswer;
        OutBuf out;
        ASSERT_EQ(
            download(io.io(), kHostSettings, link_request(c.link).c_str(), out.bytes, OutBuf::kCap),
            MIVEL_OK);
        EXPECT_EQ(out.text(), download_result(c.link, c.name, kGid));
        // The shortened name is for the host only; the daemon still gets the complete link.
        EXPECT_EQ(io.last_body, add_uri_body("", c.link));
    }
}

TEST(HandlerDownload, LinkWithJsonSpecialCharactersRoundTrips) {
    ScriptIO io;
    io.response = kGidAnswer;
    OutBuf out;
    ASSERT_EQ(download(io.io(), kHostSettings, R"({"Link":"http://h/a\"b\\c.iso"})", out.bytes,
                       OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(out.text(), download_result(R"(http://h/a\"b\\c.iso)", R"(a\"b\\c.iso)", kGid));
    EXPECT_EQ(io.last_body, add_uri_body("", R"(http://h/a\"b\\c.iso)"));
}

TEST(HandlerDownload, RequestWithoutUsableLinkIsRefusedUnsent) {
    const std::string too_long = "{\"Link\":\"http://h/" + std::string(2048 - 9, 'a') + "\"}";
    struct Case {
        const char *name;
        const char *request;
    };
    // All of these end in the same text, whether the request is missing, unparsable or has an
    // unusable Link. With duplicate keys the first one decides, so an empty Link is not rescued by
    // a good one after it.
    const Case cases[] = {
        {"null request", nullptr},
        {"not JSON", "Link=http://h/a"},
        {"empty text", ""},
        {"array", R"(["http://h/a"])"},
        {"empty object", "{}"},
        {"no link", R"({"Other":"http://h/a"})"},
        {"link of wrong case", R"({"link":"http://h/a"})"},
        {"empty link", R"({"Link":""})"},
        {"numeric link", R"({"Link":5})"},
        {"null link", R"({"Link":null})"},
        {"array link", R"({"Link":["http://h/a"]})"},
        {"empty first link", R"({"Link":"","Link":"http://h/a"})"},
        {"link with a NUL inside", R"({"Link":"http://h/a\u0000.iso"})"},
        {"link of 2048 bytes", too_long.c_str()},
        {"instant only false", R"({"KeepInstantOnly":false})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        OutBuf out;
        EXPECT_EQ(download(io.io(), kHostSettings, c.request, out.bytes, OutBuf::kCap),
                  MIVEL_EINVAL);
        EXPECT_EQ(out.text(), error_json("config has no Link"));
        EXPECT_EQ(io.posts, 0);
    }
}

TEST(HandlerDownload, LinkOf2047BytesIsSent) {
    // 9 + 2038 = 2047 bytes, the longest link accepted. The answer repeats the link and its
    // 2038-byte name, a little over 4 KiB, which still fits OutBuf::kCap.
    const std::string link = "http://h/" + std::string(2047 - 9, 'a');
    ScriptIO io;
    io.response = kGidAnswer;
    OutBuf out;
    ASSERT_EQ(download(io.io(), kHostSettings, link_request(link).c_str(), out.bytes, OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(io.last_body, add_uri_body("", link));
    EXPECT_EQ(out.text(), download_result(link, std::string(2047 - 9, 'a'), kGid));
}

TEST(HandlerDownload, InstantOnlyRequestIsUnsupported) {
    // Only the JSON literal true asks for instant-only, and the first of two duplicate keys
    // counts. This refusal takes precedence over a missing or empty Link, which would otherwise
    // give MIVEL_EINVAL.
    const char *refused[] = {
        R"({"Link":"x","KeepInstantOnly":true})",
        R"({"KeepInstantOnly":true})",  // refused before the link is looked at
        R"({"Link":"","KeepInstantOnly":true})",
        R"({"KeepInstantOnly":true,"KeepInstantOnly":false,"Link":"x"})",
    };
    for (const char *request : refused) {
        SCOPED_TRACE(request);
        ScriptIO io;
        OutBuf out;
        EXPECT_EQ(download(io.io(), kHostSettings, request, out.bytes, OutBuf::kCap),
                  MIVEL_EUNSUPPORTED);
        EXPECT_EQ(out.text(), error_json("KeepInstantOnly: aria2 has no instant URL"));
        EXPECT_EQ(io.posts, 0);
    }
    // The string "true" and the number 1 are not the literal true, so these requests go out like
    // ordinary ones. In the last one the leading false wins over the later true.
    const char *sent[] = {
        R"({"Link":"x","KeepInstantOnly":false})",
        R"({"Link":"x","KeepInstantOnly":"true"})",
        R"({"Link":"x","KeepInstantOnly":1})",
        R"({"Link":"x","KeepInstantOnly":false,"KeepInstantOnly":true})",
    };
    for (const char *request : sent) {
        SCOPED_TRACE(request);
        ScriptIO io;
        io.response = kGidAnswer;
        OutBuf out;
        EXPECT_EQ(download(io.io(), kHostSettings, request, out.bytes, OutBuf::kCap), MIVEL_OK);
        EXPECT_EQ(out.text(), download_result("x", "x", kGid));
    }
}

// Whatever the daemon answers on success, the download is queued: a result
// that is no short string only leaves the message empty.
TEST(HandlerDownload, MessageHoldsTheGidOnlyWhenTheResultIsAShortString) {
    // The two sides of the length limit: 63 bytes are passed on, while 64 give an empty message
    // rather than a shortened GID, which would name no download.
    const std::string gid63(63, 'g');
    const std::string gid64(64, 'g');
    struct Case {
        const char *name;
        std::string answer;
        std::string message;
    };
    const Case cases[] = {
        {"16-character GID", kGidAnswer, kGid},
        // Read from the parsed answer: the string's value, escapes decoded.
        {"escaped GID", R"({"jsonrpc":"2.0","id":1,"result":"\u0032089b05ecca3d829"})", kGid},
        {"63 bytes", R"({"jsonrpc":"2.0","id":1,"result":")" + gid63 + "\"}", gid63},
        {"64 bytes", R"({"jsonrpc":"2.0","id":1,"result":")" + gid64 + "\"}", ""},
        // The daemon's word is taken, as the listings take it: a GID the
        // library holds need not be hexadecimal.
        {"capitals", R"({"jsonrpc":"2.0","id":1,"result":"2089B05ECCA3D829"})", "2089B05ECCA3D829"},
        // A NUL would cut it to a GID the daemon never gave.
        {"NUL inside", R"({"jsonrpc":"2.0","id":1,"result":"2089\u0000b05ecca3d829"})", ""},
        {"empty", R"({"jsonrpc":"2.0","id":1,"result":""})", ""},
        {"object", R"({"jsonrpc":"2.0","id":1,"result":{"gid":"2089b05ecca3d829"}})", ""},
        {"number", R"({"jsonrpc":"2.0","id":1,"result":42})", ""},
        {"no result", R"({"jsonrpc":"2.0","id":1})", ""},
        {"null result", R"({"jsonrpc":"2.0","id":1,"result":null})", ""},
        {"array", R"({"jsonrpc":"2.0","id":1,"result":["2089b05ecca3d829"]})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        io.response = c.answer;
        OutBuf out;
        EXPECT_EQ(
            download(io.io(), kHostSettings, "{\"Link\":\"http://h/f\"}", out.bytes, OutBuf::kCap),
            MIVEL_OK);
        EXPECT_EQ(out.text(), download_result("http://h/f", "f", c.message));
    }
}

TEST(HandlerDownload, ResultGoesInWholeOrNotAtAll) {
    const std::string want = download_result("http://h/f", "f", kGid);
    // One more than the text length, for the terminating NUL.
    const int32_t fit = static_cast<int32_t>(want.size() + 1);
    struct Case {
        const char *name;
        bool null_out;
        int32_t cap;
        int32_t status;
    };
    const Case cases[] = {
        {"exactly fitting", false, fit, MIVEL_OK},
        {"one byte short", false, fit - 1, MIVEL_ENOSPACE},
        {"capacity 0", false, 0, MIVEL_ENOSPACE},
        {"negative capacity", false, -1, MIVEL_ENOSPACE},
        {"null buffer", true, fit, MIVEL_ENOSPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        io.response = kGidAnswer;
        OutBuf out;
        // Running out of space shows up only after the exchange, so MIVEL_ENOSPACE does not mean
        // that nothing was queued. Calling again with a larger buffer would send a second addUri.
        EXPECT_EQ(download(io.io(), kHostSettings, "{\"Link\":\"http://h/f\"}",
                           c.null_out ? nullptr : out.bytes, c.cap),
                  c.status);
        // Queued either way, and the GID is still to be had.
        EXPECT_EQ(io.posts, 1);
        EXPECT_EQ(std::string(tarn_result_json()), std::string("\"") + kGid + "\"");
        if (c.status == MIVEL_OK) {
            EXPECT_EQ(std::string(out.bytes), want);
            // The NUL sits at fit - 1, so this is the first byte past the answer and must still
            // carry the marker.
            EXPECT_EQ(out.bytes[fit], '#');
        } else {
            EXPECT_TRUE(out.untouched());
        }
    }
}

}  // namespace
