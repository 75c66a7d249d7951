// --all: a command on every daemon of the config file at once. Each daemon
// has a client of its own (libtarn's clients share no lock) with its own
// transport, and is asked on a thread of its own, so one that does not
// answer costs its time limit once while the others answer. Each daemon's
// failure is reported on its own line and the run ends with exit 1; what
// the others answered is printed all the same.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "all.h"
#include "tarn.h"
#include "tarn_curl.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

// The token is overwritten with kMax 'x' characters before the client is freed. The client goes
// first and the transport second, because open_remote gave the client its I/O from http.
Remote::~Remote() {
    if (client != nullptr) {
        char filler[Secret::kMax + 1];
        memset(filler, 'x', Secret::kMax);
        filler[Secret::kMax] = '\0';
        tarn_client_set_token(client, filler);
        tarn_client_free(client);
    }
    // http is still nullptr here when open_remote failed before it created the transport.
    tarn_curl_free(http);
}

// The wording draws on the client's own diagnostics, so ask for it before the next call on the
// same client.
Failure Remote::failure(int32_t status) const {
    return failure_for(status, settings, client_diagnostics(client));
}

// Throws on any status but TARN_OK. Inside on_each the Failure is caught and becomes this daemon's
// error, so the other daemons go on.
void Remote::check(int32_t status) const {
    if (status != TARN_OK) throw failure(status);
}

JsonDoc Remote::result() const {
    size_t len = 0;
    const char *text = tarn_client_result(client, &len);
    yyjson_read_err err;
    // With flags 0 yyjson parses from a copy and leaves the input as it is, which is why casting
    // the const away does no harm.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), len, 0, nullptr, &err);
    if (doc == nullptr) fail(kExitFailed, "the daemon's answer is not JSON");
    return JsonDoc(doc);
}

// For messages and tables only. The "daemon" member in JSON output carries the plain name, so the
// unnamed daemon is "" there.
std::string Remote::shown_name() const {
    return name.empty() ? "(unnamed)" : name;
}

