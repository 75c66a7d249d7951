// Snapshots as values: every reader over a table of task shapes (texts far
// beyond the 1.0 limits, missing and malformed members, files), the codes
// for out-of-range indexes, texts that never share storage, snapshots that
// stay as they were while others are built and freed, and progress and
// time left equal to the 1.0 accessors'.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "snapshot.h"
#include "support.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

// Parses without flags, so the text must be strict JSON. The caller owns the document and frees it
// with yyjson_doc_free, and that call also ends every yyjson_val taken from it.
yyjson_doc *read_json(const std::string &json) {
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    // EXPECT is used because GoogleTest's fatal ASSERT macros compile only in functions returning
    // void. A text that does not parse is therefore reported with its contents, and the null still
    // goes back to the caller.
    EXPECT_NE(doc, nullptr) << json;
    return doc;
}

// Builds a snapshot from JSON texts, each a source of the builder (an array
// of tasks, one task object, or anything else); the documents are freed
// before the snapshot is read, so every reader proves the snapshot copied.
tarn_snapshot *build(const std::vector<std::string> &sources) {
    std::vector<yyjson_doc *> docs;
    // The roots point into the documents in docs and own nothing, so the documents have to outlive
    // the builder call below.
    std::vector<yyjson_val *> roots;
    for (const std::string &s : sources) {
        docs.push_back(read_json(s));
        roots.push_back(yyjson_doc_get_root(docs.back()));
    }
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    EXPECT_NE(b, nullptr);
    // All sources go in through one call with an array of roots. SourcesMakeOneListInOrder covers
    // the other way, one call per list.
    EXPECT_EQ(tarn_snapshot_builder_tasks(b, roots.data(), static_cast<int32_t>(roots.size())),
              TARN_OK);
    // Finishing is the last use of the builder: no builder_free follows it here or in the other
    // tests. The caller owns the snapshot that comes back and normally hands it to a Snap.
    tarn_snapshot *snap = tarn_snapshot_builder_finish(b);
    for (yyjson_doc *d : docs) yyjson_doc_free(d);
    EXPECT_NE(snap, nullptr);
    return snap;
}

// Wraps one task in a list, so the task is always at index 0. The argument is pasted in as raw
// JSON and must be one complete value.
tarn_snapshot *build_one(const std::string &task) {
    return build({"[" + task + "]"});
}

// Owns one snapshot for a scope and frees it even when an ASSERT leaves the test early. Copying is
// deleted because two owners would free the same snapshot twice.
struct Snap {
    tarn_snapshot *s;
    explicit Snap(tarn_snapshot *snap) : s(snap) {}
    ~Snap() { tarn_snapshot_free(s); }
    Snap(const Snap &) = delete;
    Snap &operator=(const Snap &) = delete;
};

// A text as a std::string with its length, or "(null)" for NULL (whose
// length must then be 0).
std::string text_of(const char *p, size_t len) {
    if (p == nullptr) return len == 0 ? "(null)" : "(null with a length)";
    // Builds from the length and not from the terminator, so a NUL inside the text survives. It
    // then reads the byte just past the text, which the snapshot must provide and which must be
    // NUL.
    return std::string(p, len) + (p[len] == '\0' ? "" : "(no NUL)");
}

std::string text(const tarn_snapshot *s, int32_t task, int32_t field) {
    // A non-zero start value shows whether the reader writes the length for an absent text. If it
    // did not, text_of would return "(null with a length)".
    size_t len = 12345;
    const char *p = tarn_snapshot_text(s, task, field, &len);
    return text_of(p, len);
}

// These three are pasted unescaped into JSON literals below, so they must not contain quotes,
// backslashes or control characters.
const std::string kLongDir = "/" + std::string(9999, 'd');                          // 10,000 bytes
// The fixed prefix is 24 bytes, and 24 + 276 = 300.
const std::string kLongError = "Failed to open the file " + std::string(276, 'e');  // 300
const std::string kLongName = std::string(20000, 'n');

