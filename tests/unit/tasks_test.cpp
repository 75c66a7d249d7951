// The task cache: figure reading, the whole-or-nothing text copies, the
// display-name rules, the snapshot shapes and the list and file caps.
#include <string.h>

#include <string>
#include <vector>

#include "support.h"
#include "tarn_core.h"
#include "snapshot.h"
#include "test_lock.h"

namespace {

// Parses text and hands its root to the parser under the lock, as a listing
// does. The cache copies what it keeps, so the document goes at once.
int32_t parse_text(const std::string &text) {
    yyjson_doc *doc = yyjson_read(text.c_str(), text.size(), 0);
    // A non-fatal check, since gtest's ASSERT macros return without a value and so cannot stand in
    // a function that returns one.
    EXPECT_NE(doc, nullptr) << "test JSON does not parse: " << text.substr(0, 200);
    int32_t r;
    {
        // The inner scope ends the lock right after the parse. The other helpers take it
        // themselves for each read, so a test must not hold it when it calls them.
        TestLock lock;
        r = tarn_tasks_parse(tarn_default(), yyjson_doc_get_root(doc));
    }
    yyjson_doc_free(doc);
    return r;
}

// Gives null for an index outside the snapshot. The record still belongs to the cache after the
// lock is released, so a test uses the pointer only until the next parse or tarn_tasks_free.
const tarn_task *task_at(int32_t i) {
    TestLock lock;
    return tarn_cache_at(tarn_default(), i);
}

// A kept text of the current snapshot.
std::string text(size_t offset) {
    // Task records hold their texts as offsets, not pointers; this turns one into a string. The
    // copy is made while the lock is held, so it stays good when a later parse replaces the
    // snapshot.
    TestLock lock;
    return tarn_cache_text(tarn_default(), offset);
}

// i is the task and j the file among those that got a slot, which can be lower than its place in
// the JSON array: after a non-object entry, the next object takes the slot that entry would have
// had.
std::string path_of(int32_t i, int32_t j) {
    TestLock lock;
    return tarn_file_path(tarn_default(), tarn_cache_at(tarn_default(), i), j);
}

uint64_t length_of(int32_t i, int32_t j) {
    TestLock lock;
    return tarn_file_length(tarn_default(), tarn_cache_at(tarn_default(), i), j);
}

int32_t selected_of(int32_t i, int32_t j) {
    TestLock lock;
    return tarn_file_selected(tarn_default(), tarn_cache_at(tarn_default(), i), j);
}

// A JSON string literal of n copies of c.
std::string jstr(size_t n, char c) {
    // Nothing is escaped, so c must be a character that JSON allows bare in a string. n leaves out
    // the quotes: jstr(3, 'a') is five bytes long and parses to three.
    return "\"" + std::string(n, c) + "\"";
}

// Put in the output before each read. It is the expected result of no case, so a refused value
// that still wrote something, even a 0, shows up.
constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;

// want counts only when read is true; for a refused value the test expects kPoison to be still
// there.
struct NumCase {
    const char *name;
    const char *json;  // null: the member is missing
    bool read;
    uint64_t want;
};

TEST(Tasks, Num64ReadsOnlyWholeNonNegativeNumbers) {
    // The limits are tried from both sides: UINT64_MAX is read and one more is refused. For reals,
    // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64. The string with the NUL
    // holds 12, NUL and 3, so a reader that stopped at the NUL would wrongly give 12. -0.5 is
    // refused although cutting its fraction would leave 0.
    const NumCase cases[] = {
        {"missing member", nullptr, false, 0},
        {"decimal string", "\"1048576\"", true, 1048576},
        {"zero string", "\"0\"", true, 0},
        {"leading zeros", "\"007\"", true, 7},
        {"leading space", "\" 5\"", true, 5},
        {"leading tab and newline", "\"\\t\\n5\"", true, 5},
        {"leading plus", "\"+5\"", true, 5},
        {"largest string", "\"18446744073709551615\"", true, UINT64_MAX},
        {"string above 64 bits", "\"18446744073709551616\"", false, 0},
        {"far above 64 bits", "\"99999999999999999999999\"", false, 0},
        {"minus one string", "\"-1\"", false, 0},
        {"minus after blanks", "\" -1\"", false, 0},
        {"minus zero string", "\"-0\"", false, 0},
        {"empty string", "\"\"", false, 0},
        {"blank string", "\" \"", false, 0},
        {"plus alone", "\"+\"", false, 0},
        {"two signs", "\"+-1\"", false, 0},
        {"trailing space", "\"5 \"", false, 0},
        {"unit suffix", "\"12kB\"", false, 0},
        {"hex", "\"0x10\"", false, 0},
        {"decimal point", "\"1.5\"", false, 0},
        {"embedded NUL", "\"12\\u00003\"", false, 0},
        {"integer", "5", true, 5},
        {"integer zero", "0", true, 0},
        {"largest integer", "18446744073709551615", true, UINT64_MAX},
        {"negative integer", "-3", false, 0},
        {"most negative integer", "-9223372036854775808", false, 0},
        {"real truncated", "5.9", true, 5},
        {"real with exponent", "1e3", true, 1000},
        {"real just below 2^64", "18446744073709549568.0", true, 18446744073709549568ULL},
        {"real at 2^64", "18446744073709551616.0", false, 0},
        {"integer text above 64 bits is a real", "18446744073709551616", false, 0},
        {"negative real", "-0.5", false, 0},
        {"true", "true", false, 0},
        {"false", "false", false, 0},
        {"null", "null", false, 0},
        {"array", "[1]", false, 0},
        {"object", "{\"a\":1}", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        yyjson_doc *doc = nullptr;
        yyjson_val *value = nullptr;
        if (c.json != nullptr) {
            doc = yyjson_read(c.json, strlen(c.json), 0);
            ASSERT_NE(doc, nullptr);
            value = yyjson_doc_get_root(doc);
        }
        uint64_t got = kPoison;
        // In the missing-member case value is still null here, and num64 must answer 0 for it as
        // for any other value it cannot read.
        EXPECT_EQ(num64(value, &got), c.read ? 1 : 0);
        EXPECT_EQ(got, c.read ? c.want : kPoison) << "written only when read";
        // doc is null in the missing-member case, which yyjson_doc_free accepts.
        yyjson_doc_free(doc);
    }
}

// task is one whole JSON object with no array around it; the parser makes a snapshot of one record
// from it, read back at index 0.
struct NameCase {
    const char *name;
    std::string task;
    std::string want;
};

TEST(Tasks, DisplayNameIsTorrentNameElseFirstUsablePath) {
    // These strings sit on both sides of the limit: a name of 8191 bytes is kept and one of 8192
    // is not. long_path is a slash and 8191 letters, so 8192 bytes and one too many.
    const std::string long_name = jstr(8192, 'n');
    const std::string longest_name = jstr(8191, 'n');
    const std::string long_path = "\"/" + std::string(8191, 'p') + "\"";
    // Added to the torrent cases so that the result tells which source was used: "x.bin" means the
    // files were tried, an empty name that they were not.
    const std::string file = R"("files":[{"path":"/dl/x.bin"}])";
    // A torrent name that is a non-empty string settles the matter, even when it is too long to
    // keep and the result is empty. Otherwise the first path that is neither empty nor starts with
    // [METADATA] decides, by what follows its last slash. So "/a/dir/" gives an empty name and the
    // path after it is not tried. A path too long is stored empty and is therefore passed over
    // like an empty one.
    const NameCase cases[] = {
        {"torrent name wins over files", R"({"bittorrent":{"info":{"name":"Big"}},)" + file + "}",
         "Big"},
        {"torrent name of 8191 bytes kept",
         R"({"bittorrent":{"info":{"name":)" + longest_name + "}}," + file + "}",
         std::string(8191, 'n')},
        {"torrent name of 8192 bytes gives empty, files not tried",
         R"({"bittorrent":{"info":{"name":)" + long_name + "}}," + file + "}", ""},
        {"empty torrent name falls back to files",
         R"({"bittorrent":{"info":{"name":""}},)" + file + "}", "x.bin"},
        {"torrent name not a string", R"({"bittorrent":{"info":{"name":7}},)" + file + "}",
         "x.bin"},
        {"info empty", R"({"bittorrent":{"info":{}},)" + file + "}", "x.bin"},
        {"info not an object", R"({"bittorrent":{"info":"x"},)" + file + "}", "x.bin"},
        {"bittorrent empty", R"({"bittorrent":{},)" + file + "}", "x.bin"},
        {"magnet before metadata",
         R"({"bittorrent":{"announceList":[]},"files":[{"path":"[METADATA]Foo"}]})", ""},
        {"path with directories", R"({"files":[{"path":"/a/b/c.iso"}]})", "c.iso"},
        {"daemon-escaped slashes", R"({"files":[{"path":"\/a\/b\/c.iso"}]})", "c.iso"},
        {"path without slash", R"({"files":[{"path":"plain.txt"}]})", "plain.txt"},
        {"empty path skipped", R"({"files":[{"path":""},{"path":"/a/b.txt"}]})", "b.txt"},
        {"metadata path skipped", R"({"files":[{"path":"[METADATA]x"},{"path":"/a/real"}]})",
         "real"},
        {"metadata prefix needs all ten characters", R"({"files":[{"path":"[METADATA"}]})",
         "[METADATA"},
        {"first usable path ending in slash decides",
         R"({"files":[{"path":"/a/dir/"},{"path":"/a/b.txt"}]})", ""},
        {"non-object entries skipped", R"({"files":["x",3,{"path":"/a/c"}]})", "c"},
        {"path too long is stored empty and skipped",
         R"({"files":[{"path":)" + long_path + R"(},{"path":"/a/d"}]})", "d"},
        {"path not a string", R"({"files":[{"path":1},{"path":"/a/e"}]})", "e"},
        {"no files, no torrent", R"({"gid":"a"})", ""},
        {"files not an array", R"({"files":{"path":"/a/f"}})", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse_text(c.task), 0);
        // The pointer stays good through the checks below, as nothing is parsed before the next
        // round.
        const tarn_task *t = task_at(0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(text(t->display_name), c.want);
    }
}

TEST(Tasks, TextFieldsAreStoredOnlyWhenTheyFitWhole) {
    // cap is the first length that no longer fits. For gid it is 64: a text of 63 bytes is kept
    // and one of 64 is dropped. The member pointer lets one loop check four different fields of
    // the record.
    struct Field {
        const char *key;
        size_t cap;
        uint32_t tarn_task::*field;
    };
    const Field fields[] = {
        {"gid", 64, &tarn_task::gid},
        {"status", 32, &tarn_task::status},
        {"dir", 8192, &tarn_task::dir},
        {"errorMessage", 256, &tarn_task::error_message},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.key);
        std::string key = std::string("\"") + f.key + "\":";
        // One parse covers four records: the longest text that fits, one byte more, a number in
        // place of a string, and the same member twice. As they share a snapshot, a dropped text
        // must also leave its neighbours' texts intact.
        ASSERT_EQ(parse_text("[{" + key + jstr(f.cap - 1, 'a') + "},{" + key + jstr(f.cap, 'b') +
                             "},{" + key + "42},{" + key + "\"ok\"," + key + "\"second\"}]"),
                  0);
        EXPECT_EQ(text(task_at(0)->*f.field), std::string(f.cap - 1, 'a')) << "fits";
        EXPECT_EQ(text(task_at(1)->*f.field), "") << "one byte too long is not cut but dropped";
        EXPECT_EQ(text(task_at(2)->*f.field), "") << "not a string";
        EXPECT_EQ(text(task_at(3)->*f.field), "ok") << "first member of the name wins";
    }
}

TEST(Tasks, FiguresAndErrorCodeComeFromTheirMembers) {
    // The second and third records hold values that cannot be read. The parse still returns 0: a
    // bad figure costs that figure, not the record or the listing.
    ASSERT_EQ(parse_text(R"([
        {"totalLength":"1048576","completedLength":"524288","downloadSpeed":"100",
         "uploadSpeed":"7","connections":"3","errorCode":"0"},
        {"totalLength":"-1","completedLength":"","downloadSpeed":"5 ","connections":5},
        {"errorCode":"x"}])"),
              0);
    const tarn_task *a = task_at(0);
    EXPECT_EQ(a->total_length, 1048576u);
    EXPECT_EQ(a->completed_length, 524288u);
    EXPECT_EQ(a->download_speed, 100u);
    EXPECT_EQ(a->upload_speed, 7u);
    EXPECT_EQ(a->connections, 3u);
    EXPECT_EQ(a->has_error_code, 1) << "\"0\" is a real error code: finished fine";
    EXPECT_EQ(a->error_code, 0u);

    // "-1", an empty string and "5 " are refused by the rules tested for num64, and the figures
    // stay 0. connections is a bare 5 here and a string in the first record; both forms are read.
    const tarn_task *b = task_at(1);
    EXPECT_EQ(b->total_length, 0u);
    EXPECT_EQ(b->completed_length, 0u);
    EXPECT_EQ(b->download_speed, 0u);
    EXPECT_EQ(b->connections, 5u);
    EXPECT_EQ(b->has_error_code, 0) << "missing";

    // error_code is 0 in this record and in the first one, so only has_error_code tells a reported
    // 0 from a code that could not be read.
    EXPECT_EQ(task_at(2)->has_error_code, 0) << "unreadable";
    EXPECT_EQ(task_at(2)->error_code, 0u);
}

TEST(Tasks, SelectedIsTrueOnlyForTrueOrTextStartingWithT) {
    struct SelCase {
        const char *name;
        const char *member;  // the "selected" member as written, empty for none
        int32_t want;
    };
    // Each member starts with its comma because it is pasted in after the path; the empty one
    // leaves the object with a path alone. For strings the first letter decides, so "t" is enough.
    // The number 1 does not count as true.
    const SelCase cases[] = {
        {"string true", R"(,"selected":"true")", 1},
        {"string t", R"(,"selected":"t")", 1},
        {"literal true", R"(,"selected":true)", 1},
        {"string false", R"(,"selected":"false")", 0},
        {"string yes", R"(,"selected":"yes")", 0},
        {"number 1", R"(,"selected":1)", 0},
        {"empty string", R"(,"selected":"")", 0},
        {"literal false", R"(,"selected":false)", 0},
        {"missing", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse_text(std::string(R"({"files":[{"path":"/a")") + c.member + "}]}"), 0);
        ASSERT_EQ(task_at(0)->file_count, 1);
        EXPECT_EQ(selected_of(0, 0), c.want);
    }
}

TEST(Tasks, FileEntriesThatAreNotObjectsUseNoSlot) {
    ASSERT_EQ(parse_text(R"({"files":["x",{"path":"/a","length":"3"},null,
                                       {"length":4,"path":)" +
                         jstr(8192, 'q') + "}]}"),
              0);
    // Of the four entries, the string and the null take no slot. The object that stands third in
    // the array's order of slots cannot exist, so the fourth entry is read back as file 1.
    ASSERT_EQ(task_at(0)->file_count, 2);
    EXPECT_EQ(path_of(0, 0), "/a");
    EXPECT_EQ(length_of(0, 0), 3u);
    EXPECT_EQ(path_of(0, 1), "") << "a path too long is left empty, not cut";
    EXPECT_EQ(length_of(0, 1), 4u);
}

TEST(Tasks, EmptyOrMissingFilesLeaveNoFiles) {
    // The last case is an array that has an element but no object in it, so the count must come
    // from the objects and not from the array's size.
    for (const char *json : {R"({"files":[]})", R"({"files":"x"})", R"({})", R"({"files":[1]})"}) {
        SCOPED_TRACE(json);
        ASSERT_EQ(parse_text(json), 0);
        EXPECT_EQ(task_at(0)->file_count, 0);
    }
}

// Each column of the file table is as wide as its largest value: the
// boundaries of every width must read back exactly, beside paths of every
// length up to the limit and a selected flag on every eighth file.
TEST(Tasks, FileTableKeepsEveryValueAtEveryColumnWidth) {
    // In ascending order, with values on both sides of what one, two and four bytes can hold, up
    // to the largest for eight.
    const uint64_t lengths[] = {0, 1, 255, 256, 65535, 65536, 4294967295u, 4294967296u, UINT64_MAX};
    // Round widest uses the lengths from 0 up to that index, so the last one is the largest of its
    // table. Round 3 has 0, 1, 255 and 256: a single value that needs two bytes must not disturb
    // the three that fit in one.
    for (size_t widest = 0; widest < sizeof lengths / sizeof lengths[0]; ++widest) {
        SCOPED_TRACE("largest length " + std::to_string(lengths[widest]));
        std::string json = R"({"files":[)";
        for (size_t j = 0; j <= widest; ++j) {
            if (j > 0) json += ',';
            json += R"({"length":")" + std::to_string(lengths[j]) + "\"";
            // With nine files at most, this marks file 3 alone. The rounds with fewer than four
            // files have no selected file at all.
            if (j % 8 == 3) json += R"(,"selected":"true")";
            // Files 1, 4 and 7 get paths of 900, 3600 and 6300 bytes. The others have no path
            // member and must read back as empty, also when they stand next to a long one.
            if (j % 3 == 1) json += R"(,"path":)" + jstr(j * 900, 'p');
            json += "}";
        }
        ASSERT_EQ(parse_text(json + "]}"), 0);
        ASSERT_EQ(task_at(0)->file_count, static_cast<int32_t>(widest + 1));
        for (size_t j = 0; j <= widest; ++j) {
            auto jj = static_cast<int32_t>(j);
            EXPECT_EQ(length_of(0, jj), lengths[j]) << "file " << j;
            EXPECT_EQ(selected_of(0, jj), j % 8 == 3 ? 1 : 0) << "file " << j;
            EXPECT_EQ(path_of(0, jj), j % 3 == 1 ? std::string(j * 900, 'p') : "") << "file " << j;
        }
    }
}

// Entry i has the path /f/i and the length i, so a slot that was shifted or mixed up shows in
// either value.
std::string files_task(int n) {
    std::string s = R"({"files":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        s += R"({"path":"/f/)" + std::to_string(i) + R"(","length":")" + std::to_string(i) + "\"}";
    }
    return s + "]}";
}

TEST(Tasks, FileListIsCappedAt4096EntriesWithOneWarning) {
    ASSERT_EQ(parse_text(files_task(4096)), 0);
    EXPECT_EQ(task_at(0)->file_count, 4096);
    EXPECT_EQ(tarn_warning_count(), 0) << "exactly the cap is no truncation";

    // The entries run from 0 to 4096. The last one is dropped and 4095 is the last index kept.
    ASSERT_EQ(parse_text(files_task(4097)), 0);
    EXPECT_EQ(task_at(0)->file_count, 4096);
    EXPECT_EQ(path_of(0, 4095), "/f/4095") << "the first 4096 are kept";
    EXPECT_EQ(length_of(0, 4095), 4095u);
    EXPECT_EQ(tarn_warning_count(), 1);
    EXPECT_STREQ(tarn_warning(0), "file list truncated at 4096 entries");
}

// count is the number of records expected and also the first index past the end, where the test
// expects null.
struct ShapeCase {
    const char *name;
    const char *json;  // null: no result value at all
    int32_t count;
};

TEST(Tasks, EveryResultShapeGivesASnapshot) {
    const ShapeCase cases[] = {
        {"no result value", nullptr, 0},
        {"empty array", "[]", 0},
        {"string", "\"OK\"", 0},
        {"number", "5", 0},
        {"null", "null", 0},
        {"one object", R"({"gid":"a"})", 1},
        {"empty object", "{}", 1},
        {"array of junk", "[1,\"x\",null]", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse_text("[1,2]"), 0);  // something to replace
        // No JSON text stands for a missing value, so this case passes the null pointer to the
        // parser directly and takes the lock itself.
        if (c.json == nullptr) {
            TestLock lock;
            ASSERT_EQ(tarn_tasks_parse(tarn_default(), nullptr), 0);
        } else {
            ASSERT_EQ(parse_text(c.json), 0);
        }
        EXPECT_EQ(tarn_cache_count(tarn_default()), c.count);
        // For the counts 0 and 1, the "[1,2]" snapshot had a record at this index, so a snapshot
        // that was not replaced, or only in part, would show here.
        EXPECT_EQ(task_at(c.count), nullptr);
    }
}

TEST(Tasks, NonObjectElementsGiveEmptyRecordsThatStillCount) {
    // The number comes first so that its record takes index 0 and moves the real task to 1. If
    // junk were skipped, the indexes would no longer match the places in the answer.
    ASSERT_EQ(parse_text(R"([1,{"gid":"2089b05ecca3d829","status":"active",
                               "totalLength":"10","files":[{"path":"/a/b"}]}])"),
              0);
    ASSERT_EQ(tarn_cache_count(tarn_default()), 2);
    const tarn_task *empty = task_at(0);
    static const tarn_task zero{};
    // Comparing the bytes covers the whole record, including fields that no test reads by name.
    EXPECT_EQ(memcmp(empty, &zero, sizeof zero), 0) << "the first record is all zero";
    EXPECT_EQ(text(task_at(1)->gid), "2089b05ecca3d829");
    EXPECT_EQ(text(task_at(1)->display_name), "b");
}