namespace {

// Sets up one daemon's client; a daemon whose settings are unusable (its
// token file, say) is kept with the reason, and asked nothing.
void open_remote(const ConfigInfo &info, Remote *r) {
    Secret secret;
    try {
        config_load(info, r->name, &r->settings, &secret);
        token_load(&r->settings, &secret);
        const Settings &s = r->settings;
        tarn_curl_options opt;
        tarn_curl_options_init(&opt);
        // A time limit of 0 or less keeps the defaults from tarn_curl_options_init. Otherwise
        // connecting gets the same limit, but at most 10 seconds: 3000 ms gives 3000 for both,
        // 60000 ms gives 60000 in all and 10000 to connect.
        if (s.timeout_ms > 0) {
            opt.timeout_ms = s.timeout_ms;
            opt.connect_timeout_ms = s.timeout_ms < 10000 ? s.timeout_ms : 10000;
        }
        // The option holds a pointer, not a copy. It points into r->settings, which lives as long
        // as the Remote.
        if (!s.ca_file.empty()) opt.ca_file = s.ca_file.c_str();
        if (s.insecure) opt.tls_no_verify = 1;
        int32_t status = TARN_OK;
        // Stored in *r at once, so that the destructor frees the transport if a later step here
        // fails.
        r->http = tarn_curl_new(&opt, &status);
        if (r->http == nullptr)
            fail(kExitSetup,
                 fmt::format("cannot set up the HTTP transport: {}", tarn_strerror(status)));
        r->client = tarn_client_new();
        if (r->client == nullptr) fail(kExitFailed, "out of memory");
        tarn_client_set_io(r->client, tarn_curl_io(r->http));
        if (tarn_client_set_endpoint(r->client, s.url.c_str()) != TARN_OK)
            fail(kExitSetup, fmt::format("{} {} is not accepted", url_origin(s), safe(s.url)));
        // An empty secret is passed as nullptr, that is, as no token. The status is looked at only
        // after the wipe, because fail leaves by an exception and would skip it.
        int32_t st = tarn_client_set_token(r->client, secret.empty() ? nullptr : secret.c_str());
        secret.wipe();
        if (st != TARN_OK) fail(kExitSetup, "the secret is not accepted by the library");
    } catch (const Failure &f) {
        // Only a Failure is kept here. With setup_failed set, on_each passes the daemon over and
        // never clears error, so the reason is still there for each later report. Other exceptions
        // leave open_all.
        r->error = f.what();
        r->setup_failed = true;
    }
}

// Retry times are compared on the steady clock, so a change of the wall clock neither shortens nor
// stretches a wait.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The order built here, the unnamed daemon first and then the names as config_scan lists them, is
// the order of all merged rows, tables and JSON arrays below.
std::vector<std::unique_ptr<Remote>> open_all() {
    ConfigInfo info = config_scan();
    std::vector<std::string> names;
    if (info.unnamed) names.push_back("");
    names.insert(names.end(), info.names.begin(), info.names.end());
    // The test is on info.names, not on names: a file with nothing but the unnamed daemon is
    // refused too.
    if (!info.exists || info.names.empty())
        fail(kExitSetup,
             fmt::format("--all needs daemons named in the config file: {}", known_daemons(info)));
    std::vector<std::unique_ptr<Remote>> all;
    for (const std::string &n : names) {
        // Each Remote is allocated separately, so its address stays the same while the vector
        // grows. The commands rely on that address to find a daemon's slot.
        auto r = std::make_unique<Remote>();
        r->name = n;
        open_remote(info, r.get());
        all.push_back(std::move(r));
    }
    return all;
}

// Returns only when every thread has ended. After that, an empty error means the daemon was asked
// and f finished, and the caller may read what the threads wrote without a lock.
void on_each(std::vector<std::unique_ptr<Remote>> &all, const std::function<void(Remote &)> &f) {
    std::vector<std::thread> threads;
    double now = steady_seconds();
    for (auto &r : all) {
        // A daemon left out here keeps the error of its last attempt, since the clearing comes
        // after this test.
        if (r->setup_failed || r->client == nullptr || now < r->retry_at) continue;
        Remote *one = r.get();
        one->error.clear();
        // The pointer is captured by value because it changes with each turn of the loop. f can be
        // captured by reference because the threads are joined before this function returns. Only
        // Failure and bad_alloc are caught: another exception type leaving a thread would end the
        // process through std::terminate, so f must keep to these two.
        threads.emplace_back([one, &f] {
            try {
                f(*one);
            } catch (const Failure &e) {
                one->error = e.what();
            } catch (const std::bad_alloc &) {
                one->error = "out of memory";
            }
        });
    }
    for (std::thread &t : threads) t.join();
}

// Call it after on_each has returned, from one thread. Settings that could not be used count like
// a failed call: both give kExitFailed here.
bool report_failed(const std::vector<std::unique_ptr<Remote>> &all) {
    bool any = false;
    for (const auto &r : all) {
        if (r->error.empty()) continue;
        report_line(fmt::format("{}: {}", safe(r->shown_name()), r->error));
        any = true;
    }
    if (any) set_exit_status(kExitFailed);
    return any;
}

}  // namespace tarnctl

