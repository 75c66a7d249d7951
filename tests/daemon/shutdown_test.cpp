// Shutting the daemon down, as the very last daemon test: the CTest fixture
// runs it after every other test that uses the daemon.
#include <string>

#include "daemon_fixture.h"

namespace {

class DaemonShutdown : public DaemonTest {
protected:
    // The daemon is gone at the end: nothing left to clean up there.
    void TearDown() override {
        tarn_arm_writes(0);
        tarn_set_io(nullptr);
        tarn_curl_free(http_);
        http_ = nullptr;
    }
};

TEST_F(DaemonShutdown, NeedsBothArmsThenStopsTheDaemon) {
    tarn_arm_writes(0);
    tarn_arm_shutdown(1);  // refused while writes are disarmed
    EXPECT_EQ(tarn_shutdown_armed(), 0);
    EXPECT_TARN(TARN_EREFUSED, tarn_shutdown_server(0));

    tarn_arm_writes(1);
    EXPECT_TARN(TARN_EREFUSED, tarn_shutdown_server(0));
    EXPECT_TARN(TARN_OK, tarn_get_version());  // still up: nothing was sent

    tarn_arm_shutdown(1);
    ASSERT_EQ(tarn_shutdown_armed(), 1);
    ASSERT_TARN(TARN_OK, tarn_shutdown_server(0));
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");

    int64_t deadline = now_ms() + 15000;
    int32_t st = TARN_OK;
    while ((st = tarn_get_version()) == TARN_OK && now_ms() < deadline) sleep_ms(100);
    EXPECT_TARN(TARN_ETRANSPORT, st);
}

}  // namespace