// The record array and arena are kept from one snapshot to the next: a
// smaller snapshot built in them must show nothing of the bigger one, and
// memory far beyond what it needs goes back.
TEST(Tasks, ASnapshotBuiltInKeptBuffersShowsNothingOfTheLastOne) {
    // The tasks set texts, an error code, a length, a file and its selected flag to something
    // other than empty or 0, so that leftovers in a later snapshot can be seen.
    std::string big = "[";
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) big += ',';
        big += R"({"gid":"g)" + std::to_string(i) +
               R"(","status":"active","errorCode":"1",)"
               R"("totalLength":"9","files":[{"path":"/d/)" +
               std::to_string(i) + R"(","length":"70000","selected":"true"}]})";
    }
    ASSERT_EQ(parse_text(big + "]"), 0);
    size_t big_bytes;
    {
        TestLock lock;
        // Measured while the big snapshot is current, for the comparison with the small one
        // further down.
        big_bytes = tarn_cache_bytes(tarn_default());
    }
    // Enough records to reuse the array: each must be written whole.
    std::string bare = "[{}";
    // Empty objects and numbers take turns: record 0 is {}, 1 is {}, 2 is 0, 3 is {}. Either kind
    // must leave its record all zero, whatever the big snapshot had written there.
    for (int i = 1; i < 2000; ++i) bare += i % 2 != 0 ? ",{}" : ",0";
    ASSERT_EQ(parse_text(bare + "]"), 0);
    {
        static const tarn_task zero{};
        TestLock lock;
        // tarn_cache_at is called directly because the lock is already held here and task_at would
        // take it again.
        for (int32_t i = 0; i < 2000; ++i)
            ASSERT_EQ(memcmp(tarn_cache_at(tarn_default(), i), &zero, sizeof zero), 0)
                << "record " << i;
    }
    // A short snapshot between them leaves the records past its end as the
    // long one wrote them: a long empty one after it must still clear them.
    auto empties = [](int n) {
        // The first object is written before the loop, so n must be at least 1 and gives exactly n
        // records.
        std::string s = "[{}";
        for (int i = 1; i < n; ++i) s += ",{}";
        return s + "]";
    };
    // The order matters. The big snapshot fills 5000 records, the short one uses only the first
    // 1500, and the last one needs 5000 again. Records 1500 to 4999 are the ones at stake: a
    // parser that cleared only what the snapshot just before it had used would miss them.
    ASSERT_EQ(parse_text(big + "]"), 0);
    ASSERT_EQ(parse_text(empties(1500)), 0);
    ASSERT_EQ(parse_text(empties(5000)), 0);
    {
        static const tarn_task zero{};
        TestLock lock;
        for (int32_t i = 0; i < 5000; ++i)
            ASSERT_EQ(memcmp(tarn_cache_at(tarn_default(), i), &zero, sizeof zero), 0)
                << "record " << i;
    }
    ASSERT_EQ(parse_text(big + "]"), 0);
    // The big snapshot is parsed again first, so that this small one follows it directly. Its
    // second task has a GID and one empty file and nothing else, so every other value checked
    // below must read as missing.
    ASSERT_EQ(parse_text(R"([7,{"gid":"x","files":[{}]}])"), 0);
    ASSERT_EQ(tarn_cache_count(tarn_default()), 2);
    const tarn_task *first = task_at(0);
    static const tarn_task zero{};
    EXPECT_EQ(memcmp(first, &zero, sizeof zero), 0) << "a reused record is zeroed";
    EXPECT_EQ(text(task_at(1)->gid), "x");
    EXPECT_EQ(text(task_at(1)->status), "");
    EXPECT_EQ(task_at(1)->has_error_code, 0);
    EXPECT_EQ(task_at(1)->total_length, 0u);
    ASSERT_EQ(task_at(1)->file_count, 1);
    EXPECT_EQ(path_of(1, 0), "");
    EXPECT_EQ(length_of(1, 0), 0u);
    EXPECT_EQ(selected_of(1, 0), 0);
    EXPECT_EQ(text(task_at(1)->display_name), "");
    size_t small_bytes;
    {
        TestLock lock;
        small_bytes = tarn_cache_bytes(tarn_default());
    }
    // Half is a loose bound on purpose of the check: it shows that memory shrinks with the
    // snapshot without fixing how much spare room may be kept.
    EXPECT_LT(small_bytes, big_bytes / 2) << "the big snapshot's memory is given back";

    ASSERT_EQ(parse_text("[]"), 0);
    // Taken only after the last parse_text, which needs the lock itself, and held to the end of
    // the test.
    TestLock lock;
    EXPECT_EQ(tarn_cache_bytes(tarn_default()), 0u) << "an empty snapshot holds no memory";
}

