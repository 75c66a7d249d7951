// tarnctl wait: until each named download is complete (exit 0) or has
// failed (exit 1, naming it and why), for scripts that go on only once a
// file is there. A download whose result was a torrent or a Metalink file
// goes on in the downloads it was followed by, and those are waited for
// too.
#include <time.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

namespace {

struct WaitArgs {
    std::vector<std::string> gids;
    double timeout = 0;  // seconds; 0: no limit
    double interval = 0.5;
};

struct Outcome {
    std::string gid, status, message;
    uint64_t code = 0;
};

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void nap(double seconds) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

void cmd_wait(const WaitArgs &a, bool json) {
    std::vector<std::string> pending = a.gids;
    std::vector<Outcome> done;
    double end = a.timeout > 0 ? now_s() + a.timeout : 0;
    for (;;) {
        std::vector<std::string> still;
        for (const std::string &gid : pending) {
            int32_t st = tarn_tell_status(gid.c_str());
            if (st == TARN_ENOTFOUND) {
                done.push_back({gid, "unknown", "no such download (or its result was forgotten)"});
                continue;
            }
            check(st);  // the daemon or the connection: the whole wait fails
            JsonDoc doc = result_doc();
            yyjson_val *task = result_object(doc);
            std::string status = member_text(task, "status");
            if (status == "complete") {
                yyjson_val *followers = yyjson_obj_get(task, "followedBy");
                size_t idx, max;
                yyjson_val *f;
                bool followed = false;
                yyjson_arr_foreach(followers, idx, max, f) {
                    if (yyjson_is_str(f)) {
                        still.push_back(yyjson_get_str(f));
                        followed = true;
                    }
                }
                if (!followed) done.push_back({gid, status, ""});
            } else if (status == "error") {
                Outcome o{gid, status, member_text(task, "errorMessage")};
                o.code = member_figure(task, "errorCode", false);
                done.push_back(o);
            } else if (status == "removed") {
                done.push_back({gid, status, "it was removed"});
            } else {
                still.push_back(gid);
            }
        }
        pending = std::move(still);
        if (pending.empty()) break;
        if (end > 0 && now_s() >= end) {
            for (const std::string &gid : pending)
                done.push_back({gid, "timeout", fmt::format("not complete after {} s", a.timeout)});
            break;
        }
        nap(end > 0 ? std::min(a.interval, std::max(0.0, end - now_s())) : a.interval);
    }

    bool any_failed = false;
    JsonArray results;
    for (const Outcome &o : done) {
        bool ok = o.status == "complete";
        any_failed = any_failed || !ok;
        if (!ok) {
            std::string why = o.status == "error"
                                  ? fmt::format("failed: error {}: {}", o.code, safe(o.message))
                                  : safe(o.message);
            report_line(fmt::format("{}: {}", safe(o.gid), why));
        }
        if (!json) continue;
        yyjson_mut_doc *doc = results.doc();
        yyjson_mut_val *obj = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_strcpy(doc, obj, "gid", o.gid.c_str());
        yyjson_mut_obj_add_strcpy(doc, obj, "status", o.status.c_str());
        yyjson_mut_obj_add_bool(doc, obj, "ok", ok);
        if (!ok) {
            if (o.status == "error") yyjson_mut_obj_add_uint(doc, obj, "code", o.code);
            yyjson_mut_obj_add_strcpy(doc, obj, "message", o.message.c_str());
        }
        results.append_mut(obj);
    }
    if (json) results.emit(&out());
    if (any_failed) set_exit_status(kExitFailed);
}

}  // namespace

void add_wait_command(CLI::App &app, Registry &reg) {
    auto a = std::make_shared<WaitArgs>();
    CLI::App *sub = app.add_subcommand(
        "wait",
        "wait until every download is complete (exit 0) or has failed (exit 1, each "
        "failure on its own line)");
    sub->add_option("GID", a->gids, "the downloads, one or more")->required();
    sub->add_option("--timeout", a->timeout,
                    "give up after TIME: 90s, 2m, a bare number of seconds (exit 1, naming what is "
                    "not complete); here this "
                    "is not the request time limit, which goes before the command")
        ->type_name("TIME")
        ->transform(duration_seconds(0.0, 1e9));
    sub->add_option("--interval", a->interval, "the time between looks (default 0.5s)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.1, 3600.0));
    json_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json] { cmd_wait(*a, *json); });
}

}  // namespace tarnctl
