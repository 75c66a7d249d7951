// The optional config file, $XDG_CONFIG_HOME/tarnctl/config (or
// ~/.config/tarnctl/config): "key = value" lines, "#" comments. It gives
// defaults that the environment and the command line override:
//
//   url = http://127.0.0.1:6800/jsonrpc
//   token-file = ~/.config/tarnctl/secret
//   timeout = 5000
//   ca-file = /etc/ssl/my-ca.pem
//   insecure = false
//   secret = ...        only in a file no one else can read
//
// The file is read by hand rather than through the option parser so that
// a secret in it goes straight into the wiped Secret buffer.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tarnctl.h"

namespace tarnctl {

namespace {

constexpr size_t kConfigMax = 64 * 1024;

std::string config_path() {
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tarnctl/config";
    const char *home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tarnctl/config";
    return "";
}

std::string expand_home(const std::string &v) {
    const char *home = getenv("HOME");
    if (v.compare(0, 2, "~/") == 0 && home != nullptr) return std::string(home) + v.substr(1);
    return v;
}

void trim(const char **b, const char **e) {
    while (*b < *e && (**b == ' ' || **b == '\t')) ++*b;
    while (*e > *b && ((*e)[-1] == ' ' || (*e)[-1] == '\t' || (*e)[-1] == '\r')) --*e;
    if (*e - *b >= 2 && **b == '"' && (*e)[-1] == '"') ++*b, --*e;
}

bool parse_bool(const std::string &v, bool *out) {
    if (v == "true" || v == "yes" || v == "1") return *out = true, true;
    if (v == "false" || v == "no" || v == "0") return *out = false, true;
    return false;
}

}  // namespace

void config_load(Settings *s, Secret *secret) {
    std::string path = config_path();
    if (path.empty()) return;
    std::string shown = safe(path);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        fail(kExitSetup, fmt::format("cannot read the config file {}: {}", shown, strerror(errno)));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fail(kExitSetup, fmt::format("the config file {} is not a regular file", shown));
    }
    std::vector<char> text(kConfigMax);
    size_t n = 0;
    for (;;) {
        ssize_t got = read(fd, text.data() + n, text.size() - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += static_cast<size_t>(got);
        if (n == text.size()) break;
    }
    close(fd);
    // Wipes the text on every way out: it may hold the secret.
    struct Wipe {
        std::vector<char> &t;
        ~Wipe() { explicit_bzero(t.data(), t.size()); }
    } wipe{text};
    if (n == text.size())
        fail(kExitSetup,
             fmt::format("the config file {} is larger than {} bytes", shown, kConfigMax));

    int line_no = 0;
    for (const char *p = text.data(), *end = text.data() + n; p < end;) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (eol == nullptr) eol = end;
        ++line_no;
        const char *b = p, *e = eol;
        p = eol + 1;
        trim(&b, &e);
        if (b == e || *b == '#') continue;
        const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(e - b)));
        if (eq == nullptr)
            fail(kExitSetup,
                 fmt::format("the config file {}, line {}: expected key = value", shown, line_no));
        const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
        trim(&kb, &ke);
        trim(&vb, &ve);
        std::string key(kb, ke);
        if (key == "secret") {
            if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
                fail(kExitSetup, fmt::format("the config file {} holds a secret and other users "
                                             "can read it: chmod 600 it",
                                             shown));
            if (vb == ve || !secret->assign(vb, static_cast<size_t>(ve - vb)))
                fail(kExitSetup,
                     fmt::format("the config file {}, line {}: the secret is empty or longer "
                                 "than {} bytes",
                                 shown, line_no, Secret::kMax));
            s->secret_source = "the secret in " + path;
            continue;
        }
        std::string value(vb, ve);
        if (key == "url") {
            s->url = value;
        } else if (key == "token-file") {
            s->token_file = expand_home(value);
        } else if (key == "ca-file") {
            s->ca_file = expand_home(value);
        } else if (key == "timeout") {
            char *stop = nullptr;
            errno = 0;
            long long v = strtoll(value.c_str(), &stop, 10);
            if (value.empty() || *stop != '\0' || errno != 0 || v < 1 || v > INT32_MAX)
                fail(kExitSetup, fmt::format("the config file {}, line {}: timeout takes "
                                             "milliseconds from 1 to {}",
                                             shown, line_no, INT32_MAX));
            s->timeout_ms = static_cast<int32_t>(v);
        } else if (key == "insecure") {
            if (!parse_bool(value, &s->insecure))
                fail(kExitSetup, fmt::format("the config file {}, line {}: insecure is true or "
                                             "false",
                                             shown, line_no));
        } else {
            warn(fmt::format("the config file {}, line {}: unknown key {} ignored", shown, line_no,
                             safe(key)));
        }
    }
}

}  // namespace tarnctl