// Each row builds a snapshot of one task and reads one field. The rows cover a text that is whole
// at any length, one that is present but empty, and one that is absent because the member is
// missing, has the wrong type or is not a task text.
TEST(Snapshot, TextsAreWholeOrAbsent) {
    struct Case {
        const char *name;
        std::string task;
        int32_t field;
        std::string want;
    };
    const Case cases[] = {
        {"gid", R"({"gid":"2089b05ecca3d829"})", TARN_FIELD_GID, "2089b05ecca3d829"},
        {"gid far over 1.0's 64 bytes", R"({"gid":")" + std::string(100, 'a') + R"("})",
         TARN_FIELD_GID, std::string(100, 'a')},
        {"status", R"({"status":"paused"})", TARN_FIELD_STATUS, "paused"},
        {"dir of 10,000 bytes", R"({"dir":")" + kLongDir + R"("})", TARN_FIELD_DIR, kLongDir},
        {"error message of 300 bytes", R"({"errorMessage":")" + kLongError + R"("})",
         TARN_FIELD_ERROR_MESSAGE, kLongError},
        {"escaped slashes read as the daemon meant", R"({"dir":"\/srv\/dl"})", TARN_FIELD_DIR,
         "/srv/dl"},
        {"an escaped NUL counts in the length", R"({"dir":"a\u0000b"})", TARN_FIELD_DIR,
         std::string("a\0b", 3)},
        {"empty text the daemon sent is not absent", R"({"errorMessage":""})",
         TARN_FIELD_ERROR_MESSAGE, ""},
        {"missing member", R"({"gid":"g"})", TARN_FIELD_DIR, "(null)"},
        {"member that is not a string", R"({"dir":7})", TARN_FIELD_DIR, "(null)"},
        {"first member of a name counts", R"({"status":"active","status":"error"})",
         TARN_FIELD_STATUS, "active"},
        {"info hash", R"({"infoHash":"248d0a1cd08284299de78d5c1ed359bb46717d8c"})",
         TARN_FIELD_INFO_HASH, "248d0a1cd08284299de78d5c1ed359bb46717d8c"},
        {"following", R"({"following":"aaaaaaaaaaaaaaaa"})", TARN_FIELD_FOLLOWING,
         "aaaaaaaaaaaaaaaa"},
        {"belongs to", R"({"belongsTo":"bbbbbbbbbbbbbbbb"})", TARN_FIELD_BELONGS_TO,
         "bbbbbbbbbbbbbbbb"},
        {"followed by one", R"({"followedBy":["cccccccccccccccc"]})", TARN_FIELD_FOLLOWED_BY,
         "cccccccccccccccc"},
        {"followed by several, joined", R"({"followedBy":["c1","c2",3,"c3"]})",
         TARN_FIELD_FOLLOWED_BY, "c1,c2,c3"},
        {"followed by nothing yet", R"({"followedBy":[]})", TARN_FIELD_FOLLOWED_BY, ""},
        {"followed by, not a list", R"({"followedBy":"c1"})", TARN_FIELD_FOLLOWED_BY, "(null)"},
        {"name: the torrent's",
         R"({"bittorrent":{"info":{"name":")" + kLongName + R"("}},"files":[{"path":"/d/x"}]})",
         TARN_FIELD_DISPLAY_NAME, kLongName},
        {"name: the first path's last part", R"({"files":[{"path":"/d/sub/file.iso"}]})",
         TARN_FIELD_DISPLAY_NAME, "file.iso"},
        {"name: an empty torrent name falls back to the path",
         R"({"bittorrent":{"info":{"name":""}},"files":[{"path":"/d/f"}]})",
         TARN_FIELD_DISPLAY_NAME, "f"},
        {"name: the magnet placeholder is skipped",
         R"({"bittorrent":{},"files":[{"path":"[METADATA]x"},{"path":"/d/real"}]})",
         TARN_FIELD_DISPLAY_NAME, "real"},
        {"name: empty and absent paths are skipped",
         R"({"files":[{"path":""},{"length":"1"},{"path":"rel"}]})", TARN_FIELD_DISPLAY_NAME,
         "rel"},
        {"name: a path ending in a slash decides, empty", R"({"files":[{"path":"/d/"}]})",
         TARN_FIELD_DISPLAY_NAME, ""},
        {"name: nothing to take it from", R"({"files":[{"path":"[METADATA]m"}]})",
         TARN_FIELD_DISPLAY_NAME, "(null)"},
        {"name of a long path, whole",
         R"({"files":[{"path":")" + kLongDir + "/" + kLongName + R"("}]})", TARN_FIELD_DISPLAY_NAME,
         kLongName},
        {"a file path is no task text", R"({"files":[{"path":"/d/f"}]})", TARN_FIELD_FILE_PATH,
         "(null)"},
        {"a figure is no text", R"({"totalLength":"5"})", TARN_FIELD_TOTAL_LENGTH, "(null)"},
        {"field 0", R"({"gid":"g"})", 0, "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Snap snap(build_one(c.task));
        // Fatal, because the read that follows means nothing unless task 0 exists.
        ASSERT_EQ(tarn_snapshot_task_count(snap.s), 1);
        EXPECT_EQ(text(snap.s, 0, c.field), c.want);
    }
}

// Three failures are kept apart: TARN_ENOTFOUND when the figure is missing or cannot be estimated,
// TARN_EPROTO when a member is there but is no unsigned 64-bit number, and TARN_EINVAL when the
// field is not a task figure at all. A JSON null counts as present, so it gives TARN_EPROTO.
TEST(Snapshot, FiguresReadAsTheTaskCacheDoes) {
    struct Case {
        const char *name;
        const char *task;
        int32_t field;
        int32_t want;
        uint64_t value;
    };
    // The value column counts only in rows that want TARN_OK; in the others the 0 is filler. Time
    // left rounds up: 1000 - 1 = 999 bytes at 100 a second is 9.99, so 10. A complete task has 0
    // left even at speed 0, whereas an incomplete one at speed 0 has no estimate.
    const Case cases[] = {
        {"total", R"({"totalLength":"50000000"})", TARN_FIELD_TOTAL_LENGTH, TARN_OK, 50000000},
        {"completed", R"({"completedLength":"7"})", TARN_FIELD_COMPLETED_LENGTH, TARN_OK, 7},
        {"uploaded", R"({"uploadLength":"9"})", TARN_FIELD_UPLOAD_LENGTH, TARN_OK, 9},
        {"down", R"({"downloadSpeed":"1024"})", TARN_FIELD_DOWNLOAD_SPEED, TARN_OK, 1024},
        {"up", R"({"uploadSpeed":"3"})", TARN_FIELD_UPLOAD_SPEED, TARN_OK, 3},
        {"connections", R"({"connections":"16"})", TARN_FIELD_CONNECTIONS, TARN_OK, 16},
        {"seeders", R"({"numSeeders":"4"})", TARN_FIELD_NUM_SEEDERS, TARN_OK, 4},
        {"error code 0 is a code", R"({"errorCode":"0"})", TARN_FIELD_ERROR_CODE, TARN_OK, 0},
        {"largest figure", R"({"totalLength":"18446744073709551615"})", TARN_FIELD_TOTAL_LENGTH,
         TARN_OK, UINT64_MAX},
        {"JSON integer", R"({"totalLength":12})", TARN_FIELD_TOTAL_LENGTH, TARN_OK, 12},
        {"JSON real, cut as 1.0 does", R"({"totalLength":12.9})", TARN_FIELD_TOTAL_LENGTH, TARN_OK,
         12},
        {"no error code sent", R"({"gid":"g"})", TARN_FIELD_ERROR_CODE, TARN_ENOTFOUND, 0},
        {"no seeders (not a torrent)", R"({"gid":"g"})", TARN_FIELD_NUM_SEEDERS, TARN_ENOTFOUND, 0},
        {"over 2^64 - 1", R"({"totalLength":"18446744073709551616"})", TARN_FIELD_TOTAL_LENGTH,
         TARN_EPROTO, 0},
        {"negative", R"({"totalLength":"-1"})", TARN_FIELD_TOTAL_LENGTH, TARN_EPROTO, 0},
        {"negative integer", R"({"connections":-3})", TARN_FIELD_CONNECTIONS, TARN_EPROTO, 0},
        {"units", R"({"downloadSpeed":"10KiB"})", TARN_FIELD_DOWNLOAD_SPEED, TARN_EPROTO, 0},
        {"null", R"({"uploadSpeed":null})", TARN_FIELD_UPLOAD_SPEED, TARN_EPROTO, 0},
        {"progress", R"({"totalLength":"1000","completedLength":"333"})",
         TARN_FIELD_PROGRESS_PERMILLE, TARN_OK, 333},
        {"progress of an unknown size with bytes", R"({"totalLength":"0","completedLength":"5"})",
         TARN_FIELD_PROGRESS_PERMILLE, TARN_OK, 1000},
        {"progress without a total", R"({"completedLength":"5"})", TARN_FIELD_PROGRESS_PERMILLE,
         TARN_ENOTFOUND, 0},
        {"progress of a garbled total", R"({"totalLength":"x","completedLength":"5"})",
         TARN_FIELD_PROGRESS_PERMILLE, TARN_EPROTO, 0},
        {"time left, rounded up",
         R"({"totalLength":"1000","completedLength":"1","downloadSpeed":"100"})", TARN_FIELD_ETA,
         TARN_OK, 10},
        {"time left of a complete task",
         R"({"totalLength":"10","completedLength":"10","downloadSpeed":"0"})", TARN_FIELD_ETA,
         TARN_OK, 0},
        {"no estimate without speed",
         R"({"totalLength":"10","completedLength":"1","downloadSpeed":"0"})", TARN_FIELD_ETA,
         TARN_ENOTFOUND, 0},
        {"no estimate without a size",
         R"({"totalLength":"0","completedLength":"1","downloadSpeed":"9"})", TARN_FIELD_ETA,
         TARN_ENOTFOUND, 0},
        {"no speed sent", R"({"totalLength":"10","completedLength":"1"})", TARN_FIELD_ETA,
         TARN_ENOTFOUND, 0},
        {"a text is no figure", R"({"gid":"g"})", TARN_FIELD_GID, TARN_EINVAL, 0},
        {"a file figure is no task figure", R"({"files":[{"length":"1"}]})", TARN_FIELD_FILE_LENGTH,
         TARN_EINVAL, 0},
        {"unknown field", R"({"gid":"g"})", 26, TARN_EINVAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Snap snap(build_one(c.task));
        // A marker that no row expects as a value. If it is still there after a failed read, the
        // reader left the output alone, so callers keep what they had.
        uint64_t out = 0xdeadbeef;
        EXPECT_STATUS(tarn_snapshot_figure(snap.s, 0, c.field, &out), c.want);
        EXPECT_EQ(out, c.want == TARN_OK ? c.value : 0xdeadbeef);
    }
}

// Feeds the same JSON to both interfaces and compares them task by task, so the old accessors
// supply the expected values and none are written out here.
TEST(Snapshot, ProgressAndTimeLeftEqualTheOldAccessors) {
    // The rows aim at the arithmetic. 1 of 3 does not divide evenly, the third row's byte counts
    // would overflow 64 bits if simply multiplied by 1000, the fourth has more completed than
    // total, and the last two have a zero size or a zero speed.
    const char *tasks = R"([
        {"totalLength":"1000","completedLength":"999","downloadSpeed":"1"},
        {"totalLength":"3","completedLength":"1","downloadSpeed":"7"},
        {"totalLength":"18446744073709551615","completedLength":"18446744073709551614",
         "downloadSpeed":"3"},
        {"totalLength":"7","completedLength":"9","downloadSpeed":"0"},
        {"totalLength":"123456789","completedLength":"12345","downloadSpeed":"4096"},
        {"totalLength":"0","completedLength":"0","downloadSpeed":"5"},
        {"totalLength":"100","completedLength":"0","downloadSpeed":"0"}])";
    Snap snap(build({tasks}));
    yyjson_doc *doc = read_json(tasks);
    {
        // The lock covers only the parse into the default instance and is released at the end of
        // this block, before the accessors below run.
        TestLock lock;
        ASSERT_EQ(tarn_tasks_parse(tarn_default(), yyjson_doc_get_root(doc)), 0);
    }
    // Freed before any comparison, so neither side can be reading from the JSON document.
    yyjson_doc_free(doc);
    // The loop takes its bound from the old count and uses it to index the snapshot, so the two
    // counts have to agree first.
    ASSERT_EQ(tarn_snapshot_task_count(snap.s), tarn_task_count());
    for (int32_t i = 0; i < tarn_task_count(); ++i) {
        SCOPED_TRACE("task " + std::to_string(i));
        uint64_t permille = 0;
        ASSERT_EQ(tarn_snapshot_figure(snap.s, i, TARN_FIELD_PROGRESS_PERMILLE, &permille),
                  TARN_OK);
        EXPECT_EQ(permille, static_cast<uint64_t>(tarn_task_progress_permille(i)));
        // Both outputs start from the same marker. Where there is no estimate and neither call
        // writes, they still compare equal; if just one of them wrote, the check below would fail.
        uint64_t old_eta = 0xabc, eta = 0xabc;
        int32_t old_status = tarn_task_eta(i, &old_eta);
        int32_t status = tarn_snapshot_figure(snap.s, i, TARN_FIELD_ETA, &eta);
        // 1.0 says "no estimate" with TARN_EPROTO; a snapshot with the code
        // every reader gives for a figure the task lacks.
        EXPECT_STATUS(status, old_status == TARN_OK ? TARN_OK : TARN_ENOTFOUND);
        EXPECT_EQ(eta, old_eta);
    }
}