TEST(Tasks, CacheAtAddressesOnlyRecordsOfTheSnapshot) {
    // -1 means that there is no snapshot, while 0 is the count of an empty one. The check needs a
    // cache that nothing has filled yet, so it comes before the first parse.
    EXPECT_EQ(tarn_cache_count(tarn_default()), -1) << "no snapshot at load";
    EXPECT_EQ(task_at(0), nullptr);
    ASSERT_EQ(parse_text(R"([{"gid":"a"},{"gid":"b"}])"), 0);
    EXPECT_EQ(task_at(-1), nullptr);
    EXPECT_EQ(task_at(2), nullptr);
    EXPECT_EQ(task_at(INT32_MIN), nullptr);
    ASSERT_NE(task_at(1), nullptr);
    EXPECT_EQ(text(task_at(1)->gid), "b");
    {
        TestLock lock;
        tarn_tasks_free(tarn_default());
    }
    EXPECT_EQ(tarn_cache_count(tarn_default()), -1) << "dropped, not emptied";
    EXPECT_EQ(task_at(0), nullptr);
}

// Several listings in one answer (a refresh) make one snapshot in order;
// a member that is not an array adds nothing.
TEST(Tasks, SeveralListsMakeOneSnapshotInOrder) {
    // The four members give 1, 0, 0 and 2 tasks. The null is a JSON value and not a null pointer,
    // so the parser is handed four real values and has to skip this one by its type.
    const char *json = R"([[{"gid":"a"}],null,[],[{"gid":"b"},{"gid":"c"}]])";
    yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
    ASSERT_NE(doc, nullptr);
    yyjson_val *root = yyjson_doc_get_root(doc);
    yyjson_val *lists[4];
    for (size_t i = 0; i < 4; ++i) lists[i] = yyjson_arr_get(root, i);
    int32_t r;
    {
        TestLock lock;
        r = tarn_tasks_parse_lists(tarn_default(), lists, 4);
    }
    // Freed before the checks, so the GIDs compared below must come from the cache's own copies.
    yyjson_doc_free(doc);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(tarn_cache_count(tarn_default()), 3);
    EXPECT_EQ(text(task_at(0)->gid), "a");
    EXPECT_EQ(text(task_at(1)->gid), "b");
    EXPECT_EQ(text(task_at(2)->gid), "c");
}

