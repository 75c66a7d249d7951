// The downloads as the tables and the live view show them: read from the
// library's task cache, with each figure of the daemon's answer checked
// first, because the cache turns a malformed figure into a silent 0.
//
// Each listing replaces the cache, so a row is copied out of it before the
// next listing runs.
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

namespace {

const char *const kFigures[] = {"totalLength", "completedLength", "downloadSpeed", "uploadSpeed",
                                "connections"};

// Fails the run when a task of the last listing's answer carries a member
// of kFigures that the library's rules do not read as a number.
void check_figures(yyjson_val *tasks) {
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

uint64_t figure(int32_t (*read)(int32_t, uint64_t *), int32_t i) {
    uint64_t v = 0;
    return read(i, &v) == TARN_OK ? v : 0;
}

TaskRow row_of(int32_t i) {
    TaskRow r;
    r.gid = tarn_task_gid(i);
    r.status = tarn_task_status(i);
    r.name = tarn_task_display_name(i);
    r.dir = tarn_task_dir(i);
    r.error_message = tarn_task_error_message(i);
    r.has_error = tarn_task_error_code(i, &r.error_code) == TARN_OK;
    r.total = figure(tarn_task_total_length, i);
    r.done = figure(tarn_task_completed_length, i);
    r.down = figure(tarn_task_download_speed, i);
    r.up = figure(tarn_task_upload_speed, i);
    r.connections = figure(tarn_task_connections, i);
    r.permille = tarn_task_progress_permille(i);
    r.files = tarn_task_file_count(i);
    uint64_t eta = 0;
    if (tarn_task_eta(i, &eta) == TARN_OK && eta <= INT64_MAX)
        r.eta_seconds = static_cast<int64_t>(eta);
    return r;
}

// Copies the cache out after a successful listing; adds the answer's
// tasks to json_into when given.
void take_listing(int32_t status, std::vector<TaskRow> *rows, JsonArray *json_into) {
    check(status);
    JsonDoc doc = result_doc();
    check_figures(doc.root());
    if (json_into != nullptr) json_into->append_all(doc.root());
    for (int32_t i = 0; i < tarn_task_count(); ++i) rows->push_back(row_of(i));
}

}  // namespace

std::string TaskRow::eta() const {
    if (status != "active" || eta_seconds <= 0) return "-";
    return duration_text(static_cast<uint64_t>(eta_seconds));
}

namespace {

const char *event_name(int32_t kind) {
    switch (kind) {
        case TARN_EVENT_START:
            return "start";
        case TARN_EVENT_PAUSE:
            return "pause";
        case TARN_EVENT_STOP:
            return "stop";
        case TARN_EVENT_COMPLETE:
            return "complete";
        case TARN_EVENT_ERROR:
            return "error";
        case TARN_EVENT_BT_COMPLETE:
            return "bt-complete";
        case TARN_EVENT_GONE:
            return "gone";
        default:
            return "unknown";
    }
}

uint64_t refresh_figure(int32_t which, const char *name) {
    uint64_t v = 0;
    if (tarn_refresh_stat(which, &v) != TARN_OK)
        fail(kExitFailed,
             fmt::format("the daemon sent a malformed \"{}\" in its statistics", name));
    return v;
}

}  // namespace

Snapshot refresh_snapshot(int32_t waiting_max, int32_t stopped_max, const Snapshot *names_from) {
    check(tarn_refresh(waiting_max, stopped_max));
    // The result is the multicall's: [[stat], [active], [waiting], [stopped]].
    {
        JsonDoc doc = result_doc();
        for (size_t i = 1; i <= 3; ++i)
            check_figures(yyjson_arr_get(yyjson_arr_get(doc.root(), i), 0));
    }
    Snapshot s;
    s.down = refresh_figure(TARN_STAT_DOWNLOAD_SPEED, "downloadSpeed");
    s.up = refresh_figure(TARN_STAT_UPLOAD_SPEED, "uploadSpeed");
    s.active = refresh_figure(TARN_STAT_ACTIVE, "numActive");
    s.waiting = refresh_figure(TARN_STAT_WAITING, "numWaiting");
    s.stopped = refresh_figure(TARN_STAT_STOPPED, "numStopped");
    for (int32_t i = 0; i < tarn_task_count(); ++i) s.rows.push_back(row_of(i));
    for (int32_t i = 0; i < tarn_event_count(); ++i) {
        Event e{event_name(tarn_event_kind(i)), tarn_event_gid(i), ""};
        for (const TaskRow &r : s.rows)
            if (r.gid == e.gid) e.name = r.name;
        if (e.name.empty() && names_from != nullptr)
            for (const TaskRow &r : names_from->rows)
                if (r.gid == e.gid) e.name = r.name;
        s.events.push_back(std::move(e));
    }
    return s;
}

std::vector<TaskRow> list_tasks(int mask, JsonArray *json_into) {
    std::vector<TaskRow> rows;
    if (mask & kListActive) take_listing(tarn_tell_active(), &rows, json_into);
    if (mask & kListWaiting) take_listing(tarn_tell_waiting(0, kListMax), &rows, json_into);
    if (mask & kListStopped) take_listing(tarn_tell_stopped(0, kListMax), &rows, json_into);
    return rows;
}

TaskRow one_task(const std::string &gid, bool json) {
    check(tarn_tell_status(gid.c_str()));
    JsonDoc doc = result_doc();
    if (!yyjson_is_obj(doc.root()) || tarn_task_count() < 1)
        fail(kExitFailed, "the daemon's answer is not the JSON object expected");
    check_figures(doc.root());
    if (json) json_emit(doc.root(), &out());
    return row_of(0);
}

void task_table(const std::vector<TaskRow> &rows, std::string *to) {
    Table t({{"GID", Table::kLeft},
             {"STATUS", Table::kLeft},
             {"PROGRESS", Table::kRight},
             {"SIZE", Table::kRight},
             {"DOWN", Table::kRight},
             {"UP", Table::kRight},
             {"ETA", Table::kRight},
             {"NAME", Table::kLeft}});
    for (const TaskRow &r : rows)
        t.row({r.gid, r.status, permille_text(r.permille), r.total ? human_bytes(r.total) : "-",
               human_speed(r.down, true), human_speed(r.up, true), r.eta(),
               r.name.empty() ? "-" : r.name});
    t.render(to);
}

JsonArray::JsonArray() : doc_(yyjson_mut_doc_new(nullptr)) {
    if (doc_ == nullptr) fail(kExitFailed, "out of memory");
    arr_ = yyjson_mut_arr(doc_);
    yyjson_mut_doc_set_root(doc_, arr_);
}

JsonArray::~JsonArray() {
    yyjson_mut_doc_free(doc_);
}

void JsonArray::append_all(yyjson_val *val) {
    if (yyjson_is_arr(val)) {
        size_t idx, max;
        yyjson_val *t;
        yyjson_arr_foreach(val, idx, max, t) append(t);
    } else {
        append(val);
    }
}

void JsonArray::append(yyjson_val *val) {
    yyjson_mut_val *copy = yyjson_val_mut_copy(doc_, val);
    if (copy == nullptr || !yyjson_mut_arr_append(arr_, copy)) fail(kExitFailed, "out of memory");
}

void JsonArray::append_result(const std::string &gid, yyjson_val *answer, int64_t code,
                              const std::string &message) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc_);
    bool ok = obj != nullptr && yyjson_mut_obj_add_strncpy(doc_, obj, "gid", gid.data(), gid.size());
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

void JsonArray::emit(std::string *to) const {
    json_emit(arr_, to);
}

}  // namespace tarnctl