// A bad column must not spoil its neighbours, and a bad entry must not shift the ones after it.
// Each column of each file therefore has its own expected status.
TEST(Snapshot, FilesKeepEveryColumnWithItsOwnState) {
    const std::string long_path = kLongDir + "/" + kLongName;
    // The entries are, in order: complete, empty or zero values, no members, malformed members,
    // not an object at all, and a very long path. The last has 10,000 + 1 + 20,000 = 30,001 bytes
    // and gives selected as a JSON boolean where the others use strings.
    Snap snap(build_one(R"({"files":[
        {"index":"1","path":"/d/a","length":"5000000000","completedLength":"17","selected":"true"},
        {"index":"2","path":"","length":"0","completedLength":"0","selected":"false"},
        {},
        {"index":"x","path":7,"length":"-1","selected":"maybe"},
        7,
        {"index":"6","path":")" +
                        long_path + R"(","length":"3","selected":true}]})"));
    // Six entries include the bare 7, which keeps its place as a file with no columns. That is why
    // the long path is at index 5.
    ASSERT_EQ(tarn_snapshot_file_count(snap.s, 0), 6);
    struct Case {
        int32_t file;
        std::string path;
        int32_t length_st;
        uint64_t length;
        int32_t completed_st;
        uint64_t completed;
        int32_t selected_st;
        uint64_t selected;
        int32_t index_st;
        uint64_t index;
    };
    // Short names keep the table readable. In file 3, the missing completedLength is N while the
    // unreadable length, selected and index beside it are P.
    const int32_t N = TARN_ENOTFOUND, P = TARN_EPROTO, K = TARN_OK;
    const Case cases[] = {
        {0, "/d/a", K, 5000000000ull, K, 17, K, 1, K, 1},
        {1, "", K, 0, K, 0, K, 0, K, 2},
        {2, "(null)", N, 0, N, 0, N, 0, N, 0},
        {3, "(null)", P, 0, N, 0, P, 0, P, 0},
        {4, "(null)", N, 0, N, 0, N, 0, N, 0},
        {5, long_path, K, 3, N, 0, K, 1, K, 6},
    };
    // The path is read as text, and the four figures share one inner loop, so every column of
    // every file is checked.
    for (const Case &c : cases) {
        SCOPED_TRACE("file " + std::to_string(c.file));
        size_t len = 99;
        const char *path = tarn_snapshot_file_text(snap.s, 0, c.file, TARN_FIELD_FILE_PATH, &len);
        EXPECT_EQ(text_of(path, len), c.path);
        const struct {
            int32_t field, st;
            uint64_t value;
        } figures[] = {{TARN_FIELD_FILE_LENGTH, c.length_st, c.length},
                       {TARN_FIELD_FILE_COMPLETED_LENGTH, c.completed_st, c.completed},
                       {TARN_FIELD_FILE_SELECTED, c.selected_st, c.selected},
                       {TARN_FIELD_FILE_INDEX, c.index_st, c.index}};
        for (const auto &f : figures) {
            SCOPED_TRACE("field " + std::to_string(f.field));
            // As with task figures, a failed read must leave the marker in place.
            uint64_t out = 0xfeed;
            EXPECT_STATUS(tarn_snapshot_file_figure(snap.s, 0, c.file, f.field, &out), f.st);
            EXPECT_EQ(out, f.st == TARN_OK ? f.value : 0xfeed);
        }
    }
    // The name comes from the first file's "/d/a", whatever the state of the later entries.
    EXPECT_EQ(text(snap.s, 0, TARN_FIELD_DISPLAY_NAME), "a");
}

