// Commands that pause, resume, remove and stop. Each arms writes (and
// shutdown arms shutdown as well) only because the user named the command;
// like systemctl they print nothing on success, and with --json the
// daemon's answer ("OK" or the GID).
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "all.h"
#include "tasks.h"

namespace tarnctl {

namespace {

struct GidArgs {
    std::vector<std::string> gids;
    bool force = false;
};

// The typed calls take a GID as the daemon writes it; any other text (a
// unique prefix of a GID, or no GID at all) goes to the daemon as it was
// typed, through the raw call, for the daemon to judge and name.
int32_t by_gid(tarn_client *c, const char *gid, const char *method,
               int32_t (*typed)(tarn_client *, const char *, int32_t), int32_t force) {
    if (typed_gid(gid)) return typed(c, gid, force);
    return tarn_client_call(c, method, gid_params(gid).c_str());
}

int32_t write_pause(tarn_client *c, const char *gid, int32_t force) {
    return by_gid(c, gid, force != 0 ? "aria2.forcePause" : "aria2.pause", tarn_client_pause,
                  force);
}
int32_t write_unpause(tarn_client *c, const char *gid, int32_t) {
    return by_gid(
        c, gid, "aria2.unpause",
        [](tarn_client *cc, const char *g, int32_t) { return tarn_client_unpause(cc, g); }, 0);
}
int32_t write_remove(tarn_client *c, const char *gid, int32_t force) {
    return by_gid(c, gid, force != 0 ? "aria2.forceRemove" : "aria2.remove", tarn_client_remove,
                  force);
}
int32_t write_remove_result(tarn_client *c, const char *gid, int32_t) {
    return by_gid(
        c, gid, "aria2.removeDownloadResult",
        [](tarn_client *cc, const char *g, int32_t) {
            return tarn_client_remove_download_result(cc, g);
        },
        0);
}

// The run's client, armed: the user named a write command.
tarn_client *writer() {
    tarn_client *c = session_client();
    tarn_client_arm_writes(c, 1);
    return c;
}

// Runs op for every GID, whatever happened to the ones before: each
// failure is its own line on stderr, naming its GID, and the run ends with
// exit 1 once all were tried. With --json and several GIDs the answer is
// one object per GID, in the order given: {"gid", "ok": true, "result"} or
// {"gid", "ok": false, "error": {"code", "message"}}.
void each_gid(const GidArgs &a, bool json, int32_t (*op)(const char *, int32_t)) {
    tarn_client *c = writer();
    if (a.gids.size() == 1) {
        check_client(op(a.gids[0].c_str(), a.force ? 1 : 0));
        if (json) emit_client_result_json(c);
        return;
    }
    JsonArray answers;
    bool any_failed = false;
    for (const std::string &gid : a.gids) {
        std::string message;
        try {
            check_client(op(gid.c_str(), a.force ? 1 : 0));
        } catch (const Failure &f) {
            message = f.what();
        }
        if (!message.empty()) {
            any_failed = true;
            // The library's not-found text names the GID already.
            report_line(message.find(safe(gid)) != std::string::npos
                            ? message
                            : fmt::format("{}: {}", safe(gid), message));
            if (json) answers.append_result(gid, nullptr, tarn_client_rpc_code(c), message);
            continue;
        }
        if (json) answers.append_result(gid, client_result_doc(c).root(), 0, "");
    }
    if (json) answers.emit(&out());
    if (any_failed) set_exit_status(kExitFailed);
}

void simple(DaemonWrite write, bool json) {
    tarn_client *c = writer();
    check_client(write(c));
    if (json) emit_client_result_json(c);
}

// The daemon refuses to pause what is paused, or to unpause what is not,
// with "cannot be paused now": said in plain words, with the status.
int32_t plainly(int32_t st, const char *gid, bool pausing) {
    if (st != TARN_ERPC) return st;
    std::string said = tarn_client_rpc_message(session_client());
    if (said.find(pausing ? "cannot be paused now" : "cannot be unpaused now") == std::string::npos)
        return st;
    std::string status = tarn_tell_status(gid) == TARN_OK && tarn_task_count() > 0
                             ? std::string(tarn_task_status(0))
                             : std::string();
    if (pausing && status == "paused")
        fail(kExitFailed, fmt::format("{} is already paused", safe(gid)));
    if (!pausing && (status == "active" || status == "waiting"))
        fail(kExitFailed, fmt::format("{} is not paused: it is {}", safe(gid), status));
    fail(kExitFailed,
         fmt::format("{} cannot be {} now{}", safe(gid), pausing ? "paused" : "unpaused",
                     status.empty() ? "" : ": it is " + safe(status)));
}

int32_t pause_one(const char *gid, int32_t force) {
    return plainly(write_pause(session_client(), gid, force), gid, true);
}
int32_t unpause_one(const char *gid, int32_t) {
    return plainly(write_unpause(session_client(), gid, 0), gid, false);
}
// The daemon removes only what is active or waiting; a download that has
// stopped (complete, failed, removed) is still in its lists as a result,
// which is what removing it can mean. Said on its own line, as a note.
int32_t remove_one(const char *gid, int32_t force) {
    tarn_client *c = session_client();
    int32_t st = write_remove(c, gid, force);
    if (st != TARN_ENOTFOUND || tarn_tell_status(gid) != TARN_OK || tarn_task_count() < 1)
        return st;
    std::string status = tarn_task_status(0);
    if (status != "complete" && status != "error" && status != "removed")
        return write_remove(c, gid, force);  // it moved meanwhile: that answer stands
    st = write_remove_result(c, gid, 0);
    if (st == TARN_OK)
        report_line(
            fmt::format("{} had stopped ({}): its result is removed", safe(gid), safe(status)));
    return st;
}
int32_t remove_result_one(const char *gid, int32_t) {
    return write_remove_result(session_client(), gid, 0);
}

// A daemon stopped by a slip of the keyboard takes its downloads with it:
// ask on a terminal, and without one want --yes.
void confirm_shutdown() {
    const Settings &s = session_settings();
    std::string which = s.daemon_name.empty() ? safe(s.url) : safe(s.daemon_name);
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        fail(kExitUsage, fmt::format("shutdown stops the daemon {}: with no terminal to ask on, "
                                     "give --yes",
                                     which));
    fmt::print(stderr, "stop the daemon {}? y/N ", which);
    fflush(stderr);
    char line[16] = {};
    if (fgets(line, sizeof line, stdin) == nullptr || (line[0] != 'y' && line[0] != 'Y'))
        fail(kExitFailed, fmt::format("the daemon {} was not stopped", which));
}

// Each command's call under --all; for a download that has stopped, what
// removing it means.
struct AllWrites {
    GidWrite write, stopped;
};

void gids_command(CLI::App &app, Registry &reg, const char *name, const char *what, bool force,
                  const char *force_help, int32_t (*op)(const char *, int32_t), AllWrites m) {
    auto a = std::make_shared<GidArgs>();
    CLI::App *sub = app.add_subcommand(name, what);
    sub->add_option("GID", a->gids, "the downloads, one or more")->required();
    if (force) sub->add_flag("--force", a->force, force_help);
    json_flag(sub, reg);
    all_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json, op, m] {
        if (session_settings_all()) return gids_all(a->gids, m.write, m.stopped, a->force, *json);
        each_gid(*a, *json, op);
    });
}

}  // namespace

