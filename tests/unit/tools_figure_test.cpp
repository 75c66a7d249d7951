// The one reader of figures in raw answers that tarnctl and the Java
// binding's native code share (tools/shared/figure.cpp) is their copy of the
// library's global figure rule: it must read every value as
// tarn_read_figure does, or the tools and the library would read one
// answer apart.
#include <gtest/gtest.h>
#include <string.h>

#include "figure.h"
#include "tarn_core.h"

namespace {

constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;

TEST(ToolsFigure, ReadsEveryValueAsTheLibrary) {
    const struct {
        const char *json;  // nullptr: the member is missing
        bool read;
        uint64_t value;
    } cases[] = {
        {nullptr, false, 0},
        {"\"1048576\"", true, 1048576},
        {"\"007\"", true, 7},
        {"\" \\t\\n\\u000b\\f\\r5\"", true, 5},  // every blank strtoull skips
        {"\"+5\"", true, 5},
        {"\"++5\"", false, 0},
        {"\"+\"", false, 0},
        {"\"18446744073709551615\"", true, UINT64_MAX},
        {"\"18446744073709551616\"", false, 0},  // past 64 bits
        {"\"99999999999999999999\"", false, 0},
        {"\"-1\"", false, 0},
        {"\"\"", false, 0},
        {"\"5 \"", false, 0},
        {"\"1.5\"", false, 0},
        {"\"0x10\"", false, 0},
        {"\"12\\u00003\"", false, 0},  // a NUL inside is no digit
        {"5", true, 5},
        {"18446744073709551615", true, UINT64_MAX},
        {"-3", false, 0},
        {"5.9", false, 0},  // the global rule refuses a real
        {"1e3", false, 0},
        {"true", false, 0},
        {"null", false, 0},
        {"[1]", false, 0},
        {"{\"a\":1}", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json == nullptr ? "(missing)" : c.json);
        yyjson_doc *doc = c.json != nullptr ? yyjson_read(c.json, strlen(c.json), 0) : nullptr;
        ASSERT_TRUE(c.json == nullptr || doc != nullptr);
        yyjson_val *value = yyjson_doc_get_root(doc);
        uint64_t tool = kPoison, library = kPoison;
        EXPECT_EQ(tarn_tools::read_figure(value, &tool), c.read);
        EXPECT_EQ(tarn_read_figure(value, &library), c.read);
        EXPECT_EQ(tool, c.read ? c.value : kPoison) << "written only when read";
        EXPECT_EQ(library, tool);
        yyjson_doc_free(doc);
    }
}

}  // namespace