// The count column holds either a number of files or an error code, just as the reader returns
// both through one int32_t. An empty list gives 0, which differs from the TARN_ENOTFOUND of a task
// without a list.
TEST(Snapshot, FileListsOfEveryShape) {
    struct Case {
        const char *name;
        std::string task;
        int32_t count;
        int32_t flags;
    };
    std::string many = R"({"files":[)";
    // Three entries more than the cap. The snapshot must keep the first kMaxFiles and raise the
    // capped flag instead of failing.
    for (int j = 0; j < kMaxFiles + 3; ++j) many += j > 0 ? ",{}" : "{}";
    many += "]}";
    const Case cases[] = {
        {"no files member", R"({"gid":"g"})", TARN_ENOTFOUND, 0},
        {"files not a list", R"({"files":{}})", TARN_ENOTFOUND, 0},
        {"an empty list", R"({"files":[]})", 0, 0},
        {"bare entries", R"({"files":[{},{},{}]})", 3, 0},
        {"over the cap", many, kMaxFiles, TARN_SNAP_FILES_CAPPED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Snap snap(build_one(c.task));
        EXPECT_STATUS(tarn_snapshot_file_count(snap.s, 0), c.count);
        EXPECT_EQ(tarn_snapshot_flags(snap.s), c.flags);
        uint64_t out = 1;
        // Error codes are not positive, so "count > 0" selects exactly the rows that have a last
        // file to read.
        int32_t last = c.count > 0 ? c.count - 1 : 0;
        // The last kept file exists but has no length, so it gives TARN_ENOTFOUND. The index just
        // after it gives TARN_EINVAL, also where the cap dropped entries that the JSON did
        // contain.
        if (c.count > 0)
            EXPECT_STATUS(tarn_snapshot_file_figure(snap.s, 0, last, TARN_FIELD_FILE_LENGTH, &out),
                          TARN_ENOTFOUND);
        EXPECT_STATUS(tarn_snapshot_file_figure(snap.s, 0, c.count > 0 ? c.count : 0,
                                                TARN_FIELD_FILE_LENGTH, &out),
                      TARN_EINVAL);
    }
}

// Every reader, over every address that names nothing: the same code.
TEST(Snapshot, IndexesOutOfRangeGiveOneCodeEverywhere) {
    // Two tasks, and only the first has a file. That makes 2 the first bad task index, 1 the first
    // bad file index in task 0, and 0 already a bad file index in task 1.
    Snap snap(build({R"([{"gid":"g","totalLength":"1","files":[{"path":"/p","length":"1"}]},
                         {"gid":"h"}])"}));
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    ASSERT_EQ(tarn_snapshot_builder_event(b, "g", 1, TARN_EVENT_START), TARN_OK);
    Snap with_event(tarn_snapshot_builder_finish(b));
    struct Where {
        const char *name;
        const tarn_snapshot *s;
        int32_t task, file;
    };
    // The extreme values are there because an index check that first adds or multiplies could
    // overflow and let them through.
    const Where bad[] = {
        {"null snapshot", nullptr, 0, 0},         {"task -1", snap.s, -1, 0},
        {"task = count", snap.s, 2, 0},           {"task INT32_MAX", snap.s, INT32_MAX, 0},
        {"task INT32_MIN", snap.s, INT32_MIN, 0}, {"file -1", snap.s, 0, -1},
        {"file = count", snap.s, 0, 1},           {"file of a task without files", snap.s, 1, 0},
        {"file INT32_MAX", snap.s, 0, INT32_MAX},
    };
    for (const Where &w : bad) {
        SCOPED_TRACE(w.name);
        uint64_t out = 77;
        size_t len = 5;
        // The 2 is the task count of the snapshot built above and must change with it. Rows with
        // just a bad file index skip the task readers, which would rightly succeed for them.
        bool task_bad = w.s == nullptr || w.task < 0 || w.task >= 2;
        if (task_bad) {
            EXPECT_EQ(tarn_snapshot_text(w.s, w.task, TARN_FIELD_GID, &len), nullptr);
            EXPECT_EQ(len, 0u);
            EXPECT_STATUS(tarn_snapshot_figure(w.s, w.task, TARN_FIELD_TOTAL_LENGTH, &out),
                          TARN_EINVAL);
            EXPECT_STATUS(tarn_snapshot_file_count(w.s, w.task), TARN_EINVAL);
        }
        // Set again because the text reader above has already zeroed it for bad tasks. Without
        // this, the next length check could pass with nothing written.
        len = 5;
        EXPECT_EQ(tarn_snapshot_file_text(w.s, w.task, w.file, TARN_FIELD_FILE_PATH, &len),
                  nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_STATUS(tarn_snapshot_file_figure(w.s, w.task, w.file, TARN_FIELD_FILE_LENGTH, &out),
                      TARN_EINVAL);
        // One check covers both figure readers, since neither may write to the output on failure.
        EXPECT_EQ(out, 77u);
    }
    const char *gid = "untouched";
    int32_t kind = 99;
    // The snapshot holds a single event, so 1 is the first index past the end.
    for (int32_t index : {-1, 1, INT32_MAX}) {
        SCOPED_TRACE("event " + std::to_string(index));
        EXPECT_STATUS(tarn_snapshot_event(with_event.s, index, &gid, &kind), TARN_EINVAL);
    }
    EXPECT_STATUS(tarn_snapshot_event(nullptr, 0, &gid, &kind), TARN_EINVAL);
    // Checked once after all the failing calls, which had to leave both outputs as they were.
    EXPECT_STREQ(gid, "untouched");
    EXPECT_EQ(kind, 99);
    EXPECT_STATUS(tarn_snapshot_task_count(nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_snapshot_event_count(nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_snapshot_flags(nullptr), TARN_EINVAL);
    uint64_t out = 0;
    EXPECT_STATUS(tarn_snapshot_stat(nullptr, TARN_STAT_ACTIVE, &out), TARN_EINVAL);
    // NULL outputs: a figure has nowhere to go; a text's length is optional.
    EXPECT_STATUS(tarn_snapshot_figure(snap.s, 0, TARN_FIELD_TOTAL_LENGTH, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_snapshot_file_figure(snap.s, 0, 0, TARN_FIELD_FILE_LENGTH, nullptr),
                  TARN_EINVAL);
    EXPECT_STATUS(tarn_snapshot_stat(snap.s, TARN_STAT_ACTIVE, nullptr), TARN_EINVAL);
    EXPECT_STREQ(tarn_snapshot_text(snap.s, 0, TARN_FIELD_GID, nullptr), "g");
    EXPECT_STREQ(tarn_snapshot_file_text(snap.s, 0, 0, TARN_FIELD_FILE_PATH, nullptr), "/p");
    // Both event outputs are optional, unlike a figure's: with nowhere to store anything the call
    // still succeeds for a valid index.
    EXPECT_STATUS(tarn_snapshot_event(with_event.s, 0, nullptr, nullptr), TARN_OK);
    tarn_snapshot_free(nullptr);
}

// The tasks of several sources, in order; an element that is not an object
// keeps its index as a task with no fields.
TEST(Snapshot, SourcesMakeOneListInOrder) {
    // The sources give 2 + 1 + 0 + 0 + 2 + 0 = 5 tasks. A lone object counts as one task, while a
    // string, a null and an empty list add none. The 7 inside the fifth source becomes task 3.
    Snap snap(build({R"([{"gid":"a1"},{"gid":"a2"}])", R"({"gid":"one"})", R"("not a list")",
                     "null", R"([7,{"gid":"s1"}])", "[]"}));
    ASSERT_EQ(tarn_snapshot_task_count(snap.s), 5);
    const char *want[] = {"a1", "a2", "one", "(null)", "s1"};
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(snap.s, i, TARN_FIELD_GID), want[i]);
    }
    uint64_t out = 0;
    // Index 3 is valid, so its missing members give TARN_ENOTFOUND and not the TARN_EINVAL of an
    // index out of range.
    EXPECT_STATUS(tarn_snapshot_figure(snap.s, 3, TARN_FIELD_TOTAL_LENGTH, &out), TARN_ENOTFOUND);
    EXPECT_STATUS(tarn_snapshot_file_count(snap.s, 3), TARN_ENOTFOUND);
    EXPECT_EQ(tarn_snapshot_event_count(snap.s), 0);
    EXPECT_EQ(tarn_snapshot_flags(snap.s), 0);

    // One call per list builds the same.
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    yyjson_doc *d1 = read_json(R"([{"gid":"x"}])");
    yyjson_doc *d2 = read_json(R"([{"gid":"y"},{"gid":"z"}])");
    yyjson_val *r1 = yyjson_doc_get_root(d1), *r2 = yyjson_doc_get_root(d2);
    ASSERT_EQ(tarn_snapshot_builder_tasks(b, &r1, 1), TARN_OK);
    ASSERT_EQ(tarn_snapshot_builder_tasks(b, &r2, 1), TARN_OK);
    // A null array is accepted only with a count of 0. The refused calls add nothing and leave the
    // builder usable, as the count of 3 below shows.
    EXPECT_EQ(tarn_snapshot_builder_tasks(b, nullptr, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_snapshot_builder_tasks(b, &r1, -1), TARN_EINVAL);
    ASSERT_EQ(tarn_snapshot_builder_tasks(b, nullptr, 0), TARN_OK);
    Snap two(tarn_snapshot_builder_finish(b));
    yyjson_doc_free(d1);
    yyjson_doc_free(d2);
    ASSERT_EQ(tarn_snapshot_task_count(two.s), 3);
    EXPECT_EQ(text(two.s, 2, TARN_FIELD_GID), "z");
}

// Checks that the cap applies to the running total. Neither source exceeds it alone, so a limit
// applied per source would keep one task too many.
TEST(Snapshot, TheTaskCapCountsEverySource) {
    std::string big = "[";
    // Leaves room for exactly one more task. From the second source, "last" takes index kMaxTasks
    // - 1 and "beyond" is dropped, which raises the flag.
    for (int i = 0; i < kMaxTasks - 1; ++i) big += i > 0 ? ",{}" : "{}";
    big += "]";
    Snap snap(build({big, R"([{"gid":"last"},{"gid":"beyond"}])"}));
    ASSERT_EQ(tarn_snapshot_task_count(snap.s), kMaxTasks);
    EXPECT_EQ(text(snap.s, kMaxTasks - 1, TARN_FIELD_GID), "last");
    EXPECT_EQ(tarn_snapshot_flags(snap.s), TARN_SNAP_TASKS_CAPPED);
}

// Fills a builder with everything except tasks, including calls it must refuse, and then checks
// that just the accepted ones show up in the snapshot.
TEST(Snapshot, EventsFlagsAndFigures) {
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    const std::string long_gid(300, 'f');
    ASSERT_EQ(tarn_snapshot_builder_event(b, "2089b05ecca3d829", 16, TARN_EVENT_COMPLETE), TARN_OK);
    ASSERT_EQ(tarn_snapshot_builder_event(b, long_gid.data(), long_gid.size(), TARN_EVENT_GONE),
              TARN_OK);
    // The length decides and not the terminator, so 3 bytes of "abcX" are stored as "abc" with a
    // NUL of its own.
    ASSERT_EQ(tarn_snapshot_builder_event(b, "abcX", 3, TARN_EVENT_PAUSE), TARN_OK);
    // A null gid with a non-zero length is refused and takes up no index, so the next event is
    // number 3.
    EXPECT_EQ(tarn_snapshot_builder_event(b, nullptr, 1, TARN_EVENT_PAUSE), TARN_EINVAL);
    for (int e = 0; e < 40; ++e)  // past the first growth
        ASSERT_EQ(tarn_snapshot_builder_event(b, "g", 1, TARN_EVENT_START), TARN_OK);
    // Flags add up over calls: the second call must not clear the first one's bit, and both are
    // expected below.
    tarn_snapshot_builder_flags(b, TARN_SNAP_WAITING_CUT);
    tarn_snapshot_builder_flags(b, TARN_SNAP_RESTARTED);
    ASSERT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_DOWNLOAD_SPEED, TARN_OK, 4096), TARN_OK);
    ASSERT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_STOPPED_TOTAL, TARN_OK, 12), TARN_OK);
    // A figure can be recorded as unreadable. The 5 given with it must never come back: reading it
    // returns TARN_EPROTO and leaves the output alone.
    ASSERT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_ACTIVE, TARN_EPROTO, 5), TARN_OK);
    // TARN_STAT_STOPPED_TOTAL is the highest valid figure, so this and -1 are the nearest values
    // outside the range. The third call has a valid figure but a status that cannot be recorded
    // for one.
    EXPECT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_STOPPED_TOTAL + 1, TARN_OK, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_snapshot_builder_stat(b, -1, TARN_OK, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_snapshot_builder_stat(b, TARN_STAT_WAITING, TARN_ENOMEM, 1), TARN_EINVAL);
    Snap snap(tarn_snapshot_builder_finish(b));

    // Three events before the loop plus 40 in it make 43, so the last index is 42. The refused
    // call is not counted.
    ASSERT_EQ(tarn_snapshot_event_count(snap.s), 43);
    EXPECT_EQ(tarn_snapshot_task_count(snap.s), 0);
    const struct {
        int32_t index;
        std::string gid;
        int32_t kind;
    } events[] = {{0, "2089b05ecca3d829", TARN_EVENT_COMPLETE},
                  {1, long_gid, TARN_EVENT_GONE},
                  {2, "abc", TARN_EVENT_PAUSE},
                  {42, "g", TARN_EVENT_START}};
    for (const auto &e : events) {
        SCOPED_TRACE(e.index);
        const char *gid = nullptr;
        int32_t kind = 0;
        ASSERT_EQ(tarn_snapshot_event(snap.s, e.index, &gid, &kind), TARN_OK);
        // Compares a C string with a std::string, so it also relies on the stored gid being
        // NUL-terminated.
        EXPECT_EQ(gid, e.gid);
        EXPECT_EQ(kind, e.kind);
    }
    EXPECT_EQ(tarn_snapshot_flags(snap.s), TARN_SNAP_WAITING_CUT | TARN_SNAP_RESTARTED);
    // The upload speed was never given to the builder, so it reads as TARN_ENOTFOUND, unlike the
    // active count, which was given as unreadable.
    const struct {
        int32_t which, want;
        uint64_t value;
    } stats[] = {{TARN_STAT_DOWNLOAD_SPEED, TARN_OK, 4096},
                 {TARN_STAT_UPLOAD_SPEED, TARN_ENOTFOUND, 0},
                 {TARN_STAT_ACTIVE, TARN_EPROTO, 0},
                 {TARN_STAT_STOPPED_TOTAL, TARN_OK, 12},
                 {TARN_STAT_STOPPED_TOTAL + 1, TARN_EINVAL, 0},
                 {-1, TARN_EINVAL, 0}};
    for (const auto &st : stats) {
        SCOPED_TRACE(st.which);
        uint64_t out = 31;
        EXPECT_STATUS(tarn_snapshot_stat(snap.s, st.which, &out), st.want);
        EXPECT_EQ(out, st.want == TARN_OK ? st.value : 31u);
    }
    // A listing's snapshot carries no figures.
    Snap listing(build_one(R"({"gid":"g"})"));
    uint64_t out = 0;
    EXPECT_STATUS(tarn_snapshot_stat(listing.s, TARN_STAT_DOWNLOAD_SPEED, &out), TARN_ENOTFOUND);
}

