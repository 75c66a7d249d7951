// The handler adds downloads for its host on its own authority: the
// application's write guard is no part of a handler call.
#include "handler_helpers.h"

using namespace handler_test;

namespace {

TEST(HandlerDownload, WriteGuardIsNeitherConsultedNorChanged) {
    ASSERT_EQ(tarn_writes_armed(), 0);
    ScriptIO io;
    io.response = kGidAnswer;
    OutBuf out;
    EXPECT_EQ(
        download(io.io(), kHostSettings, "{\"Link\":\"http://h/f\"}", out.bytes, OutBuf::kCap),
        MIVEL_OK);
    EXPECT_EQ(io.posts, 1);
    EXPECT_EQ(tarn_writes_armed(), 0);
    EXPECT_EQ(tarn_shutdown_armed(), 0);

    // Nor does it disarm what the application armed.
    ASSERT_EQ(tarn_arm_writes(1), TARN_OK);
    EXPECT_EQ(
        download(io.io(), kHostSettings, "{\"Link\":\"http://h/g\"}", out.bytes, OutBuf::kCap),
        MIVEL_OK);
    EXPECT_EQ(io.posts, 2);
    EXPECT_EQ(tarn_writes_armed(), 1);
}

}  // namespace
