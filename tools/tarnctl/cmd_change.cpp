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

// Levenshtein distance, kept in two rows: prev holds the distances from the first i-1 characters
// of a to the prefixes of b, cur the row being filled. A swapped pair counts as two edits, so
// "dri" and "dir" are 2 apart.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    // The empty prefix of a becomes the first j characters of b by j insertions.
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        // The finished row ends up in prev, which is why the return reads prev. That also holds
        // when a is empty and the loop never runs: the answer is then b.size().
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

// The run's client, armed: the user named a write command.
tarn_client *writer() {
    tarn_client *c = session_client();
    tarn_client_arm_writes(c, 1);
    return c;
}

// The fall-through is "set": the IsMember check on HOW lets no other word get this far.
int32_t how_of(const std::string &how) {
    if (how == "cur") return TARN_POS_CUR;
    if (how == "end") return TARN_POS_END;
    return TARN_POS_SET;
}

// A figure of the daemon's answer to a raw call (the copy the caller owns).
int64_t copied_figure(const char *text, size_t len, size_t at) {
    yyjson_doc *raw = yyjson_read(text, len, 0);
    JsonDoc doc(raw);
    yyjson_val *v = yyjson_is_arr(doc.root()) ? yyjson_arr_get(doc.root(), at) : doc.root();
    if (raw == nullptr || !yyjson_is_int(v) || yyjson_get_sint(v) < 0)
        fail(kExitFailed, at == SIZE_MAX ? "the daemon's answer is not a position"
                                         : "the daemon's answer is not the JSON array expected");
    return yyjson_get_sint(v);
}

// The typed calls take a GID as the daemon writes it; any other text (a
// unique prefix of a GID) goes to the daemon as typed, through the raw
// call, and its answer is read from a copy no other call replaces.
struct RawAnswer {
    char *text = nullptr;
    size_t len = 0;
    RawAnswer() = default;
    RawAnswer(const RawAnswer &) = delete;
    RawAnswer &operator=(const RawAnswer &) = delete;
    ~RawAnswer() { tarn_text_free(text); }
};

int32_t move_download(tarn_client *c, const std::string &gid, int32_t pos, const std::string &how,
                      int64_t *new_pos) {
    if (typed_gid(gid))
        return tarn_client_change_position(c, gid.c_str(), pos, how_of(how), new_pos);
    std::string rest = fmt::format("{},\"POS_{}\"", pos,
                                   how == "cur"   ? "CUR"
                                   : how == "end" ? "END"
                                                  : "SET");
    RawAnswer a;
    int32_t st = tarn_client_call_copy(c, "aria2.changePosition", gid_params(gid, rest).c_str(),
                                       &a.text, &a.len);
    if (st == TARN_OK) *new_pos = copied_figure(a.text, a.len, SIZE_MAX);
    return st;
}

int32_t add_uri(tarn_client *c, const std::string &gid, const std::string &uri, int32_t position,
                int32_t *deleted, int32_t *added) {
    const char *uris[] = {uri.c_str()};
    if (typed_gid(gid) || uri.empty())  // an empty URI: the library's refusal
        return tarn_client_change_uri(c, gid.c_str(), 1, nullptr, 0, uris, 1, position, deleted,
                                      added);
    // [fileIndex, delUris, addUris(, position)], the URI written as JSON.
    std::string uri_json = gid_params(uri);
    std::string rest =
        fmt::format("1,[],{}{}", uri_json, position >= 0 ? fmt::format(",{}", position) : "");
    RawAnswer a;
    int32_t st =
        tarn_client_call_copy(c, "aria2.changeUri", gid_params(gid, rest).c_str(), &a.text, &a.len);
    if (st == TARN_OK) {
        *deleted = static_cast<int32_t>(copied_figure(a.text, a.len, 0));
        *added = static_cast<int32_t>(copied_figure(a.text, a.len, 1));
    }
    return st;
}

}  // namespace

int32_t change_one_option(tarn_client *c, const std::string &gid, const std::string &key,
                          const std::string &value) {
    const char *keys[] = {key.c_str()}, *values[] = {value.c_str()};
    if (typed_gid(gid)) return tarn_client_change_option(c, gid.c_str(), keys, values, 1);
    // The GID as typed, for the daemon to judge: ["GID", {"KEY": "VALUE"}].
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *opts = doc != nullptr ? yyjson_mut_obj(doc) : nullptr;
    if (opts != nullptr) yyjson_mut_doc_set_root(doc, opts);
    std::string rest =
        written(doc, opts != nullptr && yyjson_mut_obj_add_strncpy(doc, opts, key.c_str(),
                                                                   value.data(), value.size()));
    return tarn_client_call(c, "aria2.changeOption", gid_params(gid, rest).c_str());
}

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
        tarn_client *c = writer();
        check_client(change_one_option(c, a->gid, a->key, a->value));
        if (*json) emit_client_result_json(c);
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
        tarn_client *c = writer();
        const char *keys[] = {g->key.c_str()}, *values[] = {g->value.c_str()};
        check_client(tarn_client_change_global_option(c, keys, values, 1));
        if (*json) emit_client_result_json(c);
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
        tarn_client *c = writer();
        int64_t at = 0;
        check_client(move_download(c, p->gid, p->pos, p->how, &at));
        if (*json) return emit_client_result_json(c);
        out() += fmt::format("{}\n", at);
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
        tarn_client *c = writer();
        int32_t deleted = 0, added = 0;
        check_client(add_uri(c, u->gid, u->uri, u->uri_position, &deleted, &added));
        if (*json) return emit_client_result_json(c);
        out() += fmt::format("deleted {}, added {}\n", deleted, added);
    });
}

}  // namespace tarnctl