// The bytes of one text, from its start up to but not including to, with the terminator inside. An
// empty text therefore still covers one byte; without that, two empty texts at the same address
// would look separate.
struct Range {
    const char *from, *to;
};

// Gathers the range of every text in a fixed order: each task's fields, then its file paths, then
// the events. Two calls on the same snapshot can thus be compared entry by entry.
void collect(const tarn_snapshot *s, std::vector<Range> *out) {
    for (int32_t i = 0; i < tarn_snapshot_task_count(s); ++i) {
        // The loop runs over field numbers without checking which are texts. A field that is a
        // figure, or a text the task lacks, gives null and is skipped.
        for (int32_t f = TARN_FIELD_GID; f <= TARN_FIELD_BELONGS_TO; ++f) {
            size_t len = 0;
            const char *p = tarn_snapshot_text(s, i, f, &len);
            if (p != nullptr) out->push_back({p, p + len + 1});
        }
        // A task without a file list returns a negative code here, which ends the loop before it
        // starts.
        for (int32_t j = 0; j < tarn_snapshot_file_count(s, i); ++j) {
            size_t len = 0;
            const char *p = tarn_snapshot_file_text(s, i, j, TARN_FIELD_FILE_PATH, &len);
            if (p != nullptr) out->push_back({p, p + len + 1});
        }
    }
    for (int32_t e = 0; e < tarn_snapshot_event_count(s); ++e) {
        const char *gid = nullptr;
        tarn_snapshot_event(s, e, &gid, nullptr);
        // The event reader gives no length, so it has to be measured up to the terminator.
        out->push_back({gid, gid + strlen(gid) + 1});
    }
}

