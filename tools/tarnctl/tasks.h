// The downloads as tarnctl's tables and live view see them (tasks.cpp).
#ifndef TARNCTL_TASKS_H
#define TARNCTL_TASKS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "yyjson.h"

namespace tarnctl {

// One download, copied out of the library's task cache.
struct TaskRow {
    std::string daemon;  // with --all: the config file's name of its daemon
    std::string gid, status, name, dir, error_message;
    uint64_t total = 0, done = 0, down = 0, up = 0, connections = 0, error_code = 0;
    bool has_error = false;
    int32_t permille = -1;
    int32_t files = 0;
    int64_t eta_seconds = -1;       // -1: unknown (no total length, or no speed)
    std::string path;               // the first file's path, "" before it is known
    std::vector<std::string> uris;  // the first file's URIs, each once, in order
    // Time left at the current speed; "-" when not downloading.
    std::string eta() const;
    // The name to show: the daemon's, or while it has none a name taken
    // from the first URI (its last path segment, a magnet link's dn=),
    // marked "(uri) "; "-" when there is neither.
    std::string shown_name() const;
    // The name taken from the first URI, unmarked; "" when there is none.
    // A magnet link waiting for its metadata has none: its dn=, from the
    // daemon's "[METADATA]dn" placeholder, stands in, marked "(magnet) ".
    std::string uri_name() const;
    // That dn=, decoded; "" unless the download is such a magnet link.
    std::string magnet_placeholder() const;
    bool failed() const { return status == "error" && has_error; }
};

// What changed since the previous refresh, by the library's event kinds:
// "start", "pause", "stop", "complete", "error", "bt-complete", "gone".
struct Event {
    std::string kind, gid;
    bool known = false;  // whether task below holds the download as last seen
    TaskRow task;
};

// A whole screen of downloads and the daemon's figures from one request.
struct Snapshot {
    std::vector<TaskRow> rows;  // active, then waiting (paused too), then stopped
    uint64_t down = 0, up = 0, active = 0, waiting = 0, stopped = 0;
    std::vector<Event> events;  // none on the first refresh
};

// Refreshes with one request; throws on any failure, a malformed figure
// included. names_from gives the names of downloads that are gone.
Snapshot refresh_snapshot(int32_t waiting_max, int32_t stopped_max,
                          const Snapshot *names_from = nullptr);

// A JSON array being built from parts of several answers.
class JsonArray {
public:
    JsonArray();
    JsonArray(const JsonArray &) = delete;
    JsonArray &operator=(const JsonArray &) = delete;
    ~JsonArray();
    // The elements of an array, or the value itself.
    void append_all(yyjson_val *val);
    void append(yyjson_val *val);
    // {"gid", "ok": true, "result": answer} when answer is given, else
    // {"gid", "ok": false, "error": {"code", "message"}}.
    void append_result(const std::string &gid, yyjson_val *answer, int64_t code,
                       const std::string &message);
    void append_mut(yyjson_mut_val *val);  // a value made in doc()
    // Adds the derived members (see add_derived) to each task object, which
    // rows hold in the same order.
    void add_derived(const std::vector<TaskRow> &rows);
    void emit(std::string *to) const;
    yyjson_mut_doc *doc() const { return doc_; }

private:
    yyjson_mut_doc *doc_;
    yyjson_mut_val *arr_;
};

// As many waiting or stopped downloads as a listing asks for.
constexpr int32_t kListMax = 100000;

enum ListMask { kListActive = 1, kListWaiting = 2, kListStopped = 4, kListAll = 7 };

// The downloads of the lists in mask, in that order; their daemon objects
// added to json_into when given. Throws on any failure.
std::vector<TaskRow> list_tasks(int mask, JsonArray *json_into);
// One download; its daemon object emitted to out() when json.
TaskRow one_task(const std::string &gid, bool json);
// The list table of rows, fitted to width columns (see table_width()): the
// columns a narrow screen can spare are left out, the name and a failed
// row's reason are cut with an ellipsis, and no line is wider; 0 shows
// every column whole.
void task_table(const std::vector<TaskRow> &rows, std::string *to, size_t width = 0,
                bool daemons = false);
// Sets the first file's URIs of rows[from...] from the task objects of an
// answer (an array, or one object).
void take_uris(yyjson_val *tasks, std::vector<TaskRow> *rows, size_t from);
// Adds to a task object of the daemon's what tarnctl derives, beside the
// daemon's members: "name" (the one shown, unmarked, with "name_from":
// "uri" or "magnet" when it is not the daemon's), "progress" (percent, or
// null), "eta" (seconds left, or null when not downloading) and "daemon"
// (the config file's name, "" for the unnamed one).
void add_derived(yyjson_mut_doc *doc, yyjson_mut_val *obj, const TaskRow &r);
// Text of member key of a mutable object; "" when missing.
std::string member_text_mut(yyjson_mut_val *obj, const char *key);
// "CODE TEXT" of a failed download, "" otherwise.
std::string error_text(const TaskRow &r);

}  // namespace tarnctl

#endif  // TARNCTL_TASKS_H
