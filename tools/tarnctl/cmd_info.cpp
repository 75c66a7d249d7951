// Commands that read daemon-wide information: version, stat, session-info
// and the option listings. Figures are read by the library's own strict
// rules; a malformed one fails the command instead of showing as 0.
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "all.h"
#include "tasks.h"

namespace tarnctl {

namespace {

// Prints daemon-wide facts and option lists. Each command first makes its library call and then
// reads that call's answer through result_doc, so no other request may come between the two. With
// JSON asked for, the answer goes out as JSON; otherwise text lines are appended to out(), with
// the daemon's strings passed through safe. add_info_commands only registers the subcommands; the
// functions here run later, from the callbacks it binds.
void cmd_version(bool json) {
    check(tarn_get_version());
    if (json) return emit_result_json();
    JsonDoc doc = result_doc();
    yyjson_val *root = result_object(doc);
    std::string &o = out();
    o += fmt::format("aria2 {}\n", safe(member_text(root, "version")));
    // An answer without this member gives null, which is not an array, so the features line is
    // then left out and the command still succeeds.
    yyjson_val *features = yyjson_obj_get(root, "enabledFeatures");
    if (yyjson_is_arr(features)) {
        std::string list;
        size_t idx, max;
        yyjson_val *f;
        yyjson_arr_foreach(features, idx, max, f) {
            if (idx > 0) list += ", ";
            // yyjson_get_str gives null for an element that is not a string; such an entry shows
            // as "?" and keeps its place in the list.
            list += safe(yyjson_get_str(f) != nullptr ? yyjson_get_str(f) : "?");
        }
        o += fmt::format("features: {}\n", list);
    }
    o += fmt::format("tarnctl {}, libtarn {}\n", TARNCTL_VERSION, tarn_version());
}

// The two forms come from different requests: JSON from tarn_get_global_stat, text from a refresh.
// A change to one form does not reach the other.
void cmd_stat(bool json) {
    if (json) {
        check(tarn_get_global_stat());
        return emit_result_json();
    }
    // One request: the refresh reads the five figures by the library's
    // rules; its answer also holds the total since start.
    Snapshot snap = refresh_snapshot(0, 0);
    JsonDoc doc = result_doc();
    // The stat object is the first element of the first element of the answer. The yyjson getters
    // accept null and return null for a wrong shape, so an unexpected answer only drops the total.
    yyjson_val *stat = yyjson_arr_get(yyjson_arr_get(doc.root(), 0), 0);
    const char *total_key = tarn_stat_key(TARN_STAT_STOPPED_TOTAL);
    bool has_total = yyjson_obj_get(stat, total_key) != nullptr;
    // Presence is tested first, so that a missing total leaves out the "since start" part and does
    // not read as a real 0.
    uint64_t total = has_total ? member_figure(stat, total_key) : 0;
    std::string &o = out();
    o += fmt::format("download speed  {}\n", human_speed(snap.down));
    o += fmt::format("upload speed    {}\n", human_speed(snap.up));
    o += fmt::format("active          {}\n", snap.active);
    o += fmt::format("waiting         {}\n", snap.waiting);
    if (has_total)
        o += fmt::format("stopped         {} ({} since start)\n", snap.stopped, total);
    else
        o += fmt::format("stopped         {}\n", snap.stopped);
}

void cmd_session_info(bool json) {
    check(tarn_get_session_info());
    if (json) return emit_result_json();
    JsonDoc doc = result_doc();
    out() += fmt::format("session {}\n", safe(member_text(result_object(doc), "sessionId")));
}

// KEY=VALUE lines of the result object, or only the keys asked for.
void print_options(const std::vector<std::string> &keys, bool json) {
    JsonDoc doc = result_doc();
    yyjson_val *root = result_object(doc);
    // Every key asked for is checked before any output, so one unknown key fails the command
    // without a partial list. The copy below relies on this, since it looks the same keys up again
    // without a test.
    if (!keys.empty()) {
        for (const std::string &k : keys)
            if (yyjson_obj_getn(root, k.data(), k.size()) == nullptr)
                fail(kExitFailed, fmt::format("the daemon has no value for option {}", safe(k)));
    }
    if (json) {
        if (keys.empty()) return json_emit(root, &out());
        // The chosen members are copied into a new document in the order they were asked for,
        // while the text form below follows the order of the daemon's object. For an object with a
        // then b and the keys b a, JSON gives b first and text gives a first.
        yyjson_mut_doc *m = yyjson_mut_doc_new(nullptr);
        if (m == nullptr) fail(kExitFailed, "out of memory");
        yyjson_mut_val *obj = yyjson_mut_obj(m);
        for (const std::string &k : keys)
            yyjson_mut_obj_add(obj, yyjson_mut_strncpy(m, k.data(), k.size()),
                               yyjson_val_mut_copy(m, yyjson_obj_getn(root, k.data(), k.size())));
        // The document is a bare pointer with no owner, so it must be freed on both ways out, when
        // json_emit throws and when it returns.
        try {
            json_emit(obj, &out());
        } catch (...) {
            yyjson_mut_doc_free(m);
            throw;
        }
        yyjson_mut_doc_free(m);
        return;
    }
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(root, idx, max, key, val) {
        std::string k = yyjson_get_str(key);
        // An empty key list means no filter, so every member is printed.
        if (!keys.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) continue;
        const char *v = yyjson_get_str(val);
        out() += fmt::format("{}={}\n", safe(k), safe(v != nullptr ? v : ""));
    }
}

}  // namespace

void add_info_commands(CLI::App &app, Registry &reg) {
    // All the subcommands share this one flag. The callbacks take its address and read it when
    // they run, because it is not parsed yet at this point.
    bool *json = &reg.settings->json;

    CLI::App *sub = app.add_subcommand("version", "the daemon's version and features");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { cmd_version(*json); });

    sub = app.add_subcommand("stat", "global speeds and download counts");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [json] { session_settings_all() ? cmd_stat_all(*json) : cmd_stat(*json); });

    sub = app.add_subcommand("session-info", "the daemon's session id");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { cmd_session_info(*json); });

    // CLI11 writes into these during the parse, after this function has returned. The copies of
    // the shared pointers held by the callback keep the targets alive until then.
    auto gid = std::make_shared<std::string>();
    auto keys = std::make_shared<std::vector<std::string>>();
    sub = app.add_subcommand("get-option", "the options of a download, one KEY=VALUE a line");
    sub->alias("options");
    sub->add_option("GID", *gid, "the download")->required();
    sub->add_option("KEY", *keys, "only these options");
    json_flag(sub, reg);
    on_run(sub, reg, [json, gid, keys] {
        check(tarn_get_option(gid->c_str()));
        print_options(*keys, *json);
    });

    auto gkeys = std::make_shared<std::vector<std::string>>();
    sub = app.add_subcommand("get-global-option",
                             "the daemon's global options, one KEY=VALUE a line");
    sub->alias("global-options");
    sub->add_option("KEY", *gkeys, "only these options");
    json_flag(sub, reg);
    on_run(sub, reg, [json, gkeys] {
        check(tarn_get_global_option());
        print_options(*gkeys, *json);
    });
}

}  // namespace tarnctl
