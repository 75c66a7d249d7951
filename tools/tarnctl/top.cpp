// tarnctl top: a full-screen view of the downloads, refreshed every second,
// with progress bars, speeds, ETA and a line of recent events. Keys pause,
// unpause and remove the selected download once --allow-writes armed them.
//
// With --json it prints one JSON line per event instead (as tarnctl
// events --json does); when standard output is not a terminal it prints
// the table once. tarnctl events follows the same refreshes as lines for
// people or for scripts, and may run a command for each download that
// completes or fails. The terminal is
// restored on every way out: q, a failure (the guard below), and SIGINT,
// SIGTERM or SIGHUP, which only set a flag that the loop reads.
#include <curses.h>
#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "all.h"
#include "tasks.h"

namespace tarnctl {

namespace {

volatile sig_atomic_t g_signal;

void on_signal(int sig) {
    g_signal = sig;
}

// A signal this program was started with ignored (a background job's
// SIGINT, nohup's SIGHUP) stays ignored.
void catch_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for a key ends at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was = {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Dies of the signal that ended the view, once the terminal is restored,
// so that the shell sees what happened.
void rethrow_signal() {
    int sig = g_signal;
    if (sig == 0) return;
    session_close();
    signal(sig, SIG_DFL);
    raise(sig);
}

struct TopArgs {
    double interval = 1.0;
    bool allow_writes = false;
    double autoclear = -1;  // seconds a finished result stays; negative: kept
    std::string exec;       // events --exec: the program to run
};

// Each refresh is one request for the whole screen; the library compares
// it with the one before and names what changed.
//
// With --all every daemon is refreshed at once, each on its own client and
// thread, and their rows are shown as one list; a daemon that fails is left
// out of that refresh and named in all_errors(), and the others go on.
std::vector<std::unique_ptr<Remote>> *g_remotes;

// With --all, one client per daemon for as long as a command runs: the
// refreshes read them through g_remotes, which is cleared on every way out.
struct AllRemotes {
    std::vector<std::unique_ptr<Remote>> list;
    AllRemotes() {
        if (!session_settings_all()) return;
        list = open_all();
        g_remotes = &list;
    }
    ~AllRemotes() { g_remotes = nullptr; }
    AllRemotes(const AllRemotes &) = delete;
    AllRemotes &operator=(const AllRemotes &) = delete;
};

// Made once and kept for the life of the process, so that nothing runs at
// exit.
std::vector<std::string> &all_errors() {
    static auto *errors = new std::vector<std::string>();
    return *errors;
}

Snapshot take_snapshot(const Snapshot *before = nullptr) {
    if (g_remotes == nullptr) return refresh_snapshot(kListMax, kListMax, before);
    all_errors().clear();
    return refresh_all(*g_remotes, before, &all_errors());
}

bool finished(const TaskRow &r) {
    return r.status == "complete" || r.status == "error" || r.status == "removed";
}

// What a key (or --autoclear) does to one download.
enum class Act { kPause, kUnpause, kRemove, kForceRemove, kForget };

// The words of what an act did ("paused"), or asks before it does it
// ("remove"). Removing a download that has stopped forgets its result.
const char *act_done(Act what, const TaskRow &r) {
    switch (what) {
        case Act::kPause:
            return "paused";
        case Act::kUnpause:
            return "unpaused";
        case Act::kRemove:
        case Act::kForceRemove:
            if (finished(r)) return "removed the result of";
            return what == Act::kRemove ? "removed" : "force-removed";
        case Act::kForget:
            return "forgot";
    }
    return "";
}

const char *act_asked(Act what, const TaskRow &r) {
    if (finished(r)) return "remove the result of";
    return what == Act::kForceRemove ? "force-remove" : "remove";
}

// A change to one download, named by its GID, through the client of its
// daemon: "" when it went, else why not.
std::string act_on(const TaskRow &r, Act what) {
    bool forget = what == Act::kForget ||
                  ((what == Act::kRemove || what == Act::kForceRemove) && finished(r));
    if (g_remotes == nullptr) {
        const char *gid = r.gid.c_str();
        tarn_arm_writes(1);
        int32_t st = forget                      ? tarn_remove_download_result(gid)
                     : what == Act::kPause       ? tarn_pause(gid, 0)
                     : what == Act::kUnpause     ? tarn_unpause(gid)
                     : what == Act::kForceRemove ? tarn_remove(gid, 1)
                                                 : tarn_remove(gid, 0);
        tarn_arm_writes(0);
        try {
            check(st);
        } catch (const Failure &f) {
            return f.what();
        }
        return "";
    }
    const char *method = forget                      ? "aria2.removeDownloadResult"
                         : what == Act::kPause       ? "aria2.pause"
                         : what == Act::kUnpause     ? "aria2.unpause"
                         : what == Act::kForceRemove ? "aria2.forceRemove"
                                                     : "aria2.remove";
    for (auto &remote : *g_remotes) {
        if (remote->name != r.daemon || remote->client == nullptr) continue;
        std::string params = gid_params(r.gid);
        tarn_client_arm_writes(remote->client, 1);
        int32_t st = tarn_client_call(remote->client, method, params.c_str());
        tarn_client_arm_writes(remote->client, 0);
        return st == TARN_OK ? "" : remote->failure(st).what();
    }
    return "no such daemon";
}

struct TimedEvent {
    time_t when;
    Event event;
};

std::string event_words(const Event &e) {
    static const std::map<std::string, const char *> *kWords =
        new std::map<std::string, const char *>{{"start", "started"},
                                                {"pause", "paused"},
                                                {"complete", "completed"},
                                                {"error", "failed"},
                                                {"stop", "stopped"},
                                                {"gone", "left the lists"},
                                                {"bt-complete", "completed, seeding"}};
    auto it = kWords->find(e.kind);
    std::string words = fmt::format("{} {}", e.known ? e.task.shown_name() : e.gid,
                                    it != kWords->end() ? it->second : e.kind.c_str());
    if (e.kind == "error" && e.known && e.task.has_error)
        words += fmt::format(": {}", error_text(e.task));
    return words;
}

// An event of the live view's pane: the time and the kind first, so that
// a long name is what gets cut, then the name, cut to leave room for a
// failure's reason.
std::string pane_line(const std::string &when, const Event &e, size_t cols) {
    std::string head = fmt::format("{} {:<8} ", when, e.kind);
    std::string name = safe(e.known ? e.task.shown_name() : e.gid);
    std::string why;
    if (e.kind == "error" && e.known && e.task.has_error) why = ": " + safe(error_text(e.task));
    size_t room = cols > display_width(head) ? cols - display_width(head) : 0;
    size_t keep = display_width(why) < room / 2 ? room - display_width(why) : room / 2;
    return head + fit_width(name, std::max<size_t>(keep, 8)) + why;
}

std::string stat_line(const Snapshot &s) {
    return fmt::format("down {}  up {}  active {}  waiting {}  stopped {}", human_speed(s.down),
                       human_speed(s.up), s.active, s.waiting, s.stopped);
}

void sleep_interval(double seconds) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);  // a signal ends it early
}

// Forgets the results of downloads that completed or were removed at
// least a.autoclear seconds ago, as this run saw them: the daemon keeps
// no time of its own for when a download ended. Failed ones stay, for
// someone to read.
class Autoclear {
public:
    explicit Autoclear(double seconds) : seconds_(seconds) {}
    void pass(const Snapshot &s) {
        if (seconds_ < 0) return;
        time_t now = time(nullptr);
        std::map<std::string, time_t> still;
        for (const TaskRow &r : s.rows) {
            if (r.status != "complete" && r.status != "removed") continue;
            std::string key = r.daemon + "/" + r.gid;
            auto it = seen_.find(key);
            time_t since = it != seen_.end() ? it->second : now;
            if (static_cast<double>(now - since) >= seconds_) {
                std::string why = act_on(r, Act::kForget);
                if (why.empty()) continue;
            }
            still[key] = since;
        }
        seen_ = std::move(still);
    }

private:
    double seconds_;
    std::map<std::string, time_t> seen_;
};

std::string event_json(const Event &e, time_t now) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) fail(kExitFailed, "out of memory");
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_sint(doc, obj, "time", static_cast<int64_t>(now));
    yyjson_mut_obj_add_strcpy(doc, obj, "event", e.kind.c_str());
    yyjson_mut_obj_add_strcpy(doc, obj, "gid", e.gid.c_str());
    const std::string &daemon =
        g_remotes != nullptr ? e.task.daemon : session_settings().daemon_name;
    if (g_remotes != nullptr || !daemon.empty())
        yyjson_mut_obj_add_strcpy(doc, obj, "daemon", daemon.c_str());
    // The daemon's name for the download; while it has none, the one taken
    // from its first URI, said so in "name_from".
    // A magnet link's dn= while it waits for its metadata, said in
    // "name_from": "magnet".
    std::string meta = e.known ? e.task.magnet_placeholder() : std::string();
    bool from_uri = e.known && meta.empty() && e.task.name.empty() && !e.task.uri_name().empty();
    yyjson_mut_obj_add_strcpy(doc, obj, "name",
                              !e.known        ? ""
                              : !meta.empty() ? meta.c_str()
                              : from_uri      ? e.task.uri_name().c_str()
                                              : e.task.name.c_str());
    if (!meta.empty()) yyjson_mut_obj_add_str(doc, obj, "name_from", "magnet");
    if (from_uri) yyjson_mut_obj_add_str(doc, obj, "name_from", "uri");
    if (e.known && !e.task.path.empty())
        yyjson_mut_obj_add_strcpy(doc, obj, "path", e.task.path.c_str());
    if (e.kind == "error" && e.known && e.task.has_error) {
        yyjson_mut_obj_add_uint(doc, obj, "code", e.task.error_code);
        yyjson_mut_obj_add_strcpy(doc, obj, "message", e.task.error_message.c_str());
    }
    size_t len = 0;
    char *text = yyjson_mut_val_write_opts(obj, YYJSON_WRITE_NOFLAG, nullptr, &len, nullptr);
    yyjson_mut_doc_free(doc);
    if (text == nullptr) fail(kExitFailed, "out of memory");
    std::string line;
    for (size_t i = 0; i < len; ++i)
        line += text[i] == '\x7f' ? "\\u007f" : std::string(1, text[i]);
    free(text);
    return line;
}