TEST(Tasks, TaskListIsCappedAtAMillionEntriesWithWarning) {
    // Records are small and fixed, so a million of them cost about a
    // hundred megabytes, whatever the build.
    std::string json = "[";
    // The numbers fill the indexes 0 to kMaxTasks - 2. "last" then takes the final index allowed
    // and "beyond" is one too many. Numbers keep the text small, at two bytes for each record.
    for (int i = 0; i < kMaxTasks - 1; ++i) json += "0,";
    json += R"({"gid":"last"},{"gid":"beyond"}])";
    ASSERT_EQ(parse_text(json), 0);
    EXPECT_STREQ(tarn_warning(0), "task list truncated at 1000000 entries");
    EXPECT_EQ(tarn_warning_count(), 1);
    EXPECT_EQ(tarn_cache_count(tarn_default()), kMaxTasks);
    EXPECT_EQ(task_at(kMaxTasks), nullptr) << "no record beyond the cap";
    ASSERT_NE(task_at(kMaxTasks - 2), nullptr);
    // This is the last of the numbers, so its record is there but has no GID. Together with the
    // next check it shows that the cut falls exactly after "last".
    EXPECT_EQ(text(task_at(kMaxTasks - 2)->gid), "");
    EXPECT_EQ(text(task_at(kMaxTasks - 1)->gid), "last");
}

}  // namespace

