// tarnctl's entry point: the options before the command, then the command.
//
//   tarnctl [--url URL] [--token-file FILE | --token-env VAR] [--timeout MS]
//           [--ca-file FILE] [--insecure] COMMAND [ARGS...]
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "tarnctl.h"

namespace {

bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Matches "--name VALUE" (advancing *i) or "--name=VALUE". Returns 1 when
// matched, 0 when not, -1 when the value is missing.
int option_value(int argc, char **argv, int *i, const char *name, std::string *out) {
    const char *a = argv[*i];
    size_t n = strlen(name);
    if (strncmp(a, name, n) != 0) return 0;
    if (a[n] == '=') {
        *out = a + n + 1;
        return 1;
    }
    if (a[n] != '\0') return 0;
    if (*i + 1 >= argc) return -1;
    *out = argv[++*i];
    return 1;
}

bool parse_timeout(const std::string &text, int32_t *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool is_secret_option(const char *a) {
    return strcmp(a, "--token") == 0 || starts_with(a, "--token=") || starts_with(a, "--secret") ||
           starts_with(a, "--rpc-secret");
}

// Parses the options before the command. Returns the index of the command
// word, or minus a kExit code when the run ends here.
int parse_settings(int argc, char **argv, Settings *s) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            print_usage(stdout);
            return -kExitOk;
        }
        if (strcmp(a, "--insecure") == 0) {
            s->insecure = true;
            continue;
        }
        if (is_secret_option(a))
            return -fail_usage(nullptr,
                               "the secret is never taken from the command line, where other "
                               "users can read it; use --token-file FILE or --token-env VAR");
        struct Valued {
            const char *name;
            std::string *dest;
        };
        std::string timeout;
        const Valued kValued[] = {{"--url", &s->url},
                                  {"--token-file", &s->token_file},
                                  {"--token-env", &s->token_env},
                                  {"--ca-file", &s->ca_file},
                                  {"--timeout", &timeout}};
        const Valued *hit = nullptr;
        for (const Valued &v : kValued) {
            int m = option_value(argc, argv, &i, v.name, v.dest);
            if (m < 0 || (m > 0 && v.dest->empty()))
                return -fail_usage(nullptr, "%s needs a value", v.name);
            if (m > 0) {
                hit = &v;
                break;
            }
        }
        if (hit == nullptr) return -fail_usage(nullptr, "unknown option %s", a);
        if (hit->dest == &timeout && !parse_timeout(timeout, &s->timeout_ms))
            return -fail_usage(nullptr, "--timeout takes milliseconds from 1 to %d, not %s",
                               INT32_MAX, timeout.c_str());
    }
    if (!s->token_file.empty() && !s->token_env.empty())
        return -fail_usage(nullptr, "give --token-file or --token-env, not both");
    if (i >= argc) return -fail_usage(nullptr, "no command given");
    return i;
}

}  // namespace

int main(int argc, char **argv) {
    // A daemon that drops the connection must not kill the client.
    signal(SIGPIPE, SIG_IGN);

    Settings settings;
    int at = parse_settings(argc, argv, &settings);
    if (at <= 0) return -at;

    const Command *cmd = find_command(argv[at]);
    if (cmd == nullptr) return fail_usage(nullptr, "unknown command %s", argv[at]);
    Args args(argc - at - 1, argv + at + 1);
    if (args.flag("--help")) {
        printf("usage: tarnctl [OPTIONS] %s %s\n  %s\n", cmd->name, cmd->synopsis, cmd->summary);
        return kExitOk;
    }

    int rc = session_open(settings);
    if (rc == kExitOk) rc = cmd->run(*cmd, args);
    session_close();
    return rc;
}
