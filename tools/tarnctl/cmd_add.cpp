// Commands that add downloads. Each arms writes because the user asked for
// the addition, and prints the new download's GID.
//
// Several URIs of one add are mirrors of the same file; --option KEY=VALUE
// (repeatable) and --position N go with the request.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

// The daemon refuses requests above its --rpc-max-request-size long before
// this; the cap only keeps a mistaken argument from filling memory.
constexpr size_t kFileCap = 64u << 20;

struct AddRequest {
    std::vector<std::string> uris;
    std::string input_file;  // add -i: one download a line
    std::string dir, out_name;
    std::vector<std::string> options;  // KEY=VALUE
    int32_t position = -1;             // -1: the end of the queue
    bool json = false;
    bool force = false;  // send option keys tarnctl does not know
};

// KEY=VALUE pairs checked and split; dir and out folded in.
std::vector<std::pair<std::string, std::string>> option_pairs(const AddRequest &r) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &kv : r.options) {
        size_t eq = kv.find('=');
        if (eq == std::string::npos || eq == 0)
            fail(kExitUsage, fmt::format("--option {}: give KEY=VALUE", safe(kv)));
        std::string key = kv.substr(0, eq);
        check_option_key(key, false, r.force);
        pairs.emplace_back(key, kv.substr(eq + 1));
    }
    if (!r.dir.empty()) pairs.emplace_back("dir", r.dir);
    if (!r.out_name.empty()) pairs.emplace_back("out", r.out_name);
    return pairs;
}

// The options as the daemon takes them: a JSON object of strings, and an
// array of strings for a key given several times (--option header=...).
// Empty when there are none.
std::string pairs_json(const std::vector<std::pair<std::string, std::string>> &pairs) {
    if (pairs.empty()) return "";
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) fail(kExitFailed, "out of memory");
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, obj);
    bool ok = obj != nullptr;
    for (const auto &kv : pairs) {
        if (!ok) break;
        const std::string &k = kv.first;
        yyjson_mut_val *have = yyjson_mut_obj_getn(obj, k.data(), k.size());
        yyjson_mut_val *v = yyjson_mut_strncpy(doc, kv.second.data(), kv.second.size());
        if (have == nullptr) {
            ok = yyjson_mut_obj_add(obj, yyjson_mut_strncpy(doc, k.data(), k.size()), v);
        } else if (yyjson_mut_is_arr(have)) {
            ok = yyjson_mut_arr_append(have, v);
        } else {
            yyjson_mut_val *arr = yyjson_mut_arr(doc);
            ok = arr != nullptr && yyjson_mut_arr_append(arr, yyjson_mut_val_mut_copy(doc, have)) &&
                 yyjson_mut_arr_append(arr, v) &&
                 yyjson_mut_obj_replace(obj, yyjson_mut_strncpy(doc, k.data(), k.size()), arr);
        }
    }
    return written(doc, ok);
}

// Raises a usage failure for a bad option, so the callers run it before they arm writes or send
// anything.
std::string options_json(const AddRequest &r) {
    return pairs_json(option_pairs(r));
}

// The new download's GID, or for a Metalink file each GID it gave, one a
// line.
void print_gids(bool json) {
    if (json) return emit_result_json();
    JsonDoc doc = result_doc();
    yyjson_val *root = doc.root();
    // Gathered here and added to the output only at the end, so an answer with a bad element
    // prints none of its GIDs.
    std::string gids;
    if (yyjson_is_str(root)) {
        gids = safe(yyjson_get_str(root)) + "\n";
    } else if (yyjson_is_arr(root)) {
        size_t idx, max;
        yyjson_val *g;
        yyjson_arr_foreach(root, idx, max, g) {
            if (!yyjson_is_str(g)) fail(kExitFailed, "the daemon's answer is not a list of GIDs");
            gids += safe(yyjson_get_str(g)) + "\n";
        }
    } else {
        fail(kExitFailed, "the daemon's answer is not a GID");
    }
    out() += gids;
}

// The pointer belongs to s, so the string has to stay alive until the call that uses it returns.
const char *or_null(const std::string &s) {
    return s.empty() ? nullptr : s.c_str();
}

void add_input_file(const AddRequest &r);

// A URI the daemon could never fetch is refused before anything is sent,
// rather than failing later in the daemon: its scheme must be one aria2
// fetches (letter case aside).
void check_uri_scheme(const std::string &uri) {
    static const char *const kSchemes[] = {"http://", "https://", "ftp://", "sftp://", "magnet:?"};
    for (const char *scheme : kSchemes) {
        size_t n = strlen(scheme);
        if (uri.size() > n && strncasecmp(uri.c_str(), scheme, n) == 0) return;
    }
    fail(kExitUsage, fmt::format("{}: not a URI the daemon fetches (http://, https://, ftp://, "
                                 "sftp:// or magnet:?)",
                                 safe(uri)));
}

