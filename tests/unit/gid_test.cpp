// The one GID rule (core/gid.cpp).
#include <gtest/gtest.h>
#include <string.h>

#include "tarn_core.h"

namespace {

TEST(Gid, OnlySixteenLowercaseHexDigitsAreAGid) {
    struct Case {
        const char *text;
        size_t len;
        bool gid;
    };
    const Case cases[] = {
        {"2089b05ecca3d829", 16, true},
        {"0123456789abcdef", 16, true},
        {"2089B05ECCA3D829", 16, false},   // capitals match no listed task
        {"2089b05ecca3d82", 15, false},    // one short
        {"2089b05ecca3d8290", 17, false},  // one long
        {"2089b05ecca3d82g", 16, false},   // past 'f'
        {"2089b05e\0ca3d829", 16, false},  // a NUL inside
        {"2089b05ecca3d82/", 16, false},   // just below '0'
        {"2089b05ecca3d82:", 16, false},   // just above '9'
        {"", 0, false},
        {nullptr, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : std::string(c.text, c.len));
        EXPECT_EQ(tarn_gid_valid(c.text, c.len), c.gid);
    }
    // A JSON value is held to the same rule, and must be a string.
    const char *const values[] = {"\"2089b05ecca3d829\"", "\"2089B05ECCA3D829\"", "2089", "null",
                                  "[\"2089b05ecca3d829\"]"};
    for (const char *json : values) {
        SCOPED_TRACE(json);
        yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(tarn_is_gid(yyjson_doc_get_root(doc)), json == values[0]);
        yyjson_doc_free(doc);
    }
    EXPECT_FALSE(tarn_is_gid(nullptr));
}

}  // namespace