void add_control_commands(CLI::App &app, Registry &reg) {
    bool *json = &reg.settings->json;
    gids_command(app, reg, "pause", "pause downloads", true,
                 "at once, without telling servers and trackers first", pause_one,
                 {write_pause, nullptr});
    gids_command(app, reg, "unpause", "let paused downloads wait for their turn again", false,
                 nullptr, unpause_one, {write_unpause, nullptr});
    gids_command(app, reg, "remove",
                 "stop and remove downloads; of one that has stopped, remove its result (and "
                 "say so)",
                 true, "at once, without telling servers and trackers first", remove_one,
                 {write_remove, write_remove_result});
    gids_command(app, reg, "remove-result",
                 "forget the result of completed, failed or removed downloads", false, nullptr,
                 remove_result_one, {write_remove_result, write_remove_result});

    auto force = std::make_shared<bool>(false);
    CLI::App *sub = app.add_subcommand("pause-all", "pause every download");
    sub->add_flag("--force", *force, "at once, without telling servers and trackers first");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [force, json] {
        DaemonWrite write = *force ? +[](tarn_client *c) { return tarn_client_pause_all(c, 1); }
                                   : +[](tarn_client *c) { return tarn_client_pause_all(c, 0); };
        if (session_settings_all()) return simple_all(write, *json);
        simple(write, *json);
    });

    sub = app.add_subcommand("unpause-all", "unpause every download");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [json] {
        if (session_settings_all()) return simple_all(tarn_client_unpause_all, *json);
        simple(tarn_client_unpause_all, *json);
    });

    sub = app.add_subcommand("purge", "forget every completed, failed and removed download");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [json] {
        if (session_settings_all()) return simple_all(tarn_client_purge_download_result, *json);
        simple(tarn_client_purge_download_result, *json);
    });

    sub = app.add_subcommand("save-session", "write the daemon's session file now");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { simple(tarn_client_save_session, *json); });

    auto force_stop = std::make_shared<bool>(false);
    auto yes = std::make_shared<bool>(false);
    sub = app.add_subcommand("shutdown",
                             "stop the daemon (asks y/N on a terminal; --yes without one)");
    sub->add_flag("--force", *force_stop, "at once, without telling servers and trackers first");
    sub->add_flag("-y,--yes", *yes, "do not ask first");
    json_flag(sub, reg);
    on_run(sub, reg, [force_stop, yes, json] {
        if (!*yes) confirm_shutdown();
        // Shutdown is armed once writes are (simple arms them first).
        DaemonWrite stop = *force_stop ? +[](tarn_client *c) {
            tarn_client_arm_shutdown(c, 1);
            return tarn_client_shutdown_server(c, 1);
        }
                                       : +[](tarn_client *c) {
                                             tarn_client_arm_shutdown(c, 1);
                                             return tarn_client_shutdown_server(c, 0);
                                         };
        simple(stop, *json);
    });
}

}  // namespace tarnctl
