// The downloads as the tables and the live view show them: read from the
// library's task cache, with each figure of the daemon's answer checked
// first, because the cache turns a malformed figure into a silent 0.
//
// Each listing replaces the cache, so a row is copied out of it before the
// next listing runs.
#include <ctype.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

namespace {

// Turns the answers of the listing, status and refresh calls into rows, table text and JSON
// arrays. Each path first checks the call's status, parses its answer with result_doc() and checks
// the figures, then copies rows out of the library's cache by index and pairs them with the parsed
// objects to add the URIs, which row_of() does not fill in. The cache and the last answer are
// state held by the library, so these steps must follow their own call before another replaces it.
// Rows that are done stand alone and feed the naming, ETA and table code.
const char *const kFigures[] = {"totalLength", "completedLength", "downloadSpeed", "uploadSpeed",
                                "connections"};

// Fails the run when a task of the last listing's answer carries a member
// of kFigures that the library's rules do not read as a number.
void check_figures(yyjson_val *tasks) {
    // A member that is absent passes, since only a present but unreadable one is an error:
    // "totalLength":"12" is accepted, "12x" ends the run. Anything that is not an object is
    // skipped.
    auto check_one = [](yyjson_val *task) {
        if (!yyjson_is_obj(task)) return;
        for (const char *key : kFigures) {
            yyjson_val *v = yyjson_obj_get(task, key);
            uint64_t n = 0;
            if (v != nullptr && !read_figure(v, &n))
                fail(kExitFailed, fmt::format("the daemon sent a malformed \"{}\" for download {}",
                                              key, safe(member_text(task, "gid"))));
        }
    };
    if (yyjson_is_arr(tasks)) {
        size_t idx, max;
        yyjson_val *t;
        yyjson_arr_foreach(tasks, idx, max, t) check_one(t);
    } else {
        check_one(tasks);
    }
}

// Every status other than TARN_OK becomes 0, so a row cannot tell an unavailable figure from a
// real zero. Malformed figures must therefore be caught by check_figures() before rows are built.
uint64_t figure(int32_t (*read)(int32_t, uint64_t *), int32_t i) {
    uint64_t v = 0;
    return read(i, &v) == TARN_OK ? v : 0;
}

// i must be below tarn_task_count(), and the cache must still hold the listing the row is meant to
// show.
TaskRow row_of(int32_t i) {
    TaskRow r;
    r.gid = tarn_task_gid(i);
    r.status = tarn_task_status(i);
    r.name = tarn_task_display_name(i);
    r.dir = tarn_task_dir(i);
    r.error_message = tarn_task_error_message(i);
    // This records whether a code could be read, not what the code says.
    r.has_error = tarn_task_error_code(i, &r.error_code) == TARN_OK;
    r.total = figure(tarn_task_total_length, i);
    r.done = figure(tarn_task_completed_length, i);
    r.down = figure(tarn_task_download_speed, i);
    r.up = figure(tarn_task_upload_speed, i);
    r.connections = figure(tarn_task_connections, i);
    r.permille = tarn_task_progress_permille(i);
    r.files = tarn_task_file_count(i);
    // Index 0 exists only when there is at least one file; otherwise path keeps its initial value.
    if (r.files > 0) r.path = tarn_task_file_path(i, 0);
    uint64_t eta = 0;
    // The library's figure is unsigned and the row's is signed. A value above INT64_MAX would not
    // fit the cast, so it is dropped and eta_seconds keeps its initial value.
    if (tarn_task_eta(i, &eta) == TARN_OK && eta <= INT64_MAX)
        r.eta_seconds = static_cast<int64_t>(eta);
    return r;
}

}  // namespace

