// A snapshot keeps only what a task has: each field is found by counting the
// fields before it that the task has, and values are packed as wide as the
// task's largest needs. These tables give tasks with gaps in every place, so
// that a field read from its neighbour's slot or cut to a narrower width
// shows; then the answers the 1.0 readers ask of a snapshot (where the
// display name came from, which file elements were objects, the kept value
// of a figure the snapshot readers refuse).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot.h"
#include "support.h"

namespace {

// Owns one snapshot built from JSON text for the length of a test. The text is either an array,
// whose element numbers become the task numbers, or one bare object read as task 0. The checks are
// EXPECT because gtest's fatal assertions cannot be used in a constructor.
struct Snap {
    tarn_snapshot *s = nullptr;
    explicit Snap(const std::string &json) {
        yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
        EXPECT_NE(doc, nullptr) << json;
        yyjson_val *root = yyjson_doc_get_root(doc);
        tarn_snapshot_builder *b = tarn_snapshot_builder_new();
        EXPECT_EQ(tarn_snapshot_builder_tasks(b, &root, 1), TARN_OK);
        s = tarn_snapshot_builder_finish(b);
        yyjson_doc_free(doc);  // every read below proves the snapshot copied
        EXPECT_NE(s, nullptr);
    }
    ~Snap() { tarn_snapshot_free(s); }
    // The destructor frees s, so a copy would free the same snapshot twice.
    Snap(const Snap &) = delete;
    Snap &operator=(const Snap &) = delete;
};

// Folds pointer, length and terminator into one string, so a single EXPECT_EQ checks all three. An
// absent text gives "(none)", which keeps it apart from a present but empty one, "".
std::string text(const tarn_snapshot *s, int32_t task, int32_t field) {
    // Starts at a value no absent text may leave behind: a reader that returns null without
    // setting the length to 0 shows as "(none with a length)".
    size_t len = 999;
    const char *p = tarn_snapshot_text(s, task, field, &len);
    if (p == nullptr) return len == 0 ? "(none)" : "(none with a length)";
    // p[len] lies one past the text, so this relies on the snapshot keeping a NUL after each
    // value.
    return std::string(p, len) + (p[len] == '\0' ? "" : "(no NUL)");
}

// A figure as "value", "absent" or "malformed".
std::string figure(const tarn_snapshot *s, int32_t task, int32_t field) {
    uint64_t v = 0;
    int32_t st = tarn_snapshot_figure(s, task, field, &v);
    if (st == TARN_ENOTFOUND) return "absent";
    if (st == TARN_EPROTO) return "malformed";
    // Any other status is spelled out with its number, so it matches no expected string and the
    // failure message tells which one came back.
    return st == TARN_OK ? std::to_string(v) : "status " + std::to_string(st);
}

// want is only borrowed: the string it points to must outlive the checks that use it.
struct Field {
    int32_t field;
    const char *want;
};

// One task and all it should answer. A null task marks the case whose JSON and expected values are
// too long for a literal and are put together in the test body.
struct SparseCase {
    const char *name;
    const char *task;
    std::vector<Field> texts, figures;  // every field not listed is absent
};

// Every field in these two tables is read for every case, listed there or not. A field left out of
// them would go unchecked, so a new one has to be added here as well.
const int32_t kTextFields[] = {
    TARN_FIELD_GID,          TARN_FIELD_STATUS,        TARN_FIELD_DIR,
    TARN_FIELD_DISPLAY_NAME, TARN_FIELD_ERROR_MESSAGE, TARN_FIELD_INFO_HASH,
    TARN_FIELD_FOLLOWED_BY,  TARN_FIELD_FOLLOWING,     TARN_FIELD_BELONGS_TO};
const int32_t kFigureFields[] = {TARN_FIELD_TOTAL_LENGTH,  TARN_FIELD_COMPLETED_LENGTH,
                                 TARN_FIELD_UPLOAD_LENGTH, TARN_FIELD_DOWNLOAD_SPEED,
                                 TARN_FIELD_UPLOAD_SPEED,  TARN_FIELD_CONNECTIONS,
                                 TARN_FIELD_NUM_SEEDERS,   TARN_FIELD_ERROR_CODE};

TEST(SnapshotLayout, EachFieldReadsItsOwnSlotWhateverTheTaskLacks) {
    // The numbers sit just past a width. 18446744073709551615 fills 64 bits, while 300 cut to one
    // byte would read 44 and 65536 cut to two bytes would read 0. In the followedBy case the
    // member 1 is no string and drops out of the joined "a,b".
    const std::vector<SparseCase> cases = {
        {"only the last text and the last figure",
         R"({"belongsTo":"b","errorCode":"7"})",
         {{TARN_FIELD_BELONGS_TO, "b"}},
         {{TARN_FIELD_ERROR_CODE, "7"}}},
        {"gaps between texts, an empty one among them",
         R"({"gid":"g","dir":"","infoHash":"h","following":"f"})",
         {{TARN_FIELD_GID, "g"},
          {TARN_FIELD_DIR, ""},
          {TARN_FIELD_INFO_HASH, "h"},
          {TARN_FIELD_FOLLOWING, "f"}},
         {}},
        {"a figure past 32 bits beside small ones: all as wide as the largest",
         R"({"totalLength":"18446744073709551615","uploadLength":"1","connections":300})",
         {},
         {{TARN_FIELD_TOTAL_LENGTH, "18446744073709551615"},
          {TARN_FIELD_UPLOAD_LENGTH, "1"},
          {TARN_FIELD_CONNECTIONS, "300"}}},
        {"a malformed figure takes no slot from the one after it",
         R"({"totalLength":"x","completedLength":[],"uploadLength":"65536","numSeeders":"2"})",
         {},
         {{TARN_FIELD_TOTAL_LENGTH, "malformed"},
          {TARN_FIELD_COMPLETED_LENGTH, "malformed"},
          {TARN_FIELD_UPLOAD_LENGTH, "65536"},
          {TARN_FIELD_NUM_SEEDERS, "2"}}},
        {"figures all 0 take no bytes and still read",
         R"({"downloadSpeed":"0","uploadSpeed":"0","status":"active"})",
         {{TARN_FIELD_STATUS, "active"}},
         {{TARN_FIELD_DOWNLOAD_SPEED, "0"}, {TARN_FIELD_UPLOAD_SPEED, "0"}}},
        {"texts past 255 and 65535 bytes in total between short ones",
         nullptr,
         {},
         {}},  // filled below
        {"the joined list and the derived name among the members' texts",
         R"({"gid":"g","followedBy":["a",1,"b"],"files":[{"path":"/d/n.iso"}],"status":"s"})",
         {{TARN_FIELD_GID, "g"},
          {TARN_FIELD_STATUS, "s"},
          {TARN_FIELD_DISPLAY_NAME, "n.iso"},
          {TARN_FIELD_FOLLOWED_BY, "a,b"}},
         {}},
    };
    // Declared outside the loop because the Field entries below keep their c_str() pointers. In
    // field order 1 + 300 + 70000 = 70301 bytes of text come before "z"; an offset cut to 16 bits
    // would land at 4765, inside the run of B.
    const std::string mid(300, 'm'), big(70000, 'B');
    const std::string wide = R"({"gid":"g","dir":")" + mid + R"(","errorMessage":")" + big +
                             R"(","belongsTo":"z","totalLength":"5"})";
    for (const SparseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool is_wide = c.task == nullptr;
        // The conditional also keeps a null task from being appended to a string. The wide text
        // goes in as a bare object, the others as an array of one; either way the task is number
        // 0.
        Snap snap(is_wide ? wide : std::string("[") + c.task + "]");
        std::vector<Field> texts = c.texts, figures = c.figures;
        if (is_wide) {
            texts = {{TARN_FIELD_GID, "g"},
                     {TARN_FIELD_DIR, mid.c_str()},
                     {TARN_FIELD_ERROR_MESSAGE, big.c_str()},
                     {TARN_FIELD_BELONGS_TO, "z"}};
            figures = {{TARN_FIELD_TOTAL_LENGTH, "5"}};
        }
        // Starting from "(none)" means a value that slid into a neighbour's slot fails twice:
        // missing where it belongs and present where nothing was expected.
        for (int32_t f : kTextFields) {
            std::string want = "(none)";
            for (const Field &w : texts)
                if (w.field == f) want = w.want;
            EXPECT_EQ(text(snap.s, 0, f), want) << "text field " << f;
        }
        for (int32_t f : kFigureFields) {
            std::string want = "absent";
            for (const Field &w : figures)
                if (w.field == f) want = w.want;
            EXPECT_EQ(figure(snap.s, 0, f), want) << "figure field " << f;
        }
    }
}

