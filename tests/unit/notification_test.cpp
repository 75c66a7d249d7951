// The strict reader of the daemon's WebSocket notifications: the six
// messages the daemon sends, in any member order and spacing JSON allows,
// and every near-miss refused with nothing written.
#include <gtest/gtest.h>

#include <string>

#include "snapshot.h"
#include "support.h"

namespace {

// Feeds complete texts with an explicit length to tarn_notification_parse and checks its status
// and its two outputs, the gid and the event kind. Accepted texts must fill both outputs; refused
// ones must leave both as they were, so the outputs start with marker values. Most texts come from
// one builder, and the near-misses are small changes to a message that would be accepted, so each
// refusal points to a single rule.
const char *kGid = "2089b05ecca3d829";

std::string note(const std::string &method, const std::string &gid = "2089b05ecca3d829") {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":[{"gid":")" + gid + R"("}]})";
}

TEST(Notification, TheDaemonsSixMessages) {
    struct Case {
        const char *name;
        std::string text;
        int32_t kind;
    };
    const Case cases[] = {
        {"start", note("aria2.onDownloadStart"), TARN_EVENT_START},
        {"pause", note("aria2.onDownloadPause"), TARN_EVENT_PAUSE},
        {"stop", note("aria2.onDownloadStop"), TARN_EVENT_STOP},
        {"complete", note("aria2.onDownloadComplete"), TARN_EVENT_COMPLETE},
        {"error", note("aria2.onDownloadError"), TARN_EVENT_ERROR},
        {"bt complete", note("aria2.onBtDownloadComplete"), TARN_EVENT_BT_COMPLETE},
        {"members in another order",
         R"({"params":[{"gid":"2089b05ecca3d829"}],"method":"aria2.onDownloadStop","jsonrpc":"2.0"})",
         TARN_EVENT_STOP},
        {"white space",
         " \r\n{ \"jsonrpc\" : \"2.0\" ,\t\"method\":\"aria2.onDownloadError\","
         "\"params\" : [ { \"gid\" : \"2089b05ecca3d829\" } ] }\n",
         TARN_EVENT_ERROR},
        {"escapes that spell the same",
         R"({"jsonrpc":"2.0","method":"aria2\u002eonDownloadStart",)"
         R"("params":[{"gid":"2089b05ecca3d829"}]})",
         TARN_EVENT_START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 17 bytes hold 16 hex digits and the closing NUL. The marker text is 15 characters
        // long, so it can't pass for a gid.
        char gid[17] = "poison-poison-p";
        int32_t kind = -99;
        EXPECT_STATUS(tarn_notification_parse(c.text.data(), c.text.size(), gid, &kind), TARN_OK);
        EXPECT_STREQ(gid, kGid);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(Notification, AnythingElseIsRefusedWithNothingWritten) {
    // Base for the cases that spoil the framing: dropping the last character removes the closing
    // brace, and appending even one byte makes trailing text.
    const std::string good = note("aria2.onDownloadStart");
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "hello"},
        {"cut short", good.substr(0, good.size() - 1)},
        {"trailing text", good + "x"},
        {"two messages", good + good},
        {"trailing comma", R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart",)"
                           R"("params":[{"gid":"2089b05ecca3d829"}],})"},
        {"comment", "/* c */" + good},
        {"a NUL after the value", good + std::string(1, '\0')},
        {"an array of messages", "[" + good + "]"},
        {"an answer, not a notification",
         R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"2089b05ecca3d829"}]})"},
        {"version 1.0",
         R"({"jsonrpc":"1.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})"},
        {"version as a number",
         R"({"jsonrpc":2.0,"method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})"},
        {"no version",
         R"({"method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})"},
        {"an id beside",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"}]})"},
        {"a member twice",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","method":"aria2.onDownloadStop","params":[{"gid":"2089b05ecca3d829"}]})"},
        {"a member twice in place of another",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","jsonrpc":"2.0"})"},
        {"unknown method", note("aria2.onDownloadWait")},
        {"method of a request", note("aria2.tellStatus")},
        {"method without prefix", note("onDownloadStart")},
        {"method in another case", note("aria2.ondownloadstart")},
        {"method with a NUL inside", note("aria2.onDownloadStart\\u0000")},
        {"method not a string",
         R"({"jsonrpc":"2.0","method":1,"params":[{"gid":"2089b05ecca3d829"}]})"},
        {"params an object",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":{"gid":"2089b05ecca3d829"}})"},
        {"params empty", R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[]})"},
        {"two events",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829"},{"gid":"2089b05ecca3d829"}]})"},
        {"event a string",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":["2089b05ecca3d829"]})"},
        {"event with more",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829","x":1}]})"},
        {"event without gid",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"id":"2089b05ecca3d829"}]})"},
        {"gid twice",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"2089b05ecca3d829","gid":"2089b05ecca3d829"}]})"},
        {"gid a number",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":2089}]})"},
        {"gid null",
         R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":null}]})"},
        {"gid of 15", note("aria2.onDownloadStart", "2089b05ecca3d82")},
        {"gid of 17", note("aria2.onDownloadStart", "2089b05ecca3d8290")},
        {"gid in capitals", note("aria2.onDownloadStart", "2089B05ECCA3D829")},
        {"gid not hex", note("aria2.onDownloadStart", "2089b05ecca3d82g")},
        {"gid with a NUL", note("aria2.onDownloadStart", "2089b05ecca3d8\\u0000")},
        {"gid with a slash", note("aria2.onDownloadStart", "2089b05ecca3d8\\/")},
        {"bytes that are not UTF-8", note("aria2.onDownloadStart\xff")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char gid[17] = "poison-poison-p";
        int32_t kind = -99;
        // Passing data and size lets the texts with a raw NUL reach the parser whole; a length
        // taken with strlen would cut them back to a valid message.
        EXPECT_STATUS(tarn_notification_parse(c.text.data(), c.text.size(), gid, &kind),
                      TARN_EINVAL);
        // Matters most where the fault comes after the gid, as with trailing text: both values
        // have been seen by then, yet neither may be written before the whole text has passed.
        EXPECT_STREQ(gid, "poison-poison-p");
        EXPECT_EQ(kind, -99);
    }
}

TEST(Notification, ReadsOnlyTheLengthItIsGiven) {
    // The message is followed by more bytes in the same buffer: only the
    // first len count, so it is whole; and a NUL is never the end.
    const std::string good = note("aria2.onDownloadPause");
    // The text goes on directly after the message with no separator, so reading even one byte past
    // the given length would turn it into trailing text.
    const std::string buffer = good + "garbage";
    char gid[17] = {};
    int32_t kind = 0;
    EXPECT_STATUS(tarn_notification_parse(buffer.data(), good.size(), gid, &kind), TARN_OK);
    EXPECT_EQ(kind, TARN_EVENT_PAUSE);
    // Leaves out the final ]} although both bytes still follow in memory, so the refusal shows
    // that the parser does not look beyond the length to complete the message.
    EXPECT_STATUS(tarn_notification_parse(good.data(), good.size() - 2, gid, &kind), TARN_EINVAL);
    EXPECT_STATUS(tarn_notification_parse(nullptr, 0, gid, &kind), TARN_EINVAL);
    // Both outputs are required. A valid message is still refused when either pointer is null, so
    // a caller that wants only the kind must supply a gid buffer too.
    EXPECT_STATUS(tarn_notification_parse(good.data(), good.size(), nullptr, &kind), TARN_EINVAL);
    EXPECT_STATUS(tarn_notification_parse(good.data(), good.size(), gid, nullptr), TARN_EINVAL);
}

}  // namespace
