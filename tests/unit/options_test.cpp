// The option key catalogue: its bounds, its order and a few fixed points.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "support.h"

namespace {

TEST(OptionCatalogue, ListsDistinctKeysInAscendingByteOrder) {
    // Pinning the count first makes 0 to 108 the valid range that the other tests here build on.
    ASSERT_EQ(tarn_option_key_count(), 109);
    std::set<std::string> seen;
    std::string previous;
    for (int32_t i = 0; i < tarn_option_key_count(); ++i) {
        SCOPED_TRACE(i);
        const char *key = tarn_option_key(i);
        // This has to stop the test, because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(key, nullptr);
        std::string k = key;
        ASSERT_FALSE(k.empty());
        EXPECT_TRUE(seen.insert(k).second) << "duplicate " << k;
        // Index 0 has no predecessor. Since strcmp goes by byte value, '-' (0x2D) sorts before
        // digits (0x30 up) and letters (0x61 up), and the strict comparison also rejects equal
        // neighbours.
        if (i > 0) {
            EXPECT_LT(std::strcmp(previous.c_str(), key), 0) << previous << " >= " << k;
        }
        for (char ch : k)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') << k;
        EXPECT_NE(k.front(), '-');
        EXPECT_NE(k.back(), '-');
        EXPECT_EQ(k.find("--"), std::string::npos) << k;
        previous = k;
    }
    EXPECT_EQ(seen.size(), 109u);
}

TEST(OptionCatalogue, KnownIndicesHoldTheirKeys) {
    struct Case {
        int32_t index;
        const char *key;
    };
    const Case cases[] = {
        {0, "all-proxy"},  {8, "bt-enable-hook-after-hash-check"},
        {34, "dir"},       {52, "gid"},
        {86, "out"},       {98, "rpc-save-upload-metadata"},
        {107, "use-head"}, {108, "user-agent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(tarn_option_key(c.index), c.key);
    }
}

TEST(OptionCatalogue, IndicesOutsideTheTableGiveTheEmptyText) {
    // 109 is the first index past the last key, and -1 the first below the table.
    const int32_t cases[] = {109, 110, 1000, INT32_MAX, -1, -2, -109, INT32_MIN};
    for (int32_t index : cases) {
        SCOPED_TRACE(index);
        const char *key = tarn_option_key(index);
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key, "");
    }
}

TEST(OptionCatalogue, ReturnsTheSameConstantTextEachTime) {
    // Both operands are const char pointers, so this compares addresses and not text. The next
    // check would fail if one shared buffer served both "dir" and "out".
    EXPECT_EQ(tarn_option_key(34), tarn_option_key(34));
    EXPECT_NE(tarn_option_key(34), tarn_option_key(86));
}

}  // namespace
