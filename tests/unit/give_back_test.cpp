// The give-back rule every kept buffer follows: small ones stay, a bigger
// one stays while its uses fill a quarter of it and goes after sixteen uses
// in a row that do not.
#include <gtest/gtest.h>

#include "give_back.h"

namespace {

constexpr size_t kBig = 1024 * 1024;  // over the library's 256 KiB

TEST(GiveBack, KeepsSmallOrFilledBuffersAndCountsTheRest) {
    struct Case {
        const char *name;
        size_t held;
        size_t used;
        bool keeps;
    };
    const Case cases[] = {
        {"256 KiB, nearly empty", 256 * 1024, 1, true},
        {"one byte over 256 KiB, nearly empty", 256 * 1024 + 1, 1, false},
        {"big, a quarter used", kBig, kBig / 4, true},
        {"big, a byte under a quarter", kBig, kBig / 4 - 1, false},
        {"big, full", kBig, kBig, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarn_give_back_keeps(kTarnGiveBack, c.held, c.used), c.keeps);
        int32_t idle = 5;
        EXPECT_FALSE(tarn_give_back_due(kTarnGiveBack, c.held, c.used, &idle));
        EXPECT_EQ(idle, c.keeps ? 0 : 6);
    }
}

TEST(GiveBack, BigBufferGoesOnTheSixteenthThinUseInARow) {
    int32_t idle = 0;
    for (int i = 1; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(tarn_give_back_due(kTarnGiveBack, kBig, 1, &idle));
    }
    // A filling use starts the run again.
    EXPECT_FALSE(tarn_give_back_due(kTarnGiveBack, kBig, kBig, &idle));
    for (int i = 1; i < 16; ++i) EXPECT_FALSE(tarn_give_back_due(kTarnGiveBack, kBig, 1, &idle));
    EXPECT_TRUE(tarn_give_back_due(kTarnGiveBack, kBig, 1, &idle));
    // A caller that could not give it back yet lets the count run on: the
    // next thin use is due again.
    EXPECT_TRUE(tarn_give_back_due(kTarnGiveBack, kBig, 1, &idle));
    EXPECT_EQ(idle, 17);
}

}  // namespace