namespace tarnctl {

namespace {

// Owning the snapshot through this deleter frees it also when reading a row throws halfway, as
// snap_figure and Remote::result can.
struct SnapshotFree {
    void operator()(tarn_snapshot *s) const { tarn_snapshot_free(s); }
};
using SnapshotPtr = std::unique_ptr<tarn_snapshot, SnapshotFree>;

// A field without text and an empty one both come back as "". The length is used, so a NUL inside
// the text does not cut it short.
std::string snap_text(const tarn_snapshot *s, int32_t i, int32_t field) {
    size_t len = 0;
    const char *t = tarn_snapshot_text(s, i, field, &len);
    return t != nullptr ? std::string(t, len) : std::string();
}

// A figure of task i; a malformed one fails the daemon, as it does for one
// daemon, rather than showing as 0.
uint64_t snap_figure(const tarn_snapshot *s, int32_t i, int32_t field, const char *name,
                     bool *has = nullptr) {
    // There are three outcomes: TARN_OK gives the value, TARN_EPROTO throws, and any other status
    // gives 0. Only *has tells that last 0 from a real one.
    uint64_t v = 0;
    int32_t st = tarn_snapshot_figure(s, i, field, &v);
    if (st == TARN_EPROTO)
        fail(kExitFailed, fmt::format("the daemon sent a malformed \"{}\" for download {}", name,
                                      safe(snap_text(s, i, TARN_FIELD_GID))));
    if (has != nullptr) *has = st == TARN_OK;
    return st == TARN_OK ? v : 0;
}

TaskRow snap_row(const tarn_snapshot *s, int32_t i, const std::string &daemon) {
    TaskRow r;
    r.daemon = daemon;
    r.gid = snap_text(s, i, TARN_FIELD_GID);
    r.status = snap_text(s, i, TARN_FIELD_STATUS);
    r.name = snap_text(s, i, TARN_FIELD_DISPLAY_NAME);
    r.dir = snap_text(s, i, TARN_FIELD_DIR);
    r.error_message = snap_text(s, i, TARN_FIELD_ERROR_MESSAGE);
    r.error_code = snap_figure(s, i, TARN_FIELD_ERROR_CODE, "errorCode", &r.has_error);
    r.total = snap_figure(s, i, TARN_FIELD_TOTAL_LENGTH, "totalLength");
    r.done = snap_figure(s, i, TARN_FIELD_COMPLETED_LENGTH, "completedLength");
    r.down = snap_figure(s, i, TARN_FIELD_DOWNLOAD_SPEED, "downloadSpeed");
    r.up = snap_figure(s, i, TARN_FIELD_UPLOAD_SPEED, "uploadSpeed");
    r.connections = snap_figure(s, i, TARN_FIELD_CONNECTIONS, "connections");
    bool has = false;
    // The progress is derived by the library and is no member of the daemon's answer, so a
    // malformed one is reported under "completedLength". A permille of -1 marks a progress that is
    // not known, which differs from 0.
    uint64_t pm = snap_figure(s, i, TARN_FIELD_PROGRESS_PERMILLE, "completedLength", &has);
    r.permille = has ? static_cast<int32_t>(pm) : -1;
    // Derived as well, and reported under "downloadSpeed". has is reused from the progress above,
    // and snap_figure sets it anew before returning. A value above INT64_MAX would turn negative
    // in the cast, so the row then keeps its default.
    uint64_t eta = snap_figure(s, i, TARN_FIELD_ETA, "downloadSpeed", &has);
    if (has && eta <= INT64_MAX) r.eta_seconds = static_cast<int64_t>(eta);
    int32_t files = tarn_snapshot_file_count(s, i);
    r.files = files > 0 ? files : 0;
    // Only the first file's path is kept; the row otherwise carries just the number of files.
    if (files > 0) {
        size_t len = 0;
        const char *p = tarn_snapshot_file_text(s, i, 0, TARN_FIELD_FILE_PATH, &len);
        if (p != nullptr) r.path.assign(p, len);
    }
    return r;
}

// Stricter than snap_figure: any status but TARN_OK fails the daemon, so a missing total is never
// shown as 0.
uint64_t snap_stat(const tarn_snapshot *s, int32_t which) {
    uint64_t v = 0;
    if (tarn_snapshot_stat(s, which, &v) != TARN_OK)
        fail(kExitFailed, fmt::format("the daemon sent a malformed \"{}\" in its statistics",
                                      tarn_stat_key(which)));
    return v;
}

}  // namespace

// Runs on the daemon's own thread. It shares only *before with the other threads, and just reads
// it.
Snapshot refresh_remote(Remote &r, const Snapshot *before) {
    tarn_snapshot *raw = nullptr;
    // check comes before the snapshot is used, so a refused refresh throws and no partial Snapshot
    // reaches the caller.
    r.check(tarn_client_refresh(r.client, kListMax, kListMax, &raw));
    SnapshotPtr snap(raw);
    Snapshot s;
    for (int32_t i = 0; i < tarn_snapshot_task_count(raw); ++i)
        s.rows.push_back(snap_row(raw, i, r.name));
    {
        // The URIs for names, from the answer as it came.
        JsonDoc doc = r.result();
        // Elements 1 to 3 of the answer are the task lists, each wrapped in an array of one. from
        // is the row where a list starts: lists of 2, 3 and 1 tasks start at rows 0, 2 and 5. This
        // holds only while the snapshot numbers its tasks in the order of these lists. A missing
        // list adds 0, as yyjson_arr_size gives 0 for NULL.
        for (size_t i = 1, from = 0; i <= 3; ++i) {
            yyjson_val *list = yyjson_arr_get(yyjson_arr_get(doc.root(), i), 0);
            take_uris(list, &s.rows, from);
            from += yyjson_arr_size(list);
        }
    }
    s.down = snap_stat(raw, TARN_STAT_DOWNLOAD_SPEED);
    s.up = snap_stat(raw, TARN_STAT_UPLOAD_SPEED);
    s.active = snap_stat(raw, TARN_STAT_ACTIVE);
    s.waiting = snap_stat(raw, TARN_STAT_WAITING);
    s.stopped = snap_stat(raw, TARN_STAT_STOPPED);
    for (int32_t i = 0; i < tarn_snapshot_event_count(raw); ++i) {
        const char *gid = nullptr;
        int32_t kind = 0;
        if (tarn_snapshot_event(raw, i, &gid, &kind) != TARN_OK) continue;
        Event e;
        e.kind = event_word(kind);
        e.gid = gid;
        // Set before the search, so that an event whose download is not found still names its
        // daemon.
        e.task.daemon = r.name;
        // from points into s.rows or before->rows. Neither changes during the search, and the row
        // is copied into the event below.
        const TaskRow *from = nullptr;
        for (const TaskRow &t : s.rows)
            if (t.gid == e.gid) from = &t;
        // A download may have left the lists since the last refresh, so its earlier row serves.
        // before can hold the rows of several daemons, and two of them may use the same GID, hence
        // the test on the daemon here and not above.
        if (from == nullptr && before != nullptr)
            for (const TaskRow &t : before->rows)
                if (t.gid == e.gid && t.daemon == r.name) from = &t;
        if (from != nullptr) {
            e.known = true;
            e.task = *from;
        }
        s.events.push_back(std::move(e));
    }
    return s;
}

Snapshot refresh_all(std::vector<std::unique_ptr<Remote>> &all, const Snapshot *before,
                     std::vector<std::string> *errors) {
    // Sized before the threads start, so no thread makes the vector grow under another.
    std::vector<Snapshot> parts(all.size());
    // char and not bool: vector<bool> packs its elements into shared bits, and two threads writing
    // neighbouring ones would race.
    std::vector<char> asked(all.size(), 0);
    // Each thread fills its own slot, by the daemon's place in the list.
    on_each(all, [&](Remote &r) {
        size_t at = 0;
        while (all[at].get() != &r) ++at;
        asked[at] = 1;
        // Assigned only when refresh_remote returns. A daemon that throws leaves its part empty.
        parts[at] = refresh_remote(r, before);
    });
    // Read after all threads have ended, so a wait counts from the end of the round and is not
    // used up by a slow daemon's time limit.
    double now = steady_seconds();
    for (size_t i = 0; i < all.size(); ++i) {
        Remote &r = *all[i];
        // A daemon still waiting has its old error. Without this test each round would take that
        // for a new failure and push retry_at further away.
        if (!asked[i]) continue;
        if (r.error.empty()) {
            r.backoff = r.retry_at = 0;
        } else {
            // Failures in a row give waits of 1, 2, 4, 5 and 5 seconds: doubling 4 would give 8,
            // which kRetryMax cuts to 5. One good answer sets the wait back to 0.
            r.backoff = r.backoff == 0 ? 1.0 : std::min(2 * r.backoff, Remote::kRetryMax);
            r.retry_at = now + r.backoff;
        }
    }
    Snapshot merged;
    for (size_t i = 0; i < all.size(); ++i) {
        // This includes daemons that were not asked in this round, so their line is repeated on
        // each refresh until they answer. They add neither rows nor totals.
        if (!all[i]->error.empty()) {
            if (errors != nullptr)
                errors->push_back(fmt::format("{}: {}", safe(all[i]->shown_name()), all[i]->error));
            continue;
        }
        Snapshot &p = parts[i];
        merged.down += p.down;
        merged.up += p.up;
        merged.active += p.active;
        merged.waiting += p.waiting;
        merged.stopped += p.stopped;
        for (TaskRow &r : p.rows) merged.rows.push_back(std::move(r));
        for (Event &e : p.events) merged.events.push_back(std::move(e));
    }
    return merged;
}

namespace {

// yyjson_mut_obj_put replaces a member of the same key, so a "daemon" the answer already had does
// not appear twice. The name is copied into doc and need not outlive the call.
void add_daemon_member(yyjson_mut_doc *doc, yyjson_mut_val *obj, const std::string &name) {
    yyjson_mut_val *key = yyjson_mut_strcpy(doc, "daemon");
    yyjson_mut_val *val = yyjson_mut_strncpy(doc, name.data(), name.size());
    if (key == nullptr || val == nullptr || !yyjson_mut_obj_put(obj, key, val))
        fail(kExitFailed, "out of memory");
}

// The daemon's answers of every daemon, each object with a member
// "daemon", as one array, in the config file's order.
void emit_all(std::vector<std::unique_ptr<Remote>> &all,
              const std::vector<std::vector<std::string>> &texts) {
    JsonArray arr;
    for (size_t i = 0; i < all.size(); ++i) {
        // A daemon that failed has no texts and so leaves no trace in the array; its error is on
        // its own line.
        for (const std::string &t : texts[i]) {
            yyjson_read_err err;
            yyjson_doc *d =
                yyjson_read_opts(const_cast<char *>(t.data()), t.size(), 0, nullptr, &err);
            if (d == nullptr) continue;
            JsonDoc doc(d);
            yyjson_val *root = doc.root();
            auto add = [&](yyjson_val *v) {
                // A deep copy is needed because doc, which owns v, is freed at the end of each
                // turn.
                yyjson_mut_val *copy = yyjson_val_mut_copy(arr.doc(), v);
                if (copy == nullptr) fail(kExitFailed, "out of memory");
                if (yyjson_mut_is_obj(copy)) add_daemon_member(arr.doc(), copy, all[i]->name);
                arr.append_mut(copy);
            };
            // Arrays are flattened: [a, b] from one daemon and c from the next come out as [a, b,
            // c]. Elements that are not objects are added without the "daemon" member.
            if (yyjson_is_arr(root)) {
                size_t idx, max;
                yyjson_val *v;
                yyjson_arr_foreach(root, idx, max, v) add(v);
            } else {
                add(root);
            }
        }
    }
    arr.emit(&out());
}

// Copies the bytes, so that the text can be parsed after the threads have ended, whatever call the
// client makes next.
std::string result_text(const Remote &r) {
    size_t len = 0;
    const char *t = tarn_client_result(r.client, &len);
    return std::string(t, len);
}

}  // namespace

// The two forms fetch differently. JSON asks each daemon only for the lists in mask and keeps
// their texts; the table takes a full refresh and filters the merged rows.
void cmd_list_all(int mask, bool json, size_t width) {
    auto all = open_all();
    if (json) {
        // Each daemon's objects as it sent them, with what tarnctl derives
        // (name, progress, eta, daemon) from the row read from the same
        // answer.
        std::vector<std::vector<std::string>> texts(all.size());
        std::vector<std::vector<TaskRow>> rows(all.size());
        on_each(all, [&](Remote &r) {
            size_t at = 0;
            while (all[at].get() != &r) ++at;
            static const struct {
                int bit;
                int32_t which, offset;
            } kLists[] = {{kListActive, TARN_LIST_ACTIVE, 0},
                          {kListWaiting, TARN_LIST_WAITING, 0},
                          // Newest first, as every listing shows them.
                          {kListStopped, TARN_LIST_STOPPED, -1}};
            // The lists are asked one after another on one client, so each result must be taken
            // before the next call. If a later list fails, the texts of the earlier ones stay and
            // are still printed, beside the daemon's error line.
            for (const auto &l : kLists) {
                if ((mask & l.bit) == 0) continue;
                tarn_snapshot *raw = nullptr;
                r.check(tarn_client_list(r.client, l.which, l.offset, kListMax, nullptr, &raw));
                SnapshotPtr snap(raw);
                // rows[at] holds the rows of all the daemon's lists in a row; from is where this
                // list begins, so take_uris fills only its own rows.
                size_t from = rows[at].size();
                for (int32_t i = 0; i < tarn_snapshot_task_count(raw); ++i)
                    rows[at].push_back(snap_row(raw, i, r.name));
                JsonDoc doc = r.result();
                take_uris(doc.root(), &rows[at], from);
                texts[at].push_back(result_text(r));
            }
        });
        report_failed(all);
        JsonArray arr;
        for (size_t i = 0; i < all.size(); ++i) {
            // k counts on across the daemon's lists and is not reset per text: after 2 active
            // tasks the first waiting one is row 2. That matches the order in which the thread
            // pushed the rows.
            size_t k = 0;
            for (const std::string &t : texts[i]) {
                JsonDoc doc(yyjson_read(t.data(), t.size(), 0));
                size_t idx, max;
                yyjson_val *v;
                yyjson_arr_foreach(doc.root(), idx, max, v) {
                    yyjson_mut_val *copy = yyjson_val_mut_copy(arr.doc(), v);
                    if (copy == nullptr) fail(kExitFailed, "out of memory");
                    // An object without a row of its own is still printed, just without the
                    // derived members.
                    if (k < rows[i].size()) add_derived(arr.doc(), copy, rows[i][k]);
                    ++k;
                    arr.append_mut(copy);
                }
            }
        }
        arr.emit(&out());
        return;
    }
    std::vector<std::string> errors;
    Snapshot s = refresh_all(all, nullptr, &errors);
    for (const std::string &e : errors) report_line(e);
    // refresh_all only collects errors, so the exit status has to be set here.
    if (!errors.empty()) set_exit_status(kExitFailed);
    std::vector<TaskRow> rows;
    for (TaskRow &r : s.rows) {
        bool active = r.status == "active";
        bool waiting = r.status == "waiting" || r.status == "paused";
        // Any status word that is not active, waiting or paused counts as stopped, so a word
        // unknown here is still listed under kListStopped.
        bool want = (active && (mask & kListActive)) || (waiting && (mask & kListWaiting)) ||
                    (!active && !waiting && (mask & kListStopped));
        if (want) rows.push_back(std::move(r));
    }
    task_table(rows, &out(), width, true);
}

void cmd_stat_all(bool json) {
    auto all = open_all();
    std::vector<std::vector<std::string>> texts(all.size());
    on_each(all, [&](Remote &r) {
        size_t at = 0;
        while (all[at].get() != &r) ++at;
        r.check(tarn_client_call(r.client, "aria2.getGlobalStat", nullptr));
        JsonDoc doc = r.result();
        if (!yyjson_is_obj(doc.root()))
            fail(kExitFailed, "the daemon's answer is not the JSON object expected");
        // Called for the check alone: a figure that is refused here becomes this daemon's error,
        // instead of ending the command while the table is built. The loop needs the TARN_STAT
        // constants to run without a gap from the download speed to the stopped count.
        for (int32_t k = TARN_STAT_DOWNLOAD_SPEED; k <= TARN_STAT_STOPPED; ++k)
            member_figure(doc.root(), tarn_stat_key(k));
        texts[at].push_back(result_text(r));
    });
    report_failed(all);
    // JSON leaves a failed daemon out, while the table below keeps a row of dashes for it.
    if (json) return emit_all(all, texts);
    Table t({{"DAEMON", Table::kLeft},
             {"DOWN", Table::kRight},
             {"UP", Table::kRight},
             {"ACTIVE", Table::kRight},
             {"WAITING", Table::kRight},
             {"STOPPED", Table::kRight}});
    for (size_t i = 0; i < all.size(); ++i) {
        if (texts[i].empty()) {
            t.row({all[i]->shown_name(), "-", "-", "-", "-", "-"});
            continue;
        }
        yyjson_doc *d = yyjson_read(texts[i][0].data(), texts[i][0].size(), 0);
        JsonDoc doc(d);
        yyjson_val *o = doc.root();
        t.row({all[i]->shown_name(),
               human_speed(member_figure(o, tarn_stat_key(TARN_STAT_DOWNLOAD_SPEED))),
               human_speed(member_figure(o, tarn_stat_key(TARN_STAT_UPLOAD_SPEED))),
               std::to_string(member_figure(o, tarn_stat_key(TARN_STAT_ACTIVE))),
               std::to_string(member_figure(o, tarn_stat_key(TARN_STAT_WAITING))),
               std::to_string(member_figure(o, tarn_stat_key(TARN_STAT_STOPPED)))});
    }
    t.render(&out());
}

// The one daemon that knows the GID shows it; a daemon that does not know
// it is no failure, one that does not answer is.
bool status_all(const std::string &gid, bool json, TaskRow *row) {
    auto all = open_all();
    std::vector<std::string> texts(all.size());
    std::vector<TaskRow> rows(all.size());
    std::vector<char> found(all.size(), 0);
    on_each(all, [&](Remote &r) {
        size_t at = 0;
        while (all[at].get() != &r) ++at;
        tarn_snapshot *raw = nullptr;
        int32_t st = tarn_client_list(r.client, TARN_LIST_STATUS, 0, 0, gid.c_str(), &raw);
        // Returning without a throw leaves error empty and found at 0, so the daemon counts as one
        // that answered.
        if (st == TARN_ENOTFOUND) return;
        r.check(st);
        SnapshotPtr snap(raw);
        if (tarn_snapshot_task_count(raw) < 1)
            fail(kExitFailed, "the daemon's answer is not the JSON object expected");
        rows[at] = snap_row(raw, 0, r.name);
        texts[at] = result_text(r);
        found[at] = 1;
    });
    report_failed(all);
    for (size_t i = 0; i < all.size(); ++i) {
        // If several daemons know the GID, the first in the config file's order is shown.
        if (!found[i]) continue;
        JsonDoc doc(yyjson_read(texts[i].data(), texts[i].size(), 0));
        // take_uris works on a list of rows, so the single row goes through a vector of one and
        // back.
        std::vector<TaskRow> one{rows[i]};
        take_uris(doc.root(), &one, 0);
        *row = one[0];
        if (json) {
            std::vector<std::vector<std::string>> t(all.size());
            t[i].push_back(texts[i]);
            // One object, not an array: as status without --all, and a
            // member "daemon" naming where it is.
            JsonArray arr;
            yyjson_mut_val *copy = yyjson_val_mut_copy(arr.doc(), doc.root());
            if (copy == nullptr || !yyjson_mut_is_obj(copy)) fail(kExitFailed, "out of memory");
            add_derived(arr.doc(), copy, *row);
            json_emit(copy, &out());
        }
        return true;
    }
    // report_failed has already set the exit status if a daemon failed. While it is still kExitOk
    // every daemon has answered, and the GID is surely unknown. Otherwise it may be on the daemon
    // that failed, so the function returns false and does not claim that it is nowhere.
    if (exit_status() == kExitOk)
        fail(kExitFailed, fmt::format("GID {} is not found on any daemon", safe(gid)));
    return false;
}

Remote *holder_of(std::vector<std::unique_ptr<Remote>> &all, const std::string &gid,
                  std::string *status) {
    // Each daemon is asked for its status at once.
    std::vector<std::string> found(all.size());
    on_each(all, [&](Remote &r) {
        size_t at = 0;
        while (all[at].get() != &r) ++at;
        tarn_snapshot *raw = nullptr;
        int32_t st = tarn_client_list(r.client, TARN_LIST_STATUS, 0, 0, gid.c_str(), &raw);
        // TARN_EINVAL counts as not found too, unlike in status_all: a GID the library refuses
        // gives the caller one "not found" line and not an error from each daemon.
        if (st == TARN_ENOTFOUND || st == TARN_EINVAL) return;
        r.check(st);
        SnapshotPtr snap(raw);
        // An empty text in found means "not here", so a task with an empty status is passed over
        // as well.
        if (tarn_snapshot_task_count(raw) > 0) found[at] = snap_text(raw, 0, TARN_FIELD_STATUS);
    });
    for (size_t i = 0; i < all.size(); ++i) {
        if (found[i].empty()) continue;
        if (status != nullptr) *status = found[i];
        // The pointer belongs to all and is good only as long as that vector keeps the Remote.
        return all[i].get();
    }
    return nullptr;
}

void gids_all(const std::vector<std::string> &gids, GidWrite write, GidWrite stopped_write,
              bool force, bool json) {
    auto all = open_all();
    JsonArray answers;
    bool first = true;
    for (const std::string &gid : gids) {
        std::string was;
        // Looked up again for each GID just before its write, so that the choice between write and
        // stopped_write rests on a recent status.
        Remote *holder = holder_of(all, gid, &was);
        if (first) report_failed(all);  // a daemon that does not answer, once
        first = false;
        std::string message;
        if (holder == nullptr) {
            message = fmt::format("GID {} is not found on any daemon", safe(gid));
        } else {
            Remote &r = *holder;
            bool stopped = was == "complete" || was == "error" || was == "removed";
            // With a stopped_write given, a GID in "complete" goes to it and one in "active" goes
            // to write. Without one, write is used for both, and the daemon decides.
            GidWrite w = stopped && stopped_write != nullptr ? stopped_write : write;
            tarn_client_arm_writes(r.client, 1);
            int32_t st = w(r.client, gid.c_str(), force ? 1 : 0);
            // Writes are armed for this one call and disarmed before the status is looked at, so
            // no branch below leaves the client armed.
            tarn_client_arm_writes(r.client, 0);
            if (st != TARN_OK) {
                message = fmt::format("{} on {}: {}", safe(gid), safe(r.shown_name()),
                                      r.failure(st).what());
            } else {
                // The note is left out when the caller passed the same function for both, since
                // nothing different was done.
                if (w == stopped_write && w != write)
                    report_line(fmt::format("{} on {} had stopped ({}): its result is removed",
                                            safe(gid), safe(r.shown_name()), safe(was)));
                if (json) {
                    JsonDoc d = r.result();
                    yyjson_mut_doc *doc = answers.doc();
                    yyjson_mut_val *o = yyjson_mut_obj(doc);
                    if (o == nullptr) fail(kExitFailed, "out of memory");
                    yyjson_mut_obj_add_strcpy(doc, o, "gid", gid.c_str());
                    add_daemon_member(doc, o, r.name);
                    yyjson_mut_obj_add_bool(doc, o, "ok", true);
                    // The copy belongs to the answers document, so d may be freed at the end of
                    // this block.
                    yyjson_mut_obj_add_val(doc, o, "result", yyjson_val_mut_copy(doc, d.root()));
                    answers.append_mut(o);
                }
                continue;
            }
        }
        // Reached both when no daemon holds the GID and when the write was refused; success has
        // left by continue. The loop goes on with the next GID either way.
        report_line(message);
        set_exit_status(kExitFailed);
        if (json) answers.append_result(gid, nullptr, 1, message);
    }
    if (json) answers.emit(&out());
}

void change_option_all(const std::string &gid, const std::string &key, const std::string &value,
                       bool json) {
    auto all = open_all();
    Remote *r = holder_of(all, gid, nullptr);
    // Reported even when the holder was found, so the run can end with exit 1 although the option
    // was changed.
    report_failed(all);
    if (r == nullptr)
        fail(kExitFailed, fmt::format("GID {} is not found on any daemon", safe(gid)));
    tarn_client_arm_writes(r->client, 1);
    int32_t st = change_one_option(r->client, gid, key, value);
    tarn_client_arm_writes(r->client, 0);
    if (st != TARN_OK)
        fail(kExitFailed,
             fmt::format("{} on {}: {}", safe(gid), safe(r->shown_name()), r->failure(st).what()));
    if (json) {
        JsonDoc d = r->result();
        json_emit(d.root(), &out());
    }
}

// A write that succeeded on one daemon stays in force when another fails; nothing is rolled back.
void simple_all(DaemonWrite write, bool json) {
    auto all = open_all();
    std::vector<std::vector<std::string>> texts(all.size());
    on_each(all, [&](Remote &r) {
        size_t at = 0;
        while (all[at].get() != &r) ++at;
        tarn_client_arm_writes(r.client, 1);
        int32_t st = write(r.client);
        // Disarmed before check, which throws on a failed write.
        tarn_client_arm_writes(r.client, 0);
        r.check(st);
        texts[at].push_back(result_text(r));
    });
    report_failed(all);
    if (!json) return;
    JsonArray arr;
    yyjson_mut_doc *doc = arr.doc();
    for (size_t i = 0; i < all.size(); ++i) {
        yyjson_mut_val *o = yyjson_mut_obj(doc);
        if (o == nullptr) fail(kExitFailed, "out of memory");
        add_daemon_member(doc, o, all[i]->name);
        yyjson_mut_obj_add_bool(doc, o, "ok", all[i]->error.empty());
        // An empty error proves that texts[i][0] exists. The list is fresh from open_all, so every
        // retry_at is 0 and on_each skips only daemons whose setup failed, which have an error.
        // Failed daemons are listed too, with "ok" false and the reason.
        if (all[i]->error.empty()) {
            JsonDoc d(yyjson_read(texts[i][0].data(), texts[i][0].size(), 0));
            yyjson_mut_obj_add_val(doc, o, "result", yyjson_val_mut_copy(doc, d.root()));
        } else {
            yyjson_mut_obj_add_strcpy(doc, o, "error", all[i]->error.c_str());
        }
        arr.append_mut(o);
    }
    arr.emit(&out());
}

}  // namespace tarnctl