// Neighbouring tasks of different shapes keep their own widths: a task read
// with the layout of the one before it would show here.
TEST(SnapshotLayout, NeighboursOfOtherShapesStayApart) {
    Snap snap(R"([{"gid":"aaaa","totalLength":"4294967296"},{},"x",
                  {"totalLength":"3","dir":"/d"},{"gid":"b"}])");
    // An empty object and a bare string still count as tasks, so the two after them keep numbers 3
    // and 4. Fatal, since the reads below depend on that numbering.
    ASSERT_EQ(tarn_snapshot_task_count(snap.s), 5);
    EXPECT_EQ(text(snap.s, 0, TARN_FIELD_GID), "aaaa");
    EXPECT_EQ(figure(snap.s, 0, TARN_FIELD_TOTAL_LENGTH), "4294967296");
    for (int32_t i : {1, 2}) {
        EXPECT_EQ(text(snap.s, i, TARN_FIELD_GID), "(none)");
        EXPECT_EQ(figure(snap.s, i, TARN_FIELD_TOTAL_LENGTH), "absent");
    }
    EXPECT_EQ(figure(snap.s, 3, TARN_FIELD_TOTAL_LENGTH), "3");
    EXPECT_EQ(text(snap.s, 3, TARN_FIELD_DIR), "/d");
    EXPECT_EQ(text(snap.s, 3, TARN_FIELD_GID), "(none)");
    EXPECT_EQ(text(snap.s, 4, TARN_FIELD_GID), "b");
    EXPECT_EQ(figure(snap.s, 4, TARN_FIELD_TOTAL_LENGTH), "absent");
}

