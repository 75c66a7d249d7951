// Commands that show downloads: the list table, one download in detail,
// and a download's files, URIs, peers and servers.
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "all.h"
#include "tasks.h"

namespace tarnctl {

namespace {

// Shows downloads as a table, a detail view or JSON. list and status get TaskRow values from
// shared helpers and have a separate path for --all. files, uris, peers and servers each make one
// library call and then give array_table a column layout and a function that fills rows;
// array_table reads the answer of that call, so no other request may come between. gid_command
// registers the commands that take one GID.
void cmd_list(const std::string &which, bool json, bool wide) {
    // An absent LIST leaves the word empty and the mask at all three lists. The parser accepts
    // only the three names tested here, so no other word needs handling.
    int mask = kListAll;
    if (which == "active") mask = kListActive;
    if (which == "waiting") mask = kListWaiting;
    if (which == "stopped") mask = kListStopped;
    size_t width = wide ? 0 : table_width();
    // This comes before the JSON test because cmd_list_all gets the json flag and deals with both
    // forms itself.
    if (session_settings_all()) return cmd_list_all(mask, json, width);
    if (json) {
        JsonArray all;
        // list_tasks is an argument, so it runs first with the same array in hand; add_derived
        // then gets the rows it returned.
        all.add_derived(list_tasks(mask, &all));
        all.emit(&out());
        return;
    }
    // All three lists in one request when the table is for people; the
    // refresh asks only for the members the table shows.
    std::vector<TaskRow> rows =
        mask == kListAll ? refresh_snapshot(kListMax, kListMax).rows : list_tasks(mask, nullptr);
    task_table(rows, &out(), width);
}

void cmd_status(const std::string &gid, bool json) {
    TaskRow r;
    if (session_settings_all()) {
        // A false return ends the command with nothing printed here. With JSON the row is not
        // needed either, as status_all was given the flag.
        if (!status_all(gid, json, &r) || json) return;
    } else {
        r = one_task(gid, json);
    }
    if (json) return;
    std::string &o = out();
    if (session_settings_all())
        o += fmt::format("daemon       {}\n", safe(r.daemon.empty() ? "(unnamed)" : r.daemon));
    o += fmt::format("gid          {}\n", safe(r.gid));
    o += fmt::format("status       {}\n", safe(r.status));
    o += fmt::format("name         {}\n", safe(r.shown_name()));
    o += fmt::format("dir          {}\n", safe(r.dir));
    // This line has the sizes rounded for people; the two lines after it give the same counts as
    // exact figures.
    o += fmt::format("progress     {} ({} of {})\n", permille_text(r.permille), human_bytes(r.done),
                     human_bytes(r.total));
    o += fmt::format("completed    {}\n", r.done);
    o += fmt::format("length       {}\n", r.total);
    o += fmt::format("speed        down {}, up {}\n", human_speed(r.down), human_speed(r.up));
    o += fmt::format("eta          {}\n", r.eta());
    o += fmt::format("connections  {}\n", r.connections);
    // Both tests are needed: a download can carry an error code of 0, and that is not shown as an
    // error.
    if (r.has_error && r.error_code != 0)
        o += fmt::format("error        {} {}\n", r.error_code, safe(r.error_message));
    o += fmt::format("files        {}\n", r.files);
    for (const std::string &u : r.uris) o += fmt::format("uri          {}\n", safe(u));
}

// Each element of the result array as one table row.
template <typename Fill>
void array_table(bool json, Table t, Fill fill) {
    // The document must live to the end of the function, because the array and each entry point
    // into it. In the JSON form the table and the fill function go unused.
    JsonDoc doc = result_doc();
    yyjson_val *arr = result_array(doc);
    if (json) return json_emit(arr, &out());
    size_t idx, max;
    yyjson_val *e;
    yyjson_arr_foreach(arr, idx, max, e) {
        // Checking here lets the fill functions read members without testing the entry first. The
        // table is rendered only after the loop, so a bad entry fails the command before any row
        // is printed.
        if (!yyjson_is_obj(e))
            fail(kExitFailed, "the daemon's answer holds an entry that is not an object");
        fill(t, e);
    }
    t.render(&out());
}

void cmd_files(const std::string &gid, bool json) {
    check(tarn_get_files(gid.c_str()));
    array_table(json,
                Table({{"#", Table::kRight},
                       {"SEL", Table::kLeft},
                       {"PROGRESS", Table::kRight},
                       {"SIZE", Table::kRight},
                       {"PATH", Table::kLeft}}),
                [](Table &t, yyjson_val *f) {
                    uint64_t len = member_figure(f, "length");
                    uint64_t done = member_figure(f, "completedLength", false);
                    // Tenths of a percent in whole numbers: 300 of 1200 bytes gives 300 * 1000 /
                    // 1200 = 250, or 25.0 %. The division rounds down, so 1199 of 1200 gives 999
                    // and an unfinished file does not show as full. A length of 0 gives -1 and is
                    // never divided by.
                    int32_t pm = len == 0 ? -1 : static_cast<int32_t>(done * 1000 / len);
                    // Caps a count above the length: 1300 of 1200 would otherwise give 1083.
                    if (len != 0 && done > len) pm = 1000;
                    t.row({member_text(f, "index"),
                           std::string(member_text(f, "selected")) == "true" ? "yes" : "no",
                           permille_text(pm), human_bytes(len), member_text(f, "path")});
                });
}

void cmd_uris(const std::string &gid, bool json) {
    check(tarn_get_uris(gid.c_str()));
    array_table(json, Table({{"STATUS", Table::kLeft}, {"URI", Table::kLeft}}),
                [](Table &t, yyjson_val *u) {
                    t.row({member_text(u, "status"), member_text(u, "uri")});
                });
}

void cmd_peers(const std::string &gid, bool json) {
    check(tarn_get_peers(gid.c_str()));
    array_table(json,
                Table({{"ADDRESS", Table::kLeft},
                       {"DOWN", Table::kRight},
                       {"UP", Table::kRight},
                       {"SEEDER", Table::kLeft}}),
                [](Table &t, yyjson_val *p) {
                    t.row({fmt::format("{}:{}", member_text(p, "ip"), member_text(p, "port")),
                           human_speed(member_figure(p, "downloadSpeed")),
                           human_speed(member_figure(p, "uploadSpeed")),
                           std::string(member_text(p, "seeder")) == "true" ? "yes" : "no"});
                });
}

void cmd_servers(const std::string &gid, bool json) {
    check(tarn_get_servers(gid.c_str()));
    array_table(
        json,
        Table({{"FILE", Table::kRight},
               {"SPEED", Table::kRight},
               {"URI", Table::kLeft},
               {"CURRENT", Table::kLeft}}),
        [](Table &t, yyjson_val *file) {
            // Each entry of the answer is a file with its own array of servers. A file gets one
            // row per server, repeating its index, and a file whose array is empty or missing gets
            // no row.
            yyjson_val *servers = yyjson_obj_get(file, "servers");
            size_t idx, max;
            yyjson_val *s;
            yyjson_arr_foreach(servers, idx, max, s) {
                std::string uri = member_text(s, "uri");
                std::string current = member_text(s, "currentUri");
                // CURRENT is filled only when it differs from the URI in the same row, so a filled
                // cell means the address in use is another one.
                t.row({member_text(file, "index"), human_speed(member_figure(s, "downloadSpeed")),
                       uri, current == uri ? "" : current});
            }
        });
}

// The common shape of a command with one GID. Each call makes its own string, kept alive by the
// callback, so the commands do not share an argument. A run function has to make its own request
// and honour the json flag; the all flag is offered only where the function has a path for it.
void gid_command(CLI::App &app, Registry &reg, const char *name, const char *what,
                 void (*run)(const std::string &, bool), bool all = false) {
    auto gid = std::make_shared<std::string>();
    CLI::App *sub = app.add_subcommand(name, what);
    sub->add_option("GID", *gid, "the download")->required();
    json_flag(sub, reg);
    if (all) all_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [gid, json, run] { run(*gid, *json); });
}

}  // namespace

