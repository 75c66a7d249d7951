// Error and warning lines on stderr. The library masks the secret in every
// text it keeps, and nothing here prints anything the user did not pass.
#include <stdarg.h>

#include "tarn.h"
#include "tarnctl.h"

namespace {

__attribute__((format(printf, 2, 0))) void vline(const char *prefix, const char *fmt, va_list ap) {
    fputs("tarnctl: ", stderr);
    fputs(prefix, stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

}  // namespace

int fail_status(int32_t status) {
    const char *detail = tarn_last_error();
    if (detail[0] != '\0')
        fprintf(stderr, "tarnctl: %s: %s\n", tarn_strerror(status), detail);
    else
        fprintf(stderr, "tarnctl: %s\n", tarn_strerror(status));
    return kExitFailed;
}

int fail_usage(const Command *cmd, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline("", fmt, ap);
    va_end(ap);
    if (cmd != nullptr)
        fprintf(stderr, "usage: tarnctl [OPTIONS] %s %s\n", cmd->name, cmd->synopsis);
    else
        fputs("see 'tarnctl --help'\n", stderr);
    return kExitUsage;
}

int fail_setup(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline("", fmt, ap);
    va_end(ap);
    return kExitSetup;
}

void warn(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline("warning: ", fmt, ap);
    va_end(ap);
}
