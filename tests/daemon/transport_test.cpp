// The curl transport on its own, against the loopback HTTP(S) server of the
// fixture: what one post sends and hands back, and how each kind of failure
// is named. Calls the tarn_io record directly, as libtarn does.
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "daemon_fixture.h"
#include "heap_books.h"

namespace {

struct Reply {
    int32_t rc = 99;
    std::string body;
    int64_t status = -1;
    std::string error;
    bool has_response = false;
    bool has_error = false;
};

// One post through the record, outputs poisoned the way libtarn sets them
// up, texts released through the record's own free slot.
Reply post(tarn_curl *http, const std::string &url, const char *body,
           const char *type = "application/json; charset=utf-8") {
    const tarn_io *io = tarn_curl_io(http);
    Reply r;
    char *resp = nullptr, *err = nullptr;
    int64_t status = 0;
    r.rc = io->post(io->user, url.c_str(), body, type, &resp, &status, &err);
    r.status = status;
    r.has_response = resp != nullptr;
    r.has_error = err != nullptr;
    if (resp != nullptr) r.body = resp;
    if (err != nullptr) r.error = err;
    io->free(io->user, resp);
    io->free(io->user, err);
    return r;
}

// One post through the record with nothing copied out: the answer's
// length, or -1 when the post failed.
long post_bare(tarn_curl *http, const std::string &url) {
    const tarn_io *io = tarn_curl_io(http);
    char *resp = nullptr, *err = nullptr;
    int64_t status = 0;
    int32_t rc = io->post(io->user, url.c_str(), "{}", nullptr, &resp, &status, &err);
    long len = rc == 0 && resp != nullptr ? static_cast<long>(strlen(resp)) : -1;
    io->free(io->user, resp);
    io->free(io->user, err);
    return len;
}

long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

class CurlTransport : public ::testing::Test {
protected:
    void SetUp() override { TARN_REQUIRE_DAEMON(env_); }
    void TearDown() override { tarn_curl_free(http_); }

    // A transport with these options; fails the test when refused.
    tarn_curl *make(const tarn_curl_options &opt) {
        tarn_curl_free(http_);
        int32_t st = TARN_EUNKNOWN;
        http_ = tarn_curl_new(&opt, &st);
        EXPECT_NE(http_, nullptr) << status_name(st);
        EXPECT_EQ(st, TARN_OK);
        return http_;
    }
    tarn_curl *make_default() {
        tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
        return make(opt);
    }

    DaemonEnv env_;
    tarn_curl *http_ = nullptr;
};

TEST_F(CurlTransport, RecordHasPostAndFreeAndPointsBackAtItsInstance) {
    tarn_curl *h = make_default();
    ASSERT_NE(h, nullptr);
    const tarn_io *io = tarn_curl_io(h);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->user, static_cast<void *>(h));
    EXPECT_EQ(io->get, nullptr);
    EXPECT_NE(io->post, nullptr);
    EXPECT_NE(io->free, nullptr);
    EXPECT_EQ(tarn_curl_io(h), io);  // the same record every time
    EXPECT_EQ(tarn_curl_io(nullptr), nullptr);
    tarn_curl_free(nullptr);
}

TEST_F(CurlTransport, PostsTheBodyWithItsContentTypeAndNoExpect) {
    tarn_curl *h = make_default();
    // Large enough that libcurl would otherwise ask for "100 Continue".
    std::string body(3u << 20, 'b');
    Reply r = post(h, env_.http_base + "/echo", body.c_str(), "application/json-rpc");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has_error);
    EXPECT_NE(r.body.find("\"method\": \"POST\""), std::string::npos) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find("\"content_type\": \"application/json-rpc\""), std::string::npos);
    EXPECT_NE(r.body.find("\"expect\": null"), std::string::npos);
    EXPECT_NE(r.body.find("\"length\": " + std::to_string(body.size())), std::string::npos);

    Reply dflt = post(h, env_.http_base + "/echo", "{}", nullptr);
    ASSERT_EQ(dflt.rc, 0) << dflt.error;
    EXPECT_NE(dflt.body.find("\"content_type\": \"application/json\""), std::string::npos)
        << dflt.body;
}

