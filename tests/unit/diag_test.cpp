// Diagnostics: status texts, masking, the warning ring and buffer limits.
#include <string>

#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

// The last four rows lie outside the range 0 to -12: one step past each end, then both extremes of
// int32_t. They must read the same text as -9, so a lookup that indexes by the negated code has to
// check the range first; INT32_MIN has no positive counterpart in 32 bits.
TEST(Diag, StatusTextsCoverEveryCode) {
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {0, "OK"},
        {-1, "transport failure (daemon unreachable)"},
        {-2, "HTTP error without a JSON-RPC error object"},
        {-3, "JSON-RPC error (see tarn_last_rpc_error_code/message)"},
        {-4, "malformed or mismatched JSON-RPC response"},
        {-5, "daemon rejected the token"},
        {-6, "no such GID (or its URI data was cleared)"},
        {-7, "write refused: not armed (tarn_arm_writes)"},
        {-8, "no transport installed (tarn_set_io)"},
        {-9, "unknown error"},
        {-10, "invalid argument"},
        {-11, "out of memory"},
        {-12, "no estimate: size or speed not known"},
        {1, "unknown error"},
        {-13, "unknown error"},
        {INT32_MIN, "unknown error"},
        {INT32_MAX, "unknown error"},
    };
    for (const auto &c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what tells which code a failure
        // belongs to.
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(tarn_strerror(c.code), c.text);
    }
}

// The version text is the one project() declares, as the build passes it
// (TARN_TEST_PROJECT_VERSION): nothing else may spell it.
TEST(Diag, VersionIsTheProjectVersion) {
    EXPECT_STREQ(tarn_version(), TARN_TEST_PROJECT_VERSION);
}

struct MaskCase {
    const char *name;
    const char *token;
    const char *text;
    const char *masked;
};

// Each text goes through the masking three ways: as an error text, as a formatted warning, and
// through tarn_scrub_ext with a token the caller passes. A token under four characters stays
// readable. In the overlap row the token fits "aaaaa" at offsets 0 and 1, but the stars of the
// first match cover bytes 0 to 3, so only the last "a" remains.
TEST(Diag, MasksTheTokenOfFourOrMoreCharacters) {
    const MaskCase cases[] = {
        {"three characters stay", "abc", "x abc y", "x abc y"},
        {"four characters go", "abcd", "x abcd y", "x **** y"},
        {"every occurrence", "tok1", "tok1tok1 and tok1", "******** and ****"},
        {"case-sensitive", "Secret", "secret Secret", "secret ******"},
        {"overlap resumes one past the start", "aaaa", "aaaaa", "****a"},
        {"empty token", "", "text", "text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_set_token(c.token), TARN_OK);
        tarn_diag_set(tarn_default(), 0, c.text, c.text, 1);
        EXPECT_STREQ(tarn_last_error(), c.masked);
        EXPECT_STREQ(tarn_last_rpc_error_message(), c.masked);
        WARN_NOW("w: %s", c.text);
        // The argument is a slot of the ring, not an age. The count minus one names the newest
        // warning only while at most 64 have been recorded; a table with more rows than that would
        // need the index modulo 64.
        EXPECT_EQ(std::string(tarn_warning(tarn_warning_count() - 1)),
                  std::string("w: ") + c.masked);
        char ext[64];
        tarn_copy(ext, sizeof ext, c.text);
        // The client's token is cleared first, so that the stars in ext can only come from the
        // token passed as an argument.
        ASSERT_EQ(tarn_set_token(nullptr), TARN_OK);
        tarn_scrub_ext(ext, c.token);
        EXPECT_STREQ(ext, c.masked);
    }
    tarn_scrub_ext(nullptr, "abcd");  // null text and token are ignored
    char t[] = "abcd";
    tarn_scrub_ext(t, nullptr);
    EXPECT_STREQ(t, "abcd");
}

// A message may quote JSON that another writer wrote: the token goes in
// every spelling a JSON string may give it, not only in our writer's.
TEST(Diag, MasksEveryJsonSpellingOfTheToken) {
    const MaskCase cases[] = {
        {"tab as \\t", "ab\tcd", R"(x ab\tcd y)", "x ****** y"},
        {"tab as \\u0009", "ab\tcd", R"(x ab\u0009cd y)", "x ********** y"},
        {"lower-case \\u001f",
         "ab\x1f"
         "cd",
         R"(ab\u001fcd)", "**********"},
        {"upper-case \\u001F",
         "ab\x1f"
         "cd",
         R"(ab\u001Fcd)", "**********"},
        {"\\/ for a slash", "a/b/cdef", R"(k a\/b\/cdef)", "k **********"},
        {"\\u00e9 for é", "café-key", R"(caf\u00e9-key)", "*************"},
        {"\\u00E9 for é", "café-key", R"(caf\u00E9-key)", "*************"},
        {"é as it stands", "café-key", "café-key", "*********"},
        {"every character escaped", "abcd", R"(\u0061\u0062\u0063\u0064!)",
         "************************!"},
        {"quote and backslash", "ab\"c\\d", R"(ab\"c\\d)", "********"},
        {"a character beyond the plane as a surrogate pair", "key\xf0\x9f\x98\x80x",
         R"(key\ud83d\uDE00x)", "****************"},
        {"our writer's spelling",
         "ab\x01"
         "cd",
         R"(ab\u0001cd)", "**********"},
        {"spelled and as it stands", "abcd", R"(abcd \u0061bcd)", "**** *********"},
        {"a lone surrogate spells nothing", "key\xf0\x9f\x98\x80x", R"(key\ud83dx)",
         R"(key\ud83dx)"},
        {"the escape of another character", "abcd", R"(abc\u0065)", R"(abc\u0065)"},
        {"a backslash that starts no escape", "abcd", R"(ab\qcd)", R"(ab\qcd)"},
        {"a short \\u", "abcd", R"(abc\u64)", R"(abc\u64)"},
        {"a cut spelling", "abcd", R"(abc\u006)", R"(abc\u006)"},
        // The text as a JSON writer writes it: an escape's letters join
        // the bytes after it.
        {"a tab written \\t before the rest", "tok-en-1234", "for \tok-en-1234!",
         "for ***********!"},
        {"a newline written \\n inside", "ab\\ncd", "x ab\ncd", "x *****"},
        {"a control byte written \\u001f", "u001fabc",
         "x \x1f"
         "abc",
         "x ****"},
        {"upper-case \\u001F", "u001Fabc",
         "x \x1f"
         "abc",
         "x ****"},
        {"a quote written \\\"", "\\\"abcd", "x \"abcd", "x *****"},
        {"a tab before other text", "tok-en-1234", "for \tok-en-12", "for \tok-en-12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_set_token(c.token), TARN_OK);
        tarn_diag_set(tarn_default(), 0, c.text, c.text, 1);
        EXPECT_STREQ(tarn_last_error(), c.masked);
        EXPECT_STREQ(tarn_last_rpc_error_message(), c.masked);
        WARN_NOW("w: %s", c.text);
        EXPECT_EQ(std::string(tarn_warning(tarn_warning_count() - 1)),
                  std::string("w: ") + c.masked);
        char ext[128];
        tarn_copy(ext, sizeof ext, c.text);
        // Here too the client's token goes first, so this step proves the spellings are found from
        // the argument alone.
        ASSERT_EQ(tarn_set_token(nullptr), TARN_OK);
        tarn_scrub_ext(ext, c.token);
        EXPECT_STREQ(ext, c.masked);
    }
}

// The same through an exchange: the daemon's message quotes the token as
// its own JSON spells it, and the message as it decodes keeps that spelling.
TEST(Diag, MasksTheTokenSpelledInsideADaemonsMessage) {
    ScriptIO io;
    tarn_set_io(io.io());
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    ASSERT_EQ(tarn_set_token("s3cret/tok"), TARN_OK);
    // An HTTP error status does not hide the error object in the body: the call must still end in
    // TARN_ERPC rather than in the plain HTTP error.
    io.http = 400;
    io.response = R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":)"
                  R"("params [\"token:s3cret\\/tok\",\"\\u0073\\u0033cret/tok\"]"}})";
    EXPECT_STATUS(tarn_get_version(), TARN_ERPC);
    const char *masked = R"(params ["token:***********","********************"])";
    EXPECT_STREQ(tarn_last_error(), masked);
    EXPECT_STREQ(tarn_last_rpc_error_message(), masked);
    // The transport is a local of this test, so it is taken off the client before it goes out of
    // scope.
    tarn_set_io(nullptr);
    ASSERT_EQ(tarn_set_token(nullptr), TARN_OK);
}