std::string event_line(const Event &e, time_t now) {
    char when[32];
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm_now);
    // With --all, the daemon of each line after the GID.
    std::string gid = safe(e.gid);
    if (g_remotes != nullptr)
        gid += " " + safe(e.task.daemon.empty() ? "(unnamed)" : e.task.daemon);
    return fmt::format("{}  {:<11} {}  {}", when, e.kind, gid, safe(event_words(e)));
}

// Runs the --exec program for one event, and waits for it, so that the
// program sees events one at a time and in order. The daemon's texts
// reach it only as separate arguments and variables, never through a
// shell: a file name holding "; rm -rf ~" stays a file name.
void run_exec(const std::string &program, const Event &e) {
    std::vector<std::string> env_text;
    const TaskRow &t = e.task;
    env_text.push_back("TARNCTL_EVENT=" + e.kind);
    env_text.push_back("TARNCTL_GID=" + e.gid);
    env_text.push_back("TARNCTL_PATH=" + t.path);
    env_text.push_back("TARNCTL_NAME=" +
                       (t.name.empty() || !t.magnet_placeholder().empty() ? t.uri_name() : t.name));
    env_text.push_back("TARNCTL_DIR=" + t.dir);
    env_text.push_back("TARNCTL_DAEMON=" +
                       (g_remotes != nullptr ? t.daemon : session_settings().daemon_name));
    if (e.kind == "error") {
        env_text.push_back(fmt::format("TARNCTL_ERROR_CODE={}", t.error_code));
        env_text.push_back("TARNCTL_ERROR_MESSAGE=" + t.error_message);
    }
    // The rest of the environment is passed on as it is (a program that
    // calls tarnctl itself finds the same daemon and secret), less any
    // older value of the variables set here.
    std::vector<char *> envp;
    for (char **v = environ; *v != nullptr; ++v) {
        bool ours = false;
        for (const char *name :
             {"TARNCTL_EVENT=", "TARNCTL_GID=", "TARNCTL_PATH=", "TARNCTL_NAME=", "TARNCTL_DIR=",
              "TARNCTL_DAEMON=", "TARNCTL_ERROR_CODE=", "TARNCTL_ERROR_MESSAGE="})
            ours = ours || strncmp(*v, name, strlen(name)) == 0;
        if (!ours) envp.push_back(*v);
    }
    for (std::string &v : env_text) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::string kind = e.kind, gid = e.gid, path = t.path;
    std::vector<char *> argv{const_cast<char *>(program.c_str()), &kind[0], &gid[0], &path[0],
                             nullptr};
    fflush(stdout);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        warn(fmt::format("cannot run {}: {}", safe(program), strerror(rc)));
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        warn(fmt::format("{} exited {} for {} {}", safe(program), WEXITSTATUS(status), e.kind,
                         safe(e.gid)));
    else if (WIFSIGNALED(status))
        warn(fmt::format("{} was killed by signal {} for {} {}", safe(program), WTERMSIG(status),
                         e.kind, safe(e.gid)));
}

