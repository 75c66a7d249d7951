// Shared declarations of tarnctl, the command-line client on libtarn and
// libtarn_curl: exit codes, the argument cursor, the command table and the
// helpers for reporting and formatting.
#ifndef TARNCTL_H
#define TARNCTL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// Exit codes. Scripts tell a mistyped command from a refusing daemon.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the daemon or the connection to it failed
constexpr int kExitUsage = 2;   // the command line is wrong
constexpr int kExitSetup = 3;   // a local file or variable the command needs is unusable

// ---------------------------------------------------------------------------
// The arguments after a command's name (args.cpp).

class Args {
public:
    Args(int argc, char **argv);

    // Removes "--name" when present; true if it was.
    bool flag(const char *name);
    // Removes "--name VALUE" or "--name=VALUE" when present; true if it
    // was. A missing value is remembered as an error for finish().
    bool value(const char *name, std::string *out);
    // Checks that no option is left over and that between min and max
    // positional arguments remain; false with error() set otherwise.
    bool finish(size_t min, size_t max);

    size_t size() const { return items_.size(); }
    const std::string &at(size_t i) const { return items_[i]; }
    const std::string &error() const { return error_; }

private:
    std::vector<std::string> items_;
    std::string error_;
};

// ---------------------------------------------------------------------------
// Commands (commands.cpp and the cmd_*.cpp files).

struct Command;

// kExitOk when args hold between min and max positional arguments and no
// unknown option, the first `filled` of them non-empty; else prints a usage
// error for cmd and returns kExitUsage (args.cpp).
int check_args(const Command &cmd, Args &args, size_t min, size_t max, size_t filled);

struct Command {
    const char *name;
    const char *synopsis;  // the arguments, for the usage text
    const char *summary;
    int (*run)(const Command &self, Args &args);
};

// The command named name, or NULL.
const Command *find_command(const char *name);
// Writes the whole usage text.
void print_usage(FILE *out);

int cmd_version(const Command &, Args &);
int cmd_stat(const Command &, Args &);
int cmd_list(const Command &, Args &);
int cmd_status(const Command &, Args &);
int cmd_files(const Command &, Args &);
int cmd_options(const Command &, Args &);
int cmd_global_options(const Command &, Args &);
int cmd_add(const Command &, Args &);
int cmd_add_torrent(const Command &, Args &);
int cmd_add_magnet(const Command &, Args &);
int cmd_pause(const Command &, Args &);
int cmd_unpause(const Command &, Args &);
int cmd_remove(const Command &, Args &);
int cmd_pause_all(const Command &, Args &);
int cmd_unpause_all(const Command &, Args &);
int cmd_purge(const Command &, Args &);
int cmd_save_session(const Command &, Args &);
int cmd_change_option(const Command &, Args &);
int cmd_change_global_option(const Command &, Args &);
int cmd_position(const Command &, Args &);
int cmd_shutdown(const Command &, Args &);

// ---------------------------------------------------------------------------
// Reporting (report.cpp). Every message goes to stderr as one line that
// starts with "tarnctl: "; none ever contains the secret.

// "tarnctl: <status text>: <last error>"; returns kExitFailed.
int fail_status(int32_t status);
// A usage error naming the command (NULL for none); returns kExitUsage.
int fail_usage(const Command *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A local set-up error; returns kExitSetup.
int fail_setup(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Formatting (format.cpp).

// "1.5 MiB", "512 B".
std::string human_bytes(uint64_t n);
// "1.5 MiB/s".
std::string human_speed(uint64_t n);
// "45.2%" for 452; "-" when unknown.
std::string permille_text(int32_t permille);
// The result text without the quotes of a JSON string ("\"2089...\"").
std::string result_unquoted();

// ---------------------------------------------------------------------------
// The daemon connection (session.cpp).

struct Settings {
    std::string url = "http://127.0.0.1:6800/jsonrpc";
    std::string token_file;
    std::string token_env;
    std::string ca_file;
    int32_t timeout_ms = 0;  // 0: the transport's default
    bool insecure = false;
};

// Installs the transport, endpoint and token; a kExit code.
int session_open(const Settings &s);
void session_close();

// Reads the secret as Settings name it; a kExit code (kExitOk with an
// empty token when none is configured). token.cpp.
int token_load(const Settings &s, std::string *token);

#endif  // TARNCTL_H
