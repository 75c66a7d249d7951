// One answer, several faces: the same task read through the 1.0 accessors
// and through a 1.2 snapshot gives the same value for every field, the 1.0
// rules being the only difference (a text at or over its old cap reads as
// empty, a missing or unreadable figure as 0, a file entry that is not an
// object takes no slot, "no estimate" is TARN_ENOESTIMATE). The rows are in
// tests/data/faces.txt, which the Java binding's FacesTest reads as well
// for its own column; each row reads one field of one task through every
// face and says what each gives.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Both faces ask for this one GID, whatever "gid" the row's own task object carries.
constexpr const char *kGid = "2089b05ecca3d829";

enum Kind { kText, kFigure, kFileCount, kFilePath, kFileFigure };

// What one face gave for one field.
struct Read {
    // Stays TARN_OK for texts and counts, whose readers report no status.
    int32_t status = TARN_OK;
    uint64_t value = 0;
    // Tells an absent text (a null pointer from the snapshot) from an empty one. Both leave the
    // text below empty, so without this flag the two would compare equal.
    bool has_text = false;  // 1.2 texts: present at all
    std::string text;
};

// An empty t still counts as present; no_text() is the absent case.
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
    // The two can differ for one file: with a number first and an object second in the file list,
    // the object is index 1 on the 1.2 face and 0 on the 1.0 face.
    int32_t file_new, file_old;  // the file's index on each face
    Read want_new, want_old;
};