TEST_F(CurlTransport, HandsBackEveryHttpStatusAsAResponse) {
    tarn_curl *h = make_default();
    for (int code : {200, 400, 404, 429, 500, 503}) {
        SCOPED_TRACE(code);
        Reply r = post(h, env_.http_base + "/status/" + std::to_string(code), "{}");
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.status, code);
        EXPECT_EQ(r.body, "status " + std::to_string(code));
        EXPECT_FALSE(r.has_error);
    }
    Reply empty = post(h, env_.http_base + "/big/0", "{}");
    EXPECT_EQ(empty.rc, 0) << empty.error;
    EXPECT_TRUE(empty.has_response);  // the empty text, not NULL
    EXPECT_EQ(empty.body, "");
}

TEST_F(CurlTransport, NeverFollowsARedirect) {
    tarn_curl *h = make_default();
    Reply r = post(h, env_.http_base + "/redirect", "{\"secret\":1}");
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.body, "moved");
}

TEST_F(CurlTransport, RefusesResponsesOverItsLimit) {
    tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
    opt.max_response_bytes = 1000;
    tarn_curl *h = make(opt);
    Reply fits = post(h, env_.http_base + "/big/1000", "{}");
    EXPECT_EQ(fits.rc, 0) << fits.error;
    EXPECT_EQ(fits.body.size(), 1000u);
    Reply over = post(h, env_.http_base + "/big/1001", "{}");
    EXPECT_NE(over.rc, 0);
    EXPECT_FALSE(over.has_response);
    EXPECT_EQ(over.error, "response larger than 1000 bytes refused");
    // The refusal does not spoil the handle.
    EXPECT_EQ(post(h, env_.http_base + "/big/10", "{}").rc, 0);
}

TEST_F(CurlTransport, NamesEachFailure) {
    struct Case {
        const char *name;
        std::string url;
        const char *body;
        const char *type;
        const char *text;  // the start of the error text
    };
    const Case kCases[] = {
        {"closed port", env_.closed_base + "/jsonrpc", "{}", "application/json",
         "cannot connect to the daemon: "},
        {"other scheme", "ftp://127.0.0.1:21/x", "{}", "application/json",
         "unsupported URL scheme (http:// and https:// only): "},
        {"local file", "file:///dev/null", "{}", "application/json",
         "unsupported URL scheme (http:// and https:// only): "},
        {"no body", env_.http_base + "/echo", nullptr, "application/json", "no request body given"},
        {"status line 000", env_.http_base + "/bad-status", "{}", "application/json",
         "the server's answer is not an HTTP response libcurl accepts: "},
        {"header injection", env_.http_base + "/echo", "{}", "text/plain\r\nX-Evil: 1",
         "content type holds a line break"},
        {"self-signed daemon", env_.https_base + "/echo", "{}", "application/json",
         "TLS verification of the daemon failed"},
    };
    tarn_curl *h = make_default();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Reply r = post(h, c.url, c.body, c.type);
        EXPECT_NE(r.rc, 0);
        EXPECT_FALSE(r.has_response);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error.rfind(c.text, 0), 0u) << r.error;
    }
    const tarn_io *io = tarn_curl_io(h);
    char *resp = nullptr, *err = nullptr;
    int64_t status = 0;
    EXPECT_NE(io->post(io->user, nullptr, "{}", "application/json", &resp, &status, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "no URL given");
    io->free(io->user, err);
}

TEST_F(CurlTransport, TimesOutOnASilentServer) {
    tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
    opt.timeout_ms = 300;
    tarn_curl *h = make(opt);
    Reply r = post(h, env_.http_base + "/hang", "{}");
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(
        r.error.rfind("no answer within the time limit (connect 10000 ms, total 300 ms): ", 0), 0u)
        << r.error;
}

