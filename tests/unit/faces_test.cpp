// One answer, two faces: the same task read through the 1.0 accessors and
// through a 1.2 snapshot gives the same value for every field, the 1.0 rules
// being the only difference (a text at or over its old cap reads as empty,
// a missing or unreadable figure as 0, a file entry that is not an object
// takes no slot, "no estimate" is TARN_ENOESTIMATE). Each row reads one
// field of one task through both and says what each face gives.
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr const char *kGid = "2089b05ecca3d829";

enum Kind { kText, kFigure, kFileCount, kFilePath, kFileFigure };

// What one face gave for one field.
struct Read {
    int32_t status = TARN_OK;
    uint64_t value = 0;
    bool has_text = false;  // 1.2 texts: present at all
    std::string text;
};

Read text(const std::string &t) {
    Read r;
    r.has_text = true;
    r.text = t;
    return r;
}
Read no_text() {
    return Read{};
}
Read figure(uint64_t v) {
    Read r;
    r.value = v;
    return r;
}
Read status(int32_t st) {
    Read r;
    r.status = st;
    return r;
}

struct Row {
    std::string name;
    std::string task;  // the tellStatus answer's object
    Kind kind;
    int32_t field;               // a TARN_FIELD_*; unused for kFileCount
    int32_t file_new, file_old;  // the file's index on each face
    Read want_new, want_old;
};

// The 1.0 accessor of a field, on task 0 of the default client's listing.
Read read_old(const Row &row) {
    Read r;
    switch (row.kind) {
        case kText: {
            const char *t = "";
            switch (row.field) {
                case TARN_FIELD_GID:
                    t = tarn_task_gid(0);
                    break;
                case TARN_FIELD_STATUS:
                    t = tarn_task_status(0);
                    break;
                case TARN_FIELD_DIR:
                    t = tarn_task_dir(0);
                    break;
                case TARN_FIELD_DISPLAY_NAME:
                    t = tarn_task_display_name(0);
                    break;
                case TARN_FIELD_ERROR_MESSAGE:
                    t = tarn_task_error_message(0);
                    break;
                default:
                    ADD_FAILURE() << "no 1.0 accessor for text " << row.field;
            }
            return text(t);
        }
        case kFigure:
            switch (row.field) {
                case TARN_FIELD_TOTAL_LENGTH:
                    r.status = tarn_task_total_length(0, &r.value);
                    break;
                case TARN_FIELD_COMPLETED_LENGTH:
                    r.status = tarn_task_completed_length(0, &r.value);
                    break;
                case TARN_FIELD_DOWNLOAD_SPEED:
                    r.status = tarn_task_download_speed(0, &r.value);
                    break;
                case TARN_FIELD_UPLOAD_SPEED:
                    r.status = tarn_task_upload_speed(0, &r.value);
                    break;
                case TARN_FIELD_CONNECTIONS:
                    r.status = tarn_task_connections(0, &r.value);
                    break;
                case TARN_FIELD_ERROR_CODE:
                    r.status = tarn_task_error_code(0, &r.value);
                    break;
                case TARN_FIELD_ETA:
                    r.status = tarn_task_eta(0, &r.value);
                    break;
                case TARN_FIELD_PROGRESS_PERMILLE:
                    r.value = static_cast<uint64_t>(tarn_task_progress_permille(0));
                    break;
                default:
                    ADD_FAILURE() << "no 1.0 accessor for figure " << row.field;
            }
            return r;
        case kFileCount:
            return figure(static_cast<uint64_t>(tarn_task_file_count(0)));
        case kFilePath:
            return text(tarn_task_file_path(0, row.file_old));
        case kFileFigure:
            if (row.field == TARN_FIELD_FILE_SELECTED)
                return figure(static_cast<uint64_t>(tarn_task_file_selected(0, row.file_old)));
            r.status = tarn_task_file_length(0, row.file_old, &r.value);
            return r;
    }
    return r;
}