// The first file's URIs of each task object in tasks (an array, or one
// object), by GID.
void take_uris(yyjson_val *tasks, std::vector<TaskRow> *rows, size_t from) {
    // Duplicates are dropped while the order is kept, so a, b, a gives a, b; uri_name() relies on
    // the first entry. A missing "files" or "uris" gives a null value, which yyjson treats as an
    // empty array, so the list is empty.
    auto uris_of = [](yyjson_val *task) {
        std::vector<std::string> list;
        yyjson_val *file = yyjson_arr_get(yyjson_obj_get(task, "files"), 0);
        size_t idx, max;
        yyjson_val *u;
        yyjson_arr_foreach(yyjson_obj_get(file, "uris"), idx, max, u) {
            std::string uri = member_text(u, "uri");
            if (!uri.empty() && std::find(list.begin(), list.end(), uri) == list.end())
                list.push_back(uri);
        }
        return list;
    };
    // A single object becomes a list of one, so both shapes of answer share the pairing loop
    // below.
    std::vector<yyjson_val *> objs;
    if (yyjson_is_arr(tasks)) {
        size_t idx, max;
        yyjson_val *t;
        yyjson_arr_foreach(tasks, idx, max, t) objs.push_back(t);
    } else {
        objs.push_back(tasks);
    }
    // The cache keeps the answer's order, so the rows line up with the
    // objects; the GID is compared all the same.
    for (size_t k = 0; k < objs.size() && from + k < rows->size(); ++k) {
        // from is the row where this answer begins: after an earlier listing of 3 rows, object 0
        // belongs to row 3. When the GIDs differ, the row goes without URIs rather than showing
        // those of another download.
        TaskRow &r = (*rows)[from + k];
        if (r.gid == member_text(objs[k], "gid")) r.uris = uris_of(objs[k]);
    }
}

namespace {

// Copies the cache out after a successful listing; adds the answer's
// tasks to json_into when given. newest_first turns the daemon's order of
// stopped downloads (oldest first, from offset 0) around, so that every
// listing shows them as the live view and list do: newest first.
void take_listing(int32_t status, std::vector<TaskRow> *rows, JsonArray *json_into,
                  bool newest_first = false) {
    check(status);
    JsonDoc doc = result_doc();
    check_figures(doc.root());
    if (json_into != nullptr) {
        if (newest_first && yyjson_is_arr(doc.root())) {
            std::vector<yyjson_val *> tasks;
            size_t idx, max;
            yyjson_val *t;
            yyjson_arr_foreach(doc.root(), idx, max, t) tasks.push_back(t);
            for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) json_into->append(*it);
        } else {
            json_into->append_all(doc.root());
        }
    }
    size_t from = rows->size();
    for (int32_t i = 0; i < tarn_task_count(); ++i) rows->push_back(row_of(i));
    take_uris(doc.root(), rows, from);
    if (newest_first) std::reverse(rows->begin() + static_cast<std::ptrdiff_t>(from), rows->end());
}

}  // namespace

namespace {

// Percent escapes and "+" decoded, as in a magnet link's dn=.
std::string form_decode(const std::string &raw) {
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            name += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && isxdigit((unsigned char)raw[i + 1]) &&
                   isxdigit((unsigned char)raw[i + 2])) {
            name += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += raw[i];
        }
    }
    return name;
}

// The dn= of a magnet link, decoded.
std::string magnet_name(const std::string &uri) {
    size_t at = uri.find("&dn=");
    if (at == std::string::npos) at = uri.find("?dn=");
    if (at == std::string::npos) return "";
    return form_decode(uri.substr(at + 4, uri.find('&', at + 4) - at - 4));
}

// What the daemon names the one file of a magnet link while it waits for
// the torrent's metadata: "[METADATA]" and the link's dn= as given.
constexpr char kMetadata[] = "[METADATA]";
constexpr size_t kMetadataLen = sizeof kMetadata - 1;

bool placeholder(const std::string &text) {
    return text.compare(0, kMetadataLen, kMetadata) == 0;
}

// The last non-empty path segment of a URI, without query or fragment;
// the host when the path has none.
std::string uri_segment(const std::string &uri) {
    size_t scheme = uri.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = uri.find_first_of("?#", start);
    std::string rest =
        uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

}  // namespace

std::string TaskRow::magnet_placeholder() const {
    std::string base = path.substr(path.rfind('/') + 1);
    if (placeholder(base)) return form_decode(base.substr(kMetadataLen));
    if (placeholder(name)) return form_decode(name.substr(kMetadataLen));
    return "";
}

std::string TaskRow::uri_name() const {
    if (uris.empty()) return magnet_placeholder();
    const std::string &uri = uris[0];
    return uri.compare(0, 7, "magnet:") == 0 ? magnet_name(uri) : uri_segment(uri);
}

