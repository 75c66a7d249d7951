// The optional config file, $XDG_CONFIG_HOME/tarnctl/config (or
// ~/.config/tarnctl/config): "key = value" lines, "#" comments (a whole
// line, or after a value and a blank; a value holding " #" is quoted). It gives
// defaults that the environment and the command line override:
//
//   url = http://127.0.0.1:6800/jsonrpc
//   token-file = ~/.config/tarnctl/secret
//   timeout = 5s
//   ca-file = /etc/ssl/my-ca.pem
//   insecure = false
//   secret = ...        only in a file no one else can read
//   daemon = nas        the named daemon used when none is picked
//
//   [nas]               a named daemon: the same keys, for it alone
//   url = https://nas.local:6800/jsonrpc
//
// The lines before the first section are the unnamed daemon, which is
// what a file without sections has always meant. Sections inherit nothing
// from it. Every line of the file is checked whichever daemon is used, so
// a mistake shows at once rather than on the day that daemon is picked.
//
// The file is read by hand rather than through the option parser so that
// a secret in it goes straight into the wiped Secret buffer.
#include <ctype.h>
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

// A "#" after a blank starts a comment to the end of the line, outside
// double quotes: a value that holds " #" is written in quotes.
void cut_comment(const char *b, const char **e) {
    bool quoted = false;
    for (const char *p = b; p < *e; ++p) {
        if (*p == '"') quoted = !quoted;
        if (*p == '#' && !quoted && p > b && (p[-1] == ' ' || p[-1] == '\t')) {
            *e = p;
            break;
        }
    }
    while (*e > b && ((*e)[-1] == ' ' || (*e)[-1] == '\t')) --*e;
}

bool parse_bool(const std::string &v, bool *out) {
    if (v == "true" || v == "yes" || v == "1") return *out = true, true;
    if (v == "false" || v == "no" || v == "0") return *out = false, true;
    return false;
}

}  // namespace