// Holds the texts most likely to be stored once and shared: several empty ones, the same path
// twice, and a task whose display name "same" is the tail of its own path.
const char *kEveryText = R"([
    {"gid":"g1","status":"active","dir":"/d","errorMessage":"","infoHash":"h",
     "followedBy":["a","b"],"following":"f","belongsTo":"",
     "bittorrent":{"info":{"name":"n"}},"files":[{"path":""},{"path":"/d/x"},{"path":""}]},
    {"gid":"","status":"","dir":"","files":[{"path":"/d/same"},{"path":"/d/same"}]}])";

// No two texts share a byte, not even two empty ones or a display name and
// the path it came from: each NUL-terminated text is its own storage.
TEST(Snapshot, NoTwoTextsShareStorage) {
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    yyjson_doc *doc = read_json(kEveryText);
    yyjson_val *root = yyjson_doc_get_root(doc);
    ASSERT_EQ(tarn_snapshot_builder_tasks(b, &root, 1), TARN_OK);
    ASSERT_EQ(tarn_snapshot_builder_event(b, "g1", 2, TARN_EVENT_START), TARN_OK);
    ASSERT_EQ(tarn_snapshot_builder_event(b, "", 0, TARN_EVENT_GONE), TARN_OK);
    Snap snap(tarn_snapshot_builder_finish(b));
    yyjson_doc_free(doc);
    std::vector<Range> ranges;
    collect(snap.s, &ranges);
    // The first task has 9 texts and 3 paths, the second has 4 texts, counting its display name,
    // and 2 paths, and there are 2 events: 12 + 6 + 2 = 20. The exact count keeps the pair check
    // from passing because texts were missed.
    EXPECT_EQ(ranges.size(), 20u);
    for (size_t x = 0; x < ranges.size(); ++x)
        for (size_t y = x + 1; y < ranges.size(); ++y) {
            SCOPED_TRACE(std::to_string(x) + " and " + std::to_string(y));
            // Two ranges are apart when one ends at or before the start of the other. Texts that
            // lie directly next to each other pass.
            EXPECT_TRUE(ranges[x].to <= ranges[y].from || ranges[y].to <= ranges[x].from);
        }
}