std::string TaskRow::shown_name() const {
    if (!name.empty() && !placeholder(name)) return name;
    std::string meta = magnet_placeholder();
    if (!meta.empty()) return "(magnet) " + meta;
    std::string from = uri_name();
    return from.empty() ? "-" : "(uri) " + from;
}

// The time is shown only for an active download with a positive figure, which also makes the cast
// to unsigned lossless.
std::string TaskRow::eta() const {
    if (status != "active" || eta_seconds <= 0) return "-";
    return duration_text(static_cast<uint64_t>(eta_seconds));
}

const char *event_word(int32_t kind) {
    return tarn_event_name(kind);
}

namespace {

uint64_t refresh_figure(int32_t which) {
    uint64_t v = 0;
    if (tarn_refresh_stat(which, &v) != TARN_OK)
        fail(kExitFailed, fmt::format("the daemon sent a malformed \"{}\" in its statistics",
                                      tarn_stat_key(which)));
    return v;
}

}  // namespace

Snapshot refresh_snapshot(int32_t waiting_max, int32_t stopped_max, const Snapshot *names_from) {
    check(tarn_refresh(waiting_max, stopped_max));
    // The result is the multicall's: [[stat], [active], [waiting], [stopped]].
    JsonDoc doc = result_doc();
    for (size_t i = 1; i <= 3; ++i) check_figures(yyjson_arr_get(yyjson_arr_get(doc.root(), i), 0));
    Snapshot s;
    s.down = refresh_figure(TARN_STAT_DOWNLOAD_SPEED);
    s.up = refresh_figure(TARN_STAT_UPLOAD_SPEED);
    s.active = refresh_figure(TARN_STAT_ACTIVE);
    s.waiting = refresh_figure(TARN_STAT_WAITING);
    s.stopped = refresh_figure(TARN_STAT_STOPPED);
    for (int32_t i = 0; i < tarn_task_count(); ++i) s.rows.push_back(row_of(i));
    for (size_t i = 1, from = 0; i <= 3; ++i) {
        yyjson_val *list = yyjson_arr_get(yyjson_arr_get(doc.root(), i), 0);
        take_uris(list, &s.rows, from);
        from += yyjson_arr_size(list);
    }
    for (int32_t i = 0; i < tarn_event_count(); ++i) {
        Event e;
        e.kind = event_word(tarn_event_kind(i));
        e.gid = tarn_event_gid(i);
        const TaskRow *from = nullptr;
        for (const TaskRow &r : s.rows)
            if (r.gid == e.gid) from = &r;
        if (from == nullptr && names_from != nullptr)
            for (const TaskRow &r : names_from->rows)
                if (r.gid == e.gid) from = &r;
        if (from != nullptr) {
            e.known = true;
            e.task = *from;
        }
        s.events.push_back(std::move(e));
    }
    return s;
}

std::vector<TaskRow> list_tasks(int mask, JsonArray *json_into) {
    std::vector<TaskRow> rows;
    if (mask & kListActive) take_listing(tarn_tell_active(), &rows, json_into);
    if (mask & kListWaiting) take_listing(tarn_tell_waiting(0, kListMax), &rows, json_into);
    if (mask & kListStopped) take_listing(tarn_tell_stopped(0, kListMax), &rows, json_into, true);
    return rows;
}

void add_derived(yyjson_mut_doc *doc, yyjson_mut_val *obj, const TaskRow &r) {
    if (!yyjson_mut_is_obj(obj)) return;
    std::string meta = r.magnet_placeholder();
    bool own = !r.name.empty() && meta.empty();
    std::string name = own ? r.name : r.uri_name();
    const std::string &daemon = session_settings_all() ? r.daemon : session_settings().daemon_name;
    bool ok = yyjson_mut_obj_add_strncpy(doc, obj, "name", name.data(), name.size()) &&
              (own || name.empty() ||
               yyjson_mut_obj_add_str(doc, obj, "name_from", meta.empty() ? "uri" : "magnet")) &&
              (r.permille < 0 ? yyjson_mut_obj_add_null(doc, obj, "progress")
                              : yyjson_mut_obj_add_real(doc, obj, "progress", r.permille / 10.0)) &&
              (r.status != "active" || r.eta_seconds <= 0
                   ? yyjson_mut_obj_add_null(doc, obj, "eta")
                   : yyjson_mut_obj_add_int(doc, obj, "eta", r.eta_seconds)) &&
              yyjson_mut_obj_add_strncpy(doc, obj, "daemon", daemon.data(), daemon.size());
    if (!ok) fail(kExitFailed, "out of memory");
}

