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

// Which face runs an operation that both faces share. The 1.0 face takes
// any non-empty GID text (the daemon judges it) and refuses an argument
// without a text, leaving the last one; the client face (1.3) holds a GID to
// the GID rule (tarn_gid_valid), refuses what the 1.0 face would pass on to
// the daemon (an unknown counting mode), and records why it refused, for
// tarn_diag_name_call to name the call.
enum class TarnFace { kLegacy, kClient };

// An argument refusal: TARN_EINVAL, with text recorded for the client face
// only (the caller holds c's exchange lock there, through tarn_run_call).
int32_t tarn_arg_refused(tarn_client *c, TarnFace face, const char *text);

// The GID argument of a command: TARN_OK, or the refusal of a null or empty
// one (and, on the client face, of one that is not a GID) naming what.
int32_t tarn_gid_arg(tarn_client *c, TarnFace face, const char *what, const char *gid);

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

// The control commands both faces run, each guarded first (the guard names
// guard_name; for shutdown the second stage follows), then checked, then
// sent; out receives the outcome. A command of one GID (pause, unpause,
// remove, removeDownloadResult) and one of none (pauseAll, unpauseAll,
// purgeDownloadResult, saveSession).
int32_t op_gid_command(tarn_client *c, TarnFace face, const char *method, const char *guard_name,
                       const char *gid, tarn_rpc_outcome *out);
int32_t op_plain_command(tarn_client *c, const char *method, const char *guard_name,
                         tarn_rpc_outcome *out);
int32_t op_shutdown(tarn_client *c, int32_t force, tarn_rpc_outcome *out);
// aria2.changeOption of gid (task) or aria2.changeGlobalOption of count
// key/value pairs; a key given more than once travels as the array of its
// values, in order, as the daemon takes an option given several times. The
// 1.0 face checks a task's GID before the guard.
int32_t op_change_options(tarn_client *c, TarnFace face, bool task, const char *gid,
                          const char *const *keys, const char *const *values, int32_t count,
                          tarn_rpc_outcome *out);
int32_t op_change_position(tarn_client *c, TarnFace face, const char *gid, int32_t pos, int32_t how,
                           tarn_rpc_outcome *out);
// file_index counts from 1; position -1 appends (no position sent).
int32_t op_change_uri(tarn_client *c, TarnFace face, const char *gid, int32_t file_index,
                      const char *const *del_uris, int32_t del_count, const char *const *add_uris,
                      int32_t add_count, int32_t position, tarn_rpc_outcome *out);

// The frame of every 1.2 and 1.3 operation on a client (clients.cpp).
// tarn_run_call holds c's exchange lock from its start to its end (the
// operation's own guards nest inside), so that what it leaves is its own:
// the diagnostics start empty, so that a refusal before any exchange leaves
// its own text rather than the last call's, and a failure leaves a text that
// names the call (tarn_diag_name_call). From inside one of c's own
// transport callbacks: TARN_EINVAL, touching nothing.
template <typename Op>
int32_t tarn_run_call(tarn_client *c, const char *call, Op op) {
    TarnExchangeGuard serial(c);
    if (serial.refused()) return TARN_EINVAL;
    tarn_diag_clear(c);
    int32_t st = op();
    tarn_diag_name_call(c, st, call);
    return st;
}
// An argument refusal of a client call, with its text (under tarn_run_call).
int32_t tarn_call_refuse(tarn_client *c, const char *text);
// An answer other than the one the call reads did not tell the caller what
// it asked: TARN_EPROTO with "<method> answer is not <what>", the answer
// staying the result text.
int32_t tarn_not_answer(tarn_client *c, const tarn_rpc_outcome &outcome, const char *method,
                        const char *what);

// Arming of c's guard (the 1.0 exports pass the default client).
int32_t op_arm_writes(tarn_client *c, int32_t flag);
int32_t op_arm_shutdown(tarn_client *c, int32_t flag);

#endif  // TARN_EXPORTS_H
