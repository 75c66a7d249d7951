// Internal interface of the host handler: the per-call context, the settings
// loader, the failure report and the result delivery shared by the validate
// and download operations. Nothing here is exported; the host reaches the
// operations only through the table that mivel_get() returns.
#ifndef TARN_HANDLER_H
#define TARN_HANDLER_H

#include <stddef.h>
#include <stdint.h>

#include "tarn.h"
#include "tarn_core.h"
#include "yyjson.h"

namespace tarn_handler {

constexpr const char *kTypeName = "ARIA2";
constexpr uintptr_t kKind = 36;   // the host's back-end number; unused here
constexpr size_t kFailCap = 384;  // failure text: 383 bytes and the NUL
constexpr size_t kNumCap = 128;   // a rendered JSON integer and the NUL

// Everything one handler call knows, on the caller's stack. The client is an
// ordinary client record of its own, never the default one, so a handler
// call's exchange shares no state and no lock with any other call. Of the
// default client it reads the token (ready_client: its texts hide that too)
// and, at its end, takes the exchange lock to leave its diagnostics and
// result there (the destructor), waiting for a call the default client runs.
struct handler_ctx {
    tarn_client client;
    char url[kEndpointCap];  // endpoint composed or taken by load()
    char token[kTokenCap];   // secret from the settings; empty for none

    bool exchanged = false;  // an exchange was made over client

    // The record is listed among the live clients while the call runs, so
    // that a handler call from inside its transport is seen as nested.
    handler_ctx() : url(), token() { tarn_client_list_transient(&client); }
    // Runs after the call's outcome has released the client: the call's
    // diagnostics and result become the default client's, as the 1.0
    // handler left them in the process-wide ones.
    ~handler_ctx() {
        if (exchanged) tarn_diag_mirror(tarn_default(), &client);
        tarn_client_fini(&client);
    }
    handler_ctx(const handler_ctx &) = delete;
    handler_ctx &operator=(const handler_ctx &) = delete;
    // Back to the state of a fresh context (keeps the client record).
    void clear();
};

// Resets ctx, checks the transport and reads the settings into ctx->url and
// ctx->token. On failure the report is already made into out.
// Returns MIVEL_OK, MIVEL_EUNSUPPORTED or MIVEL_EINVAL.
int32_t load(handler_ctx *ctx, const tarn_io *io, const char *settings, char *out, int32_t out_cap);

// The first member called name of the settings object, as text: strings as
// they stand, integers rendered into num (capacity kNumCap), booleans as
// "True" / "False". Null for absent or any other kind of value.
const char *setting(yyjson_val *root, const char *name, char *num);

// Recognises "true" / "false" after leading blanks, followed by the end or a
// blank. Returns 1 and sets *flag, or 0 leaving *flag untouched.
int32_t parse_bool_loose(const char *text, int32_t *flag);

// The failure report: {"error":"<text>"} into out when it fits whole (never
// for MIVEL_ENOSPACE), with the call's token masked. Returns status.
int32_t fail(handler_ctx *ctx, int32_t status, char *out, int32_t out_cap, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The report for an operation called from inside a transport callback of a
// running exchange (of any client): MIVEL_EINVAL, with nothing sent and no
// client's diagnostics or result text touched.
int32_t refuse_nested(handler_ctx *ctx, char *out, int32_t out_cap);

// Parses text strictly (standard JSON, no reader flags). Null when it is no
// JSON or memory ran out; *oom tells the two apart, so that a host is never
// told its valid settings are malformed when it was the memory that failed.
yyjson_doc *read_json(const char *text, bool *oom);

// Writes the result document compactly into out when it fits whole with its
// NUL, then releases it. Returns MIVEL_OK or MIVEL_ENOSPACE (out untouched;
// no report). A document that could not be built whole (built false) is
// reported as out of memory instead: a result missing a member would look
// complete to the host.
int32_t deliver(handler_ctx *ctx, yyjson_mut_doc *doc, bool built, char *out, int32_t out_cap);

// Points the per-call client at the endpoint and token that load() produced.
void ready_client(handler_ctx *ctx);

// The handler status for a failed exchange's library status; the HTTP status
// of the outcome tells rate limiting and server failure apart.
int32_t map_status(int32_t lib_status, int64_t http_status);

// Maps a failed exchange and reports "<what> failed: <reason>", the reason
// being the daemon's message, or the library's text for lib_status.
int32_t report_exchange(handler_ctx *ctx, const char *what, int32_t lib_status, int64_t http_status,
                        char *out, int32_t out_cap);

// The table's operations (slots 2 and 5).
int32_t h_validate(const tarn_io *io, const char *settings_json, char *out, int32_t out_cap);
int32_t h_download(const tarn_io *io, const char *settings_json, const char *request_json,
                   char *out, int32_t out_cap);

}  // namespace tarn_handler

#endif  // TARN_HANDLER_H