void add_uris(const AddRequest &r) {
    if (!r.input_file.empty()) {
        if (!r.uris.empty()) fail(kExitUsage, "give URIs or --input-file, not both");
        if (!r.out_name.empty())
            fail(kExitUsage, "--out names one file; with --input-file give each line its out=");
        return add_input_file(r);
    }
    if (r.uris.empty()) fail(kExitUsage, "give a URI, or --input-file FILE");
    std::vector<const char *> uris;
    for (const std::string &u : r.uris) {
        if (u.empty()) fail(kExitUsage, "a URI is empty");
        check_uri_scheme(u);
        uris.push_back(u.c_str());
    }
    std::string opts = options_json(r);
    tarn_arm_writes(1);
    check(tarn_add_uris(uris.data(), static_cast<int32_t>(uris.size()), or_null(opts), r.position));
    print_gids(r.json);
}

// Reads a whole file, or standard input for "-", and returns at least one byte; an empty input is
// a failure.
std::vector<uint8_t> read_input(const std::string &path) {
    std::string shown = safe(path);
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (f == nullptr) fail(kExitSetup, fmt::format("cannot read {}: {}", shown, strerror(errno)));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    bool too_large = false;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the bytes are stored, so the vector never grows past the cap. Input of
        // exactly 67108864 bytes still passes.
        if (bytes.size() + n > kFileCap) {
            too_large = true;
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    // The stream's error state has to be read before fclose. The failures are raised only after
    // closing, so none of them leaves the file open.
    bool failed = ferror(f) != 0;
    if (f != stdin) fclose(f);
    if (too_large) fail(kExitSetup, fmt::format("{} is larger than {} bytes", shown, kFileCap));
    if (failed) fail(kExitSetup, fmt::format("cannot read {}", shown));
    if (bytes.empty()) fail(kExitSetup, fmt::format("{} is empty", shown));
    return bytes;
}

// One download of an input file: its URIs (mirrors) and its options.
struct InputEntry {
    // Counted from 1, for the error lines and the JSON results.
    int line = 0;
    std::vector<std::string> uris;
    std::vector<std::pair<std::string, std::string>> options;
};

// The daemon's own input-file form: a line of URIs separated by tabs is
// one download (its mirrors); the indented key=value lines after it are
// its options; "#" starts a comment line. The whole file is checked
// before anything is added, so a mistake adds nothing.
std::vector<InputEntry> parse_input(const std::string &path, const std::vector<uint8_t> &bytes,
                                    const std::vector<std::pair<std::string, std::string>> &base,
                                    bool force) {
    std::string shown = path == "-" ? "standard input" : safe(path);
    std::vector<InputEntry> entries;
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    int line_no = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos)
            fail(kExitSetup, fmt::format("{}, line {}: a NUL byte", shown, line_no));
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (first > 0) {
            std::string kv = line.substr(first);
            while (!kv.empty() && (kv.back() == ' ' || kv.back() == '\t')) kv.pop_back();
            size_t eq = kv.find('=');
            if (entries.empty())
                fail(kExitSetup, fmt::format("{}, line {}: an option line before any URI line",
                                             shown, line_no));
            if (eq == std::string::npos || eq == 0)
                fail(kExitSetup,
                     fmt::format("{}, line {}: an indented line is key=value", shown, line_no));
            std::string key = kv.substr(0, eq);
            try {
                check_option_key(key, false, force);
            } catch (const Failure &f) {
                fail(kExitSetup, fmt::format("{}, line {}: {}", shown, line_no, f.what()));
            }
            entries.back().options.emplace_back(key, kv.substr(eq + 1));
            continue;
        }
        InputEntry e;
        e.line = line_no;
        e.options = base;
        size_t from = 0;
        while (from <= line.size()) {
            size_t tab = line.find('\t', from);
            std::string uri =
                line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
            while (!uri.empty() && uri.back() == ' ') uri.pop_back();
            if (!uri.empty()) e.uris.push_back(uri);
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        entries.push_back(std::move(e));
    }
    if (entries.empty()) fail(kExitSetup, fmt::format("{} names no download", shown));
    return entries;
}

