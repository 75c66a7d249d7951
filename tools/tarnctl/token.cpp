// Where the secret comes from: a file or an environment variable, never the
// command line (any local user can read another's arguments in ps).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tarnctl.h"

namespace {

constexpr size_t kTokenMax = 511;  // what tarn_set_token() accepts

// The first line of the file, without its line break.
int token_from_file(const std::string &path, std::string *token) {
    // Every failure returns before *token is set, so the caller's value is replaced only by a
    // token that passed all checks.
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return fail_setup("cannot read the token file %s: %s", path.c_str(), strerror(errno));
    // Asks about the open file, not the path, so the mode belongs to the file being read. Any
    // group or other bit, as in 0640, gives a warning, but the token is still used.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        warn("the token file %s is accessible to other users (chmod 600 it)", path.c_str());
    // Room for the longest token, a CR LF and one byte more.
    char buf[kTokenMax + 3];
    size_t n = fread(buf, 1, sizeof buf, f);
    bool more = fgetc(f) != EOF;
    fclose(f);
    std::string text(buf, n);
    explicit_bzero(buf, sizeof buf);
    size_t eol = text.find_first_of("\r\n");
    if (eol != std::string::npos) {
        // Line breaks after the first line are accepted, other text is not: "abc\r\n" gives "abc",
        // while "abc\nx" is refused.
        more = more || text.find_first_not_of("\r\n", eol) != std::string::npos;
        text.resize(eol);
    }
    if (more || text.size() > kTokenMax)
        return fail_setup("the token file %s must hold one line of at most %zu bytes", path.c_str(),
                          kTokenMax);
    if (text.find('\0') != std::string::npos)
        return fail_setup("the token file %s holds a NUL byte", path.c_str());
    *token = text;
    return kExitOk;
}

// The value is taken whole, line breaks included. A variable that is set but empty gives an empty
// token.
int token_from_env(const std::string &name, std::string *token) {
    const char *v = getenv(name.c_str());
    if (v == nullptr) return fail_setup("the environment variable %s is not set", name.c_str());
    if (strlen(v) > kTokenMax)
        return fail_setup("the environment variable %s is longer than %zu bytes", name.c_str(),
                          kTokenMax);
    *token = v;
    return kExitOk;
}

}  // namespace

// The file wins when both sources are set. With neither, the token stays empty and the call still
// succeeds.
int token_load(const Settings &s, std::string *token) {
    token->clear();
    if (!s.token_file.empty()) return token_from_file(s.token_file, token);
    if (!s.token_env.empty()) return token_from_env(s.token_env, token);
    return kExitOk;
}
