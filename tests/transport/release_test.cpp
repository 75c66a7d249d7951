// Freeing a transport that a client still has installed: the client drops
// it first, so its next call gives TARN_ENOIO rather than posting through
// freed memory (under AddressSanitizer, a use after free fails the test).
// Linked against the shared libtarn and libtarn_curl, as an application is:
// libtarn_curl finds tarn_io_release in the process at run time.
#include <gtest/gtest.h>
#include "tarn.h"
#include "tarn_curl.h"

#include "status_name.h"

namespace {

constexpr const char *kVersionAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.37.0","enabledFeatures":[]}})";

tarn_curl *new_curl() {
    int32_t st = TARN_EUNKNOWN;
    tarn_curl *http = tarn_curl_new(nullptr, &st);
    EXPECT_NE(http, nullptr) << tarn_err_name(st);
    return http;
}

// No daemon listens here: a post that did go out would fail with TARN_EHTTP
// or the like, not TARN_ENOIO.
void point_nowhere() {
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:9/jsonrpc"), TARN_OK);
}

TEST(TransportRelease, FreeingTheInstalledCurlTransportUninstallsIt) {
    point_nowhere();
    tarn_curl *http = new_curl();
    ASSERT_NE(http, nullptr);
    tarn_set_io(tarn_curl_io(http));
    tarn_curl_free(http);
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO) << tarn_last_error();
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO) << tarn_last_error();
}

TEST(TransportRelease, FreeingAnotherCurlTransportKeepsTheInstalledOne) {
    point_nowhere();
    tarn_curl *other = new_curl();
    ASSERT_NE(other, nullptr);
    tarn_use_fake();
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200, kVersionAnswer), TARN_OK);
    tarn_curl_free(other);
    EXPECT_EQ(tarn_get_version(), TARN_OK) << tarn_last_error();
    EXPECT_EQ(tarn_fake_calls(), 1);
}

TEST(TransportRelease, ReleaseCountsTheClientsThatDroppedTheRecord) {
    point_nowhere();
    tarn_use_fake();
    const tarn_io *fake = tarn_io_fake();
    tarn_curl *never_installed = new_curl();
    ASSERT_NE(never_installed, nullptr);
    struct Case {
        const char *what;
        const tarn_io *io;
        int32_t dropped;
    } cases[] = {
        {"NULL", nullptr, 0},
        {"a record that is not installed", tarn_curl_io(never_installed), 0},
        {"the installed record", fake, 1},
        {"the same record again", fake, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tarn_io_release(c.io), c.dropped);
    }
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO);
    tarn_curl_free(never_installed);
}

// A transport that releases itself while it posts: the running call is not
// kept waiting for itself and completes; the next one finds no transport.
struct SelfReleasing {
    tarn_io io{};
    int32_t dropped = -1;
};
SelfReleasing g_self;

int32_t self_releasing_post(void *, const char *, const char *, const char *, char **response,
                            int64_t *http_status, char **) {
    g_self.dropped = tarn_io_release(&g_self.io);
    static char answer[] = R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.37.0"}})";
    *response = answer;
    *http_status = 200;
    return 0;
}
void no_free(void *, char *) {}

TEST(TransportRelease, ATransportReleasedFromItsOwnPostFinishesThatPost) {
    point_nowhere();
    g_self.io.post = self_releasing_post;
    g_self.io.free = no_free;
    tarn_set_io(&g_self.io);
    tarn_set_id_seed(0);
    EXPECT_EQ(tarn_get_version(), TARN_OK) << tarn_last_error();
    EXPECT_EQ(g_self.dropped, 1);
    EXPECT_EQ(tarn_get_version(), TARN_ENOIO);
}

}  // namespace