// Whether path is a regular file this process may execute; *why gets the
// reason when not.
bool runnable(const std::string &path, std::string *why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    if (access(path.c_str(), X_OK) != 0) {
        *why = strerror(errno);
        return false;
    }
    return true;
}

// events --exec PROGRAM is checked before the first event, as the
// process that runs it will look it up (posix_spawnp: a name without a
// slash through PATH), so that a hook that can never run is not found
// out only when a download completes.
void check_exec(const std::string &program) {
    std::string why;
    if (program.find('/') != std::string::npos) {
        if (!runnable(program, &why))
            fail(kExitSetup, fmt::format("--exec {}: cannot run it: {}", safe(program), why));
        return;
    }
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/bin:/usr/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (runnable((dir.empty() ? "." : dir) + "/" + program, &why)) return;
        at = end + 1;
    }
    fail(kExitSetup,
         fmt::format("--exec {}: no program of that name can be run from PATH", safe(program)));
}

// One event a line (JSON or words), flushed at once, for a script or a
// person to follow.
void stream_events(const TopArgs &a, Snapshot snap, bool json) {
    catch_signals();
    Autoclear clear(a.autoclear);
    clear.pass(snap);
    std::string last_warning;
    while (g_signal == 0) {
        sleep_interval(a.interval);
        if (g_signal != 0) break;
        Snapshot next;
        try {
            next = take_snapshot(&snap);
        } catch (const Failure &f) {
            // The daemon may come back (a restart, a network hiccup): say so,
            // once for as long as it stays that way, and keep following.
            if (f.what() != last_warning) warn(f.what());
            last_warning = f.what();
            continue;
        }
        // With --all: each daemon that fails, once for as long as it does.
        std::string failing;
        for (const std::string &e : all_errors()) failing += e + "\n";
        if (failing != last_warning)
            for (const std::string &e : all_errors()) warn(e);
        last_warning = failing;
        time_t now = time(nullptr);
        for (const Event &e : next.events) {
            fmt::print("{}\n", json ? event_json(e, now) : event_line(e, now));
            if (!a.exec.empty() && (e.kind == "complete" || e.kind == "error")) run_exec(a.exec, e);
        }
        fflush(stdout);
        clear.pass(next);
        snap = std::move(next);
    }
}

