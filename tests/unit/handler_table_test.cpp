// The handler table as the host sees it, and the isolation of handler calls
// from the process-wide client: each call runs over a client of its own.
#include <cstring>
#include <string>

#include "handler_helpers.h"

using namespace handler_test;
#include "tarn_core.h"
#include "test_lock.h"

namespace {

TEST(HandlerTable, NamesAria2WithValidateAndDownloadOnly) {
    const mivel_handler *h = mivel_get();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mivel_get(), h);
    EXPECT_STREQ(h->type_name, "ARIA2");
    EXPECT_EQ(h->kind, 36u);
    EXPECT_NE(h->validate, nullptr);
    EXPECT_EQ(h->reserved3, nullptr);
    EXPECT_EQ(h->reserved4, nullptr);
    EXPECT_NE(h->download, nullptr);
    // By layout: six pointer-sized slots, the kind filling all of its slot
    // (on a 64-bit target its high half is zero).
    uintptr_t slot1 = 0;
    std::memcpy(&slot1, reinterpret_cast<const char *>(h) + sizeof(void *), sizeof slot1);
    EXPECT_EQ(slot1, 36u);
    EXPECT_EQ(sizeof(mivel_handler), 6 * sizeof(void *));
}

// Every handler call starts its own count, whatever the process-wide client
// or earlier calls did, and leaves the process-wide client as it found it.
TEST(HandlerTable, EveryCallSendsRequestIdOneAndLeavesTheGlobalClientAlone) {
    ScriptIO global_io;
    global_io.response = R"({"jsonrpc":"2.0","result":"OK"})";
    ASSERT_EQ(tarn_set_io(global_io.io()), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint("http://global:6800/jsonrpc"), TARN_OK);
    ASSERT_EQ(tarn_set_token("global-token"), TARN_OK);

    ScriptIO io;
    OutBuf out;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_STATUS(tarn_rpc_noparams(tarn_default(), "aria2.getVersion", nullptr), TARN_OK);
        io.response = R"({"jsonrpc":"2.0","id":1,"result":{}})";
        ASSERT_EQ(validate(io.io(), kHostSettings, out.bytes, OutBuf::kCap), MIVEL_OK);
        EXPECT_EQ(io.last_body, global_option_body(""));
        io.response = kGidAnswer;
        ASSERT_EQ(download(io.io(), R"({"Host":"127.0.0.1","SecretToken":"call-token"})",
                           "{\"Link\":\"http://h/f\"}", out.bytes, OutBuf::kCap),
                  MIVEL_OK);
        EXPECT_EQ(io.last_body, add_uri_body("call-token", "http://h/f"));
    }
    EXPECT_EQ(io.posts, 6);
    EXPECT_EQ(global_io.posts, 3);

    const tarn_client *g = tarn_default();
    EXPECT_EQ(g->io, global_io.io());
    EXPECT_STREQ(g->endpoint, "http://global:6800/jsonrpc");
    EXPECT_STREQ(g->token, "global-token");
    EXPECT_EQ(g->next_id, 3);
    EXPECT_STREQ(tarn_endpoint(), "http://global:6800/jsonrpc");
}

// The library's own scripted transport serves a host as well as any other.
TEST(HandlerTable, RunsOverTheLibrarysFakeTransport) {
    tarn_fake_reset();
    ASSERT_EQ(tarn_fake_route("aria2.addUri", kHostUrl, 0, 200, kGidAnswer), TARN_OK);
    OutBuf out;
    ASSERT_EQ(download(tarn_io_fake(), kHostSettings, "{\"Link\":\"http://h/f.iso\"}", out.bytes,
                       OutBuf::kCap),
              MIVEL_OK);
    EXPECT_EQ(out.text(), download_result("http://h/f.iso", "f.iso", "2089b05ecca3d829"));
    EXPECT_EQ(tarn_fake_calls(), 1);
    EXPECT_EQ(std::string(tarn_fake_last_body()), add_uri_body("", "http://h/f.iso"));
}

}  // namespace
