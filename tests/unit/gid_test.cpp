// The GID rules (core/gid.cpp) and the readers that hold a GID to them.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tarn_core.h"

namespace {

struct GidCase {
    const char *text;
    size_t len;
    bool gid;   // as the daemon writes one (tarn_gid_valid)
    bool held;  // a GID the library keeps on the daemon's word (tarn_gid_held)
};

const GidCase kGidCases[] = {
    {"2089b05ecca3d829", 16, true, true},
    {"0123456789abcdef", 16, true, true},
    {"2089B05ECCA3D829", 16, false, true},     // capitals match no listed task
    {"2089b05ecca3D829", 16, false, true},     // one capital
    {"2089b05ecca3d82", 15, false, true},      // one short
    {"2089b05ecca3d8290", 17, false, true},    // one long
    {"2089b05ecca3d82g", 16, false, true},     // past 'f'
    {"2089b05ecca3d82/", 16, false, true},     // just below '0'
    {"2089b05ecca3d82:", 16, false, true},     // just above '9'
    {"2089b05ecca3d82`", 16, false, true},     // just below 'a'
    {"2089b05ecca3d82\xe1", 16, false, true},  // a byte past ASCII
    {"2089b05e\0ca3d829", 16, false, false},   // a NUL inside
    {"", 0, false, false},
    {nullptr, 16, false, false},
};

std::string shown(const GidCase &c) {
    return c.text == nullptr ? "(null)" : std::string(c.text, c.len);
}

TEST(Gid, EachTextIsAGidByOneRule) {
    for (const GidCase &c : kGidCases) {
        SCOPED_TRACE(shown(c));
        EXPECT_EQ(tarn_gid_valid(c.text, c.len), c.gid);
        EXPECT_EQ(tarn_gid_held(c.text, c.len), c.held);
        uint64_t value = 7;
        EXPECT_EQ(tarn_gid_value(c.text, c.len, &value), c.gid);
        if (!c.gid) {
            EXPECT_EQ(value, 7u);  // untouched
        }
    }
    // What the library holds on the daemon's word ends below its limit.
    const std::string g63(63, 'g'), g64(64, 'g');
    EXPECT_TRUE(tarn_gid_held(g63.data(), g63.size()));
    EXPECT_FALSE(tarn_gid_held(g64.data(), g64.size()));
}

TEST(Gid, ValueIsTheNumberTheDigitsWrite) {
    const struct {
        const char *gid;
        uint64_t value;
    } cases[] = {
        {"0123456789abcdef", 0x0123456789abcdefULL},
        {"2089b05ecca3d829", 0x2089b05ecca3d829ULL},
        {"ffffffffffffffff", UINT64_MAX},
        {"0000000000000000", 0},
        {"a000000000000009", 0xa000000000000009ULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gid);
        uint64_t value = 0;
        ASSERT_TRUE(tarn_gid_value(c.gid, kGidLen, &value));
        EXPECT_EQ(value, c.value);
    }
}

TEST(Gid, JsonValueIsHeldToTheSameRule) {
    // A JSON value must be a string, of those digits.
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

// The events read a listed task's GID by the same rules: a task whose GID
// the library holds is tracked, under the GID's own number when it is one
// the daemon writes, and the text is kept whole.
TEST(Gid, EventsReadATasksGidByTheRules) {
    for (const GidCase &c : kGidCases) {
        if (c.text == nullptr) continue;
        SCOPED_TRACE(shown(c));
        yyjson_mut_doc *m = yyjson_mut_doc_new(nullptr);
        ASSERT_NE(m, nullptr);
        yyjson_mut_val *task = yyjson_mut_obj(m);
        yyjson_mut_doc_set_root(m, task);
        yyjson_mut_obj_add(task, yyjson_mut_str(m, "gid"), yyjson_mut_strncpy(m, c.text, c.len));
        yyjson_mut_obj_add_str(m, task, "status", "active");
        yyjson_doc *doc = yyjson_mut_doc_imut_copy(m, nullptr);
        yyjson_mut_doc_free(m);
        ASSERT_NE(doc, nullptr);
        tarn_event_seen seen;
        bool read = tarn_event_read_task(yyjson_doc_get_root(doc), &seen);
        yyjson_doc_free(doc);
        EXPECT_EQ(read, c.held);
        if (!read) continue;
        EXPECT_EQ(std::string(seen.gid), shown(c));
        uint64_t value = 0;
        if (c.gid) {
            ASSERT_TRUE(tarn_gid_value(c.text, c.len, &value));
            EXPECT_EQ(seen.key, value);
        }
    }
}

}  // namespace