// The table's lines for a screen cols wide: header first, then one per
// download. Every row keeps its status, progress, download speed, ETA and
// name; as the screen narrows the bar shrinks first and goes under 100
// columns, then the upload speed, the size and the GID go, and the name
// is cut last, with an ellipsis.
std::vector<std::string> table_lines(const Snapshot &s, size_t cols) {
    enum { kDaemon, kGid, kStatus, kProgress, kSize, kDown, kUp, kEta, kName, kCount };
    static const char *const kHead[kCount] = {"DAEMON", "GID", "STATUS", "PROGRESS", "SIZE",
                                              "DOWN",   "UP",  "ETA",    "NAME"};
    std::vector<std::array<std::string, kCount>> cells;
    for (const TaskRow &r : s.rows)
        cells.push_back({safe(r.daemon.empty() ? "(unnamed)" : r.daemon), safe(r.gid),
                         safe(r.status), permille_text(r.permille),
                         r.total ? human_bytes(r.total) : "-", human_speed(r.down, true),
                         human_speed(r.up, true), r.eta(), safe(r.shown_name())});
    size_t width[kCount];
    for (int c = 0; c < kCount; ++c) {
        width[c] = display_width(kHead[c]);
        for (const auto &row : cells)
            width[c] = std::max(width[c], display_width(row[static_cast<size_t>(c)]));
    }
    bool shown[kCount] = {g_remotes != nullptr, true, true, true, true, true, true, true, true};
    const size_t name_min = std::min<size_t>(width[kName], 20);
    auto fixed = [&] {
        size_t w = 0;
        for (int c = 0; c < kName; ++c)
            if (shown[c]) w += width[c] + 2;
        return w;
    };
    for (int drop : {kUp, kSize, kGid})
        if (fixed() + name_min > cols) shown[drop] = false;
    // The bar, on screens of 100 columns or more: up to 20 cells, its
    // brackets and a blank, from what the whole name leaves, else from
    // what a name of 20 leaves.
    constexpr size_t kPct = 6;  // " 45.2%", "100.0%"
    size_t bar = 0, base = fixed() - width[kProgress] + 3 + kPct;
    if (cols >= 100 && cols >= base + width[kName] + 5)
        bar = std::min<size_t>(20, cols - base - width[kName]);
    else if (cols >= 100 && cols >= base + name_min + 5)
        bar = std::min<size_t>(20, cols - base - name_min);
    if (bar > 0) width[kProgress] = std::max<size_t>(width[kProgress], bar + 3 + kPct);
    size_t name_room = cols > fixed() ? cols - fixed() : 1;

    auto render = [&](const std::array<std::string, kCount> &row, int32_t permille, bool head) {
        std::string line;
        for (int c = 0; c < kName; ++c) {
            if (!shown[c]) continue;
            std::string cell = row[static_cast<size_t>(c)];
            if (c == kProgress && bar > 0 && !head) {
                std::string pct = fmt::format("{:>{}}", cell, kPct);
                if (permille < 0) {
                    cell = std::string(bar + 3, ' ') + pct;
                } else {
                    size_t filled = static_cast<size_t>(std::min(permille, 1000)) * bar / 1000;
                    cell = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " +
                           pct;
                }
            }
            size_t pad = width[c] > display_width(cell) ? width[c] - display_width(cell) : 0;
            bool right = c != kDaemon && c != kGid && c != kStatus && !(c == kProgress && head);
            line += right ? std::string(pad, ' ') + cell : cell + std::string(pad, ' ');
            line += "  ";
        }
        return line + fit_width(row[kName], name_room);
    };
    std::vector<std::string> lines;
    std::array<std::string, kCount> head;
    for (int c = 0; c < kCount; ++c) head[static_cast<size_t>(c)] = kHead[c];
    lines.push_back(render(head, -1, true));
    for (size_t i = 0; i < cells.size(); ++i)
        lines.push_back(render(cells[i], s.rows[i].permille, false));
    return lines;
}