TaskRow one_task(const std::string &gid, bool json) {
    check(tarn_tell_status(gid.c_str()));
    JsonDoc doc = result_doc();
    if (!yyjson_is_obj(doc.root()) || tarn_task_count() < 1)
        fail(kExitFailed, "the daemon's answer is not the JSON object expected");
    check_figures(doc.root());
    std::vector<TaskRow> rows{row_of(0)};
    take_uris(doc.root(), &rows, 0);
    if (json) {
        JsonArray one;  // for its document
        yyjson_mut_val *copy = yyjson_val_mut_copy(one.doc(), doc.root());
        if (copy == nullptr) fail(kExitFailed, "out of memory");
        add_derived(one.doc(), copy, rows[0]);
        json_emit(copy, &out());
    }
    return rows[0];
}

std::string member_text_mut(yyjson_mut_val *obj, const char *key) {
    const char *t = yyjson_mut_get_str(yyjson_mut_obj_get(obj, key));
    return t != nullptr ? t : "";
}

std::string error_text(const TaskRow &r) {
    return r.failed() ? fmt::format("{} {}", r.error_code, r.error_message) : "";
}

void task_table(const std::vector<TaskRow> &rows, std::string *to, size_t width, bool daemons) {
    enum { kDaemon, kGid, kStatus, kProgress, kSize, kDown, kUp, kEta, kName, kError, kCount };
    static const char *const kHead[kCount] = {"DAEMON", "GID", "STATUS", "PROGRESS", "SIZE",
                                              "DOWN",   "UP",  "ETA",    "NAME",     "ERROR"};
    static const Table::Align kAlign[kCount] = {
        Table::kLeft,  Table::kLeft,  Table::kLeft,  Table::kRight, Table::kRight,
        Table::kRight, Table::kRight, Table::kRight, Table::kLeft,  Table::kLeft};
    // A failed download's code and text go in a last column, there when a
    // row has one: a failed row says why, if only in short.
    bool errors = false;
    for (const TaskRow &r : rows) errors = errors || r.failed();
    std::vector<std::array<std::string, kCount>> cells;
    for (const TaskRow &r : rows)
        cells.push_back({safe(r.daemon.empty() ? "(unnamed)" : r.daemon), safe(r.gid),
                         safe(r.status), permille_text(r.permille),
                         r.total ? human_bytes(r.total) : "-", human_speed(r.down, true),
                         human_speed(r.up, true), r.eta(), safe(r.shown_name()),
                         safe(error_text(r))});
    size_t natural[kCount];
    for (int c = 0; c < kCount; ++c) {
        natural[c] = display_width(kHead[c]);
        for (const auto &row : cells)
            natural[c] = std::max(natural[c], display_width(row[static_cast<size_t>(c)]));
    }
    bool shown[kCount] = {daemons, true, true, true, true, true, true, true, true, errors};
    size_t cut[kCount];
    std::copy(natural, natural + kCount, cut);
    if (width != 0) {
        // What a row needs besides the name and the error; the columns a
        // narrow screen can spare go first, the GID (which every command
        // takes) and the status stay.
        auto fixed = [&] {
            size_t w = 0;
            for (int c = 0; c < kName; ++c)
                if (shown[c]) w += natural[c] + 2;
            return w;
        };
        const size_t name_want = std::min<size_t>(natural[kName], 24);
        const size_t error_want = errors ? std::min<size_t>(natural[kError], 12) + 2 : 0;
        for (int drop : {kUp, kEta, kSize, kDown, kProgress})
            if (fixed() + name_want + error_want > width) shown[drop] = false;
        size_t room = width > fixed() + error_want ? width - fixed() : error_want + 4;
        if (errors) {
            // The reason takes up to a third of what is left, at least 12
            // columns (or its whole text), and the name the rest.
            size_t e = std::min(natural[kError], std::max<size_t>(12, (room - 2) / 3));
            cut[kError] = e;
            room = room > e + 2 ? room - e - 2 : 4;
        }
        cut[kName] = std::min(natural[kName], std::max<size_t>(room, 4));
    }
    std::vector<std::pair<std::string, Table::Align>> cols;
    for (int c = 0; c < kCount; ++c)
        if (shown[c]) cols.push_back({kHead[c], kAlign[c]});
    Table t(cols);
    for (const auto &row : cells) {
        std::vector<std::string> kept;
        for (int c = 0; c < kCount; ++c)
            if (shown[c]) kept.push_back(fit_width(row[static_cast<size_t>(c)], cut[c]));
        t.row(std::move(kept));
    }
    if (width == 0) return t.render(to);
    // A DAEMON or GID wider than the screen still leaves no line that wraps.
    std::string text;
    t.render(&text);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        *to += fit_width(text.substr(at, nl - at), width);
        *to += '\n';
        at = nl + 1;
    }
}

