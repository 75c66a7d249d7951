// tarnctl's entry point: the command line (CLI11), the settings in their
// order of precedence, and the run of the chosen command.
//
//   tarnctl [OPTIONS] COMMAND [ARGS...]
//
// Which daemon is asked comes from the command line, else the environment,
// else the config file (resolve_settings); a secret goes only to its own
// daemon's URL, and never comes from an argument.
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

#ifndef TARNCTL_VERSION
// Builds the command line, parses it and runs the one command chosen. Parsing does no work of its
// own: a command's callback only stores a function through the Registry, which points at locals of
// run. That lets run settle the settings, load the secret and open the session between parsing and
// the command itself. The command fills out(), and run prints it once the command has ended
// without an exception. Commands that clear needs_daemon, and runs with --all, skip the settings
// and session steps.
#define TARNCTL_VERSION "0"
#endif

namespace tarnctl {

CLI::Validator duration_seconds(double min, double max) {
    return CLI::Validator(
        [min, max](std::string &v) -> std::string {
            double s = 0;
            bool bare = false;
            if (!parse_duration(v, &s, &bare))
                return fmt::format(
                    "takes a time such as 500ms, 3s or 2m (a bare number is "
                    "seconds), not {}",
                    v);
            if (s < min || s > max)
                return fmt::format("takes a time from {}s to {}s, not {}", min, max, v);
            v = fmt::format("{}", s);
            return "";
        },
        "");
}

// Binds to the same field as the global -j, so the flag has the same effect before and after the
// command.
void json_flag(CLI::App *sub, Registry &reg) {
    sub->add_flag("-j,--json", reg.settings->json,
                  "print the daemon's answer as JSON (one document) for scripts and jq");
}

namespace {
// Points at a local of run, so it may be used only while run is active.
const Settings *g_run_settings;
}  // namespace

// Gives false before run has set the pointer.
bool session_settings_all() {
    return g_run_settings != nullptr && g_run_settings->all;
}

// With this flag, run opens no session; the command has to reach the daemons itself.
void all_flag(CLI::App *sub, Registry &reg) {
    sub->add_flag("-a,--all", reg.settings->all,
                  "every daemon of the config file at once, each on a thread of its own, with "
                  "the DAEMON of each row (a member \"daemon\" with --json); one that fails is "
                  "reported on its own line and exit is 1");
}

// The callback fires while CLI11 is still parsing, so it only stores f. It captures the pointer
// and a copy of f rather than reg, and so does not depend on the Registry object.
void on_run(CLI::App *sub, Registry &reg, std::function<void()> f) {
    std::function<void()> *run = reg.run;
    sub->callback([run, f] { *run = f; });
}

namespace {

// Any argument that would carry the secret is refused before parsing, so
// that no error text can echo it.
void refuse_secret_arguments(int argc, char **argv) {
    static const char *const kNames[] = {"--token", "--secret", "--rpc-secret"};
    for (int i = 1; i < argc; ++i) {
        // Words after "--" are operands, not options, and may look like anything.
        if (strcmp(argv[i], "--") == 0) break;
        for (const char *name : kNames) {
            size_t n = strlen(name);
            // Matches the bare name or name=value: "--token=x" is refused, while "--token-file"
            // passes because a '-' follows the name. Reading argv[i][n] stays within the string,
            // as n characters have matched by then.
            if (strncmp(argv[i], name, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
                fail(kExitUsage,
                     "the secret is never taken from the command line, where other users can "
                     "read it; use --token-file FILE (- for standard input) or --token-env VAR");
        }
    }
}

std::string version_text() {
    return fmt::format("tarnctl {} (libtarn {})", TARNCTL_VERSION, tarn_version());
}

// Keeps what was typed apart from Settings, because the config file and environment are read after
// parsing and must not override it. The Option pointers tell a given option from one left out,
// which the value alone cannot.
struct CommandLine {
    std::string url, token_file, token_env, ca_file, daemon;
    int32_t timeout_ms = 0;
    bool insecure = false;
    CLI::Option *url_opt = nullptr, *token_file_opt = nullptr, *token_env_opt = nullptr,
                *ca_opt = nullptr, *timeout_opt = nullptr, *daemon_opt = nullptr;
};

void add_global_options(CLI::App &app, CommandLine &cl, Settings &s) {
    cl.daemon_opt =
        app.add_option("-d,--daemon", cl.daemon,
                       "the daemon of the config file's section [NAME], with its address and "
                       "secret (default: $TARNCTL_DAEMON, or the file's daemon = NAME); with "
                       "--url, URL must be NAME's own")
            ->type_name("NAME");
    cl.url_opt = app.add_option("--url", cl.url,
                                "the daemon's JSON-RPC endpoint (default: $TARNCTL_URL, the "
                                "config file, or http://127.0.0.1:6800/jsonrpc); it takes only a "
                                "secret given with it (--token-file, --token-env, "
                                "$TARNCTL_TOKEN_FILE), none of a named daemon's")
                     ->type_name("URL");
    cl.token_file_opt =
        app.add_option("--token-file", cl.token_file,
                       "read the daemon's --rpc-secret from the first line of FILE, or of "
                       "standard input for - (default: $TARNCTL_TOKEN_FILE, except for a "
                       "named daemon, whose secret is its section's)")
            ->type_name("FILE");
    cl.token_env_opt =
        app.add_option("--token-env", cl.token_env, "read the secret from the variable VAR")
            ->type_name("VAR");
    cl.timeout_opt =
        app.add_option("--timeout", cl.timeout_ms,
                       "give up on a request after TIME: 500ms, 30s, 2m (default 60s); a bare "
                       "number is seconds, except that one over 1000 is still read as the "
                       "milliseconds it used to mean, with a warning")
            ->type_name("TIME")
            ->transform(CLI::Validator(
                [](std::string &v) -> std::string {
                    bool old_ms = false;
                    int64_t ms = request_timeout_ms(v, &old_ms);
                    if (ms == 0)
                        return fmt::format(
                            "takes a time from 1ms to {}ms, such as 500ms, 30s "
                            "or 2m (a bare number is seconds), not {}",
                            INT32_MAX, v);
                    if (old_ms) warn(old_timeout_warning("--timeout " + v, v));
                    v = std::to_string(ms);
                    return "";
                },
                ""));
    cl.ca_opt = app.add_option("--ca-file", cl.ca_file,
                               "trust the certificate authorities in FILE for https://")
                    ->type_name("FILE");
    app.add_flag("--insecure", cl.insecure, "do not verify the daemon's TLS certificate");
    app.add_flag("-j,--json", s.json, "print the daemon's answer as JSON (as each COMMAND --json)");
}

const char *env_value(const char *name) {
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

void require_known(const ConfigInfo &info, const std::string &name) {
    for (const std::string &n : info.names)
        if (n == name) return;
    fail(kExitSetup, fmt::format("no daemon is called {}: {}", safe(name), known_daemons(info)));
}

// Whether a daemon of the config file has a secret; *at gets the section
// whose url is url, "" when none is.
bool file_has_secret(const ConfigInfo &info, const std::string &url, std::string *at) {
    bool any = false;
    std::vector<std::string> names = info.names;
    names.push_back("");
    for (const std::string &n : names) {
        Settings scratch;
        Secret unused;
        config_load(info, n, &scratch, &unused);
        any = any || !unused.empty() || !scratch.token_file.empty();
        if (!n.empty() && at->empty() && scratch.url == url) *at = n;
    }
    return any;
}

// Which daemon, and which secret goes to it. One precedence: the command
// line (-d NAME, --url URL) over the environment (TARNCTL_DAEMON,
// TARNCTL_URL) over the config file (daemon = NAME, else its unnamed
// daemon). The first of these that names a daemon decides which; the
// ones below it add nothing. A secret goes only to its own daemon's URL:
// a URL given by address carries only a secret given with it
// (--token-file, --token-env, TARNCTL_TOKEN_FILE), never one of the
// file's unless it is the url of the file's unnamed daemon, and a
// daemon named together with a URL must be at that URL.
void resolve_settings(const CommandLine &cl, Settings *s, Secret *secret) {
    ConfigInfo info = config_scan();
    std::string name, url, name_origin, url_given;
    int clash = kExitUsage;  // -d and --url that disagree
    const char *env_daemon = env_value("TARNCTL_DAEMON");
    const char *env_url = env_value("TARNCTL_URL");
    if (cl.daemon_opt->count() > 0 || cl.url_opt->count() > 0) {
        if (cl.daemon_opt->count() > 0) name = cl.daemon, name_origin = "-d " + cl.daemon;
        if (cl.url_opt->count() > 0) url = cl.url, url_given = "--url";
    } else if (env_daemon != nullptr || env_url != nullptr) {
        clash = kExitSetup;  // variables, not the command line, disagree
        if (env_daemon != nullptr) name = env_daemon, name_origin = "TARNCTL_DAEMON=" + name;
        if (env_url != nullptr) url = env_url, url_given = "TARNCTL_URL";
    } else {
        name = info.default_name;
    }
    if (!name.empty()) require_known(info, name);
    config_load(info, name, s, secret);
    bool own_daemon = url.empty() || url == s->url;
    if (!name.empty() && !own_daemon)
        fail(clash,
             fmt::format("{} is the daemon at {} ({}), and {} names another, {}: give one "
                         "of them",
                         safe(name_origin), safe(s->url), url_origin(*s), url_given, safe(url)));
    if (!own_daemon) {
        // Another daemon than the file's: its settings stay, its secret
        // does not go there.
        secret->wipe();
        s->secret_source.clear();
        s->token_file.clear();
        s->token_env.clear();
        s->token_origin.clear();
        s->url = url;
        s->url_by_address = file_has_secret(info, url, &s->url_is_daemon);
    }
    if (!url.empty()) s->url_source = url_given;
    // TARNCTL_TOKEN_FILE is the unnamed daemon's, or goes with a URL given
    // by address; a named daemon's secret is its section's.
    if (const char *v = env_value("TARNCTL_TOKEN_FILE"); v != nullptr && name.empty()) {
        s->token_file = v;
        s->token_env.clear();
        s->token_origin = "TARNCTL_TOKEN_FILE";
    }
    if (cl.token_file_opt->count() > 0) {
        s->token_file = cl.token_file;
        s->token_env.clear();
        s->token_origin = "--token-file";
    }
    if (cl.token_env_opt->count() > 0) {
        s->token_env = cl.token_env;
        s->token_file.clear();
        s->token_origin = "--token-env";
    }
    if (cl.ca_opt->count() > 0) s->ca_file = cl.ca_file;
    if (cl.timeout_opt->count() > 0) s->timeout_ms = cl.timeout_ms;
    if (cl.insecure) s->insecure = true;
    if (cl.token_file_opt->count() > 0 && cl.token_env_opt->count() > 0)
        fail(kExitUsage, "give --token-file or --token-env, not both");
    if (s->token_file.empty() && cl.token_file_opt->count() > 0)
        fail(kExitUsage, "--token-file needs a file name, or - for standard input");
    token_load(s, secret);
}

const char kFooter[] =
    "Options before COMMAND may also follow it. The secret is never taken from the\n"
    "command line: name a file that holds it (--token-file), or put it in the config\n"
    "file $XDG_CONFIG_HOME/tarnctl/config as secret = ... (mode 600).\n"
    "\n"
    "Which daemon: -d NAME or --url URL on the command line, else $TARNCTL_DAEMON or\n"
    "$TARNCTL_URL, else the config file's daemon = NAME, else its unnamed daemon. A\n"
    "secret goes only to its own daemon's URL: --url URL takes only a secret given\n"
    "with it (--token-file, --token-env, $TARNCTL_TOKEN_FILE).\n"
    "\n"
    "Exit status: 0 success, 1 the daemon, the connection or its answer failed,\n"
    "2 usage error, 3 a token file, config file, variable or input file is unusable.";

const char kCommandFooter[] =
    "The options of tarnctl itself (--url, --token-file, --timeout, ...) may also\n"
    "follow the command; see tarnctl --help.";

// The first word that is neither an option nor an option's value: what
// the user meant as the command.
std::string first_word(int argc, char **argv) {
    // The global options that take a value. One added to add_global_options belongs here too, or
    // its value is taken for the command.
    static const char *const kValued[] = {"--url",     "--token-file", "--token-env", "--timeout",
                                          "--ca-file", "-d",           "--daemon"};
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // A lone "-" counts as a word, since it is not an option.
        if (a[0] != '-' || a[1] == '\0') return a;
        // Steps over the value: "--url X list" gives "list". "--url=X" is a single argument,
        // matches no entry and needs no extra step.
        for (const char *v : kValued)
            if (strcmp(a, v) == 0) ++i;
    }
    return "";
}

// " (did you mean list?)" for a word near a command's name, else "".
std::string command_hint(const CLI::App &app, const std::string &word) {
    std::string best;
    size_t best_d = 3;  // two edits at most: a slip, not another word
    for (const CLI::App *sub :
         app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); })) {
        size_t d = edit_distance(word, sub->get_name());
        if (d < best_d) best_d = d, best = sub->get_name();
    }
    return best.empty() ? "" : fmt::format(" (did you mean {}?)", best);
}

int report(const Failure &f) {
    fmt::print(stderr, "tarnctl: {}\n", f.what());
    return f.code();
}

int report_parse_error(CLI::App &app, const CLI::ParseError &e, int argc, char **argv) {
    std::vector<CLI::App *> chosen = app.get_subcommands();
    std::string where = chosen.empty() ? "tarnctl" : "tarnctl " + chosen.back()->get_name();
    std::string msg = e.what();
    if (chosen.empty()) {
        std::string word = first_word(argc, argv);
        if (!word.empty() &&
            app.get_subcommands([&](CLI::App *s) { return s->check_name(word); }).empty())
            msg = "unknown command " + word + command_hint(app, word);
        else if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr &&
                 msg.find("subcommand") != std::string::npos)
            msg = "no command given";
    }
    fmt::print(stderr, "tarnctl: {}\nsee '{} --help'\n", safe(msg), where);
    return kExitUsage;
}