// Owns the curses screen: ended on every way out of the view.
class Screen {
public:
    // newterm() rather than initscr(), which exits the program when the
    // terminal is unknown.
    Screen() : screen_(newterm(nullptr, stdout, stdin)) {
        if (screen_ == nullptr)
            fail(kExitFailed,
                 "cannot drive this terminal (is TERM set?); tarnctl list works "
                 "without one");
        set_term(screen_);
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
    ~Screen() {
        endwin();
        delscreen(screen_);
    }

private:
    SCREEN *screen_;
};

// The live view. The selection is a download, not a screen row: it is
// kept by daemon and GID through every refresh, whatever the new order,
// and a key acts on the download it names. Removing asks first, naming
// the download, and the answer acts on the download asked about.
class View {
public:
    View(const TopArgs &a, Snapshot snap) : args_(a), snap_(std::move(snap)), clear_(a.autoclear) {
        clear_.pass(snap_);
        remember();
    }

    void run() {
        Screen screen;
        draw();
        time_t next = time(nullptr) + 1;
        while (g_signal == 0) {
            timeout(static_cast<int>(args_.interval * 1000));
            int key = getch();
            if (g_signal != 0) break;
            if (!pending_ && (key == 'q' || key == 'Q')) break;
            if (key != ERR) on_key(key);
            if (key == ERR || time(nullptr) >= next) {
                refresh_data();
                next = time(nullptr) + 1;
            }
            draw();
        }
    }

private:
    void refresh_data() {
        try {
            Snapshot next = take_snapshot(&snap_);
            time_t now = time(nullptr);
            for (Event &e : next.events) events_.push_back({now, std::move(e)});
            while (events_.size() > 50) events_.erase(events_.begin());
            snap_ = std::move(next);
            clear_.pass(snap_);
            if (time(nullptr) >= message_until_) message_.clear();
            // The other daemons are shown; these are tried again.
            down_.clear();
            for (const std::string &e : all_errors()) down_ += (down_.empty() ? "" : "; ") + e;
        } catch (const Failure &f) {
            message_ = f.what();  // the daemon may come back: keep trying
            message_until_ = 0;
        }
        follow();
    }

