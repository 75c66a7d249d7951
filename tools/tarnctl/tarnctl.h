// Shared declarations of tarnctl, the command-line client on libtarn and
// libtarn_curl: exit codes and failures, the run's settings and secret, the
// command registry, terminal-safe text and tables, and JSON reading.
//
// The tool may throw (the library may not): a command that cannot finish
// throws Failure, main() prints its one line and exits with its code, and
// nothing the command had prepared for stdout is written.
#ifndef TARNCTL_H
#define TARNCTL_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "figure.h"
#include "tarn.h"
#include "yyjson.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace tarnctl {

// ---------------------------------------------------------------------------
// Exit codes. Scripts tell a mistyped command from a refusing daemon.

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the daemon, the connection or its answer failed
constexpr int kExitUsage = 2;   // the command line is wrong
constexpr int kExitSetup = 3;   // a local file or variable the command needs is unusable

// A failure that ends the run: one line on stderr ("tarnctl: " what()) and
// the exit code.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

[[noreturn]] void fail(int code, const std::string &message);

// "tarnctl: warning: ..." on stderr.
void warn(const std::string &message);

// "tarnctl: ..." on stderr for one part of a command that failed while the
// rest goes on (one GID of several, one line of an input file, one daemon).
void report_line(const std::string &message);
// The exit code of a command that finished but not all of whose parts
// succeeded: its output is still written, and the run ends with code.
void set_exit_status(int code);
int exit_status();

// ---------------------------------------------------------------------------
// The secret (secret.cpp). It lives only in this fixed buffer, never in a
// std::string, so that wiping the buffer wipes every copy this program made.

class Secret {
public:
    static constexpr size_t kMax = 511;  // what tarn_set_token() accepts

    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { wipe(); }

    // Copies n bytes; false (nothing kept) when they do not fit.
    bool assign(const char *text, size_t n);
    void wipe();
    bool empty() const { return len_ == 0; }
    const char *c_str() const { return buf_; }

private:
    char buf_[kMax + 1] = {};
    size_t len_ = 0;
};

// ---------------------------------------------------------------------------
// The run's settings: built-in defaults, then the config file, then the
// environment, then the command line (main.cpp, config.cpp).

struct Settings {
    std::string url = "http://127.0.0.1:6800/jsonrpc";
    std::string token_file;  // "-" is standard input
    std::string token_env;
    std::string ca_file;
    int32_t timeout_ms = 0;  // 0: the transport's default
    bool insecure = false;
    bool json = false;
    // Where each came from, for error texts, which name no option that was
    // not given: "--url", "TARNCTL_URL", "the url of [nas] in FILE, line 3";
    // "" for the built-in default.
    std::string url_source;
    std::string token_origin;   // where token_file or token_env came from
    std::string secret_source;  // how the secret was given, "" when none was
    std::string daemon_name;    // the config file's section, "" for the unnamed daemon
    // The URL was given by address (--url, TARNCTL_URL), is not the
    // config file's daemon's, and a secret of the file was kept from it
    // (or it is a section's url, which url_is_daemon names): for a hint.
    bool url_by_address = false;
    std::string url_is_daemon;
    bool all = false;  // --all: every daemon of the config file
};

// What the config file $XDG_CONFIG_HOME/tarnctl/config (or
// ~/.config/tarnctl/config) holds: its daemons' names, in file order, and
// which is the default (daemon = NAME). Every line is checked; a file that
// holds a secret and others can read, or whose folder others can write,
// is refused (kExitSetup).
struct ConfigInfo {
    std::string path;
    bool exists = false;
    bool unnamed = true;  // the lines before the first section name a daemon
    std::vector<std::string> names;
    std::string default_name;  // "" for the unnamed daemon
};
ConfigInfo config_scan();
// Fills the settings and the secret of the daemon called name ("" for the
// unnamed one) from the file.
void config_load(const ConfigInfo &info, const std::string &name, Settings *s, Secret *secret);
// "the known ones are a, b" for an error text.
std::string known_daemons(const ConfigInfo &info);

// The secret from --token-file or --token-env, when one is named;
// otherwise leaves *secret as it is (the config file's, or none). A
// failure names where the file or variable was given (token_origin).
void token_load(Settings *s, Secret *secret);
// What the run's URL is called in an error text: where it came from, or
// "the default URL".
std::string url_origin(const Settings &s);