// The 1.2 reader of a field, on task 0 of s.
Read read_new(const Row &row, const tarn_snapshot *s) {
    Read r;
    const char *t = nullptr;
    size_t len = 0;
    switch (row.kind) {
        case kText:
            t = tarn_snapshot_text(s, 0, row.field, &len);
            return t != nullptr ? text(std::string(t, len)) : no_text();
        case kFigure:
            r.status = tarn_snapshot_figure(s, 0, row.field, &r.value);
            return r;
        case kFileCount:
            return figure(static_cast<uint64_t>(tarn_snapshot_file_count(s, 0)));
        case kFilePath:
            t = tarn_snapshot_file_text(s, 0, row.file_new, TARN_FIELD_FILE_PATH, &len);
            return t != nullptr ? text(std::string(t, len)) : no_text();
        case kFileFigure:
            r.status = tarn_snapshot_file_figure(s, 0, row.file_new, row.field, &r.value);
            return r;
    }
    return r;
}

void expect_read(const Read &got, const Read &want, const char *face) {
    SCOPED_TRACE(face);
    EXPECT_STATUS(got.status, want.status);
    if (want.status == TARN_OK) {
        EXPECT_EQ(got.value, want.value);
    }
    EXPECT_EQ(got.has_text, want.has_text);
    EXPECT_EQ(got.text, want.text);
}

std::string big(size_t n, char c) {
    return std::string(n, c);
}

// A task with one file whose "selected" member is written as given.
std::string selected_task(const std::string &member) {
    return R"({"gid":"g","files":[{"path":"/a")" + member + "}]}";
}

// A figure member as written, on a task of known state otherwise.
std::string figure_task(const std::string &member) {
    return "{\"gid\":\"g\"" + member + "}";
}

