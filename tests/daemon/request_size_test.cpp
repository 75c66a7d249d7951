// The daemon's request size limit (--rpc-max-request-size, 2 MiB by
// default): a larger request is answered by closing the connection, and the
// transport must say so rather than report a bare transport failure.
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

class DaemonRequestSize : public DaemonTest {};

TEST_F(DaemonRequestSize, TorrentsAboveTheLimitAreDroppedWithAClearText) {
    struct Case {
        const char *name;
        size_t bytes;  // sent as base64, 4/3 as many
        int32_t want;
    };
    const Case kCases[] = {
        // Not a torrent: the daemon reads it and refuses the content.
        {"under the limit", 1u << 20, TARN_ERPC},
        {"over the limit", 1700u * 1000u, TARN_ETRANSPORT},
    };
    WritesArmed armed;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> junk(c.bytes, 0x41);
        EXPECT_TARN(c.want, tarn_add_torrent(junk.data(), junk.size(), nullptr));
        std::string err = tarn_last_error();
        if (c.want == TARN_ETRANSPORT) {
            EXPECT_NE(err.find("connection closed by the daemon before answering (request of "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("--rpc-max-request-size"), std::string::npos) << err;
            EXPECT_EQ(tarn_last_http_code(), 0);
        }
        // The next request goes out on a new connection.
        EXPECT_TARN(TARN_OK, tarn_get_version());
    }
    uint64_t waiting = 99, active = 99;
    EXPECT_TARN(TARN_OK, tarn_global_waiting(&waiting));
    EXPECT_TARN(TARN_OK, tarn_global_active(&active));
    EXPECT_EQ(waiting + active, 0u);
}

}  // namespace
