// Routines shared by the daemon operations: the write guard and the builder
// of methods whose only own parameter is a GID. Internal to the library.
#ifndef TARN_EXPORTS_H
#define TARN_EXPORTS_H

#include <stdint.h>

#include "tarn_core.h"

// The write guard: TARN_OK when writes are armed, else TARN_EREFUSED with
// the refusal text naming method recorded in the diagnostics. Reads the
// arming flag once under tarn_g_lock; nothing is built or sent.
int32_t tarn_write_guard(const char *method);

// The second stage for stopping the daemon, applied after tarn_write_guard:
// TARN_OK when shutdown is armed, else TARN_EREFUSED with the fixed refusal
// text (it names "aria2.shutdown" for both variants) recorded.
int32_t tarn_shutdown_guard(void);

// Sends method with the token (when configured) and gid as its parameters.
// A null or empty gid gives TARN_EINVAL with nothing built or sent and the
// diagnostics untouched.
int32_t gid_method(const char *method, const char *gid);

// gid_method for callers that go on to read the answer: the outcome's
// result points into the kept response document.
int32_t gid_method_outcome(const char *method, const char *gid, tarn_rpc_outcome *out);

#endif  // TARN_EXPORTS_H
