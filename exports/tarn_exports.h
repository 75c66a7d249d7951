// Routines shared by the daemon operations: the write guard, the builder of
// methods whose only own parameter is a GID, and the operations that both
// faces run (the 1.0/1.1 exports over the default client, the 1.2 ones over
// any). Internal to the library.
#ifndef TARN_EXPORTS_H
#define TARN_EXPORTS_H

#include <stdint.h>

#include "tarn_core.h"

// The write guard: TARN_OK when c's writes are armed, else TARN_EREFUSED
// with the refusal text naming method recorded in c's diagnostics. Reads
// the arming flag once under c's short lock; nothing is built or sent.
int32_t tarn_write_guard(tarn_client *c, const char *method);

// The second stage for stopping the daemon, applied after tarn_write_guard:
// TARN_OK when shutdown is armed, else TARN_EREFUSED with the fixed refusal
// text (it names "aria2.shutdown" for both variants) recorded.
int32_t tarn_shutdown_guard(tarn_client *c);

// Sends method with the token (when configured) and gid as its parameters.
// A null or empty gid gives TARN_EINVAL with nothing built or sent and the
// diagnostics untouched.
int32_t gid_method(tarn_client *c, const char *method, const char *gid);

// gid_method for callers that go on to read the answer: the outcome's
// result points into the kept response document.
int32_t gid_method_outcome(tarn_client *c, const char *method, const char *gid,
                           tarn_rpc_outcome *out);

// The operations both faces share. out, when not null, receives the
// outcome (and with it the client's exchange lock) so that a 1.2 caller can
// read the answer back before anything else runs on the client.
int32_t op_call(tarn_client *c, const char *method, const char *params_json, tarn_rpc_outcome *out);
int32_t op_add_uris(tarn_client *c, const char *const *uris, int32_t count,
                    const char *options_json, int32_t position, tarn_rpc_outcome *out);
int32_t op_add_file(tarn_client *c, const char *method, bool uri_list, const uint8_t *bytes,
                    uint64_t count, const char *const *uris, int32_t uri_count,
                    const char *options_json, int32_t position, tarn_rpc_outcome *out);
// A listing: method with offset/num (num < 0: none, tellActive) or gid
// (tellStatus). The answer stays in out.
int32_t op_tell(tarn_client *c, const char *method, bool paged, int32_t offset, int32_t num,
                const char *gid, tarn_rpc_outcome *out);

// The 1.2 refresh and push (refresh.cpp): a snapshot into *out on TARN_OK.
int32_t op_refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max,
                   struct tarn_snapshot **out);
// A notification fed in; *news (when not null, on TARN_OK) 1 when it
// recorded an event, 0 when it told nothing new.
int32_t op_feed(tarn_client *c, const char *text, size_t len, int32_t *news);

// Arming of c's guard (the 1.0 exports pass the default client).
int32_t op_arm_writes(tarn_client *c, int32_t flag);
int32_t op_arm_shutdown(tarn_client *c, int32_t flag);

#endif  // TARN_EXPORTS_H