// File lists of empty entries take a short way: counted without being read.
// Whatever way a list takes, non-objects use no slot and empty objects read
// as files without path, length or selection.
TEST(Tasks, EmptyFileEntriesCountAsFilesWithNothingKnown) {
    // count is the number of objects among the entries. The first row has five entries and three
    // objects; in the second, {"x":1} counts as well, though it has no member the test can read
    // back. last_path is null when there is no file to look at. The third row shows that a path is
    // still found, and names the task, when an empty object comes before it.
    struct Case {
        const char *files;
        int32_t count;
        const char *last_path;  // path of the last file
        const char *name;       // the display name
    } cases[] = {
        {"[{},{},7,[],{}]", 3, "", ""},
        {"[{},[1],{},{\"x\":1}]", 3, "", ""},
        {"[{},{\"path\":\"/d/a\"}]", 2, "/d/a", "a"},
        {"[[],0,null]", 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files);
        ASSERT_EQ(parse_text(std::string(R"([{"gid":"a","files":)") + c.files + "}]"), 0);
        ASSERT_EQ(task_at(0)->file_count, c.count);
        // Covers the files before the last one, which may have a path and is checked separately.
        // With a count of 0 the loop does not run.
        for (int32_t j = 0; j + 1 < c.count; ++j) {
            EXPECT_EQ(path_of(0, j), "");
            EXPECT_EQ(length_of(0, j), 0u);
        }
        if (c.last_path != nullptr) {
            EXPECT_EQ(path_of(0, c.count - 1), c.last_path);
        }
        EXPECT_EQ(text(task_at(0)->display_name), c.name);
    }
}