int run(int argc, char **argv) {
    Settings settings;
    Secret secret;
    std::function<void()> command;
    bool needs_daemon = true;
    Registry reg{&settings, &command, &needs_daemon};
    g_run_settings = &settings;

    CLI::App app{"Drives an aria2 download daemon over its JSON-RPC interface.", "tarnctl"};
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text, "print tarnctl's and libtarn's versions");
    app.footer(kFooter);
    CommandLine cl;
    add_global_options(app, cl, settings);
    add_info_commands(app, reg);
    add_list_commands(app, reg);
    add_add_commands(app, reg);
    add_control_commands(app, reg);
    add_change_commands(app, reg);
    add_call_command(app, reg);
    add_top_command(app, reg);
    add_wait_command(app, reg);
    add_daemons_command(app, reg);
    add_completion_commands(app, reg);
    auto help_for = std::make_shared<std::string>();
    CLI::App *help = app.add_subcommand("help", "show the help of tarnctl, or of COMMAND");
    help->add_option("COMMAND", *help_for, "the command whose options to show");
    help->callback([&, help_for] {
        needs_daemon = false;
        command = [&app, help_for] {
            if (help_for->empty()) {
                // Not app.help(), which shows the chosen command's: help's own.
                out() = app.get_formatter()->make_help(&app, "tarnctl", CLI::AppFormatMode::Normal);
                return;
            }
            for (CLI::App *sub :
                 app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); }))
                if (sub->check_name(*help_for)) {
                    out() = sub->help("tarnctl");
                    return;
                }
            fail(kExitUsage, fmt::format("unknown command {}{}", safe(*help_for),
                                         command_hint(app, *help_for)));
        };
    });
    CLI::App *man = app.add_subcommand("man", "print the manual page (roff)");
    man->group("");  // not listed: it is how the build makes tarnctl.1
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    for (CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; })) {
        if (sub->get_group() == "Subcommands") sub->group("Commands");
        sub->footer(kCommandFooter);
        for (CLI::Option *o : sub->get_options())
            if (o->get_positional()) o->type_name("");
    }
    man->callback([&] {
        needs_daemon = false;
        command = [&app] { out() = man_page(app); };
    });

    try {
        refuse_secret_arguments(argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return report_parse_error(app, e, argc, argv);
    } catch (const Failure &f) {
        fmt::print(stderr, "tarnctl: {}\nsee 'tarnctl --help'\n", f.what());
        return f.code();
    }

    int rc = kExitOk;
    try {
        if (settings.all && (cl.daemon_opt->count() > 0 || cl.url_opt->count() > 0))
            fail(kExitUsage,
                 "--all asks every daemon of the config file: give it no --daemon "
                 "or --url");
        if (needs_daemon && !settings.all) {
            resolve_settings(cl, &settings, &secret);
            session_open(settings, &secret);
        }
        command();
    } catch (const Failure &f) {
        rc = report(f);
    } catch (const std::bad_alloc &) {
        rc = report(Failure(kExitFailed, "out of memory"));
    }
    secret.wipe();
    if (needs_daemon && !settings.all) session_close();
    if (rc == kExitOk) {
        const std::string &text = out();
        if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
            return kExitFailed;
        rc = exit_status();
    }
    return rc;
}

}  // namespace

}  // namespace tarnctl

int main(int argc, char **argv) {
    // A daemon that drops the connection must not kill the client.
    signal(SIGPIPE, SIG_IGN);
    // Display widths and the terminal's character set come from the locale.
    setlocale(LC_CTYPE, "");
    return tarnctl::run(argc, argv);
}
