// tarnctl wait: until each named download is complete (exit 0) or has
// failed (exit 1, naming it and why), for scripts that go on only once a
// file is there. A download whose result was a torrent or a Metalink file
// goes on in the downloads it was followed by, and those are waited for
// too.
#include <time.h>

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

// Polls downloads until each has an outcome, then turns the outcomes into report lines, JSON and
// an exit status. add_wait_command fills a WaitArgs; cmd_wait goes round the pending GIDs, asks an
// Asker about each and naps between rounds. A GID leaves the pending list by getting an Outcome or
// by being replaced by the downloads that follow it. Asker remembers which daemon holds each GID,
// and failures of single downloads are reported only after the loop ends.
struct WaitArgs {
    std::vector<std::string> gids;
    double timeout = 0;  // seconds; 0: no limit
    double interval = 0.5;
};

// How one GID ended. The status is the daemon's own word, or "unknown" or "timeout" set by
// cmd_wait, and only "complete" counts as success. The code is filled in for "error" alone.
struct Outcome {
    std::string gid, status, message;
    uint64_t code = 0;
};

// Where the wait asks about a download: the run's daemon, or with --all
// the daemon that holds each GID (found once, and passed on to the
// downloads it is followed by).
class Asker {
public:
    Asker() {
        // The connections are opened once and serve every round. Without --all the list stays
        // empty and the run's own daemon is asked.
        if (session_settings_all()) all_ = open_all();
    }
    // TARN_OK with the download's object in *doc, or TARN_ENOTFOUND;
    // throws for a daemon or a connection that fails.
    int32_t tell(const std::string &gid, JsonDoc *doc) {
        if (!session_settings_all()) {
            int32_t st = tarn_tell_status(gid.c_str());
            // Not found is taken out before check, because for the wait it is an outcome of one
            // download and must not end the whole command.
            if (st == TARN_ENOTFOUND) return st;
            check(st);
            *doc = result_doc();
            return TARN_OK;
        }
        // A reference to the map's own slot, created as null for a new GID, so assigning to it
        // below stores the holder for later rounds. A GID that no daemon holds leaves a null slot
        // behind, and the other methods allow for that.
        Remote *&r = where_[gid];
        if (r == nullptr) {
            r = holder_of(all_, gid, nullptr);
            if (!reported_) report_failed(all_);  // a daemon that does not answer, once
            reported_ = true;
            if (r == nullptr) return TARN_ENOTFOUND;
        }
        std::string params = gid_params(gid);
        int32_t st = tarn_client_call(r->client, "aria2.tellStatus", params.c_str());
        if (st == TARN_ENOTFOUND) return st;
        if (st != TARN_OK)
            fail(kExitFailed, fmt::format("{} on {}: {}", safe(gid), safe(r->shown_name()),
                                          r->failure(st).what()));
        *doc = r->result();
        return TARN_OK;
    }
    void follows(const std::string &follower, const std::string &gid) {
        // The follower takes over the daemon already found, so tell needs no search for it. This
        // relies on tell having succeeded for the first GID before.
        if (session_settings_all()) where_[follower] = where_[gid];
    }
    std::string daemon_of(const std::string &gid) {
        // Uses find, since indexing the map would add an empty slot for each GID that is only
        // looked up.
        auto it = where_.find(gid);
        return it == where_.end() || it->second == nullptr ? "" : it->second->name;
    }

private:
    // Owns the connections; the map below holds plain pointers to the same objects, which are
    // valid only while this list keeps them.
    std::vector<std::unique_ptr<Remote>> all_;
    std::map<std::string, Remote *> where_;
    bool reported_ = false;
};

