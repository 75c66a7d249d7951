// Where the secret comes from: a token file, standard input ("-"), an
// environment variable named on the command line, or the config file;
// never an argument, which every local user can read in ps.
//
// A token file must be a regular file. It is opened without blocking, so a
// FIFO with no writer is refused at once instead of hanging past
// --timeout. Its first line is the secret, without CR or LF. Every buffer
// that held the secret is wiped before it is released.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tarnctl.h"

namespace tarnctl {

bool Secret::assign(const char *text, size_t n) {
    wipe();
    if (n > kMax) return false;
    memcpy(buf_, text, n);
    buf_[n] = '\0';
    len_ = n;
    return true;
}

void Secret::wipe() {
    explicit_bzero(buf_, sizeof buf_);
    len_ = 0;
}

namespace {

// A buffer for reading the secret that is wiped when it goes out of scope.
struct WipedBuffer {
    char bytes[Secret::kMax + 2];
    WipedBuffer() { memset(bytes, 0, sizeof bytes); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;
    ~WipedBuffer() { explicit_bzero(bytes, sizeof bytes); }
};

// Takes the first line of buf[0..n) as the secret; what follows the first
// line break is ignored. *complete says whether a line break (or the end
// of the input) was seen within the buffer.
void take_first_line(const char *what, const char *buf, size_t n, bool complete, Secret *secret) {
    size_t eol = 0;
    while (eol < n && buf[eol] != '\n' && buf[eol] != '\r') ++eol;
    if (eol == n && !complete)
        fail(kExitSetup, fmt::format("the first line of {} is longer than {} bytes, the most a "
                                     "secret may be",
                                     what, Secret::kMax));
    if (eol == 0) fail(kExitSetup, fmt::format("{} is empty: its first line is the secret", what));
    if (memchr(buf, '\0', eol) != nullptr)
        fail(kExitSetup, fmt::format("{} holds a NUL byte in its first line", what));
    if (!secret->assign(buf, eol))
        fail(kExitSetup, fmt::format("the first line of {} is longer than {} bytes, the most a "
                                     "secret may be",
                                     what, Secret::kMax));
}

// Reads up to cap bytes, stopping early at a line break or the end.
size_t read_line_bytes(int fd, char *buf, size_t cap, bool *complete, int *err) {
    size_t n = 0;
    *complete = false;
    *err = 0;
    while (n < cap) {
        ssize_t got = read(fd, buf + n, cap - n);
        if (got < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return n;
        }
        if (got == 0) {
            *complete = true;
            return n;
        }
        size_t before = n;
        n += static_cast<size_t>(got);
        if (memchr(buf + before, '\n', n - before) != nullptr ||
            memchr(buf + before, '\r', n - before) != nullptr) {
            *complete = true;
            return n;
        }
    }
    return n;
}

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

void token_from_stdin(Secret *secret) {
    WipedBuffer buf;
    bool complete = false;
    int err = 0;
    size_t n = read_line_bytes(STDIN_FILENO, buf.bytes, sizeof buf.bytes, &complete, &err);
    if (err != 0)
        fail(kExitSetup,
             fmt::format("cannot read the secret from standard input: {}", strerror(err)));
    take_first_line("standard input", buf.bytes, n, complete, secret);
}

void token_from_file(const std::string &path, Secret *secret) {
    std::string shown = safe(path);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(kExitSetup, fmt::format("cannot read the token file {}: {}", shown, strerror(errno)));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        fail(kExitSetup, fmt::format("cannot read the token file {}: {}", shown, strerror(e)));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(kExitSetup, fmt::format("the token file {} is {}; give a regular file, or - for "
                                     "standard input",
                                     shown, kind_of(st.st_mode)));
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        warn(fmt::format("the token file {} is accessible to other users (chmod 600 it)", shown));
    WipedBuffer buf;
    bool complete = false;
    int err = 0;
    size_t n = read_line_bytes(fd, buf.bytes, sizeof buf.bytes, &complete, &err);
    close(fd);
    if (err != 0)
        fail(kExitSetup, fmt::format("cannot read the token file {}: {}", shown, strerror(err)));
    take_first_line(fmt::format("the token file {}", shown).c_str(), buf.bytes, n, complete,
                    secret);
}

void token_from_env(const std::string &name, Secret *secret) {
    char *v = getenv(name.c_str());
    if (v == nullptr)
        fail(kExitSetup, fmt::format("the environment variable {} is not set", safe(name)));
    size_t n = strlen(v);
    if (n == 0) fail(kExitSetup, fmt::format("the environment variable {} is empty", safe(name)));
    if (!secret->assign(v, n))
        fail(kExitSetup, fmt::format("the environment variable {} is longer than {} bytes",
                                     safe(name), Secret::kMax));
    // The process's own copy of the environment is wiped too; the parent's
    // is out of reach.
    explicit_bzero(v, n);
}

}  // namespace

void token_load(Settings *s, Secret *secret) {
    if (s->token_file.empty() && s->token_env.empty()) return;
    // A failure says where the file or variable was named, unless that is
    // the option itself, which the user just typed.
    const std::string &origin = s->token_origin;
    bool typed = origin.empty() || origin == "--token-file" || origin == "--token-env";
    try {
        if (!s->token_file.empty()) {
            if (s->token_file == "-")
                token_from_stdin(secret);
            else
                token_from_file(s->token_file, secret);
        } else {
            token_from_env(s->token_env, secret);
        }
    } catch (const Failure &f) {
        if (typed) throw;
        throw Failure(f.code(), fmt::format("{} (named by {})", f.what(), origin));
    }
    std::string what = !s->token_file.empty()
                           ? (s->token_file == "-" ? std::string("the secret on standard input")
                                                   : "the token file " + safe(s->token_file))
                           : "the variable " + safe(s->token_env);
    if (origin == "--token-file" && s->token_file != "-")
        s->secret_source = "--token-file " + safe(s->token_file);
    else if (origin == "--token-env")
        s->secret_source = "--token-env " + safe(s->token_env);
    else if (typed)
        s->secret_source = what;
    else
        s->secret_source = fmt::format("{} (named by {})", what, origin);
}

std::string url_origin(const Settings &s) {
    return s.url_source.empty() ? std::string("the default URL") : s.url_source;
}

}  // namespace tarnctl