// 1500 characters exceed both limits, so the two error texts keep their first 1023 characters and
// the warning its first 199.
TEST(Diag, TextsAreCutToTheirBuffers) {
    std::string long_msg(1500, 'm');
    tarn_diag_set(tarn_default(), 0, long_msg.c_str(), long_msg.c_str(), 1);
    EXPECT_EQ(std::string(tarn_last_error()), std::string(1023, 'm'));
    EXPECT_EQ(std::string(tarn_last_rpc_error_message()), std::string(1023, 'm'));
    WARN_NOW("%s", long_msg.c_str());
    EXPECT_EQ(std::string(tarn_warning(0)), std::string(199, 'm'));
}

// Warning n goes into slot (n - 1) % 64, so 65 replaces 1 in slot 0 and 70 lands in slot 5. Slot 6
// then holds 7, the oldest one left, and slot 63 holds 64. The count is not capped at the size of
// the ring, and an index outside 0 to 63 reads as an empty text.
TEST(Diag, WarningRingKeepsTheLast64) {
    EXPECT_STREQ(tarn_warning(0), "");
    for (int i = 1; i <= 70; ++i) WARN_NOW("warning %d", i);
    EXPECT_EQ(tarn_warning_count(), 70);
    EXPECT_STREQ(tarn_warning(0), "warning 65");
    EXPECT_STREQ(tarn_warning(5), "warning 70");
    EXPECT_STREQ(tarn_warning(6), "warning 7");
    EXPECT_STREQ(tarn_warning(63), "warning 64");
    EXPECT_STREQ(tarn_warning(64), "");
    EXPECT_STREQ(tarn_warning(-1), "");
}

TEST(Diag, UnwrittenSlotsReadEmpty) {
    WARN_NOW("only");
    EXPECT_STREQ(tarn_warning(0), "only");
    EXPECT_STREQ(tarn_warning(1), "");
}

TEST(Diag, HttpCodeReportsItsLow32Bits) {
    tarn_diag_set(tarn_default(), 503, nullptr, nullptr, 0);
    EXPECT_EQ(tarn_last_http_code(), 503);
    // A null text leaves an empty string to read, not a null pointer.
    EXPECT_STREQ(tarn_last_error(), "");
    // 2^32 + 404 has 404 in its low 32 bits, which is what the 32-bit getter must return for a
    // wider code.
    tarn_diag_set(tarn_default(), (int64_t{1} << 32) + 404, nullptr, nullptr, 0);
    EXPECT_EQ(tarn_last_http_code(), 404);
}

}  // namespace