// Adds every download of the file; one that the daemon refuses is said on
// its own line (with its line number) and the rest still go; exit 1 then.
// Prints each new GID a line, or with --json one result per download.
void add_input_file(const AddRequest &r) {
    std::vector<InputEntry> entries =
        parse_input(r.input_file, read_input(r.input_file), option_pairs(r), r.force);
    std::string shown = r.input_file == "-" ? "standard input" : safe(r.input_file);
    std::string gids;
    bool any_failed = false;
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) fail(kExitFailed, "out of memory");
    struct Free {
        yyjson_mut_doc *d;
        ~Free() { yyjson_mut_doc_free(d); }
    } free_doc{doc};
    yyjson_mut_val *arr = yyjson_mut_arr(doc);
    tarn_arm_writes(1);
    int32_t position = r.position;
    for (const InputEntry &e : entries) {
        std::vector<const char *> uris;
        for (const std::string &u : e.uris) uris.push_back(u.c_str());
        std::string opts = pairs_json(e.options);
        std::string message, gid;
        try {
            for (const std::string &u : e.uris) check_uri_scheme(u);
            check(tarn_add_uris(uris.data(), static_cast<int32_t>(uris.size()), or_null(opts),
                                position));
            JsonDoc answer = result_doc();
            if (!yyjson_is_str(answer.root()))
                fail(kExitFailed, "the daemon's answer is not a GID");
            gid = yyjson_get_str(answer.root());
        } catch (const Failure &f) {
            message = f.what();
        }
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, arr);
        yyjson_mut_obj_add_int(doc, o, "line", e.line);
        if (message.empty()) {
            gids += safe(gid) + "\n";
            yyjson_mut_obj_add_bool(doc, o, "ok", true);
            yyjson_mut_obj_add_strcpy(doc, o, "gid", gid.c_str());
            // Later lines keep the order of the file in the queue.
            if (position >= 0) ++position;
        } else {
            any_failed = true;
            report_line(fmt::format("{}, line {}: {}", shown, e.line, message));
            yyjson_mut_obj_add_bool(doc, o, "ok", false);
            yyjson_mut_val *err = yyjson_mut_obj_add_obj(doc, o, "error");
            yyjson_mut_obj_add_int(doc, err, "code", tarn_last_rpc_error_code());
            yyjson_mut_obj_add_strcpy(doc, err, "message", message.c_str());
        }
    }
    if (r.json)
        json_emit(arr, &out());
    else
        out() += gids;
    if (any_failed) set_exit_status(kExitFailed);
}

// The options are checked before the file is read, so a bad --option is reported without waiting
// for standard input. uris[0] exists because the command's argument is required.
void add_torrent(const AddRequest &r) {
    std::string opts = options_json(r);
    std::vector<uint8_t> bytes = read_input(r.uris[0]);
    tarn_arm_writes(1);
    check(tarn_add_torrent_opts(bytes.data(), bytes.size(), or_null(opts), r.position));
    print_gids(r.json);
}

void add_magnet(const AddRequest &r) {
    // The prefix is 8 characters long and compared with case; a shorter string simply does not
    // match.
    if (r.uris[0].compare(0, 8, "magnet:?") != 0)
        fail(kExitUsage, "a magnet link starts with \"magnet:?\"");
    add_uris(r);
}

// Follows the same order as add_torrent. One file may describe several downloads, which is why
// print_gids also accepts an array.
void add_metalink(const AddRequest &r) {
    std::string opts = options_json(r);
    std::vector<uint8_t> bytes = read_input(r.uris[0]);
    tarn_arm_writes(1);
    check(tarn_add_metalink(bytes.data(), bytes.size(), or_null(opts), r.position));
    print_gids(r.json);
}

CLI::App *add_command(CLI::App &app, Registry &reg, const char *name, const char *what,
                      const char *arg, const char *arg_help, bool several,
                      void (*run)(const AddRequest &)) {
    auto r = std::make_shared<AddRequest>();
    CLI::App *sub = app.add_subcommand(name, what);
    CLI::Option *pos = sub->add_option(arg, r->uris, arg_help);
    if (!several) pos->expected(1)->required();
    if (several)
        sub->add_option("-i,--input-file", r->input_file,
                        "add one download a line from FILE (- for standard input), in the "
                        "daemon's input-file form: URIs separated by tabs are mirrors, indented "
                        "key=value lines below are that download's options")
            ->type_name("FILE");
    sub->add_option("--dir", r->dir, "the directory to save into (default: the daemon's)")
        ->type_name("DIR");
    if (several)
        sub->add_option("--out", r->out_name, "the file name to save as")->type_name("NAME");
    sub->add_option("--option", r->options,
                    "an option of the download, as the daemon names them (repeatable)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    sub->add_option("--position", r->position, "the place in the waiting queue (0 is first)")
        ->type_name("N")
        ->check(CLI::Range(0, INT32_MAX).description(""));
    sub->add_flag("--force", r->force,
                  "send option keys tarnctl does not know (refused otherwise), with a warning");
    json_flag(sub, reg);
    bool *json = &reg.settings->json;
    on_run(sub, reg, [r, json, run] {
        r->json = *json;
        run(*r);
    });
    return sub;
}

}  // namespace

// Only "add" passes true for several, which gives it more than one URI, --input-file and --out.
// The other three take exactly one argument.
void add_add_commands(CLI::App &app, Registry &reg) {
    add_command(app, reg, "add", "add a download from one or more URIs (mirrors of one file)",
                "URI", "where to fetch the file; several are mirrors", true, add_uris);
    add_command(app, reg, "add-torrent", "add a torrent file", "FILE",
                "the .torrent file, or - for standard input", false, add_torrent);
    add_command(app, reg, "add-magnet", "add a magnet link", "LINK", "the magnet:? link", false,
                add_magnet);
    add_command(app, reg, "add-metalink", "add the downloads of a Metalink file", "FILE",
                "the .metalink or .meta4 file, or - for standard input", false, add_metalink);
}

}  // namespace tarnctl
