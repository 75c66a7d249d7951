// The validate operation: one getGlobalOption to the daemon of the settings,
// then the normalised configuration with a fresh identifier when the host
// has none. Each TEST runs in a fresh process, so identifiers start at 1.
#include <string>

#include "handler_helpers.h"

using namespace handler_test;
#include "yyjson.h"

namespace {

// Checks the text validate returns, byte for byte where it can. This helper builds the expected
// result from a Config text that is already escaped, and a null id leaves the "ID" member out.
// config_of and settings_with_config do the reverse trip, taking the Config out of a result and
// wrapping it as new settings, the way a host would. The identifier count lives as long as the
// process, so the numbers expected in a test depend on every successful exchange made earlier in
// it.
std::string validate_result(const std::string &config_json_text, const char *id) {
    std::string r = "{\"RuntimeType\":\"ARIA2\",\"Config\":\"" + config_json_text + "\"";
    if (id != nullptr) r += std::string(",\"ID\":\"") + id + "\"";
    return r + "}";
}

// The "Config" string of a validate result, unescaped.
std::string config_of(const std::string &result) {
    yyjson_doc *doc = yyjson_read(result.c_str(), result.size(), 0);
    yyjson_val *config = yyjson_obj_get(yyjson_doc_get_root(doc), "Config");
    // The string belongs to the document, so it is copied before the document is freed. A result
    // that is no JSON or has no Config string gives "", as the yyjson calls accept null.
    std::string text = yyjson_is_str(config) ? yyjson_get_str(config) : "";
    yyjson_doc_free(doc);
    return text;
}

// Settings {"Config": text}, with text escaped as a JSON string.
std::string settings_with_config(const std::string &text) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strncpy(doc, root, "Config", text.data(), text.size());
    // The writer does the escaping and returns a buffer from malloc, separate from the document,
    // so both have to be freed.
    char *json = yyjson_mut_write(doc, 0, nullptr);
    std::string s = json != nullptr ? json : "";
    free(json);
    yyjson_mut_doc_free(doc);
    return s;
}

TEST(HandlerValidate, AnswersWithTheNormalisedConfiguration) {
    ScriptIO io;
    OutBuf out;
    ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
    // Compact, "Key" first, the KeyUrl text escaped inside the string.
    EXPECT_EQ(
        out.text(),
        validate_result(R"({\"Key\":\"\",\"Url\":\"http://127.0.0.1:6800/jsonrpc\"})", "00000001"));
    EXPECT_EQ(io.last_url, kHostUrl);
    EXPECT_EQ(io.last_body, global_option_body(""));
    EXPECT_EQ(io.last_ct, "application/json; charset=utf-8");
    EXPECT_TRUE(io.all_released_once());
}

TEST(HandlerValidate, MintsSequentialIdsOnlyForSuccessfulExchanges) {
    ScriptIO io;
    OutBuf out;
    ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
    EXPECT_NE(out.text().find("\"ID\":\"00000001\""), std::string::npos) << out.text();

    // Failures of any kind use up no identifier.
    io.rc = 1;
    EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EUNAVAILABLE);
    // The transport works again, so the next failure is one that the daemon reports.
    io.rc = 0;
    io.response = R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Unauthorized"}})";
    EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_EAUTH);
    EXPECT_EQ(validate(io.io(), "{}", out.bytes, OutBuf::kCap), MIVEL_EINVAL);

    // Replaces the scripted Unauthorized answer, which would otherwise fail this call too.
    io.response = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    out.poison();
    ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
    EXPECT_NE(out.text().find("\"ID\":\"00000002\""), std::string::npos) << out.text();
}

TEST(HandlerValidate, HostsOwnIdIsKeptButStillUsesUpANumber) {
    struct Case {
        const char *name;
        const char *settings;
        const char *want_id;  // null: no "ID" in the result
    };
    // The numbers follow the order of the rows, so inserting or moving one shifts all those after
    // it. Just a non-empty string counts as the host's own identifier; 42, null and "" get a fresh
    // one. The rows with "mine" first show no number but use up 00000002 and 00000007.
    const Case cases[] = {
        {"no id", R"({"Host":"h"})", "00000001"},
        {"own id", R"({"Host":"h","ID":"mine"})", nullptr},
        {"empty id", R"({"Host":"h","ID":""})", "00000003"},
        {"numeric id", R"({"Host":"h","ID":42})", "00000004"},
        {"null id", R"({"Host":"h","ID":null})", "00000005"},
        {"first of two counts", R"({"Host":"h","ID":"","ID":"mine"})", "00000006"},
        {"own id after an empty one", R"({"Host":"h","ID":"mine","ID":""})", nullptr},
        {"no id again", R"({"Host":"h"})", "00000008"},
    };
    const std::string config = R"({\"Key\":\"\",\"Url\":\"http://h:6800/jsonrpc\"})";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        OutBuf out;
        // An ASSERT, since a failed exchange takes no number and would put every later row off by
        // one.
        ASSERT_EQ(validate(io.io(), c.settings, out.bytes, OutBuf::kCap), MIVEL_OK);
        EXPECT_EQ(out.text(), validate_result(config, c.want_id));
    }
}