// The document owns the array and all values put into it, so a value must be created in, or copied
// into, doc_ before it is appended.
JsonArray::JsonArray() : doc_(yyjson_mut_doc_new(nullptr)) {
    if (doc_ == nullptr) fail(kExitFailed, "out of memory");
    arr_ = yyjson_mut_arr(doc_);
    yyjson_mut_doc_set_root(doc_, arr_);
}

JsonArray::~JsonArray() {
    yyjson_mut_doc_free(doc_);
}

// An array is flattened: [a, b] adds two elements, not one nested list, so several listings merge
// into a single array.
void JsonArray::append_all(yyjson_val *val) {
    if (yyjson_is_arr(val)) {
        size_t idx, max;
        yyjson_val *t;
        yyjson_arr_foreach(val, idx, max, t) append(t);
    } else {
        append(val);
    }
}

// The copy is needed because val belongs to a parsed document that may be freed before this array
// is written.
void JsonArray::append(yyjson_val *val) {
    yyjson_mut_val *copy = yyjson_val_mut_copy(doc_, val);
    if (copy == nullptr || !yyjson_mut_arr_append(arr_, copy)) fail(kExitFailed, "out of memory");
}

// A null answer selects the error form, {"gid", "ok": false, "error": {"code", "message"}};
// otherwise "ok" is true and "result" holds a copy of the answer. The texts are copied too, so the
// arguments need not outlive the call.
void JsonArray::append_result(const std::string &gid, yyjson_val *answer, int64_t code,
                              const std::string &message) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc_);
    bool ok =
        obj != nullptr && yyjson_mut_obj_add_strncpy(doc_, obj, "gid", gid.data(), gid.size());
    if (answer != nullptr) {
        ok = ok && yyjson_mut_obj_add_bool(doc_, obj, "ok", true) &&
             yyjson_mut_obj_add_val(doc_, obj, "result", yyjson_val_mut_copy(doc_, answer));
    } else {
        yyjson_mut_val *err = yyjson_mut_obj(doc_);
        ok = ok && err != nullptr && yyjson_mut_obj_add_bool(doc_, obj, "ok", false) &&
             yyjson_mut_obj_add_sint(doc_, err, "code", code) &&
             yyjson_mut_obj_add_strncpy(doc_, err, "message", message.data(), message.size()) &&
             yyjson_mut_obj_add_val(doc_, obj, "error", err);
    }
    if (!ok || !yyjson_mut_arr_append(arr_, obj)) fail(kExitFailed, "out of memory");
}

void JsonArray::add_derived(const std::vector<TaskRow> &rows) {
    size_t i = 0, idx, max;
    yyjson_mut_val *obj;
    yyjson_mut_arr_foreach(arr_, idx, max, obj) {
        if (i < rows.size() && rows[i].gid == member_text_mut(obj, "gid"))
            tarnctl::add_derived(doc_, obj, rows[i]);
        ++i;
    }
}

// val is linked in without a copy, so it must come from this array's document and not sit in
// another container. Null is taken as a failed allocation, which lets callers pass a creation
// result straight in.
void JsonArray::append_mut(yyjson_mut_val *val) {
    if (val == nullptr || !yyjson_mut_arr_append(arr_, val)) fail(kExitFailed, "out of memory");
}

void JsonArray::emit(std::string *to) const {
    json_emit(arr_, to);
}

}  // namespace tarnctl
