// Commands that read daemon-wide information: version, stat, session-info
// and the option listings. Figures are read by the library's own strict
// readers; a malformed one fails the command instead of showing as 0.
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

uint64_t global_figure(int32_t (*reader)(uint64_t *), const char *name) {
    uint64_t v = 0;
    int32_t st = reader(&v);
    if (st == TARN_EPROTO && tarn_last_error()[0] == '\0')
        fail(kExitFailed,
             fmt::format("the daemon sent a malformed \"{}\" in its statistics", name));
    check(st);
    return v;
}

void cmd_version(bool json) {
    check(tarn_get_version());
    if (json) return emit_result_json();
    JsonDoc doc = result_doc();
    yyjson_val *root = result_object(doc);
    std::string &o = out();
    o += fmt::format("aria2 {}\n", safe(member_text(root, "version")));
    yyjson_val *features = yyjson_obj_get(root, "enabledFeatures");
    if (yyjson_is_arr(features)) {
        std::string list;
        size_t idx, max;
        yyjson_val *f;
        yyjson_arr_foreach(features, idx, max, f) {
            if (idx > 0) list += ", ";
            list += safe(yyjson_get_str(f) != nullptr ? yyjson_get_str(f) : "?");
        }
        o += fmt::format("features: {}\n", list);
    }
    o += fmt::format("tarnctl {}, libtarn {}\n", TARNCTL_VERSION, tarn_version());
}

void cmd_stat(bool json) {
    if (json) {
        check(tarn_get_global_stat());
        return emit_result_json();
    }
    uint64_t down = global_figure(tarn_global_download_speed, "downloadSpeed");
    uint64_t up = global_figure(tarn_global_upload_speed, "uploadSpeed");
    uint64_t active = global_figure(tarn_global_active, "numActive");
    uint64_t waiting = global_figure(tarn_global_waiting, "numWaiting");
    uint64_t stopped = global_figure(tarn_global_stopped, "numStopped");
    // The last reader's answer is still the result text: it also holds
    // the total since start, which no reader of its own covers.
    JsonDoc doc = result_doc();
    yyjson_val *root = result_object(doc);
    bool has_total = yyjson_obj_get(root, "numStoppedTotal") != nullptr;
    uint64_t total = member_figure(root, "numStoppedTotal", false);
    std::string &o = out();
    o += fmt::format("download speed  {}\n", human_speed(down));
    o += fmt::format("upload speed    {}\n", human_speed(up));
    o += fmt::format("active          {}\n", active);
    o += fmt::format("waiting         {}\n", waiting);
    if (has_total)
        o += fmt::format("stopped         {} ({} since start)\n", stopped, total);
    else
        o += fmt::format("stopped         {}\n", stopped);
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
    if (!keys.empty()) {
        for (const std::string &k : keys)
            if (yyjson_obj_getn(root, k.data(), k.size()) == nullptr)
                fail(kExitFailed, fmt::format("the daemon has no value for option {}", safe(k)));
    }
    if (json) {
        if (keys.empty()) return json_emit(root, &out());
        yyjson_mut_doc *m = yyjson_mut_doc_new(nullptr);
        if (m == nullptr) fail(kExitFailed, "out of memory");
        yyjson_mut_val *obj = yyjson_mut_obj(m);
        for (const std::string &k : keys)
            yyjson_mut_obj_add(obj, yyjson_mut_strncpy(m, k.data(), k.size()),
                               yyjson_val_mut_copy(m, yyjson_obj_getn(root, k.data(), k.size())));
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
        if (!keys.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) continue;
        const char *v = yyjson_get_str(val);
        out() += fmt::format("{}={}\n", safe(k), safe(v != nullptr ? v : ""));
    }
}

}  // namespace

void add_info_commands(CLI::App &app, Registry &reg) {
    bool *json = &reg.settings->json;

    CLI::App *sub = app.add_subcommand("version", "the daemon's version and features");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { cmd_version(*json); });

    sub = app.add_subcommand("stat", "global speeds and download counts");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { cmd_stat(*json); });

    sub = app.add_subcommand("session-info", "the daemon's session id");
    json_flag(sub, reg);
    on_run(sub, reg, [json] { cmd_session_info(*json); });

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
