// The two figure rules of core/number.cpp: the tasks' rule (num64) is the
// global one (tarn_read_figure) plus reals, so a figure sent as text or as
// an integer reads the same in a task and in the global figures.
#include <gtest/gtest.h>
#include <string.h>

#include "tarn_core.h"

namespace {

constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;

TEST(Number, TaskRuleIsTheGlobalRuleAndReals) {
    const char *const cases[] = {
        nullptr,  // the member is missing
        "\"1048576\"",
        "\"007\"",
        "\" 5\"",
        "\"+5\"",
        "\"18446744073709551615\"",
        "\"18446744073709551616\"",
        "\"1234567890123456789\"",
        "\"-1\"",
        "\"\"",
        "\"5 \"",
        "\"1.5\"",
        "\"12\\u00003\"",
        "5",
        "0",
        "18446744073709551615",
        "-3",
        "5.9",
        "1e3",
        "-0.5",
        "18446744073709551616.0",
        "true",
        "null",
        "[1]",
        "{\"a\":1}",
    };
    for (const char *json : cases) {
        SCOPED_TRACE(json == nullptr ? "(missing)" : json);
        yyjson_doc *doc = json != nullptr ? yyjson_read(json, strlen(json), 0) : nullptr;
        ASSERT_TRUE(json == nullptr || doc != nullptr);
        yyjson_val *value = yyjson_doc_get_root(doc);
        uint64_t task = kPoison, global = kPoison;
        bool task_read = num64(value, &task) != 0;
        bool global_read = tarn_read_figure(value, &global);
        if (yyjson_is_real(value)) {
            EXPECT_FALSE(global_read) << "the global rule refuses a real";
            EXPECT_EQ(global, kPoison) << "written only when read";
        } else {
            EXPECT_EQ(global_read, task_read);
            EXPECT_EQ(global, task);
        }
        yyjson_doc_free(doc);
    }
}

}  // namespace