void add_list_commands(CLI::App &app, Registry &reg) {
    // Stays empty when LIST is not given, which cmd_list takes as all three lists.
    auto which = std::make_shared<std::string>();
    CLI::App *sub = app.add_subcommand(
        "list", "a table of downloads: active, waiting and stopped (all three by default)");
    sub->add_option("LIST", *which, "only this list")
        ->check(CLI::IsMember({"active", "waiting", "stopped"}));
    // Starts as false because an absent flag leaves the target as it is.
    auto wide = std::make_shared<bool>(false);
    sub->add_flag("--wide", *wide,
                  "every column, each cell whole (the table fits COLUMNS, or the terminal, or 80 "
                  "columns otherwise)");
    json_flag(sub, reg);
    all_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [which, json, wide] { cmd_list(*which, *json, *wide); });

    // The only one here registered with --all, as cmd_status is the only one of these functions
    // that tests for it.
    gid_command(app, reg, "status", "one download in detail", cmd_status, true);
    gid_command(app, reg, "files", "the files of a download", cmd_files);
    gid_command(app, reg, "uris", "the URIs of a download and whether each is in use", cmd_uris);
    gid_command(app, reg, "peers", "the BitTorrent peers of a download", cmd_peers);
    gid_command(app, reg, "servers", "the servers an active download is fetching from",
                cmd_servers);
}

}  // namespace tarnctl