TEST_F(CurlTransport, VerifiesTlsAgainstTheGivenCaOrNotAtAllWhenToldTo) {
    tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
    opt.ca_file = env_.tls_ca.c_str();
    Reply trusted = post(make(opt), env_.https_base + "/echo", "{}");
    EXPECT_EQ(trusted.rc, 0) << trusted.error;
    EXPECT_EQ(trusted.status, 200);

    tarn_curl_options off = TARN_CURL_OPTIONS_INIT;
    off.tls_no_verify = 1;
    Reply unverified = post(make(off), env_.https_base + "/echo", "{}");
    EXPECT_EQ(unverified.rc, 0) << unverified.error;
    EXPECT_EQ(unverified.status, 200);
}

TEST_F(CurlTransport, RejectsOptionsOutOfRange) {
    struct Case {
        const char *name;
        void (*spoil)(tarn_curl_options *o);
    };
    const Case kCases[] = {
        {"version 0", [](tarn_curl_options *o) { o->version = 0; }},
        {"a later version", [](tarn_curl_options *o) { o->version = 2; }},
        {"negative connect timeout", [](tarn_curl_options *o) { o->connect_timeout_ms = -1; }},
        {"negative timeout", [](tarn_curl_options *o) { o->timeout_ms = -5; }},
        {"tls_no_verify 2", [](tarn_curl_options *o) { o->tls_no_verify = 2; }},
        {"negative response limit", [](tarn_curl_options *o) { o->max_response_bytes = -1; }},
        {"huge response limit",
         [](tarn_curl_options *o) { o->max_response_bytes = int64_t{1} << 40; }},
        {"empty CA file", [](tarn_curl_options *o) { o->ca_file = ""; }},
        {"missing CA file", [](tarn_curl_options *o) { o->ca_file = "no/such/ca.pem"; }},
        {"CA file a directory", [](tarn_curl_options *o) { o->ca_file = "."; }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        tarn_curl_options o = TARN_CURL_OPTIONS_INIT;
        c.spoil(&o);
        int32_t st = 99;
        EXPECT_EQ(tarn_curl_new(&o, &st), nullptr);
        EXPECT_EQ(st, TARN_EINVAL);
    }
    // NULL options and a NULL status pointer are both fine.
    tarn_curl *h = tarn_curl_new(nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    tarn_curl_free(h);
}

}  // namespace

// A listing polled over and over receives into the buffer of the last one
// and parses into memory the allocator already has: after the first, a
// repeated 10,000-task listing faults in no fresh pages (a few dozen at
// most, for whatever libcurl and the allocator move), where growing a
// fresh buffer on every post cost thousands.
TEST_F(CurlTransport, RepeatedListingFaultsInNoFreshPages) {
    tarn_curl *h = make_default();
    ASSERT_EQ(tarn_set_io(tarn_curl_io(h)), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint((env_.http_base + "/listing/10000").c_str()), TARN_OK);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(tarn_tell_waiting(0, 10000), TARN_OK) << tarn_last_error();
        ASSERT_EQ(tarn_task_count(), 10000);
    }
    constexpr int kListings = 5;
    long before = minor_faults();
    for (int i = 0; i < kListings; ++i) ASSERT_EQ(tarn_tell_waiting(0, 10000), TARN_OK);
    long per_listing = (minor_faults() - before) / kListings;
    EXPECT_LE(per_listing, 48);
    tarn_set_io(nullptr);
}

// The kept buffer follows the answers: a big one is received into the same
// memory again, and a run of small answers after it gives it back.
TEST_F(CurlTransport, GivesABigBufferBackAfterARunOfSmallAnswers) {
    if (!heap_books_kept()) GTEST_SKIP() << "this allocator keeps no books that mallinfo2 reads";
    constexpr long kBig = 8 * 1024 * 1024;
    tarn_curl *h = make_default();
    const std::string small = env_.http_base + "/big/100";
    ASSERT_EQ(post_bare(h, small), 100);
    size_t base = heap_in_use();
    ASSERT_EQ(post_bare(h, env_.http_base + "/big/" + std::to_string(kBig)), kBig);
    EXPECT_GE(heap_in_use(), base + kBig);  // kept, not given back
    long before = minor_faults();
    ASSERT_EQ(post_bare(h, env_.http_base + "/big/" + std::to_string(kBig)), kBig);
    EXPECT_LE(minor_faults() - before, 48);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(post_bare(h, small), 100);
    EXPECT_LT(heap_in_use(), base + 1024 * 1024);
}