// The answer is -1 for the torrent's own name, otherwise the index of the deciding file. Skipped
// elements still count: with a placeholder at 0, a number at 1 and an empty object at 2, "/d/c" is
// file 3.
TEST(SnapshotLayout, TheDisplayNameSaysWhereItCameFrom) {
    const struct {
        const char *name;
        const char *task;
        int32_t want;
    } cases[] = {
        {"the torrent's own name",
         R"({"bittorrent":{"info":{"name":"t"}},"files":[{"path":"/a"}]})", -1},
        {"the first path", R"({"files":[{"path":"/d/a"},{"path":"/d/b"}]})", 0},
        {"past the placeholder, an element that is no object and a path-less entry",
         R"({"files":[{"path":"[METADATA]x"},7,{},{"path":"/d/c"}]})", 3},
        {"a path ending in / still decides", R"({"files":[{"path":"/d/"},{"path":"/e"}]})", 0},
        {"nothing names the task", R"({"files":[{"path":""},{"length":"1"}]})", TARN_ENOTFOUND},
        {"no files", R"({"gid":"g"})", TARN_ENOTFOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Snap snap(std::string("[") + c.task + "]");
        EXPECT_EQ(tarn_snapshot_name_file(snap.s, 0), c.want);
    }
    // With a single task, index 1 is the first one out of range.
    Snap snap(R"([{}])");
    EXPECT_EQ(tarn_snapshot_name_file(snap.s, 1), TARN_ENOTFOUND) << "no such task";
    EXPECT_EQ(tarn_snapshot_name_file(nullptr, 0), TARN_ENOTFOUND);
}

// Being an object is a matter of the element itself, not of its fields: {} and {"path":7} both
// count, though neither has a usable path.
TEST(SnapshotLayout, FileElementsThatAreNoObjectsAreKnown) {
    const struct {
        const char *name;
        const char *files;
        std::vector<bool> objects;
    } cases[] = {
        {"all objects, with and without a path",
         R"([{"path":"/a"},{},{"length":"1"}])",
         {true, true, true}},
        {"none an object", R"([1,"x",null,[]])", {false, false, false, false}},
        {"mixed", R"([{"path":"/a"},2,{},"s",{"path":7}])", {true, false, true, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Snap snap(std::string(R"([{"files":)") + c.files + "}]");
        // Elements that are no objects are counted too, so file indexes match positions in the
        // JSON array. Fatal, because the loop walks those indexes.
        ASSERT_EQ(tarn_snapshot_file_count(snap.s, 0), static_cast<int32_t>(c.objects.size()));
        for (size_t j = 0; j < c.objects.size(); ++j) {
            auto file = static_cast<int32_t>(j);
            EXPECT_EQ(tarn_snapshot_file_object(snap.s, 0, file), c.objects[j]) << j;
            if (!c.objects[j]) {  // still an entry with no fields to the snapshot readers
                // Starts at 1 so that the 0 checked below must have been written by the reader.
                size_t len = 1;
                EXPECT_EQ(tarn_snapshot_file_text(snap.s, 0, file, TARN_FIELD_FILE_PATH, &len),
                          nullptr);
                EXPECT_EQ(len, 0u);
            }
        }
        const auto n = static_cast<int32_t>(c.objects.size());
        // An index outside the list on either side answers false, the same as an element that is
        // no object.
        EXPECT_FALSE(tarn_snapshot_file_object(snap.s, 0, n)) << "past the end";
        EXPECT_FALSE(tarn_snapshot_file_object(snap.s, 0, -1));
    }
}

// The value kept behind a state the snapshot readers refuse: 0 for an
// unreadable figure, the flag by the one rule for a "selected" the daemon
// would not write.
TEST(SnapshotLayout, KeptValuesBehindRefusedFigures) {
    // File 2 gives "selected" as a JSON boolean rather than a string and has no length. There are
    // four files, so file 4 in the table is the first past the end.
    Snap snap(R"([{"files":[{"length":"x","selected":"tru"},{"length":"9","selected":"no"},
                            {"selected":true},{"length":"5","selected":"true"}]}])");
    const struct {
        int32_t file, field;
        uint64_t want;
    } cases[] = {
        {0, TARN_FIELD_FILE_LENGTH, 0}, {0, TARN_FIELD_FILE_SELECTED, 1},
        {1, TARN_FIELD_FILE_LENGTH, 9}, {1, TARN_FIELD_FILE_SELECTED, 0},
        {2, TARN_FIELD_FILE_LENGTH, 0}, {2, TARN_FIELD_FILE_SELECTED, 1},
        {3, TARN_FIELD_FILE_LENGTH, 5}, {3, TARN_FIELD_FILE_SELECTED, 1},
        {4, TARN_FIELD_FILE_LENGTH, 0}, {0, TARN_FIELD_FILE_PATH, 0},
    };
    // This reader returns a bare value with no status, so 0 may mean a real zero, an unreadable or
    // missing figure, a missing file or a field that is no figure. A caller that must tell these
    // apart needs the status from tarn_snapshot_file_figure.
    for (const auto &c : cases)
        EXPECT_EQ(tarn_snapshot_file_value(snap.s, 0, c.file, c.field), c.want)
            << "file " << c.file << " field " << c.field;
    // The same "tru" that gave 1 in the table above.
    uint64_t v = 0;
    EXPECT_EQ(tarn_snapshot_file_figure(snap.s, 0, 0, TARN_FIELD_FILE_SELECTED, &v), TARN_EPROTO)
        << "the snapshot reader still refuses it";
}

}  // namespace