// The 1.0 accessor of a field, on task 0 of the default client's listing.
Read read_old(const Row &row) {
    Read r;
    switch (row.kind) {
        case kText: {
            // Starts as an empty string, not null, because an unmapped field falls through to
            // text(t) after its failure is recorded, and a std::string can't be built from null.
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
            // Sets has_text even for "", so a text the task lacks is written "" in the 1.0 column,
            // while the 1.2 column can say none.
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
                    // This accessor returns its figure directly, with no status to check. A
                    // negative result would turn into a huge unsigned number here and so fail the
                    // value comparison.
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
            // Reached for each file figure other than the selected flag; in kFields that is just
            // the length.
            r.status = tarn_task_file_length(0, row.file_old, &r.value);
            return r;
    }
    return r;
}

// The 1.2 reader of a field, on task 0 of s.
Read read_new(const Row &row, const tarn_snapshot *s) {
    Read r;
    const char *t = nullptr;
    // The text is built from pointer and length, so a NUL inside it would be kept, where the 1.0
    // accessors' plain C strings end at the first one.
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
    // A row that expects an error says nothing of the value, so what the reader left in it is not
    // compared.
    if (want.status == TARN_OK) {
        EXPECT_EQ(got.value, want.value);
    }
    EXPECT_EQ(got.has_text, want.has_text);
    EXPECT_EQ(got.text, want.text);
}

// The table's "<c*N>": the character c N times.
std::string expand(const std::string &s) {
    // Example: "x<a*3>y" copies x, then at '<' finds '*' two places on and '>' after the digit,
    // appends "aaa" and goes on at y.
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t star = i + 2;
        size_t end = s.find('>', i);
        // Text that doesn't fit the form is copied as it stands, "<a*>" with no count included.
        // The search for '>' starts at the '<', so '>' itself can't be the repeated character.
        if (s[i] == '<' && star < s.size() && s[star] == '*' && end != std::string::npos &&
            end > star + 1) {
            out.append(std::stoul(s.substr(star + 1, end - star - 1)), s[i + 1]);
            i = end + 1;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Strips spaces alone; tabs and other white space stay.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    // With nothing but spaces b is npos, and substr would throw on it.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Gives one part more than there are separators, and keeps empty parts, so a caller can check the
// number of cells.
std::vector<std::string> split(const std::string &line, const std::string &sep) {
    std::vector<std::string> parts;
    size_t from = 0, at;
    // Each search starts after the whole separator, so two separators can't share a space: "a |  |
    // b" gives three parts with an empty middle, but "a | | b" gives "a" and "| b". A bare '|'
    // without spaces round it stays inside its cell.
    while ((at = line.find(sep, from)) != std::string::npos) {
        parts.push_back(trim(line.substr(from, at - from)));
        from = at + sep.size();
    }
    parts.push_back(trim(line.substr(from)));
    return parts;
}

// One face's value as the table writes it; skip for "-" (the face has no
// such read).
Read parse_read(const std::string &v, bool *skip) {
    *skip = v == "-";
    // Tested without quotes, so a text that really reads none is written "none" in quotes and goes
    // to the next branch.
    if (v == "none") return no_text();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return text(expand(v.substr(1, v.size() - 2)));
    // A status is written without its prefix: ENOESTIMATE is looked up as TARN_ENOESTIMATE by
    // asking for the name of each code from -64 to -1. A code outside that range would not be
    // found.
    if (v.compare(0, 1, "E") == 0) {
        for (int32_t code = -64; code < 0; ++code)
            if (std::string(tarn_err_name(code)) == "TARN_" + v) return status(code);
        // The failure is recorded and parsing goes on, so one bad name doesn't hide the other
        // rows.
        ADD_FAILURE() << "unknown status " << v;
        return status(TARN_OK);
    }
    if (*skip) return Read{};
    return figure(std::stoull(v));
}

struct Field {
    const char *name;
    Kind kind;
    int32_t field;
};

// A text or figure added here also needs a case in read_old, or its rows fail there unless their
// 1.0 column is "-".
const Field kFields[] = {
    {"gid", kText, TARN_FIELD_GID},
    {"status", kText, TARN_FIELD_STATUS},
    {"dir", kText, TARN_FIELD_DIR},
    {"displayName", kText, TARN_FIELD_DISPLAY_NAME},
    {"errorMessage", kText, TARN_FIELD_ERROR_MESSAGE},
    {"totalLength", kFigure, TARN_FIELD_TOTAL_LENGTH},
    {"completedLength", kFigure, TARN_FIELD_COMPLETED_LENGTH},
    {"downloadSpeed", kFigure, TARN_FIELD_DOWNLOAD_SPEED},
    {"uploadSpeed", kFigure, TARN_FIELD_UPLOAD_SPEED},
    {"connections", kFigure, TARN_FIELD_CONNECTIONS},
    {"errorCode", kFigure, TARN_FIELD_ERROR_CODE},
    {"eta", kFigure, TARN_FIELD_ETA},
    {"progress", kFigure, TARN_FIELD_PROGRESS_PERMILLE},
    {"fileCount", kFileCount, 0},
    {"path", kFilePath, TARN_FIELD_FILE_PATH},
    {"length", kFileFigure, TARN_FIELD_FILE_LENGTH},
    {"selected", kFileFigure, TARN_FIELD_FILE_SELECTED},
};

// A row of the table: name | read | task | 1.2 | 1.0 | Java (the Java
// column is FacesTest's).
struct TableRow {
    Row row;
    bool skip_old = false;
    int line = 0;
};

// Returns false for a row of the wrong shape; *out may be partly filled by then, so the caller
// drops it.
bool parse_row(const std::string &line, TableRow *out) {
    std::vector<std::string> cells = split(line, " | ");
    // The Java cell must be present though it isn't read here.
    if (cells.size() != 6) return false;
    std::istringstream read(cells[1]);
    std::string name;
    std::vector<std::string> files;
    read >> name;
    for (std::string f; read >> f;) files.push_back(f);
    const Field *field = nullptr;
    for (const Field &f : kFields)
        if (name == f.name) field = &f;
    if (field == nullptr) return false;
    bool is_file = field->kind == kFilePath || field->kind == kFileFigure;
    // A file read takes one index for all faces or three, the 1.2 one first and the 1.0 one
    // second: "path 1 0 0" sets file_new to 1 and file_old to 0. Two are refused, and other reads,
    // fileCount among them, take none.
    if (is_file ? files.size() != 1 && files.size() != 3 : !files.empty()) return false;
    Row &r = out->row;
    r.name = cells[0];
    r.task = expand(cells[2]);
    r.kind = field->kind;
    r.field = field->field;
    r.file_new = is_file ? std::stoi(files[0]) : 0;
    // "-" stands for no index on the 1.0 face and becomes 0, since stoi would throw on it.
    r.file_old = is_file && files[files.size() == 3 ? 1 : 0] != "-"
                     ? std::stoi(files[files.size() == 3 ? 1 : 0])
                     : 0;
    bool skip_new = false;
    r.want_new = parse_read(cells[3], &skip_new);
    r.want_old = parse_read(cells[4], &out->skip_old);
    // The 1.2 column may not be "-": each row must say what the snapshot gives.
    return !skip_new;
}

std::vector<TableRow> rows() {
    std::ifstream in(TARN_TEST_FACES_TABLE);
    // EXPECT, since ASSERT can't be used in a function that returns a value; an unreadable table
    // ends in an empty list.
    EXPECT_TRUE(in.good()) << "cannot read " << TARN_TEST_FACES_TABLE;
    std::vector<TableRow> out;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // The trim test comes first so that line[0] exists. A comment's '#' must be in the first
        // column.
        if (trim(line).empty() || line[0] == '#') continue;
        TableRow t;
        t.line = n;
        if (!parse_row(line, &t)) {
            ADD_FAILURE() << TARN_TEST_FACES_TABLE << ":" << n << ": not a row: " << line;
            continue;
        }
        out.push_back(t);
    }
    // Without this an empty table would pass, as the test's loop would check nothing.
    EXPECT_FALSE(out.empty());
    return out;
}

TEST(Faces, OneAnswerReadsTheSameThroughBothFaces) {
    use_clean_fake();
    tarn_client *c = tarn_client_new();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tarn_client_set_io(c, tarn_io_fake()), TARN_OK);
    ASSERT_EQ(tarn_client_set_endpoint(c, kTestEndpoint), TARN_OK);
    for (const TableRow &t : rows()) {
        const Row &row = t.row;
        SCOPED_TRACE(std::string("faces.txt:") + std::to_string(t.line) + ": " + row.name);
        tarn_fake_reset();
        // The row's task is spliced in as raw JSON, not as a quoted string.
        std::string answer = R"({"jsonrpc":"2.0","id":1,"result":)" + row.task + "}";
        // One route serves both fetches below, so the two faces read the same answer.
        ASSERT_EQ(tarn_fake_route("aria2.tellStatus", nullptr, 0, 200, answer.c_str()), TARN_OK);
        ASSERT_EQ(tarn_tell_status(kGid), TARN_OK);
        // The readers use task 0, so there must be exactly one. A failed ASSERT ends the whole
        // test, while a mismatch in expect_read lets the next rows run.
        ASSERT_EQ(tarn_task_count(), 1);
        tarn_snapshot *s = nullptr;
        ASSERT_EQ(tarn_client_list(c, TARN_LIST_STATUS, 0, 0, kGid, &s), TARN_OK);
        ASSERT_EQ(tarn_snapshot_task_count(s), 1);
        expect_read(read_new(row, s), row.want_new, "1.2 snapshot");
        if (!t.skip_old) expect_read(read_old(row), row.want_old, "1.0 accessors");
        // Safe to free here because read_new has copied its text into a std::string.
        tarn_snapshot_free(s);
    }
    tarn_client_free(c);
}

}  // namespace
