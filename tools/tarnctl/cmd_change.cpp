// Commands that change options, queue positions and URIs; each arms writes
// because the user asked for the change. The daemon accepts an option key
// it does not know and ignores it, so a key missing from the library's
// catalogue (and, for global changes, from the daemon's global-only keys)
// gets a warning (the change is still sent).
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "all.h"

namespace tarnctl {

size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

namespace {

struct ChangeArgs {
    std::string gid, key, value, how = "set", uri;
    bool force = false;  // send a key tarnctl does not know
    int32_t pos = 0;
    int32_t uri_position = -1;
};

void answer(bool json, bool print_plain) {
    if (json) return emit_result_json();
    if (!print_plain) return;
    JsonDoc doc = result_doc();
    if (!yyjson_is_int(doc.root())) fail(kExitFailed, "the daemon's answer is not a position");
    out() += fmt::format("{}\n", yyjson_get_sint(doc.root()));
}

int32_t how_of(const std::string &how) {
    if (how == "cur") return TARN_POS_CUR;
    if (how == "end") return TARN_POS_END;
    return TARN_POS_SET;
}

}  // namespace

// Keys that only aria2.changeGlobalOption takes: the daemon's global-only
// options, which the library's catalogue of per-download keys leaves out.
constexpr const char *kGlobalOnlyKeys[] = {
    "bt-max-open-files",
    "download-result",
    "keep-unfinished-download-result",
    "log",
    "log-level",
    "max-concurrent-downloads",
    "max-download-result",
    "max-overall-download-limit",
    "max-overall-upload-limit",
    "optimize-concurrent-downloads",
    "save-cookies",
    "save-session",
    "server-stat-of",
};

void check_option_key(const std::string &key, bool global, bool force) {
    std::vector<std::string> known;
    for (int32_t i = 0; i < tarn_option_key_count(); ++i) known.emplace_back(tarn_option_key(i));
    if (global) known.insert(known.end(), std::begin(kGlobalOnlyKeys), std::end(kGlobalOnlyKeys));
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const std::string &k : known) {
        if (k == key) return;
        size_t d = edit_distance(key, k);
        if (d < best_d) best_d = d, best = k;
    }
    std::string hint = best_d <= 2 ? fmt::format(" (did you mean {}?)", best) : "";
    // The daemon takes a key it does not know and ignores it: a typo would
    // look like success. A key newer than this tarnctl goes with --force.
    if (!force)
        fail(kExitUsage, fmt::format("{} is not an option key tarnctl knows{}; --force sends it "
                                     "all the same",
                                     safe(key), hint));
    warn(
        fmt::format("{} is not an option key tarnctl knows{}; the daemon ignores a key it does "
                    "not know",
                    safe(key), hint));
}

void add_change_commands(CLI::App &app, Registry &reg) {
    bool *json = &reg.settings->json;

    auto a = std::make_shared<ChangeArgs>();
    CLI::App *sub = app.add_subcommand("change-option", "change one option of a download");
    sub->add_option("GID", a->gid, "the download")->required();
    sub->add_option("KEY", a->key, "the option, as the daemon names it")->required();
    sub->add_option("VALUE", a->value, "its new value")->required();
    sub->add_flag("--force", a->force,
                  "send a KEY tarnctl does not know (refused otherwise), with a warning");
    json_flag(sub, reg);
    all_flag(sub, reg);
    on_run(sub, reg, [a, json] {
        if (a->key.empty()) fail(kExitUsage, "KEY is empty");
        check_option_key(a->key, false, a->force);
        if (session_settings_all()) return change_option_all(a->gid, a->key, a->value, *json);
        tarn_arm_writes(1);
        check(tarn_change_option(a->gid.c_str(), a->key.c_str(), a->value.c_str()));
        answer(*json, false);
    });

    auto g = std::make_shared<ChangeArgs>();
    sub = app.add_subcommand("change-global-option", "change one global option of the daemon");
    sub->add_option("KEY", g->key, "the option, as the daemon names it")->required();
    sub->add_option("VALUE", g->value, "its new value")->required();
    sub->add_flag("--force", g->force,
                  "send a KEY tarnctl does not know (refused otherwise), with a warning");
    json_flag(sub, reg);
    on_run(sub, reg, [g, json] {
        if (g->key.empty()) fail(kExitUsage, "KEY is empty");
        check_option_key(g->key, true, g->force);
        tarn_arm_writes(1);
        check(tarn_change_global_option(g->key.c_str(), g->value.c_str()));
        answer(*json, false);
    });

    auto p = std::make_shared<ChangeArgs>();
    sub = app.add_subcommand("position",
                             "move a waiting download in the queue; prints its new position");
    sub->alias("change-position");
    sub->add_option("GID", p->gid, "the download")->required();
    sub->add_option("POS", p->pos, "the position, or the distance to move")->required();
    sub->add_option("HOW", p->how,
                    "set: from the start of the queue; cur: from where it is; end: from the end")
        ->check(CLI::IsMember({"set", "cur", "end"}));
    json_flag(sub, reg);
    on_run(sub, reg, [p, json] {
        tarn_arm_writes(1);
        check(tarn_change_position(p->gid.c_str(), p->pos, how_of(p->how)));
        answer(*json, true);
    });

    auto u = std::make_shared<ChangeArgs>();
    sub = app.add_subcommand("change-uri", "add a URI to the first file of a download");
    sub->add_option("GID", u->gid, "the download")->required();
    sub->add_option("URI", u->uri, "the URI to add")->required();
    sub->add_option("--position", u->uri_position,
                    "where among the file's URIs (0 is first; default: the end)")
        ->type_name("N")
        ->check(CLI::Range(0, INT32_MAX).description(""));
    json_flag(sub, reg);
    on_run(sub, reg, [u, json] {
        tarn_arm_writes(1);
        check(tarn_change_uri(u->gid.c_str(), u->uri.c_str(), u->uri_position));
        if (*json) return emit_result_json();
        JsonDoc doc = result_doc();
        yyjson_val *r = result_array(doc);
        out() +=
            fmt::format("deleted {}, added {}\n", member_figure_at(r, 0), member_figure_at(r, 1));
    });
}

}  // namespace tarnctl
