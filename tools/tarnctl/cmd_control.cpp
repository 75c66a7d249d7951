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

// Runs op for every GID, whatever happened to the ones before: each
// failure is its own line on stderr, naming its GID, and the run ends with
// exit 1 once all were tried. With --json and several GIDs the answer is
// one object per GID, in the order given: {"gid", "ok": true, "result"} or
// {"gid", "ok": false, "error": {"code", "message"}}.
void each_gid(const GidArgs &a, bool json, int32_t (*op)(const char *, int32_t)) {
    tarn_arm_writes(1);
    if (a.gids.size() == 1) {
        check(op(a.gids[0].c_str(), a.force ? 1 : 0));
        if (json) emit_result_json();
        return;
    }
    JsonArray answers;
    bool any_failed = false;
    for (const std::string &gid : a.gids) {
        std::string message;
        try {
            check(op(gid.c_str(), a.force ? 1 : 0));
        } catch (const Failure &f) {
            message = f.what();
        }
        if (!message.empty()) {
            any_failed = true;
            // The library's not-found text names the GID already.
            report_line(message.find(safe(gid)) != std::string::npos
                            ? message
                            : fmt::format("{}: {}", safe(gid), message));
            if (json) answers.append_result(gid, nullptr, tarn_last_rpc_error_code(), message);
            continue;
        }
        if (json) answers.append_result(gid, result_doc().root(), 0, "");
    }
    if (json) answers.emit(&out());
    if (any_failed) set_exit_status(kExitFailed);
}

void simple(int32_t status, bool json) {
    check(status);
    if (json) emit_result_json();
}

// The daemon refuses to pause what is paused, or to unpause what is not,
// with "cannot be paused now": said in plain words, with the status.
int32_t plainly(int32_t st, const char *gid, bool pausing) {
    if (st != TARN_ERPC) return st;
    std::string said = tarn_last_rpc_error_message();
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
    return plainly(tarn_pause(gid, force), gid, true);
}
int32_t unpause_one(const char *gid, int32_t) {
    return plainly(tarn_unpause(gid), gid, false);
}
// The daemon removes only what is active or waiting; a download that has
// stopped (complete, failed, removed) is still in its lists as a result,
// which is what removing it can mean. Said on its own line, as a note.
int32_t remove_one(const char *gid, int32_t force) {
    int32_t st = tarn_remove(gid, force);
    if (st != TARN_ENOTFOUND || tarn_tell_status(gid) != TARN_OK || tarn_task_count() < 1)
        return st;
    std::string status = tarn_task_status(0);
    if (status != "complete" && status != "error" && status != "removed")
        return tarn_remove(gid, force);  // it moved meanwhile: that answer stands
    st = tarn_remove_download_result(gid);
    if (st == TARN_OK)
        report_line(
            fmt::format("{} had stopped ({}): its result is removed", safe(gid), safe(status)));
    return st;
}
int32_t remove_result_one(const char *gid, int32_t) {
    return tarn_remove_download_result(gid);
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

// Each command's method under --all: with force, the forced one; for a
// download that has stopped, what removing it means.
struct AllMethods {
    const char *method, *forced, *stopped;
};

void gids_command(CLI::App &app, Registry &reg, const char *name, const char *what, bool force,
                  const char *force_help, int32_t (*op)(const char *, int32_t), AllMethods m) {
    auto a = std::make_shared<GidArgs>();
    CLI::App *sub = app.add_subcommand(name, what);
    sub->add_option("GID", a->gids, "the downloads, one or more")->required();
    if (force) sub->add_flag("--force", a->force, force_help);
    json_flag(sub, reg);
    all_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json, op, m] {
        if (session_settings_all())
            return gids_all(a->gids, a->force && m.forced != nullptr ? m.forced : m.method,
                            m.stopped, *json);
        each_gid(*a, *json, op);
    });
}

}  // namespace

void add_control_commands(CLI::App &app, Registry &reg) {
    bool *json = &reg.settings->json;
    gids_command(app, reg, "pause", "pause downloads", true,
                 "at once, without telling servers and trackers first", pause_one,
                 {"aria2.pause", "aria2.forcePause", nullptr});
    gids_command(app, reg, "unpause", "let paused downloads wait for their turn again", false,
                 nullptr, unpause_one, {"aria2.unpause", nullptr, nullptr});
    gids_command(app, reg, "remove",
                 "stop and remove downloads; of one that has stopped, remove its result (and "
                 "say so)",
                 true, "at once, without telling servers and trackers first", remove_one,
                 {"aria2.remove", "aria2.forceRemove", "aria2.removeDownloadResult"});
    gids_command(app, reg, "remove-result",
                 "forget the result of completed, failed or removed downloads", false, nullptr,
                 remove_result_one,
                 {"aria2.removeDownloadResult", nullptr, "aria2.removeDownloadResult"});

    auto force = std::make_shared<bool>(false);
    CLI::App *sub = app.add_subcommand("pause-all", "pause every download");
    sub->add_flag("--force", *force, "at once, without telling servers and trackers first");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [force, json] {
        if (session_settings_all())
            return simple_all(*force ? "aria2.forcePauseAll" : "aria2.pauseAll", *json);
        tarn_arm_writes(1);
        simple(tarn_pause_all(*force ? 1 : 0), *json);
    });

    sub = app.add_subcommand("unpause-all", "unpause every download");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [json] {
        if (session_settings_all()) return simple_all("aria2.unpauseAll", *json);
        tarn_arm_writes(1);
        simple(tarn_unpause_all(), *json);
    });

    sub = app.add_subcommand("purge", "forget every completed, failed and removed download");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [json] {
        if (session_settings_all()) return simple_all("aria2.purgeDownloadResult", *json);
        tarn_arm_writes(1);
        simple(tarn_purge_download_result(), *json);
    });

    sub = app.add_subcommand("save-session", "write the daemon's session file now");
    json_flag(sub, reg);
    on_run(sub, reg, [json] {
        tarn_arm_writes(1);
        simple(tarn_save_session(), *json);
    });

    auto force_stop = std::make_shared<bool>(false);
    auto yes = std::make_shared<bool>(false);
    sub = app.add_subcommand("shutdown",
                             "stop the daemon (asks y/N on a terminal; --yes without one)");
    sub->add_flag("--force", *force_stop, "at once, without telling servers and trackers first");
    sub->add_flag("-y,--yes", *yes, "do not ask first");
    json_flag(sub, reg);
    on_run(sub, reg, [force_stop, yes, json] {
        if (!*yes) confirm_shutdown();
        tarn_arm_writes(1);
        tarn_arm_shutdown(1);
        simple(tarn_shutdown_server(*force_stop ? 1 : 0), *json);
    });
}

}  // namespace tarnctl