// The connection for one run (session.cpp): the transport installed into
// libtarn, the endpoint and the secret, which is wiped here once the
// library holds its own copy.
void session_open(const Settings &s, Secret *secret);
void session_close();
const Settings &session_settings();
// The daemon's own client, set up as the default one is (transport,
// endpoint, secret); the write commands run on it. nullptr before
// session_open.
tarn_client *session_client();

// What a client's last call left for explaining a failure.
struct Diagnostics {
    std::string last_error, rpc_message;
    int64_t http_status = 0;
    int32_t rpc_code = 0;
};
// The default client's (the 1.0/1.1 interface's).
Diagnostics library_diagnostics();
// Client c's.
Diagnostics client_diagnostics(const tarn_client *c);
// The failure for a library status other than TARN_OK, worded for people
// from the status, the daemon's settings and the diagnostics (errors.cpp).
Failure failure_for(int32_t status, const Settings &s, const Diagnostics &d);

// Throws the failure for a library status other than TARN_OK, worded for
// people from the status and the library's diagnostics (errors.cpp).
void check(int32_t status);
[[noreturn]] void fail_status(int32_t status);
// As check, for a status of a call on session_client().
void check_client(int32_t status);

// ---------------------------------------------------------------------------
// Output (errors.cpp, json.cpp). Everything a command prints goes into out() first;
// main() writes it only after the command has succeeded.

std::string &out();
// Appends the result text of the last exchange as JSON (see json_emit).
void emit_result_json();
// The same for the result text of client c's last call.
void emit_client_result_json(const tarn_client *c);

// ---------------------------------------------------------------------------
// Terminal-safe text, figures and tables (text.cpp).

// Whether the terminal takes UTF-8 (from the locale). When it does not,
// every byte outside printable ASCII is replaced.
bool utf8_terminal();
// text with C0 controls, DEL, C1 controls and bytes of invalid UTF-8 each
// replaced by U+FFFD (or '?' without a UTF-8 terminal).
std::string safe(const char *text);
std::string safe(const std::string &text);
// Columns the (safe) text takes on a terminal.
size_t display_width(const std::string &text);
// text cut to at most width columns, "…" (or "~") marking a cut.
std::string fit_width(const std::string &text, size_t width);

// "512 B", "1.5 MiB".
std::string human_bytes(uint64_t n);
// "1.5 MiB/s"; "-" for 0 when quiet_zero.
std::string human_speed(uint64_t n, bool quiet_zero = false);
// "45.2%" for 452; "-" when unknown (negative).
std::string permille_text(int32_t permille);
// "1h02m", "3m05s", "12s" for a number of seconds.
std::string duration_text(uint64_t seconds);
// A span of time: a number (digits, at most one '.') and a unit, "ms",
// "s", "m" or "h", "s" when there is none (*bare tells). False when text
// is no such span.
bool parse_duration(const std::string &text, double *seconds, bool *bare);
// The request time limit in milliseconds from a span, 0 when text is none
// or the limit is outside 1 ms to INT32_MAX ms. A bare number over 1000 is
// still read as the milliseconds it once was, and *old_ms is set for a
// warning.
int64_t request_timeout_ms(const std::string &text, bool *old_ms);
// The text of the warning for such a bare number, where names it
// ("--timeout 5000", "timeout = 5000 in FILE, line 3").
std::string old_timeout_warning(const std::string &where, const std::string &text);
// A CLI11 transform for a time option held in seconds as a double: it
// takes any span and checks that it lies in [min, max] seconds.
CLI::Validator duration_seconds(double min, double max);

// The word of an event kind (TARN_EVENT_*), as event lines and --json name it.
const char *event_word(int32_t kind);