    // The selected download's row in the new order; when it has left the
    // lists, whatever is now at its place.
    void follow() {
        for (size_t i = 0; i < snap_.rows.size(); ++i) {
            const TaskRow &r = snap_.rows[i];
            if (r.gid == sel_gid_ && r.daemon == sel_daemon_) {
                selected_ = i;
                return;
            }
        }
        if (selected_ >= snap_.rows.size())
            selected_ = snap_.rows.empty() ? 0 : snap_.rows.size() - 1;
        remember();
    }

    void remember() {
        if (selected_ < snap_.rows.size()) {
            sel_gid_ = snap_.rows[selected_].gid;
            sel_daemon_ = snap_.rows[selected_].daemon;
        } else {
            sel_gid_.clear();
            sel_daemon_.clear();
        }
    }

    // A message from a key stays a few seconds, past the next refreshes.
    void say(std::string text) {
        message_ = std::move(text);
        message_until_ = time(nullptr) + 4;
    }

    // "2089b05ecca3d829 ubuntu.iso" (with its daemon under --all).
    std::string named(const TaskRow &r) const {
        std::string who = fmt::format("{} {}", safe(r.gid), safe(r.shown_name()));
        if (g_remotes != nullptr)
            who += fmt::format(" on {}", safe(r.daemon.empty() ? "(unnamed)" : r.daemon));
        return who;
    }

    bool writable() {
        if (args_.allow_writes) return true;
        say("writes are off: start tarnctl top with --allow-writes to change downloads");
        return false;
    }

    void act(Act what, const TaskRow &r) {
        std::string why = act_on(r, what);
        if (why.empty())
            say(fmt::format("{} {}", act_done(what, r), named(r)));
        else
            say(fmt::format("{}: {}", named(r), why));
        refresh_data();
    }

    // p and u act at once; d and D ask y/N first.
    void key_act(Act what) {
        if (snap_.rows.empty() || selected_ >= snap_.rows.size() || !writable()) return;
        const TaskRow &r = snap_.rows[selected_];
        if (what == Act::kRemove || what == Act::kForceRemove) {
            pending_ = true;
            pending_what_ = what;
            pending_row_ = r;
            return;
        }
        act(what, r);
    }

    void answer(int key) {
        if (key == KEY_RESIZE || key == ERR) return;  // still asking
        pending_ = false;
        if (key == 'y' || key == 'Y')
            act(pending_what_, pending_row_);
        else
            say(fmt::format("kept {}", named(pending_row_)));
    }

    void on_key(int key) {
        if (pending_) return answer(key);
        switch (key) {
            case KEY_UP:
            case 'k':
                if (selected_ > 0) --selected_;
                break;
            case KEY_DOWN:
            case 'j':
                if (selected_ + 1 < snap_.rows.size()) ++selected_;
                break;
            case KEY_PPAGE:
                selected_ = selected_ > room_ ? selected_ - room_ : 0;
                break;
            case KEY_NPAGE:
                selected_ += room_;
                if (selected_ >= snap_.rows.size())
                    selected_ = snap_.rows.empty() ? 0 : snap_.rows.size() - 1;
                break;
            case KEY_HOME:
            case 'g':
                selected_ = 0;
                break;
            case KEY_END:
            case 'G':
                selected_ = snap_.rows.empty() ? 0 : snap_.rows.size() - 1;
                break;
            case KEY_RESIZE:
                break;  // the screen is drawn again below, to the new size
            case 'p':
                return key_act(Act::kPause);
            case 'u':
                return key_act(Act::kUnpause);
            case 'd':
            case KEY_DC:
                return key_act(Act::kRemove);
            case 'D':
                return key_act(Act::kForceRemove);
            default:
                return;
        }
        remember();
    }