// The refreshes read each task's GID and state for their events from the
// members the cache fill (1.1) or the snapshot's (1.2) finds; lists past the
// task cap are read from the answer with the events' own walk. All must read
// every task the same way, odd ones included, or one route would tell
// events another does not.
TEST(Tasks, TheFillReadsGidAndStateAsTheEventsReaderDoes) {
    // Each row is one list element, tried by the events' own reader and by two other routes. The
    // two long GIDs have 64 and 63 characters, on either side of what the cache keeps. The pairs
    // with 100 of 100 and 99 of 100 bytes differ in whether the torrent is complete, and the one
    // named p is complete but has no bittorrent member.
    const char *const cases[] = {
        R"({"gid":"2089b05ecca3d829","status":"active"})",
        R"({"gid":"a","status":"paused","gid":"b","status":"active"})",  // the first counts
        R"({"status":"complete"})",                                      // no GID: no part
        R"({"gid":"","status":"active"})",
        R"({"gid":7,"status":"active"})",
        R"({"gid":"x\u0000y","status":"active"})",
        R"({"gid":"0123456789012345678901234567890123456789012345678901234567890123"})",
        R"({"gid":"012345678901234567890123456789012345678901234567890123456789012"})",
        R"({"gid":"t","status":"active","totalLength":"100","completedLength":"100",)"
        R"("bittorrent":{}})",  // seeding
        R"({"gid":"t","status":"active","totalLength":"100","completedLength":"99",)"
        R"("bittorrent":{"info":{"name":"n"}}})",
        R"({"gid":"p","status":"active","totalLength":"100","completedLength":"100"})",
        R"({"gid":"s","status":"Paused"})",
        R"({"gid":"s","status":["paused"]})",
        R"({"bittorrent":null,"gid":"b","status":"active","completedLength":"5",)"
        R"("totalLength":"5"})",
        R"({})",
        R"("not an object")",
    };
    // Gives the cache a known snapshot, which must still be there after all the cases below.
    ASSERT_EQ(parse_text(R"([{"gid":"kept"}])"), 0);
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        // The first list is empty, the second holds the task twice and the third once. A task that
        // the events read therefore appears three times, with the list numbers 1, 1 and 2, so a
        // route that numbered only the lists with tasks in them would fail.
        std::string lists = std::string("[[],[") + text + "," + text + "],[" + text + "]]";
        yyjson_doc *doc = yyjson_read(lists.c_str(), lists.size(), 0);
        ASSERT_NE(doc, nullptr);
        yyjson_val *l[3];
        for (size_t i = 0; i < 3; ++i) l[i] = yyjson_arr_get(yyjson_doc_get_root(doc), i);

        // The expected entries come from tarn_event_read_task itself and not from a table, so the
        // test asks whether the routes agree, not what the right answer for a row is.
        std::vector<tarn_event_seen> want;
        for (uint8_t li = 0; li < 3; ++li) {
            yyjson_arr_iter it = yyjson_arr_iter_with(l[li]);
            yyjson_val *task;
            while ((task = yyjson_arr_iter_next(&it)) != nullptr) {
                tarn_event_seen s{};
                // A task the reader turns down leaves no entry, so the other routes must leave it
                // out too and not store an empty one.
                if (!tarn_event_read_task(task, &s)) continue;
                // The reader is given only the task, so the list number has to come from this
                // loop.
                s.list = li;
                want.push_back(s);
            }
        }
        auto same_as_wanted = [&](const tarn_event_round &seen) {
            // Checked first because the loop indexes seen.tasks by the size of want. A failure
            // here returns from the lambda only, and the frees after the call still run.
            ASSERT_EQ(seen.n, want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_STREQ(seen.tasks[i].gid, want[i].gid);
                EXPECT_EQ(seen.tasks[i].key, want[i].key);
                EXPECT_EQ(seen.tasks[i].state, want[i].state);
                EXPECT_EQ(seen.tasks[i].seeded, want[i].seeded);
                EXPECT_EQ(seen.tasks[i].list, want[i].list);
            }
        };
        {
            SCOPED_TRACE("the 1.1 cache");
            tarn_event_round seen = {};
            {
                TestLock held;
                // Stages the lists without making them the current snapshot, and fills seen from
                // the same pass. The array in seen belongs to the caller, which releases it with
                // free.
                ASSERT_EQ(tarn_tasks_stage_lists(tarn_default(), l, 3, &seen), 0);
            }
            same_as_wanted(seen);
            free(seen.tasks);
        }
        {
            SCOPED_TRACE("a 1.2 snapshot");
            tarn_event_round seen = {};
            tarn_snapshot_builder *b = tarn_snapshot_builder_new();
            ASSERT_NE(b, nullptr);
            // The builder fills seen while it takes in the lists. No finish follows, as only the
            // events are compared, so the builder is freed as it stands.
            ASSERT_EQ(tarn_snapshot_builder_tasks_read(b, l, &seen), TARN_OK);
            same_as_wanted(seen);
            free(seen.tasks);
            tarn_snapshot_builder_free(b);
        }
        // The values in l point into this document, so it has to live until both routes have read
        // them.
        yyjson_doc_free(doc);
    }
    ASSERT_EQ(tarn_task_count(), 1) << "staged lists are not the cache until swapped in";
    EXPECT_EQ(text(task_at(0)->gid), "kept");
}