// A table whose columns line up by display width. Cells are made safe as
// they are added. The last column is never padded.
class Table {
public:
    enum Align { kLeft, kRight };
    explicit Table(std::vector<std::pair<std::string, Align>> columns);
    void row(std::vector<std::string> cells);
    bool empty() const { return rows_.empty(); }
    // Appends the header and rows to *to.
    void render(std::string *to) const;

private:
    std::vector<std::pair<std::string, Align>> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// ---------------------------------------------------------------------------
// JSON (json.cpp).

// An owned, parsed document.
class JsonDoc {
public:
    JsonDoc() = default;
    explicit JsonDoc(yyjson_doc *doc) : doc_(doc) {}
    JsonDoc(JsonDoc &&other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    JsonDoc &operator=(JsonDoc &&other) noexcept;
    JsonDoc(const JsonDoc &) = delete;
    JsonDoc &operator=(const JsonDoc &) = delete;
    ~JsonDoc();
    yyjson_val *root() const { return yyjson_doc_get_root(doc_); }

private:
    yyjson_doc *doc_ = nullptr;
};

// The result text of the last exchange, parsed strictly; throws
// kExitFailed when it is not JSON (cut at the library's limit, say).
JsonDoc result_doc();
// As result_doc(), of client c's last call.
JsonDoc client_result_doc(const tarn_client *c);
// As result_doc(), requiring an object or an array at the root.
yyjson_val *result_object(const JsonDoc &doc);
yyjson_val *result_array(const JsonDoc &doc);

// Text of member key; "" when missing or not a string.
const char *member_text(yyjson_val *obj, const char *key);
// The figure in member key read by the library's rules (a decimal text of
// digits, leading blanks and "+" allowed, or a non-negative JSON integer);
// throws kExitFailed naming the member when it is malformed. A missing
// member gives fallback when required is false.
uint64_t member_figure(yyjson_val *obj, const char *key, bool required = true,
                       uint64_t fallback = 0);
// Element i of an array read as a figure, with the same rules.
uint64_t member_figure_at(yyjson_val *arr, size_t i);
// Whether value is a well-formed figure; *out gets it (tools/shared).
using tarn_tools::read_figure;

// doc written as compact JSON text, then freed; ok false (a build that ran
// out of memory) or no memory to write fails the run with kExitFailed.
std::string written(yyjson_mut_doc *doc, bool ok);

// The parameters of a call about one download, ["gid"], with the GID
// written as a JSON string whatever it holds: the daemon, not the tool,
// judges what is a GID.
// rest, when given, is JSON text of the parameters after the GID.
std::string gid_params(const std::string &gid, const std::string &rest = "");
// Whether gid is written as the daemon writes every GID (16 lowercase
// hexadecimal digits), the form the library's typed calls take. The daemon
// takes other texts too (a unique prefix of a GID), and judges them.
bool typed_gid(const std::string &gid);

// Appends val as JSON text and a newline: pretty and ASCII-only on a
// terminal, compact UTF-8 otherwise; DEL escaped in both.
void json_emit(yyjson_val *val, std::string *to);
void json_emit(yyjson_mut_val *val, std::string *to);
bool stdout_is_terminal();
// The terminal's columns when standard output is one, else 0.
size_t terminal_width();
// The columns a table for people may take: COLUMNS when it holds a
// positive number, else the terminal's, else 80.
size_t table_width();

// ---------------------------------------------------------------------------
// Commands (cmd_*.cpp, top.cpp). Each register function adds its
// subcommands to app; a subcommand's callback stores what to run once the
// whole command line is parsed.

struct Registry {
    Settings *settings;
    std::function<void()> *run;  // set by the chosen subcommand
    bool *needs_daemon;          // false for commands that run locally
};

void add_info_commands(CLI::App &app, Registry &reg);
void add_list_commands(CLI::App &app, Registry &reg);
void add_add_commands(CLI::App &app, Registry &reg);
void add_control_commands(CLI::App &app, Registry &reg);
void add_change_commands(CLI::App &app, Registry &reg);
void add_call_command(CLI::App &app, Registry &reg);
void add_top_command(CLI::App &app, Registry &reg);
void add_daemons_command(CLI::App &app, Registry &reg);
void add_wait_command(CLI::App &app, Registry &reg);
void add_completion_commands(CLI::App &app, Registry &reg);

// Adds --json to a subcommand (bound to the run's setting).
void json_flag(CLI::App *sub, Registry &reg);
// Adds -a/--all to a subcommand (bound to the run's setting).
void all_flag(CLI::App *sub, Registry &reg);
// Whether the run asks every daemon (--all).
bool session_settings_all();
// Makes f what runs when sub is the chosen command.
void on_run(CLI::App *sub, Registry &reg, std::function<void()> f);

// Refuses (kExitUsage) a key that is not in the library's catalogue of
// option keys (or, with global, among the daemon's global-only keys),
// naming the closest known key when one is near; with force only warns.
void check_option_key(const std::string &key, bool global, bool force);

// The Levenshtein distance of two words, for "did you mean" hints.
size_t edit_distance(const std::string &a, const std::string &b);

// The man page for app, in roff (man.cpp).
std::string man_page(const CLI::App &app);

}  // namespace tarnctl

#endif  // TARNCTL_H
