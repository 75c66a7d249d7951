// Every text the diagnostics and the handler keep is masked on its whole
// source and only then cut, and every cut ends on a character boundary: no
// prefix of a token survives a cut, and no text ends inside a UTF-8
// character. Each table runs at every place that cuts: the last-error text
// and the RPC message (1023 bytes), a warning (199), a transport's error
// text (511) and the handler's failure report (383).
#include <string>

#include "handler_helpers.h"
#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"
#include "yyjson.h"

namespace {

std::string json_string(const std::string &text) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *v = yyjson_mut_strncpy(doc, text.data(), text.size());
    yyjson_mut_doc_set_root(doc, v);
    char *json = yyjson_mut_write(doc, 0, nullptr);
    std::string out = json != nullptr ? json : "\"(unwritable)\"";
    free(json);
    yyjson_mut_doc_free(doc);
    return out;
}

std::string rpc_error(const std::string &message) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":2,"message":)" + json_string(message) + "}}";
}

// One place that keeps a text: what it puts before the source text, its
// limit, and how a source text with a given token gets recorded there.
struct Site {
    const char *name;
    const char *lead;
    size_t limit;
    std::string (*record)(const std::string &text, const std::string &token);
};

std::string via_last_error(const std::string &text, const std::string &token) {
    tarn_set_token(token.c_str());
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, rpc_error(text).c_str());
    EXPECT_STATUS(tarn_get_version(), TARN_ERPC);
    return tarn_last_error();
}

std::string via_rpc_message(const std::string &text, const std::string &token) {
    tarn_set_token(token.c_str());
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200, rpc_error(text).c_str());
    EXPECT_STATUS(tarn_get_version(), TARN_ERPC);
    return tarn_last_rpc_error_message();
}

std::string via_warning(const std::string &text, const std::string &token) {
    tarn_set_token(token.c_str());
    WARN_NOW("%s", text.c_str());
    return tarn_warning((tarn_warning_count() - 1) % 64);
}

std::string via_transport(const std::string &text, const std::string &token) {
    tarn_set_token(token.c_str());
    tarn_fake_route("aria2.getVersion", nullptr, 1, 0, text.c_str());
    EXPECT_STATUS(tarn_get_version(), TARN_ETRANSPORT);
    return tarn_last_error();
}

// The handler's own token, not g_client's, is the one to hide here.
std::string via_handler(const std::string &text, const std::string &token) {
    tarn_set_token(nullptr);
    tarn_fake_route("aria2.addUri", nullptr, 0, 200, rpc_error(text).c_str());
    std::string settings = R"({"Host":"127.0.0.1","SecretToken":)" + json_string(token) + "}";
    handler_test::OutBuf out;
    EXPECT_EQ(handler_test::download(tarn_io_fake(), settings.c_str(), R"({"Link":"http://h/f"})",
                                     out.bytes, out.kCap),
              MIVEL_EFAILED);
    yyjson_doc *doc = yyjson_read(out.bytes, strnlen(out.bytes, out.kCap), 0);
    yyjson_val *err = yyjson_obj_get(yyjson_doc_get_root(doc), "error");
    std::string got = yyjson_is_str(err) ? std::string(yyjson_get_str(err), yyjson_get_len(err))
                                         : std::string("(no error report: ") + out.text() + ")";
    yyjson_doc_free(doc);
    if (!token.empty()) {
        EXPECT_EQ(std::string(tarn_last_error()).find(token), std::string::npos) << "last error";
    }
    return got;
}

const Site kSites[] = {
    {"last error", "", 1023, via_last_error},
    {"rpc message", "", 1023, via_rpc_message},
    {"warning", "", 199, via_warning},
    {"transport text", "transport: ", 511, via_transport},
    {"handler report", "addUri failed: ", 383, via_handler},
};

class Cut : public ::testing::Test {
protected:
    void SetUp() override { use_clean_fake(); }
};

bool valid_utf8(const std::string &s) {
    std::string copy = s;
    return tarn_utf8_repair(&copy[0], copy.size()) == 0;
}

// A token that starts a few bytes before the cut: masked whole first, so the
// kept part is all '*'. The JSON-escaped spelling (as a daemon echoing the
// request shows it) is masked the same way.
TEST_F(Cut, NoPartOfATokenSurvivesTheCut) {
    const struct {
        const char *name;
        std::string token;
        std::string spelling;  // how the token appears in the source text
        size_t before_cut;     // bytes of it before the cut
    } cases[] = {
        {"one byte before", "SECRETTOKEN1234", "SECRETTOKEN1234", 1},
        {"seven bytes before", "SECRETTOKEN1234", "SECRETTOKEN1234", 7},
        {"all but one before", "SECRETTOKEN1234", "SECRETTOKEN1234", 14},
        {"escaped quote and backslash", "se\"cr\\et", "se\\\"cr\\\\et", 5},
        {"escaped control character", "sec\nret", "sec\\nret", 4},
    };
    for (const Site &site : kSites) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(site.name) + ": " + c.name);
            size_t lead = strlen(site.lead);
            std::string filler(site.limit - lead - c.before_cut, 'x');
            std::string got = site.record(filler + c.spelling + " tail", c.token);
            EXPECT_EQ(got, site.lead + filler + std::string(c.before_cut, '*'));
        }
    }
}

// A character of each width placed so that the cut falls at each of its
// bytes: the text ends before the character, or after it when it fits.
TEST_F(Cut, CutsNeverEndInsideACharacter) {
    const char *const chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (const Site &site : kSites) {
        for (const char *ch : chars) {
            size_t width = strlen(ch);
            for (size_t inside = 1; inside <= width; ++inside) {
                SCOPED_TRACE(std::string(site.name) + ": width " + std::to_string(width) +
                             ", cut after byte " + std::to_string(inside));
                size_t lead = strlen(site.lead);
                std::string filler(site.limit - lead - inside, 'x');
                std::string got = site.record(filler + ch + "yyyy", "");
                size_t kept = inside == width ? width : 0;
                EXPECT_EQ(got, site.lead + filler + std::string(ch, kept));
                EXPECT_TRUE(valid_utf8(got));
            }
        }
    }
}

TEST_F(Cut, TransportTextThatIsNotUtf8IsRepaired) {
    std::string got = via_transport("bad \xFF here \xC3 and \xE2\x82 ok \xE2\x82\xAC", "");
    EXPECT_EQ(got, "transport: bad ? here ? and ?? ok \xE2\x82\xAC");
}

// The result text is the daemon's data: a short token that happens to be
// part of a file name must not corrupt it.
TEST_F(Cut, ResultTextKeepsTheTokenAsTheDaemonSentIt) {
    ASSERT_EQ(tarn_set_token("home"), TARN_OK);
    tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                    R"({"jsonrpc":"2.0","id":1,"result":"/home/u/home.iso"})");
    EXPECT_STATUS(tarn_get_version(), TARN_OK);
    EXPECT_STREQ(tarn_result_json(), "\"/home/u/home.iso\"");
}

}  // namespace