// Any successful answer proves the configuration; its content is not read.
TEST(HandlerValidate, AcceptsAnySuccessfulAnswer) {
    // Even an answer without a result passes, as does the id sent back as the string "1" or an
    // error member that is null.
    const char *answers[] = {
        R"({"id":1,"jsonrpc":"2.0","result":{"dir":"\/downloads","max-concurrent-downloads":"5"}})",
        R"({"jsonrpc":"2.0","id":1,"result":{}})",
        R"({"jsonrpc":"2.0","id":1,"result":"OK"})",
        R"({"jsonrpc":"2.0","id":1,"result":[]})",
        R"({"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","id":"1","error":null,"result":0})",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        ScriptIO io;
        io.response = answer;
        OutBuf out;
        EXPECT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
        // Config alone is compared, because the identifier grows with each answer.
        EXPECT_EQ(config_of(out.text()), R"({"Key":"","Url":"http://127.0.0.1:6800/jsonrpc"})");
    }
    // The daemon's options stay readable as the last result.
    EXPECT_EQ(std::string(tarn_result_json()), "0");
}

// What validate hands back as "Config" must bring a host that stores it and
// passes it back to the same daemon with the same secret, whatever
// characters the secret holds.
TEST(HandlerValidate, ConfigTextLeadsBackToTheSameDaemon) {
    // The secret of the first row decodes to s3c"r\et/é, which has characters that must be escaped
    // at each level of nesting and others that may stay.
    const char *settings[] = {
        R"({"Host":"10.0.0.2","Port":"6801","Path":"/rpc","UseHttps":"true","SecretToken":"s3c\"r\\et/é"})",
        R"({"Config":"{\"Url\":\"http://c:1/x\",\"Key\":\"k3y\"}"})",
        R"({"Host":"h"})",
    };
    for (const char *s : settings) {
        SCOPED_TRACE(s);
        ScriptIO first;
        OutBuf out;
        ASSERT_EQ(validate(first.io(), s, out.bytes, OutBuf::kCap), MIVEL_OK);
        std::string again = settings_with_config(config_of(out.text()));
        ScriptIO second;
        out.poison();
        ASSERT_EQ(validate(second.io(), again.c_str(), out.bytes, OutBuf::kCap), MIVEL_OK) << again;
        EXPECT_EQ(second.last_url, first.last_url);
        EXPECT_EQ(second.last_body, first.last_body);
    }
    // The loop compares two calls with each other and would miss an error common to both, so the
    // exact text is pinned here. The quote and the backslash are escaped, the slash and the é are
    // not.
    ScriptIO io;
    OutBuf out;
    ASSERT_EQ(validate(io.io(), settings[0], out.bytes, OutBuf::kCap), MIVEL_OK);
    EXPECT_EQ(config_of(out.text()),
              "{\"Key\":\"s3c\\\"r\\\\et/é\",\"Url\":\"https://10.0.0.2:6801/rpc\"}");
    EXPECT_EQ(io.last_body, global_option_body("s3c\\\"r\\\\et/é"));
}

TEST(HandlerValidate, ResultGoesInWholeOrNotAtAll) {
    const std::string want =
        validate_result(R"({\"Key\":\"\",\"Url\":\"http://127.0.0.1:6800/jsonrpc\"})", "00000001");
    // The text has 107 bytes and its terminator makes 108. Identifiers here are all eight digits,
    // so the length holds for the later rows too.
    const int32_t fit = static_cast<int32_t>(want.size() + 1);
    struct Case {
        const char *name;
        bool null_out;
        int32_t cap;
        int32_t status;
    };
    // The fitting row has to come first, because the expected text carries the identifier
    // 00000001.
    const Case cases[] = {
        {"exactly fitting", false, fit, MIVEL_OK},
        {"one byte short", false, fit - 1, MIVEL_ENOSPACE},
        {"capacity 0", false, 0, MIVEL_ENOSPACE},
        {"negative capacity", false, -5, MIVEL_ENOSPACE},
        {"null buffer", true, fit, MIVEL_ENOSPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptIO io;
        OutBuf out;
        EXPECT_EQ(validate(io.io(), kHostSettings, c.null_out ? nullptr : out.bytes, c.cap),
                  c.status);
        // The request goes out even when the buffer cannot take the answer, so MIVEL_ENOSPACE does
        // not mean that the daemon was left alone.
        EXPECT_EQ(io.posts, 1);
        if (c.status == MIVEL_OK) {
            EXPECT_EQ(std::string(out.bytes), want);
            EXPECT_EQ(out.bytes[fit], '#');
        } else {
            // Not even an error text is written for a result that does not fit.
            EXPECT_TRUE(out.untouched());
        }
    }
    // The four refused results used up 00000002 to 00000005.
    ScriptIO io;
    OutBuf out;
    ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
    EXPECT_NE(out.text().find("\"ID\":\"00000006\""), std::string::npos) << out.text();
}

}  // namespace