double now_s() {
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, so a deadline computed from
    // it stays right.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void nap(double seconds) {
    struct timespec ts;
    // Splits the time into whole seconds and nanoseconds: 2.25 becomes 2 and 250000000. A signal
    // can end the sleep early, which only makes the next look come sooner.
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

void cmd_wait(const WaitArgs &a, bool json) {
    std::vector<std::string> pending = a.gids;
    std::vector<Outcome> done;
    // An end of 0 stands for no limit, and the later tests on end depend on that.
    double end = a.timeout > 0 ? now_s() + a.timeout : 0;
    Asker ask;
    for (;;) {
        // Collects the GIDs for the next round, so that the list being walked is not changed under
        // the loop.
        std::vector<std::string> still;
        for (const std::string &gid : pending) {
            JsonDoc doc;
            // The daemon or the connection failing fails the whole wait.
            if (ask.tell(gid, &doc) == TARN_ENOTFOUND) {
                done.push_back({gid, "unknown",
                                session_settings_all()
                                    ? "not found on any daemon (or its result was forgotten)"
                                    : "no such download (or its result was forgotten)"});
                continue;
            }
            yyjson_val *task = result_object(doc);
            std::string status = member_text(task, "status");
            if (status == "complete") {
                // A complete download with followers gets no outcome of its own; the followers
                // take its place. If A is complete and followed by B and C, the next round asks
                // about B and C, and they may be followed in turn. Without followers the loop does
                // nothing and A itself is recorded as complete.
                yyjson_val *followers = yyjson_obj_get(task, "followedBy");
                size_t idx, max;
                yyjson_val *f;
                bool followed = false;
                yyjson_arr_foreach(followers, idx, max, f) {
                    if (yyjson_is_str(f)) {
                        still.push_back(yyjson_get_str(f));
                        ask.follows(still.back(), gid);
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
                // Any other status, a paused download included, counts as not finished and is
                // asked about again.
                still.push_back(gid);
            }
        }
        pending = std::move(still);
        if (pending.empty()) break;
        // Tested after the round, so even the shortest timeout gets one full look, and a download
        // found complete in that look is not reported as timed out.
        if (end > 0 && now_s() >= end) {
            for (const std::string &gid : pending)
                done.push_back({gid, "timeout", fmt::format("not complete after {} s", a.timeout)});
            break;
        }
        // The last nap is cut to the time left: with an interval of 0.5 s and 0.2 s to go it
        // sleeps 0.2 s, then looks once more. The lower bound of 0 covers the clock passing the
        // end between the test above and this line.
        nap(end > 0 ? std::min(a.interval, std::max(0.0, end - now_s())) : a.interval);
    }

    bool any_failed = false;
    JsonArray results;
    // Outcomes come in the order they were settled, which need not be the order of the GIDs on the
    // command line.
    for (const Outcome &o : done) {
        // With --all: the name of the daemon that holds it.
        std::string daemon = ask.daemon_of(o.gid);
        bool ok = o.status == "complete";
        any_failed = any_failed || !ok;
        if (!ok) {
            std::string why = o.status == "error"
                                  ? fmt::format("failed: error {}: {}", o.code, safe(o.message))
                                  : safe(o.message);
            if (session_settings_all() && !daemon.empty())
                report_line(fmt::format("{} on {}: {}", safe(o.gid), safe(daemon), why));
            else
                report_line(fmt::format("{}: {}", safe(o.gid), why));
        }
        // Failures are reported above in both forms; from here on only the JSON object is built.
        if (!json) continue;
        // The object must be made in the array's own document to be appended to it. The strcpy
        // calls copy the text, since the daemon name lives only for this pass of the loop.
        yyjson_mut_doc *doc = results.doc();
        yyjson_mut_val *obj = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_strcpy(doc, obj, "gid", o.gid.c_str());
        yyjson_mut_obj_add_strcpy(doc, obj, "status", o.status.c_str());
        yyjson_mut_obj_add_bool(doc, obj, "ok", ok);
        if (session_settings_all()) yyjson_mut_obj_add_strcpy(doc, obj, "daemon", daemon.c_str());
        if (!ok) {
            if (o.status == "error") yyjson_mut_obj_add_uint(doc, obj, "code", o.code);
            yyjson_mut_obj_add_strcpy(doc, obj, "message", o.message.c_str());
        }
        results.append_mut(obj);
    }
    if (json) results.emit(&out());
    // Set at the end and without throwing, so that every failure is reported and the JSON is
    // written first.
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
    // The target is a number of seconds, so the transform has to turn text such as 2m into one
    // before it is stored. A value of 0 is allowed and means the same as no option: no limit.
    sub->add_option("--timeout", a->timeout,
                    "give up after TIME: 90s, 2m, a bare number of seconds (exit 1, naming what is "
                    "not complete); here this "
                    "is not the request time limit, which goes before the command")
        ->type_name("TIME")
        ->transform(duration_seconds(0.0, 1e9));
    // The lower bound keeps the loop from asking the daemon without a pause.
    sub->add_option("--interval", a->interval, "the time between looks (default 0.5s)")
        ->type_name("TIME")
        ->transform(duration_seconds(0.1, 3600.0));
    json_flag(sub, reg);
    all_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [a, json] { cmd_wait(*a, *json); });
}

}  // namespace tarnctl
