// tarnctl top: a full-screen view of the downloads, refreshed every second,
// with progress bars, speeds, ETA and a line of recent events. Keys pause,
// unpause and remove the selected download once --allow-writes armed them.
//
// With --json it prints one JSON line per event instead; when standard
// output is not a terminal it prints the table once. The terminal is
// restored on every way out: q, a failure (the guard below), and SIGINT,
// SIGTERM or SIGHUP, which only set a flag that the loop reads.
#include <curses.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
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
};

// Each refresh is one request for the whole screen; the library compares
// it with the one before and names what changed.
Snapshot take_snapshot(const Snapshot *before = nullptr) {
    return refresh_snapshot(kListMax, kListMax, before);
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
    return fmt::format("{} {}", e.name.empty() ? e.gid : e.name,
                       it != kWords->end() ? it->second : e.kind.c_str());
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

// One JSON object a line, flushed at once, for a script to follow.
void stream_events(const TopArgs &a, Snapshot snap) {
    catch_signals();
    while (g_signal == 0) {
        sleep_interval(a.interval);
        if (g_signal != 0) break;
        Snapshot next = take_snapshot(&snap);
        time_t now = time(nullptr);
        for (const Event &e : next.events) {
            yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
            if (doc == nullptr) fail(kExitFailed, "out of memory");
            yyjson_mut_val *obj = yyjson_mut_obj(doc);
            yyjson_mut_obj_add_sint(doc, obj, "time", static_cast<int64_t>(now));
            yyjson_mut_obj_add_strcpy(doc, obj, "event", e.kind.c_str());
            yyjson_mut_obj_add_strcpy(doc, obj, "gid", e.gid.c_str());
            yyjson_mut_obj_add_strcpy(doc, obj, "name", e.name.c_str());
            size_t len = 0;
            char *text =
                yyjson_mut_val_write_opts(obj, YYJSON_WRITE_NOFLAG, nullptr, &len, nullptr);
            yyjson_mut_doc_free(doc);
            if (text == nullptr) fail(kExitFailed, "out of memory");
            std::string line;
            for (size_t i = 0; i < len; ++i)
                line += text[i] == '\x7f' ? "\\u007f" : std::string(1, text[i]);
            free(text);
            fmt::print("{}\n", line);
        }
        fflush(stdout);
        snap = std::move(next);
    }
}

std::string progress_cell(int32_t permille, size_t bar) {
    if (permille < 0) return std::string(bar + 2, ' ') + "     -";
    size_t filled = static_cast<size_t>(permille) * bar / 1000;
    return "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " +
           fmt::format("{:>5}", permille_text(permille));
}

// The table's lines: header first, then one per download.
std::vector<std::string> table_lines(const Snapshot &s) {
    Table t({{"GID", Table::kLeft},
             {"STATUS", Table::kLeft},
             {"PROGRESS", Table::kLeft},
             {"SIZE", Table::kRight},
             {"DOWN", Table::kRight},
             {"UP", Table::kRight},
             {"ETA", Table::kRight},
             {"NAME", Table::kLeft}});
    for (const TaskRow &r : s.rows)
        t.row({r.gid, r.status, progress_cell(r.permille, 20), r.total ? human_bytes(r.total) : "-",
               human_speed(r.down, true), human_speed(r.up, true), r.eta(),
               r.name.empty() ? "-" : r.name});
    std::string text;
    t.render(&text);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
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

class View {
public:
    View(const TopArgs &a, Snapshot snap) : args_(a), snap_(std::move(snap)) {}

    void run() {
        Screen screen;
        draw();
        time_t next = time(nullptr) + 1;
        while (g_signal == 0) {
            timeout(static_cast<int>(args_.interval * 1000));
            int key = getch();
            if (g_signal != 0) break;
            if (key == 'q' || key == 'Q') break;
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
            if (time(nullptr) >= message_until_) message_.clear();
        } catch (const Failure &f) {
            message_ = f.what();  // the daemon may come back: keep trying
            message_until_ = 0;
        }
        if (selected_ >= snap_.rows.size())
            selected_ = snap_.rows.empty() ? 0 : snap_.rows.size() - 1;
    }

    // A message from a key stays a few seconds, past the next refreshes.
    void say(std::string text) {
        message_ = std::move(text);
        message_until_ = time(nullptr) + 4;
    }

    void act(const char *what, int32_t (*op)(const TaskRow &)) {
        if (snap_.rows.empty()) return;
        if (!args_.allow_writes) {
            say("writes are off: start tarnctl top with --allow-writes to change downloads");
            return;
        }
        const TaskRow &r = snap_.rows[selected_];
        tarn_arm_writes(1);
        int32_t st = op(r);
        tarn_arm_writes(0);
        try {
            check(st);
            say(fmt::format("{} {}", what, safe(r.gid)));
        } catch (const Failure &f) {
            say(f.what());
        }
        refresh_data();
    }

    void on_key(int key) {
        switch (key) {
            case KEY_UP:
            case 'k':
                if (selected_ > 0) --selected_;
                break;
            case KEY_DOWN:
            case 'j':
                if (selected_ + 1 < snap_.rows.size()) ++selected_;
                break;
            case 'p':
                act("paused", [](const TaskRow &r) { return tarn_pause(r.gid.c_str(), 0); });
                break;
            case 'u':
                act("unpaused", [](const TaskRow &r) { return tarn_unpause(r.gid.c_str()); });
                break;
            case 'd':
            case KEY_DC:
                act("removed", [](const TaskRow &r) {
                    if (r.status == "complete" || r.status == "error" || r.status == "removed")
                        return tarn_remove_download_result(r.gid.c_str());
                    return tarn_remove(r.gid.c_str(), 0);
                });
                break;
            default:
                break;
        }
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
        line(0, fmt::format("tarnctl top  {}  {}  {}", safe(s.url), stat_line(snap_), clock),
             A_BOLD);
        std::vector<std::string> lines = table_lines(snap_);
        int events_rows = 5;
        // Title, blank, header; the events; a line for the selected
        // download's failure; the keys.
        int room = LINES - 5 - events_rows;
        if (room < 1) room = 1;
        line(2, lines[0], A_UNDERLINE);
        size_t first =
            selected_ >= static_cast<size_t>(room) ? selected_ - static_cast<size_t>(room) + 1 : 0;
        int y = 3;
        for (size_t i = first; i + 1 < lines.size() && y < 3 + room; ++i, ++y)
            line(y, lines[i + 1], i == selected_ ? A_REVERSE : A_NORMAL);
        if (snap_.rows.empty()) line(3, "no downloads");
        int ey = LINES - events_rows - 2;
        line(ey++, "recent events", A_BOLD);
        size_t shown = events_.size() < static_cast<size_t>(events_rows - 1)
                           ? events_.size()
                           : static_cast<size_t>(events_rows - 1);
        for (size_t i = events_.size() - shown; i < events_.size(); ++i) {
            char when[16];
            struct tm tm_e;
            localtime_r(&events_[i].when, &tm_e);
            strftime(when, sizeof when, "%H:%M:%S", &tm_e);
            line(ey++, fmt::format("{}  {}", when, safe(event_words(events_[i].event))));
        }
        std::string keys =
            args_.allow_writes
                ? "q quit  up/down select  p pause  u unpause  d remove"
                : "q quit  up/down select  (read-only: --allow-writes enables p/u/d)";
        // The selected download's failure, when it has one, above the keys.
        if (selected_ < snap_.rows.size() && !snap_.rows[selected_].error_message.empty()) {
            const TaskRow &r = snap_.rows[selected_];
            line(LINES - 2,
                 fmt::format("{}: error {}: {}", safe(r.gid), r.error_code, safe(r.error_message)));
        }
        line(LINES - 1, message_.empty() ? keys : message_, message_.empty() ? A_DIM : A_BOLD);
        refresh();
    }

    TopArgs args_;
    Snapshot snap_;
    std::vector<TimedEvent> events_;
    size_t selected_ = 0;
    std::string message_;
    time_t message_until_ = 0;
};

void cmd_top(const TopArgs &a, bool json) {
    Snapshot snap = take_snapshot();  // fails before the screen changes
    if (json) {
        stream_events(a, std::move(snap));
        rethrow_signal();
        return;
    }
    if (!stdout_is_terminal()) {
        std::string &o = out();
        o += stat_line(snap) + "\n";
        task_table(snap.rows, &o);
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
        "top", "a live view of the downloads (a plain table when not on a terminal)");
    sub->add_option("--interval", a->interval, "seconds between refreshes (default 1)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.2, 3600.0).description(""));
    sub->add_flag("--allow-writes", a->allow_writes,
                  "let the keys p, u and d pause, unpause and remove the selected download");
    sub->add_flag("--json", reg.settings->json,
                  "print one JSON object a line for each event (start, pause, complete, error, "
                  "stop, gone) instead of the view");
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json] { cmd_top(*a, *json); });
}

}  // namespace tarnctl