// What every reader gives for a snapshot, as text, to compare later.
std::string dump(const tarn_snapshot *s) {
    // Each task field is read both as text and as figure, so the codes for the wrong kind of
    // reader are part of the result. The range runs on to TARN_FIELD_ETA to take in the derived
    // figures too.
    std::string out;
    for (int32_t i = 0; i < tarn_snapshot_task_count(s); ++i) {
        for (int32_t f = TARN_FIELD_GID; f <= TARN_FIELD_ETA; ++f) {
            uint64_t v = 0;
            int32_t st = tarn_snapshot_figure(s, i, f, &v);
            out += text(s, i, f) + "|" + std::to_string(st) + ":" + std::to_string(v) + "\n";
        }
        for (int32_t j = 0; j < tarn_snapshot_file_count(s, i); ++j) {
            size_t len = 0;
            const char *path = tarn_snapshot_file_text(s, i, j, TARN_FIELD_FILE_PATH, &len);
            out += text_of(path, len);
            for (int32_t f = TARN_FIELD_FILE_LENGTH; f <= TARN_FIELD_FILE_INDEX; ++f) {
                uint64_t v = 0;
                out += "|" + std::to_string(tarn_snapshot_file_figure(s, i, j, f, &v)) + ":" +
                       std::to_string(v);
            }
            out += "\n";
        }
    }
    return out;
}