    void line(int y, const std::string &text, attr_t attr = A_NORMAL) {
        if (y >= LINES) return;
        move(y, 0);
        clrtoeol();
        attron(attr);
        addstr(fit_width(text, static_cast<size_t>(COLS)).c_str());
        attroff(attr);
    }

    void draw() {
        erase();
        char clock[16];
        time_t now = time(nullptr);
        struct tm tm_now;
        localtime_r(&now, &tm_now);
        strftime(clock, sizeof clock, "%H:%M:%S", &tm_now);
        const Settings &s = session_settings();
        std::string where = g_remotes != nullptr    ? "all daemons"
                            : s.daemon_name.empty() ? safe(s.url)
                                                    : safe(s.daemon_name);
        line(0, fmt::format("tarnctl top  {}  {}  {}", where, stat_line(snap_), clock), A_BOLD);
        // With --all, the daemons that do not answer, under the title.
        if (!down_.empty()) line(1, "down: " + down_, A_BOLD);
        std::vector<std::string> lines = table_lines(snap_, static_cast<size_t>(COLS));
        // Title, blank, header; the downloads; the events; a line for the
        // selected download's failure; the keys. The downloads come first
        // on a small screen: the events' pane (its title and up to four
        // events, no more lines than there are events) takes only what
        // they leave, and none unless it can show one; a screen of 20
        // lines or more always has it.
        int avail = LINES - 5;
        int want_rows =
            static_cast<int>(std::min<size_t>(std::max<size_t>(snap_.rows.size(), 1), 1000));
        int pane_max =
            1 + static_cast<int>(std::min<size_t>(std::max<size_t>(events_.size(), 1), 4));
        int events_rows = std::min(pane_max, avail - std::min(want_rows, avail));
        if (events_rows < 2) events_rows = avail >= 15 ? pane_max : 0;
        int room = std::max(1, avail - events_rows);
        room_ = static_cast<size_t>(room);
        line(2, lines[0], A_UNDERLINE);
        size_t first =
            selected_ >= static_cast<size_t>(room) ? selected_ - static_cast<size_t>(room) + 1 : 0;
        int y = 3;
        for (size_t i = first; i + 1 < lines.size() && y < 3 + room; ++i, ++y)
            line(y, lines[i + 1], i == selected_ ? A_REVERSE : A_NORMAL);
        if (snap_.rows.empty()) line(3, "no downloads");
        int ey = LINES - events_rows - 2;
        if (events_rows > 0) line(ey++, "recent events", A_BOLD);
        size_t pane = events_rows > 0 ? static_cast<size_t>(events_rows - 1) : 0;
        size_t shown = std::min(events_.size(), pane);
        for (size_t i = events_.size() - shown; i < events_.size(); ++i) {
            char when[16];
            struct tm tm_e;
            localtime_r(&events_[i].when, &tm_e);
            strftime(when, sizeof when, "%H:%M:%S", &tm_e);
            line(ey++, pane_line(when, events_[i].event, static_cast<size_t>(COLS)));
        }
        std::string keys =
            args_.allow_writes
                ? "q quit  up/down/PgUp/PgDn select  p pause  u unpause  d remove  D force"
                : "q quit  up/down/PgUp/PgDn select  (read-only: --allow-writes enables p/u/d/D)";
        // The selected download's failure, when it has one, above the keys.
        if (selected_ < snap_.rows.size() && !snap_.rows[selected_].error_message.empty()) {
            const TaskRow &r = snap_.rows[selected_];
            line(LINES - 2,
                 fmt::format("{}: error {}: {}", safe(r.gid), r.error_code, safe(r.error_message)));
        }
        if (pending_)
            line(LINES - 1,
                 fmt::format("{} {}? y/N", act_asked(pending_what_, pending_row_),
                             named(pending_row_)),
                 A_BOLD | A_REVERSE);
        else
            line(LINES - 1, message_.empty() ? keys : message_, message_.empty() ? A_DIM : A_BOLD);
        refresh();
    }