namespace {

std::string read_config(const std::string &path, std::vector<char> *text, struct stat *st) {
    std::string shown = safe(path);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "";
        fail(kExitSetup, fmt::format("cannot read the config file {}: {}", shown, strerror(errno)));
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        fail(kExitSetup, fmt::format("the config file {} is not a regular file", shown));
    }
    // Whoever may write the file's folder may put a file of their own in
    // its place, naming their daemon and reading the secret sent to it.
    // Only the folder itself is judged: its parents are the system's.
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat dst;
    if (stat(folder.empty() ? "/" : folder.c_str(), &dst) == 0 &&
        (dst.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        fail(kExitSetup, fmt::format("the config file {} is refused: other users may write its "
                                     "folder {} and so replace the file; chmod go-w {}",
                                     shown, safe(folder), safe(folder)));
    }
    text->assign(kConfigMax, '\0');
    size_t n = 0;
    for (;;) {
        ssize_t got = read(fd, text->data() + n, text->size() - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += static_cast<size_t>(got);
        if (n == text->size()) break;
    }
    close(fd);
    if (n == text->size()) {
        explicit_bzero(text->data(), text->size());
        fail(kExitSetup,
             fmt::format("the config file {} is larger than {} bytes", shown, kConfigMax));
    }
    text->resize(n);
    return path;
}

bool valid_name(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// Reads the file: every line is checked; the keys of the daemon named
// want (the unnamed one for "") go into *s and *secret. With want null
// nothing is applied and only *info is filled.
void parse(const char *want, Settings *s, Secret *secret, ConfigInfo *info) {
    std::string path = config_path();
    info->path = path;
    if (path.empty()) return;
    std::string shown = safe(path);
    std::vector<char> text;
    struct stat st;
    if (read_config(path, &text, &st).empty()) return;
    info->exists = true;
    // Wipes the text on every way out: it may hold secrets.
    struct Wipe {
        std::vector<char> &t;
        ~Wipe() { explicit_bzero(t.data(), t.size()); }
    } wipe{text};

    std::string section;  // "" until the first [NAME]
    bool top_has_keys = false;
    int line_no = 0;
    for (const char *p = text.data(), *end = text.data() + text.size(); p < end;) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (eol == nullptr) eol = end;
        ++line_no;
        const char *b = p, *e = eol;
        p = eol + 1;
        trim(&b, &e);
        if (b == e || *b == '#') continue;
        cut_comment(b, &e);
        if (*b == '[') {
            std::string name;
            if (e[-1] == ']') {
                const char *nb = b + 1, *ne = e - 1;
                trim(&nb, &ne);
                name.assign(nb, ne);
            }
            if (!valid_name(name))
                fail(kExitSetup, fmt::format("the config file {}, line {}: a section is [NAME], "
                                             "the name of letters, digits and \"._-\"",
                                             shown, line_no));
            for (const std::string &known : info->names)
                if (known == name)
                    fail(kExitSetup, fmt::format("the config file {}, line {}: [{}] is named twice",
                                                 shown, line_no, name));
            info->names.push_back(name);
            section = name;
            continue;
        }
        const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(e - b)));
        if (eq == nullptr)
            fail(kExitSetup,
                 fmt::format("the config file {}, line {}: expected key = value", shown, line_no));
        const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
        trim(&kb, &ke);
        trim(&vb, &ve);
        std::string key(kb, ke);
        bool apply = want != nullptr && section == want;
        // "the url of [nas] in FILE, line 3": where a key was set, for
        // error texts.
        auto where = [&](const char *what) {
            return section.empty() ? fmt::format("the {} in {}, line {}", what, shown, line_no)
                                   : fmt::format("the {} of [{}] in {}, line {}", what, section,
                                                 shown, line_no);
        };
        if (key == "daemon") {
            std::string value(vb, ve);
            if (!section.empty())
                fail(kExitSetup, fmt::format("the config file {}, line {}: daemon = NAME belongs "
                                             "before the first section",
                                             shown, line_no));
            if (!valid_name(value))
                fail(kExitSetup, fmt::format("the config file {}, line {}: daemon = NAME takes "
                                             "the name of a section",
                                             shown, line_no));
            info->default_name = value;
            continue;
        }
        if (section.empty()) top_has_keys = true;
        if (key == "secret") {
            if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
                fail(kExitSetup, fmt::format("the config file {} holds a secret and other users "
                                             "can read it: chmod 600 it",
                                             shown));
            if (vb == ve || static_cast<size_t>(ve - vb) > Secret::kMax)
                fail(kExitSetup,
                     fmt::format("the config file {}, line {}: the secret is empty or longer "
                                 "than {} bytes",
                                 shown, line_no, Secret::kMax));
            if (!apply) continue;
            secret->assign(vb, static_cast<size_t>(ve - vb));
            s->secret_source = where("secret");
            continue;
        }
        std::string value(vb, ve);
        Settings scratch;
        Settings *to = apply ? s : &scratch;
        if (key == "url") {
            to->url = value;
            to->url_source = where("url");
        } else if (key == "token-file") {
            to->token_file = expand_home(value);
            to->token_origin = where("token-file");
        } else if (key == "ca-file") {
            to->ca_file = expand_home(value);
        } else if (key == "timeout") {
            bool old_ms = false;
            int64_t v = request_timeout_ms(value, &old_ms);
            if (v == 0)
                fail(kExitSetup, fmt::format("the config file {}, line {}: timeout takes a time "
                                             "from 1ms to {}ms, such as 500ms, 30s or 2m (a bare "
                                             "number is seconds)",
                                             shown, line_no, INT32_MAX));
            if (old_ms)
                warn(old_timeout_warning(fmt::format("timeout = {} in the config file {}, line {}",
                                                     value, shown, line_no),
                                         value));
            to->timeout_ms = static_cast<int32_t>(v);
        } else if (key == "insecure") {
            if (!parse_bool(value, &to->insecure))
                fail(kExitSetup, fmt::format("the config file {}, line {}: insecure is true or "
                                             "false",
                                             shown, line_no));
        } else if (want == nullptr) {
            warn(fmt::format("the config file {}, line {}: unknown key {} ignored", shown, line_no,
                             safe(key)));
        }
    }
    info->unnamed = info->names.empty() || top_has_keys;
    if (!info->default_name.empty()) {
        bool found = false;
        for (const std::string &n : info->names) found = found || n == info->default_name;
        if (!found)
            fail(kExitSetup, fmt::format("the config file {}: daemon = {} names no section; {}",
                                         shown, info->default_name, known_daemons(*info)));
    }
}

}  // namespace

std::string known_daemons(const ConfigInfo &info) {
    if (!info.exists) return "there is no config file, so no named daemons";
    if (info.names.empty()) return fmt::format("{} names no daemons", safe(info.path));
    std::string list;
    for (const std::string &n : info.names) list += (list.empty() ? "" : ", ") + n;
    return "the known ones are " + list;
}

ConfigInfo config_scan() {
    ConfigInfo info;
    parse(nullptr, nullptr, nullptr, &info);
    return info;
}

void config_load(const ConfigInfo &info, const std::string &name, Settings *s, Secret *secret) {
    if (!info.exists) return;
    ConfigInfo again;
    s->daemon_name = name;
    parse(name.c_str(), s, secret, &again);
}

}  // namespace tarnctl