// A snapshot is a value: building others from other answers, and freeing
// them, changes neither its bytes nor where they are.
TEST(Snapshot, OthersBuiltAndFreedLeaveItAsItWas) {
    // Stays alive for the whole test; everything built later is compared against what is recorded
    // from it here.
    Snap first(build({kEveryText}));
    const std::string before = dump(first.s);
    std::vector<Range> where;
    collect(first.s, &where);
    std::vector<std::string> bytes;
    // Copies the bytes, terminators included. The ranges themselves only point into the snapshot
    // and would show any change on both sides of a comparison.
    for (const Range &r : where) bytes.emplace_back(r.from, r.to);

    // This one is still alive during the checks, while the next is already freed, so both kinds of
    // neighbour are covered.
    Snap second(build({R"([{"gid":"other","dir":")" + kLongDir +
                       R"(","totalLength":"5","files":[{"path":"/o","length":"9"}]}])"}));
    tarn_snapshot_free(build({kEveryText}));  // the same answer again, built and freed
    EXPECT_EQ(dump(second.s).find("other") != std::string::npos, true);

    EXPECT_EQ(dump(first.s), before);
    std::vector<Range> again;
    collect(first.s, &again);
    ASSERT_EQ(again.size(), where.size());
    for (size_t k = 0; k < where.size(); ++k) {
        SCOPED_TRACE(k);
        // Equal addresses prove that nothing was moved. The line after it reads through the old
        // pointers, which must still be valid and hold the same bytes.
        EXPECT_EQ(again[k].from, where[k].from);
        EXPECT_EQ(std::string(where[k].from, where[k].to), bytes[k]);
    }
}

TEST(Snapshot, NullBuilderDoesNothing) {
    EXPECT_EQ(tarn_snapshot_builder_finish(nullptr), nullptr);
    tarn_snapshot_builder_free(nullptr);
    // A null builder is refused even with no sources, although a real builder accepts a null array
    // with a count of 0.
    EXPECT_EQ(tarn_snapshot_builder_tasks(nullptr, nullptr, 0), TARN_EINVAL);
    EXPECT_EQ(tarn_snapshot_builder_event(nullptr, "g", 1, 1), TARN_EINVAL);
    EXPECT_EQ(tarn_snapshot_builder_stat(nullptr, 0, TARN_OK, 1), TARN_EINVAL);
    tarn_snapshot_builder_flags(nullptr, 1);
    // Size is the one reader that returns 0 for a null snapshot, since its unsigned result leaves
    // no room for a negative code.
    EXPECT_EQ(tarn_snapshot_bytes(nullptr), 0u);
}

// Memory follows the answer: a snapshot of bare entries costs its records,
// and two snapshots cost the sum of each.
TEST(Snapshot, MemoryFollowsTheAnswer) {
    std::string bare = "[";
    // The first task has one file entry and the other 9,999 have three each, so 29,998 file
    // entries are spread over 10,000 tasks.
    for (int i = 0; i < 10000; ++i)
        bare += i > 0 ? R"(,{"files":[{},{},{}]})" : R"({"files":[{}]})";
    bare += "]";
    Snap a(build({bare}));
    // An average rounded down, with the snapshot's fixed cost and its file entries spread over the
    // tasks. The limit below therefore covers a task together with its roughly three bare files.
    size_t per_task = tarn_snapshot_bytes(a.s) / 10000;
    EXPECT_LE(per_task, 160u + 16u) << "bytes a bare task costs";
    Snap b(build({bare}));
    // The first snapshot is still alive here, so equal sizes show that the count depends on the
    // answer alone and not on what was built before.
    EXPECT_EQ(tarn_snapshot_bytes(b.s), tarn_snapshot_bytes(a.s));
}

}  // namespace
