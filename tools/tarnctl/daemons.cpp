// tarnctl daemons: the daemons of the config file and whether each
// answers. Each is asked for its version at the same time, in a child
// process of its own with a short time limit, so that one daemon that
// does not answer costs the listing that limit once, not once per daemon.
// (The library's flat interface holds one connection per process; a
// process per daemon is what gives each its own.)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

namespace {

// Lists the configured daemons and asks each one, in parallel, whether it answers. cmd_daemons
// forks a child per daemon; the child opens its own session, and sends back one line through a
// pipe. collect gathers those lines until one common deadline, then kills the children that have
// not finished and reaps them. The line's prefix, "ok " or "fail ", is the contract between the
// two sides: the output code tests it and cuts it off by its length, 3 or 5.
constexpr int32_t kProbeMs = 1000;
// What a child may take in all, set-up and exit included.
constexpr int kDeadlineMs = kProbeMs + 1000;

struct Probe {
    std::string name, url;
    // The -1 in pid and fd marks a probe without a child; collect then neither polls, kills, waits
    // nor closes for it.
    pid_t pid = -1;
    int fd = -1;
    std::string reply;  // "ok VERSION" or "fail MESSAGE"
    // Set once nothing more is to be read. A probe with a child that is still not done when
    // collect stops reading gets its child killed.
    bool done = false;
};

// In the child: one line on fd, then _exit. Nothing it prints reaches
// the parent's standard output.
[[noreturn]] void probe_child(const ConfigInfo &info, const std::string &name, int fd) {
    std::string line;
    try {
        Settings s;
        Secret secret;
        config_load(info, name, &s, &secret);
        token_load(&s, &secret);
        // The configured limit is only ever lowered: 5000 becomes 1000, 250 stays 250, and 0
        // (nothing set) becomes 1000 too.
        if (s.timeout_ms == 0 || s.timeout_ms > kProbeMs) s.timeout_ms = kProbeMs;
        session_open(s, &secret);
        check(tarn_get_version());
        JsonDoc doc = result_doc();
        line = std::string("ok ") + member_text(result_object(doc), "version");
    } catch (const Failure &f) {
        line = std::string("fail ") + f.what();
    } catch (...) {
        line = "fail out of memory";
    }
    // The newline is the end mark collect looks for, so one inside a message would cut the reply
    // short.
    for (char &c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    // The result is not needed: if nothing arrives, the parent sees end of file with an empty
    // reply and reports no answer.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    // _exit skips the exit handlers and stdio flushing that the child inherited from the parent.
    _exit(0);
}

// The monotonic clock does not jump when the system time is set, so the deadline in collect keeps
// its length.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads all pipes in one poll loop and then cleans up each child. On return each reply has lost
// its trailing newline and is not empty, and the descriptors are closed.
void collect(std::vector<Probe> *probes) {
    int64_t deadline = now_ms() + kDeadlineMs;
    for (;;) {
        // Both lists are rebuilt each round because finished probes drop out. Entry i of one
        // belongs to entry i of the other, and the pointers hold because *probes is not resized
        // here.
        std::vector<pollfd> fds;
        std::vector<Probe *> of;
        for (Probe &p : *probes)
            if (!p.done && p.fd >= 0) {
                fds.push_back({p.fd, POLLIN, 0});
                of.push_back(&p);
            }
        int64_t left = deadline - now_ms();
        if (fds.empty() || left <= 0) break;
        int n = poll(fds.data(), fds.size(), static_cast<int>(left));
        // The next round works out the time left from the fixed deadline, so signals cannot
        // stretch the wait.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            char buf[1024];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                of[i]->reply.append(buf, static_cast<size_t>(got));
                // A reply may come in pieces and is complete at its newline. The size limit ends
                // the reading of one that grows past 8192 bytes without one.
                if (of[i]->reply.size() > 8192 || of[i]->reply.back() == '\n') of[i]->done = true;
            } else if (got == 0 || errno != EINTR) {
                // End of file or a real read error ends the probe; an interrupted read leaves it
                // open for the next round.
                of[i]->done = true;
            }
        }
    }
    for (Probe &p : *probes) {
        if (p.pid > 0) {
            // The kill has to come before waitpid, which would otherwise block on a child still
            // waiting for its daemon.
            if (!p.done) kill(p.pid, SIGKILL);
            while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (p.fd >= 0) close(p.fd);
        if (!p.reply.empty() && p.reply.back() == '\n') p.reply.pop_back();
        // Covers both the deadline and a child that ended without writing, so that cmd_daemons
        // finds a "fail " prefix to cut.
        if (p.reply.empty()) p.reply = fmt::format("fail no answer within {} ms", kProbeMs);
    }
}

void cmd_daemons(bool json) {
    ConfigInfo info = config_scan();
    std::vector<std::string> names;
    // The unnamed daemon goes by the empty name, here and in config_load, and is listed first.
    if (info.unnamed) names.push_back("");
    names.insert(names.end(), info.names.begin(), info.names.end());
    std::vector<Probe> probes;
    // Flushed before the forks so that no child starts with a copy of pending output.
    fflush(stdout);
    fflush(stderr);
    for (const std::string &name : names) {
        Probe p;
        p.name = name;
        Settings s;
        {
            // The parent needs only the URL for the listing; the secret goes out of scope at once,
            // and the child loads its own.
            Secret scratch;
            config_load(info, name, &s, &scratch);
        }
        p.url = s.url;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail(kExitFailed, "cannot make a pipe");
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Does not return, so the child never goes on with this loop and forks no children
            // itself.
            probe_child(info, name, fds[1]);
        }
        // With the parent's write end still open, read would not see end of file when the child
        // dies without a line.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            // A failed fork becomes a row of the listing, and the other daemons are still asked.
            p.reply = fmt::format("fail cannot start a process: {}", strerror(errno));
            p.done = true;
        } else {
            p.pid = pid;
            p.fd = fds[0];
        }
        probes.push_back(std::move(p));
    }
    collect(&probes);

    bool all_answer = true;
    // With no daemons this stays true, and the exit status is left alone.
    for (const Probe &p : probes) all_answer = all_answer && p.reply.compare(0, 3, "ok ") == 0;
    if (json) {
        yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
        if (doc == nullptr) fail(kExitFailed, "out of memory");
        yyjson_mut_val *arr = yyjson_mut_arr(doc);
        for (const Probe &p : probes) {
            bool ok = p.reply.compare(0, 3, "ok ") == 0;
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, arr);
            yyjson_mut_obj_add_strcpy(doc, o, "daemon", p.name.c_str());
            yyjson_mut_obj_add_strcpy(doc, o, "url", p.url.c_str());
            yyjson_mut_obj_add_bool(doc, o, "default", p.name == info.default_name);
            yyjson_mut_obj_add_bool(doc, o, "answers", ok);
            // Skips the prefix: "ok 1.2" gives version "1.2", "fail timed out" gives error "timed
            // out".
            yyjson_mut_obj_add_strcpy(doc, o, ok ? "version" : "error",
                                      p.reply.c_str() + (ok ? 3 : 5));
        }
        // json_emit throws when memory runs out, and the document has no owner that would free it.
        try {
            json_emit(arr, &out());
        } catch (...) {
            yyjson_mut_doc_free(doc);
            throw;
        }
        yyjson_mut_doc_free(doc);
    } else {
        Table t({{"", Table::kLeft},
                 {"DAEMON", Table::kLeft},
                 {"URL", Table::kLeft},
                 {"ANSWERS", Table::kLeft}});
        for (const Probe &p : probes) {
            bool ok = p.reply.compare(0, 3, "ok ") == 0;
            t.row({p.name == info.default_name ? "*" : "", p.name.empty() ? "(unnamed)" : p.name,
                   p.url, ok ? "yes, aria2 " + p.reply.substr(3) : "no: " + p.reply.substr(5)});
        }
        t.render(&out());
    }
    // A status rather than a failure: run prints nothing when a command throws, and the listing is
    // wanted even if a daemon is down.
    if (!all_answer) set_exit_status(kExitFailed);
}

}  // namespace

void add_daemons_command(CLI::App &app, Registry &reg) {
    CLI::App *sub = app.add_subcommand(
        "daemons", "the daemons of the config file and whether each answers (* the default)");
    json_flag(sub, reg);
    bool *json = &reg.settings->json;
    bool *needs = reg.needs_daemon;
    // Runs during parsing and only records the command. Clearing *needs makes run skip its own
    // settings and session, since each child opens one; *json is read when the command runs.
    sub->callback([json, needs, run = reg.run] {
        *needs = false;
        *run = [json] { cmd_daemons(*json); };
    });
}

}  // namespace tarnctl