    TopArgs args_;
    Snapshot snap_;
    Autoclear clear_;
    size_t room_ = 1;  // rows of downloads the screen shows
    std::vector<TimedEvent> events_;
    size_t selected_ = 0;
    std::string sel_gid_, sel_daemon_;  // the selected download, which selected_ follows
    bool pending_ = false;              // a y/N question is on the last line
    Act pending_what_ = Act::kRemove;
    TaskRow pending_row_;  // the download asked about, as it was then
    std::string message_;
    time_t message_until_ = 0;
    std::string down_;  // with --all: the daemons that did not answer, and why
};

void cmd_top(const TopArgs &a, bool json) {
    AllRemotes remotes;
    Snapshot snap = take_snapshot();  // fails before the screen changes
    if (g_remotes != nullptr) {
        for (const std::string &e : all_errors()) report_line(e);
        if (!all_errors().empty()) set_exit_status(kExitFailed);
    }
    if (json) {
        stream_events(a, std::move(snap), true);
        rethrow_signal();
        return;
    }
    if (!stdout_is_terminal()) {
        std::string &o = out();
        o += stat_line(snap) + "\n";
        task_table(snap.rows, &o, 0, g_remotes != nullptr);
        return;
    }
    catch_signals();
    {
        View view(a, std::move(snap));
        view.run();
    }
    rethrow_signal();
}

}  // namespace

void add_top_command(CLI::App &app, Registry &reg) {
    auto a = std::make_shared<TopArgs>();
    CLI::App *sub = app.add_subcommand(
        "top",
        "a live view of the downloads (a plain table when not on a terminal); with --all, a "
        "daemon that does not answer is named on a line of its own and asked again on later "
        "refreshes, at most 5 s apart, until its rows are back");
    sub->add_option("--interval", a->interval, "the time between refreshes (default 1s)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.2, 3600.0));
    all_flag(sub, reg);
    sub->add_flag("-w,--allow-writes", a->allow_writes,
                  "let the keys p, u, d and D pause, unpause, remove and force-remove the "
                  "selected download (the two removes ask y/N first, naming it)");
    sub->add_flag("-j,--json", reg.settings->json,
                  "print one JSON object a line for each event (start, pause, complete, error, "
                  "stop, gone) instead of the view");
    sub->add_option("--autoclear", a->autoclear,
                    "forget completed and removed downloads TIME after this view saw them end "
                    "(0: at once)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.0, 1e9));
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json] { cmd_top(*a, *json); });

    auto e = std::make_shared<TopArgs>();
    sub = app.add_subcommand("events",
                             "follow the downloads' events (start, pause, complete, error, stop, "
                             "gone), one a line, until interrupted; with --all, of every daemon "
                             "in one process (its name after the GID, in \"daemon\" with --json "
                             "and in TARNCTL_DAEMON for --exec), a daemon that does not answer "
                             "asked again, at most 5 s apart, while the others go on");
    sub->add_option("--interval", e->interval, "the time between refreshes (default 1s)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.2, 3600.0));
    sub->add_option("--exec", e->exec,
                    "run PROGRAM for each download that completes or fails, with the arguments "
                    "EVENT GID PATH and TARNCTL_EVENT, TARNCTL_GID, TARNCTL_PATH, TARNCTL_NAME, "
                    "TARNCTL_DIR, TARNCTL_DAEMON (and TARNCTL_ERROR_CODE, TARNCTL_ERROR_MESSAGE) "
                    "in its environment; no shell is involved (exit 3 at start when PROGRAM cannot "
                    "be run)")
        ->type_name("PROGRAM");
    sub->add_option("--autoclear", e->autoclear,
                    "forget completed and removed downloads TIME after they were seen to end "
                    "(0: at once)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.0, 1e9));
    sub->add_flag("-j,--json", reg.settings->json,
                  "one JSON object a line: time, event, gid, name, path, and for an error its "
                  "code and message");
    all_flag(sub, reg);
    on_run(sub, reg, [e, json] {
        if (!e->exec.empty()) check_exec(e->exec);
        AllRemotes remotes;
        // With --all a daemon down at the start is said at the first
        // refresh, and asked again on later ones, each on its own.
        Snapshot snap = take_snapshot();
        stream_events(*e, std::move(snap), *json);
        rethrow_signal();
    });
}

}  // namespace tarnctl