std::vector<Row> rows() {
    const int32_t sel = TARN_FIELD_FILE_SELECTED;
    const int32_t total = TARN_FIELD_TOTAL_LENGTH;
    std::vector<Row> r = {
        // selected: one rule; the 1.2 face calls a value the daemon would
        // not write malformed, the 1.0 face gives its flag.
        {"selected string true", selected_task(R"(,"selected":"true")"), kFileFigure, sel, 0, 0,
         figure(1), figure(1)},
        {"selected literal true", selected_task(R"(,"selected":true)"), kFileFigure, sel, 0, 0,
         figure(1), figure(1)},
        {"selected string false", selected_task(R"(,"selected":"false")"), kFileFigure, sel, 0, 0,
         figure(0), figure(0)},
        {"selected literal false", selected_task(R"(,"selected":false)"), kFileFigure, sel, 0, 0,
         figure(0), figure(0)},
        {"selected text starting with t", selected_task(R"(,"selected":"tru")"), kFileFigure, sel,
         0, 0, status(TARN_EPROTO), figure(1)},
        {"selected other text", selected_task(R"(,"selected":"yes")"), kFileFigure, sel, 0, 0,
         status(TARN_EPROTO), figure(0)},
        {"selected number", selected_task(R"(,"selected":1)"), kFileFigure, sel, 0, 0,
         status(TARN_EPROTO), figure(0)},
        {"selected missing", selected_task(""), kFileFigure, sel, 0, 0, status(TARN_ENOTFOUND),
         figure(0)},

        // progress and time left: one computation.
        {"progress", figure_task(R"(,"totalLength":"1000","completedLength":"999")"), kFigure,
         TARN_FIELD_PROGRESS_PERMILLE, 0, 0, figure(999), figure(999)},
        {"progress at 64 bits",
         figure_task(
             R"(,"totalLength":"18446744073709551615","completedLength":"18446744073709551614")"),
         kFigure, TARN_FIELD_PROGRESS_PERMILLE, 0, 0, figure(999), figure(999)},
        {"progress of unknown total", figure_task(R"(,"completedLength":"5")"), kFigure,
         TARN_FIELD_PROGRESS_PERMILLE, 0, 0, status(TARN_ENOTFOUND), figure(1000)},
        {"time left rounds up",
         figure_task(R"(,"totalLength":"100","completedLength":"40","downloadSpeed":"7")"), kFigure,
         TARN_FIELD_ETA, 0, 0, figure(9), figure(9)},
        {"time left of a finished task",
         figure_task(R"(,"totalLength":"100","completedLength":"100","downloadSpeed":"0")"),
         kFigure, TARN_FIELD_ETA, 0, 0, figure(0), figure(0)},
        {"time left without speed",
         figure_task(R"(,"totalLength":"100","completedLength":"40","downloadSpeed":"0")"), kFigure,
         TARN_FIELD_ETA, 0, 0, status(TARN_ENOTFOUND), status(TARN_ENOESTIMATE)},
        {"time left of unknown total",
         figure_task(R"(,"totalLength":"0","completedLength":"0","downloadSpeed":"9")"), kFigure,
         TARN_FIELD_ETA, 0, 0, status(TARN_ENOTFOUND), status(TARN_ENOESTIMATE)},
        {"time left with a garbled speed",
         figure_task(R"(,"totalLength":"100","completedLength":"40","downloadSpeed":"x")"), kFigure,
         TARN_FIELD_ETA, 0, 0, status(TARN_EPROTO), status(TARN_ENOESTIMATE)},

        // figures at and past 64 bits, and odd types.
        {"largest figure", figure_task(R"(,"totalLength":"18446744073709551615")"), kFigure, total,
         0, 0, figure(UINT64_MAX), figure(UINT64_MAX)},
        {"figure past 64 bits", figure_task(R"(,"totalLength":"18446744073709551616")"), kFigure,
         total, 0, 0, status(TARN_EPROTO), figure(0)},
        {"largest figure as a number", figure_task(R"(,"totalLength":18446744073709551615)"),
         kFigure, total, 0, 0, figure(UINT64_MAX), figure(UINT64_MAX)},
        {"figure as a real", figure_task(R"(,"totalLength":2.5)"), kFigure, total, 0, 0, figure(2),
         figure(2)},
        {"negative figure", figure_task(R"(,"totalLength":-1)"), kFigure, total, 0, 0,
         status(TARN_EPROTO), figure(0)},
        {"figure as text", figure_task(R"(,"totalLength":"abc")"), kFigure, total, 0, 0,
         status(TARN_EPROTO), figure(0)},
        {"figure as a boolean", figure_task(R"(,"uploadSpeed":true)"), kFigure,
         TARN_FIELD_UPLOAD_SPEED, 0, 0, status(TARN_EPROTO), figure(0)},
        {"figure missing", figure_task(""), kFigure, TARN_FIELD_CONNECTIONS, 0, 0,
         status(TARN_ENOTFOUND), figure(0)},
        {"speed", figure_task(R"(,"downloadSpeed":"4096")"), kFigure, TARN_FIELD_DOWNLOAD_SPEED, 0,
         0, figure(4096), figure(4096)},
        {"completed", figure_task(R"(,"completedLength":"17")"), kFigure,
         TARN_FIELD_COMPLETED_LENGTH, 0, 0, figure(17), figure(17)},
        {"error code", figure_task(R"(,"errorCode":"7")"), kFigure, TARN_FIELD_ERROR_CODE, 0, 0,
         figure(7), figure(7)},
        {"error code missing", figure_task(""), kFigure, TARN_FIELD_ERROR_CODE, 0, 0,
         status(TARN_ENOTFOUND), status(TARN_EINVAL)},
        {"error code garbled", figure_task(R"(,"errorCode":"x")"), kFigure, TARN_FIELD_ERROR_CODE,
         0, 0, status(TARN_EPROTO), status(TARN_EINVAL)},

        // texts: whole on both faces below the old caps, empty on the 1.0
        // face at or over them.
        {"gid", R"({"gid":"2089b05ecca3d829"})", kText, TARN_FIELD_GID, 0, 0,
         text("2089b05ecca3d829"), text("2089b05ecca3d829")},
        {"gid below its cap", "{\"gid\":\"" + big(63, 'a') + "\"}", kText, TARN_FIELD_GID, 0, 0,
         text(big(63, 'a')), text(big(63, 'a'))},
        {"gid at its cap", "{\"gid\":\"" + big(64, 'a') + "\"}", kText, TARN_FIELD_GID, 0, 0,
         text(big(64, 'a')), text("")},
        {"status at its cap", "{\"status\":\"" + big(32, 's') + "\"}", kText, TARN_FIELD_STATUS, 0,
         0, text(big(32, 's')), text("")},
        {"status as a number", R"({"status":5})", kText, TARN_FIELD_STATUS, 0, 0, no_text(),
         text("")},
        {"empty dir", R"({"dir":""})", kText, TARN_FIELD_DIR, 0, 0, text(""), text("")},
        {"error message below its cap", "{\"errorMessage\":\"" + big(255, 'e') + "\"}", kText,
         TARN_FIELD_ERROR_MESSAGE, 0, 0, text(big(255, 'e')), text(big(255, 'e'))},
        {"error message at its cap", "{\"errorMessage\":\"" + big(256, 'e') + "\"}", kText,
         TARN_FIELD_ERROR_MESSAGE, 0, 0, text(big(256, 'e')), text("")},

        // display name: the torrent's name, else the tail of the first real path.
        {"name of the torrent",
         R"({"bittorrent":{"info":{"name":"ubuntu"}},"files":[{"path":"/d/x"}]})", kText,
         TARN_FIELD_DISPLAY_NAME, 0, 0, text("ubuntu"), text("ubuntu")},
        {"name from a path", R"({"files":[{"path":""},{"path":"/d/sub/file.iso"}]})", kText,
         TARN_FIELD_DISPLAY_NAME, 0, 0, text("file.iso"), text("file.iso")},
        {"name past the metadata placeholder",
         R"({"files":[{"path":"[METADATA]abc"},{"path":"/d/real"}]})", kText,
         TARN_FIELD_DISPLAY_NAME, 0, 0, text("real"), text("real")},
        {"name from a path ending in a slash", R"({"files":[{"path":"/d/"},{"path":"/d/b"}]})",
         kText, TARN_FIELD_DISPLAY_NAME, 0, 0, text(""), text("")},
        {"no name at all", R"({"gid":"g"})", kText, TARN_FIELD_DISPLAY_NAME, 0, 0, no_text(),
         text("")},
        {"torrent name at its cap",
         "{\"bittorrent\":{\"info\":{\"name\":\"" + big(8192, 'n') +
             "\"}},\"files\":[{\"path\":\"/d/x\"}]}",
         kText, TARN_FIELD_DISPLAY_NAME, 0, 0, text(big(8192, 'n')), text("")},
        {"name past a path at its cap",
         "{\"files\":[{\"path\":\"/" + big(8191, 'p') + "\"},{\"path\":\"/d/second\"}]}", kText,
         TARN_FIELD_DISPLAY_NAME, 0, 0, text(big(8191, 'p')), text("second")},

        // files: indexes, paths and lengths.
        {"file count", R"({"files":[{"path":"/a"},{"path":"/b"}]})", kFileCount, 0, 0, 0, figure(2),
         figure(2)},
        {"file entries that are not objects", R"({"files":["x",{"path":"/a"},null]})", kFileCount,
         0, 0, 0, figure(3), figure(1)},
        {"path after an entry that is not an object", R"({"files":[7,{"path":"/a"}]})", kFilePath,
         0, 1, 0, text("/a"), text("/a")},
        {"path at its cap", "{\"files\":[{\"path\":\"" + big(8192, 'p') + "\"}]}", kFilePath, 0, 0,
         0, text(big(8192, 'p')), text("")},
        {"path missing", R"({"files":[{"length":"3"}]})", kFilePath, 0, 0, 0, no_text(), text("")},
        {"file length past 64 bits", R"({"files":[{"path":"/a","length":"18446744073709551616"}]})",
         kFileFigure, TARN_FIELD_FILE_LENGTH, 0, 0, status(TARN_EPROTO), figure(0)},
        {"largest file length", R"({"files":[{"path":"/a","length":"18446744073709551615"}]})",
         kFileFigure, TARN_FIELD_FILE_LENGTH, 0, 0, figure(UINT64_MAX), figure(UINT64_MAX)},
        {"file length missing", R"({"files":[{"path":"/a"}]})", kFileFigure, TARN_FIELD_FILE_LENGTH,
         0, 0, status(TARN_ENOTFOUND), figure(0)},
    };
    return r;
}

TEST(Faces, OneAnswerReadsTheSameThroughBothFaces) {
    use_clean_fake();
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
    ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        tarn_fake_reset();
        std::string answer = R"({"jsonrpc":"2.0","id":1,"result":)" + row.task + "}";
        ASSERT_EQ(tarn_fake_route("aria2.tellStatus", nullptr, 0, 200, answer.c_str()), TARN_OK);
        ASSERT_EQ(tarn_tell_status(kGid), TARN_OK);
        ASSERT_EQ(tarn_task_count(), 1);
        tarn_snapshot *s = nullptr;
        ASSERT_EQ(tarn_client_list(c, TARN_LIST_STATUS, 0, 0, kGid, &s), TARN_OK);
        ASSERT_EQ(tarn_snapshot_task_count(s), 1);
        expect_read(read_new(row, s), row.want_new, "1.2 snapshot");
        expect_read(read_old(row), row.want_old, "1.0 accessors");
        tarn_snapshot_free(s);
    }
    tarn_client_free(c);
}

}  // namespace
