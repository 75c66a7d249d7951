/*
 * tarn - a client library for the aria2 download daemon's JSON-RPC 2.0
 * interface over HTTP POST.
 *
 * The library never opens a connection: the application installs a transport
 * (a tarn_io record of function pointers) that performs each HTTP POST. Every
 * operation returns a status code (0 on success, negative on failure) and
 * leaves diagnostics that the application pulls with the accessors of the
 * "Diagnostics" section. The secret token (4 bytes or more) is masked with
 * '*' in every diagnostic text: the last-error text, the JSON-RPC error
 * message, the warnings (a transport's error text included) and the host
 * handler's error reports. It is masked on the whole text before the text
 * is cut to its buffer, both as it stands and as JSON writes it. The result
 * text (tarn_result_json) is the daemon's data and is kept unmasked, and
 * the fake transport's recorded body is the request as sent, token
 * included.
 *
 * Every text the library hands out is valid UTF-8 where its source was: a
 * text cut to its buffer never ends inside a character, and bytes of a
 * transport's error text that are not UTF-8 are replaced with '?'.
 *
 * Threading: the library starts no threads. Calls from several threads are
 * safe and run one at a time: an operation that talks to the daemon (or the
 * host handler's operations) holds the library's exchange lock from the
 * start of its exchange until its outcome, result text and task cache are
 * stored, so a second thread's operation waits for it; the diagnostic
 * accessors wait the same way. The configuration setters and the task
 * accessors take only a short lock and never wait for an exchange: an
 * exchange copies the endpoint and token at its start, so they may be
 * changed at any time and the transport's url stays the same for the whole
 * call. Internally the exchange lock is always taken before the short one.
 * Texts returned by accessors are still the shared static buffers described
 * at each accessor: a thread that needs one across another thread's calls
 * copies it first.
 *
 * Calls from inside a transport callback (post or free) on the thread that
 * runs the exchange are refused: every operation that would make an
 * exchange returns TARN_EINVAL at once (a handler operation MIVEL_EINVAL)
 * without sending anything or touching the diagnostics, the result text or
 * the task cache, and the running call completes normally. The accessors
 * may be called there. A transport must not wait for another thread that
 * calls into the library while it runs.
 *
 * Returned texts live in static buffers owned by the library, one per
 * accessor unless stated otherwise; each stays valid until the next call of
 * the same accessor. Callers never free them.
 *
 * This header is plain C (C11 and C++ alike). Every export carries the symbol
 * version TARN_1.0, except those of the sections marked 1.1 and 1.2, which
 * carry TARN_1.1 and TARN_1.2.
 */
#ifndef TARN_H
#define TARN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARN_API __attribute__((visibility("default")))
#else
#define TARN_API
#endif

/* ==========================================================================
 * MARK: Status codes
 * ==========================================================================
 * Signed 32-bit. Numbers never change meaning; new codes go at the end.
 * tarn_strerror() gives each its fixed text. */

#define TARN_OK 0
#define TARN_ETRANSPORT (-1) /* the transport failed: daemon unreachable */
#define TARN_EHTTP (-2)      /* HTTP error status without a JSON-RPC body */
#define TARN_ERPC (-3)       /* JSON-RPC error (see tarn_last_rpc_error_*) */
#define TARN_EPROTO (-4)     /* malformed or mismatched response */
#define TARN_EAUTH (-5)      /* the daemon rejected the token */
#define TARN_ENOTFOUND (-6)  /* no such GID, or its URI data was cleared */
#define TARN_EREFUSED (-7)   /* write refused: not armed */
#define TARN_ENOIO (-8)      /* no usable transport installed */
#define TARN_EUNKNOWN (-9)   /* unknown error */
#define TARN_EINVAL (-10)    /* invalid argument */
#define TARN_ENOMEM (-11)    /* out of memory */

/* No estimate: a task's size or speed is not known (tarn_task_eta). */
#define TARN_ENOESTIMATE (-12)

/* ==========================================================================
 * MARK: Transport
 * ==========================================================================
 * A transport is a record of function pointers plus a user pointer that the
 * library hands back unchanged as the first argument of every call and never
 * looks inside. The library keeps the record by pointer and never copies or
 * changes it: an installed record must outlive its installation.
 *
 * post() performs one synchronous HTTP POST of body to url with the given
 * Content-Type. Before the call the library sets *response to NULL,
 * *http_status to 0 and *error to NULL. The transport:
 *   - on an HTTP response (whatever its status) stores the body it obtained
 *     as a NUL-terminated text it allocated in *response, the status in
 *     *http_status, and returns 0;
 *   - on any failure below HTTP (no connection, time-out, a status it chooses
 *     to reject) returns non-zero and may store an allocated error text in
 *     *error.
 * url, body and content_type belong to the library and are valid only for
 * the duration of the call: copy them if they are needed afterwards.
 * Every text the transport hands out is released through free() exactly
 * once, by the library, in the same exchange; when free is NULL nothing is
 * released and the texts stay the transport's business.
 * get() is never called by the library and may be NULL.
 * The library calls the transport on the caller's thread, holding its
 * exchange lock (so calls into the library from the callback are refused,
 * see the top of this header) but never its short lock, and never retries. */
typedef struct tarn_io {
    void *user;
    int32_t (*get)(void *user, const char *url, char **response, int64_t *http_status,
                   char **error);
    int32_t (*post)(void *user, const char *url, const char *body, const char *content_type,
                    char **response, int64_t *http_status, char **error);
    void (*free)(void *user, char *text);
} tarn_io;

/* ==========================================================================
 * MARK: Configuration
 * ==========================================================================
 * None of these records diagnostics; a rejected value leaves the previous
 * one in place. */

/** Installs the process-wide transport; NULL uninstalls it.
 *  The record is not checked: one without post makes every exchange fail
 *  with TARN_ENOIO.
 *  @return TARN_OK always. */
TARN_API int32_t tarn_set_io(const tarn_io *io);

/** Installs the built-in HTTP transport when the library has one.
 *  This library carries none (see transports/curl for a separate one):
 *  @return TARN_ENOIO, leaving the installed transport as it was. */
TARN_API int32_t tarn_use_curl(void);

/** The built-in HTTP transport.
 *  @return NULL: this library carries none. */
TARN_API const tarn_io *tarn_io_curl(void);

/** Sets the daemon's endpoint URL, for example
 *  "http://127.0.0.1:6800/jsonrpc".
 *  Accepted only when it starts with "http://" or "https://" (lower case),
 *  at least one character follows, every character after the scheme is an
 *  ASCII letter, digit or one of ":/._-~", and the whole URL is at most 2047
 *  characters. So queries, percent escapes, user information and bracketed
 *  IPv6 addresses are rejected.
 *  @param url  NUL-terminated text; NULL or empty is rejected.
 *  @return TARN_OK, or TARN_EINVAL (stored endpoint unchanged). */
TARN_API int32_t tarn_set_endpoint(const char *url);

/** The configured endpoint URL, empty when none.
 *  @return a copy in a static buffer, overwritten by the next call. */
TARN_API const char *tarn_endpoint(void);

/** Sets the daemon's RPC secret, sent as "token:<secret>" first parameter.
 *  @param token  any text of at most 511 bytes; NULL or "" clears it.
 *  @return TARN_OK, or TARN_EINVAL for 512 bytes or more (token unchanged). */
TARN_API int32_t tarn_set_token(const char *token);

/** Seeds the request-id counter: the next request carries
 *  (seed mod 2^63) + 1, wrapping from INT64_MAX to 1.
 *  @return TARN_OK always. */
TARN_API int32_t tarn_set_id_seed(uint64_t seed);

/* ==========================================================================
 * MARK: Diagnostics
 * ==========================================================================
 * Every exchange with the daemon clears the last-error text, the HTTP
 * status, the JSON-RPC code and message and the result text when it starts,
 * and fills them as it ends. Argument checks that fail before an exchange
 * leave them as they were. Warnings accumulate in a ring of the last 64 for
 * the life of the process. */

/** JSON-RPC error code of the last failed exchange; 0 when it was not a
 *  JSON-RPC error or the exchange succeeded. */
TARN_API int32_t tarn_last_rpc_error_code(void);

/** JSON-RPC error message of the last failed exchange, token masked; empty
 *  otherwise. The text is the library's own buffer (not a copy): read-only,
 *  cleared in place by the next exchange, whichever thread runs it. */
TARN_API const char *tarn_last_rpc_error_message(void);

/** HTTP status recorded with the last failure; 0 after a successful
 *  exchange (a success's HTTP status is not kept). */
TARN_API int32_t tarn_last_http_code(void);

/** One-line text of the last failure (at most 1023 bytes, token masked);
 *  empty after a successful exchange.
 *  @return a copy in a static buffer, overwritten by the next call. */
TARN_API const char *tarn_last_error(void);

/** JSON text of the last result: the daemon's "result" value, or the
 *  "error" value of a JSON-RPC error, or the whole response when it had
 *  neither; at most 16 MiB (a longer text is cut before the character
 *  that would cross the limit). A string result keeps its quotes: after
 *  tarn_add_uri() it reads "\"2089b05ecca3d829\"". The daemon's data as it
 *  came: the token is not masked here (it could be part of a file name).
 *  @return a copy in a static 16 MiB buffer, overwritten by the next call. */
TARN_API const char *tarn_result_json(void);

/** Number of warnings recorded since load (keeps counting past 64). */
TARN_API int32_t tarn_warning_count(void);

/** Warning ring slot i (0..63); the n-th warning since load lives in slot
 *  n mod 64, so the ring holds the last 64.
 *  @return a copy in a static buffer; empty for an index outside 0..63 or
 *  not yet written. */
TARN_API const char *tarn_warning(int32_t i);

/** Fixed text of a status code; "unknown error" for any unknown code.
 *  @return a static text, never NULL. */
TARN_API const char *tarn_strerror(int32_t code);

/** The library's version text, "1.1.0". */
TARN_API const char *tarn_version(void);

/* ==========================================================================
 * MARK: Global queries
 * ==========================================================================
 * Each sends one request whose only parameter is the token (no "params" at
 * all without a token) and leaves the daemon's "result" as the result text.
 * The figure readers each make their own "aria2.getGlobalStat" exchange and
 * read one member of it as an unsigned 64-bit number; the daemon sends these
 * as decimal strings. A negative figure is malformed.
 *   @param out  receives the figure; written only when TARN_OK is returned.
 *               NULL gives TARN_EINVAL before anything is sent.
 *   @return TARN_OK, the exchange's status, TARN_EPROTO when the member is
 *           missing or not a non-negative number, TARN_ENOMEM when the
 *           answer cannot be read for lack of memory, or TARN_EINVAL. */

/** "aria2.getVersion". @return the exchange's status. */
TARN_API int32_t tarn_get_version(void);
/** "aria2.getSessionInfo". @return the exchange's status. */
TARN_API int32_t tarn_get_session_info(void);
/** "aria2.getGlobalStat". @return the exchange's status. */
TARN_API int32_t tarn_get_global_stat(void);
/** "downloadSpeed" of aria2.getGlobalStat, bytes per second. */
TARN_API int32_t tarn_global_download_speed(uint64_t *out);
/** "uploadSpeed" of aria2.getGlobalStat, bytes per second. */
TARN_API int32_t tarn_global_upload_speed(uint64_t *out);
/** "numActive" of aria2.getGlobalStat. */
TARN_API int32_t tarn_global_active(uint64_t *out);
/** "numWaiting" of aria2.getGlobalStat. */
TARN_API int32_t tarn_global_waiting(uint64_t *out);
/** "numStopped" of aria2.getGlobalStat. */
TARN_API int32_t tarn_global_stopped(uint64_t *out);

/* ==========================================================================
 * MARK: Task listing and accessors
 * ==========================================================================
 * A successful listing replaces the process-wide task cache with the
 * daemon's answer. A listing whose exchange fails (including TARN_ENOMEM
 * while building the request or reading the answer) leaves the previous
 * snapshot readable. A listing that runs out of memory while caching the
 * answer returns TARN_ENOMEM and leaves no snapshot at all: the cache's
 * memory is released and tarn_task_count() gives -2 until the next
 * successful listing. The accessors read the cache only (no daemon call).
 * Tasks are addressed by their 0-based index in the daemon's answer, files
 * by their index in the task's file list.
 *
 * The cache keeps each text at its real length (a GID of 64 bytes or more,
 * a status of 32 or more, an error message of 256 or more, a directory,
 * display name or file path of 8192 or more is kept as the empty text), at
 * most 1,000,000 tasks and 4096 files per task; its memory grows with the
 * answer, not with these limits.
 *
 * Text accessors never return NULL: they return the empty text when nothing
 * is addressed. tarn_task_gid, _status, _dir and _display_name share one
 * buffer, so each overwrites the text the others returned: copy a text
 * before the next call. */

/** Lists the active downloads ("aria2.tellActive").
 *  @return TARN_OK, the exchange's status, or TARN_ENOMEM when the answer
 *  cannot be cached (no snapshot is left then). */
TARN_API int32_t tarn_tell_active(void);

/** Lists one page of waiting downloads ("aria2.tellWaiting").
 *  @param offset  first position; values below 0 are sent as 0.
 *  @param num     page size; values of 0 or below are sent as 100000.
 *  @return as tarn_tell_active(). */
TARN_API int32_t tarn_tell_waiting(int32_t offset, int32_t num);

/** Lists one page of stopped downloads ("aria2.tellStopped"); arguments as
 *  tarn_tell_waiting(). */
TARN_API int32_t tarn_tell_stopped(int32_t offset, int32_t num);

/** Caches the one download gid ("aria2.tellStatus") as task 0.
 *  @param gid  NULL or empty gives TARN_EINVAL with nothing sent.
 *  @return as tarn_tell_active(), or TARN_EINVAL. */
TARN_API int32_t tarn_tell_status(const char *gid);

/** Number of cached tasks; -2 when nothing has been listed yet, or when the
 *  last listing ran out of memory while caching its answer. */
TARN_API int32_t tarn_task_count(void);

/** GID of task index; empty when index addresses nothing.
 *  Shared buffer: the next tarn_task_gid, _status, _dir or _display_name
 *  call overwrites it, so printf("%s %s", tarn_task_gid(i),
 *  tarn_task_status(i)) prints one text twice; copy it first. */
TARN_API const char *tarn_task_gid(int32_t index);
/** Status word ("active", "waiting", "paused", "error", "complete",
 *  "removed").
 *  Shared buffer: the next tarn_task_gid, _status, _dir or _display_name
 *  call overwrites it; copy it before the next. */
TARN_API const char *tarn_task_status(int32_t index);
/** Download directory.
 *  Shared buffer: the next tarn_task_gid, _status, _dir or _display_name
 *  call overwrites it; copy it before the next. */
TARN_API const char *tarn_task_dir(int32_t index);
/** Display name: the torrent's name, else the last component of the first
 *  usable file path.
 *  Shared buffer: the next tarn_task_gid, _status, _dir or _display_name
 *  call overwrites it; copy it before the next. */
TARN_API const char *tarn_task_display_name(int32_t index);

/* The 64-bit accessors write *out and return TARN_OK, or return TARN_EINVAL
 * with *out untouched when index addresses nothing or out is NULL. */

/** Total length in bytes. */
TARN_API int32_t tarn_task_total_length(int32_t index, uint64_t *out);
/** Completed length in bytes. */
TARN_API int32_t tarn_task_completed_length(int32_t index, uint64_t *out);
/** Download speed in bytes per second. */
TARN_API int32_t tarn_task_download_speed(int32_t index, uint64_t *out);
/** Upload speed in bytes per second. */
TARN_API int32_t tarn_task_upload_speed(int32_t index, uint64_t *out);
/** Number of connections. */
TARN_API int32_t tarn_task_connections(int32_t index, uint64_t *out);
/** The daemon's error code for the task; TARN_EINVAL also when the daemon
 *  sent none. */
TARN_API int32_t tarn_task_error_code(int32_t index, uint64_t *out);

/** The task's error message; own buffer, empty when there is none. */
TARN_API const char *tarn_task_error_message(int32_t index);

/** Progress in thousandths, 0 to 1000 (rounded down; 1000 for a task with
 *  unknown total length that has completed bytes); -2 when index addresses
 *  nothing. */
TARN_API int32_t tarn_task_progress_permille(int32_t index);

/** Number of files the task lists (at most 4096); -2 when index addresses
 *  nothing. */
TARN_API int32_t tarn_task_file_count(int32_t index);

/** Path of file `file` of task index; own buffer, empty when nothing is
 *  addressed. */
TARN_API const char *tarn_task_file_path(int32_t index, int32_t file);

/** Length of file `file` in bytes; TARN_EINVAL with *out untouched when
 *  nothing is addressed or out is NULL. */
TARN_API int32_t tarn_task_file_length(int32_t index, int32_t file, uint64_t *out);

/** 1 when the file is selected for download, 0 when not, -2 when nothing is
 *  addressed. */
TARN_API int32_t tarn_task_file_selected(int32_t index, int32_t file);

/* ==========================================================================
 * MARK: Per-download reads
 * ==========================================================================
 * Each leaves the daemon's "result" as the result text, for the application
 * to parse; none touches the task cache or needs writes armed.
 *   @param gid  NULL or empty gives TARN_EINVAL with nothing sent.
 *   @return the exchange's status (TARN_ENOTFOUND for an unknown GID). */

/** "aria2.getUris" of gid. */
TARN_API int32_t tarn_get_uris(const char *gid);
/** "aria2.getFiles" of gid. */
TARN_API int32_t tarn_get_files(const char *gid);
/** "aria2.getOption" of gid. */
TARN_API int32_t tarn_get_option(const char *gid);
/** "aria2.getPeers" of gid. */
TARN_API int32_t tarn_get_peers(const char *gid);
/** "aria2.getServers" of gid. */
TARN_API int32_t tarn_get_servers(const char *gid);
/** "aria2.getGlobalOption". */
TARN_API int32_t tarn_get_global_option(void);

/* ==========================================================================
 * MARK: Write guard and control
 * ==========================================================================
 * Every operation that changes the daemon's state is refused with
 * TARN_EREFUSED, sending nothing, until writes are armed; the refusal's
 * last-error text names the method. Shutting the daemon down needs shutdown
 * armed as well. The guard comes before the argument checks, so a disarmed
 * call with bad arguments returns TARN_EREFUSED. */

/** Arms writes (flag != 0) or disarms them (flag == 0, which also disarms
 *  shutdown). @return TARN_OK always. */
TARN_API int32_t tarn_arm_writes(int32_t flag);
/** 1 while writes are armed, else 0. */
TARN_API int32_t tarn_writes_armed(void);
/** Arms shutdown (flag != 0), possible only while writes are armed;
 *  otherwise disarms it. @return TARN_OK always. */
TARN_API int32_t tarn_arm_shutdown(int32_t flag);
/** 1 while shutdown is armed, else 0. */
TARN_API int32_t tarn_shutdown_armed(void);

/* The GID commands return TARN_EREFUSED, then TARN_EINVAL for a NULL or
 * empty gid (nothing sent), else the exchange's status. */

/** "aria2.pause", or "aria2.forcePause" when force != 0. */
TARN_API int32_t tarn_pause(const char *gid, int32_t force);
/** "aria2.pauseAll", or "aria2.forcePauseAll" when force != 0. */
TARN_API int32_t tarn_pause_all(int32_t force);
/** "aria2.unpause". */
TARN_API int32_t tarn_unpause(const char *gid);
/** "aria2.unpauseAll". */
TARN_API int32_t tarn_unpause_all(void);
/** "aria2.remove", or "aria2.forceRemove" when force != 0. */
TARN_API int32_t tarn_remove(const char *gid, int32_t force);
/** "aria2.removeDownloadResult". */
TARN_API int32_t tarn_remove_download_result(const char *gid);
/** "aria2.purgeDownloadResult". */
TARN_API int32_t tarn_purge_download_result(void);
/** "aria2.saveSession". */
TARN_API int32_t tarn_save_session(void);
/** "aria2.shutdown", or "aria2.forceShutdown" when force != 0; needs both
 *  tarn_arm_writes(1) and tarn_arm_shutdown(1), else TARN_EREFUSED. */
TARN_API int32_t tarn_shutdown_server(int32_t force);

/* ==========================================================================
 * MARK: Option changes
 * ========================================================================== */

/** "aria2.changeOption": sets option key of download gid to value, sent as a
 *  JSON string (so "0" stays the text "0"). The key is not checked against
 *  the catalogue.
 *  @return TARN_EINVAL for a NULL or empty gid (checked before the guard),
 *  TARN_EREFUSED, TARN_EINVAL for a NULL or empty key or NULL value, else the
 *  exchange's status. */
TARN_API int32_t tarn_change_option(const char *gid, const char *key, const char *value);
/** "aria2.changeGlobalOption": as tarn_change_option() for the daemon as a
 *  whole. @return TARN_EREFUSED, TARN_EINVAL, or the exchange's status. */
TARN_API int32_t tarn_change_global_option(const char *key, const char *value);

/* ==========================================================================
 * MARK: Queue position and URI changes
 * ========================================================================== */

#define TARN_POS_SET 0 /* position counted from the start of the queue */
#define TARN_POS_CUR 1 /* from the download's own position */
#define TARN_POS_END 2 /* from the end of the queue */

/** "aria2.changePosition": moves download gid in the queue.
 *  @param pos  target position, negative allowed (sent as is).
 *  @param how  TARN_POS_SET, TARN_POS_CUR or TARN_POS_END, sent as "POS_SET",
 *              "POS_CUR" or "POS_END"; any other value is sent as that
 *              integer and the daemon refuses it.
 *  @return TARN_EREFUSED, TARN_EINVAL for a NULL or empty gid, or the
 *  exchange's status; the result text holds the new position. */
TARN_API int32_t tarn_change_position(const char *gid, int32_t pos, int32_t how);

/** "aria2.changeUri": adds one URI to the first file of download gid.
 *  @param position  where to insert among that file's URIs (from 0); a
 *                   negative value appends.
 *  @return TARN_EREFUSED, TARN_EINVAL for a NULL or empty gid or uri, or the
 *  exchange's status; the result text holds [deleted, added]. */
TARN_API int32_t tarn_change_uri(const char *gid, const char *uri, int32_t position);

/* ==========================================================================
 * MARK: Adding downloads
 * ==========================================================================
 * On TARN_OK the result text holds the new download's GID as a quoted JSON
 * string. */

/** "aria2.addUri" of one URI.
 *  @param dir  target directory, or NULL for the daemon's default.
 *  @param out  output file name, or NULL.
 *  @return TARN_EREFUSED, TARN_EINVAL for a NULL or empty uri, or the
 *  exchange's status. */
TARN_API int32_t tarn_add_uri(const char *uri, const char *dir, const char *out);

/** "aria2.addTorrent" of a torrent file's bytes (sent base64-encoded).
 *  The daemon refuses requests above its --rpc-max-request-size (2 MiB by
 *  default) by dropping the connection.
 *  @param bytes  the torrent's contents; NULL gives TARN_EINVAL.
 *  @param count  their number, at least 1.
 *  @param dir    target directory, or NULL.
 *  @return TARN_EREFUSED, TARN_EINVAL, TARN_ENOMEM when the bytes cannot be
 *  encoded, or the exchange's status. */
TARN_API int32_t tarn_add_torrent(const uint8_t *bytes, uint64_t count, const char *dir);

/** "aria2.addUri" of a magnet link, which must start with "magnet:?".
 *  @return TARN_EREFUSED, TARN_EINVAL, or the exchange's status. */
TARN_API int32_t tarn_add_magnet(const char *link, const char *dir);

/* ==========================================================================
 * MARK: Host handler
 * ==========================================================================
 * A host that drives several download back ends reads this table by layout:
 * six pointer-sized slots. Each operation takes the host's own transport, a
 * settings JSON text naming the daemon, and an output buffer that receives a
 * result JSON on success or {"error":"..."} on most failures (only when it
 * fits whole). The operations use a client of their own per call; they
 * neither read nor change the process-wide configuration or write guard,
 * but they do leave the process-wide diagnostics and result text. Each runs
 * whole under the library's exchange lock, so a host may call them from
 * several threads (they run one at a time). The call's token is masked in
 * every error report, before the report is cut to 383 bytes. */

#define MIVEL_OK 0
#define MIVEL_EAUTH (-1)        /* the daemon rejected the secret token */
#define MIVEL_ENOTFOUND (-2)    /* the daemon says the item does not exist */
#define MIVEL_ERATELIMIT (-3)   /* HTTP 429 */
#define MIVEL_EUNAVAILABLE (-4) /* unreachable, or HTTP 500 and above */
#define MIVEL_EFAILED (-5)      /* any other failure of the exchange */
#define MIVEL_EUNSUPPORTED (-6) /* no usable transport, or not supported */
#define MIVEL_EINVAL (-8)       /* settings or request missing or malformed */
#define MIVEL_ENOSPACE (-9)     /* out of memory, or out_cap too small */

/** Checks that the daemon of settings_json is reachable and accepts the
 *  token; on success writes {"RuntimeType":"ARIA2","Config":"<KeyUrl>"} and,
 *  when the settings carry no "ID", a new "ID". */
typedef int32_t (*mivel_validate_fn)(const tarn_io *io, const char *settings_json, char *out,
                                     int32_t out_cap);

/** Adds the request's "Link" to the daemon ("aria2.addUri") and writes
 *  {"InstantURL":...,"InstantName":...,"InstantSize":0,"message":GID}. */
typedef int32_t (*mivel_download_fn)(const tarn_io *io, const char *settings_json,
                                     const char *request_json, char *out, int32_t out_cap);

typedef struct mivel_handler {
    const char *type_name;      /* slot 0: "ARIA2" */
    uintptr_t kind;             /* slot 1: 36 */
    mivel_validate_fn validate; /* slot 2 */
    void (*reserved3)(void);    /* slot 3: NULL, not provided */
    void (*reserved4)(void);    /* slot 4: NULL, not provided */
    mivel_download_fn download; /* slot 5 */
} mivel_handler;

/** The "ARIA2" handler table: the same constant address on every call,
 *  never NULL. The host must not write through it. */
TARN_API const mivel_handler *mivel_get(void);

/* ==========================================================================
 * MARK: Option catalogue
 * ========================================================================== */

/** Number of known daemon option keys: 109. */
TARN_API int32_t tarn_option_key_count(void);

/** Option key at index, in ascending byte order ("all-proxy" ...
 *  "user-agent"); the empty text for any index outside 0..108. The text is
 *  constant for the life of the library. */
TARN_API const char *tarn_option_key(int32_t index);

/* ==========================================================================
 * MARK: Fake transport
 * ==========================================================================
 * A scripted in-process transport: answers posts from a table of routes and
 * records what was sent. Its functions run one at a time with the library's
 * exchanges, so it may be scripted and read from any thread; the live texts
 * (last method, content type) change with the next post. */

/** The fake's constant transport record. */
TARN_API const tarn_io *tarn_io_fake(void);

/** Installs the fake as tarn_set_io() does; does not reset it.
 *  @return TARN_OK always. */
TARN_API int32_t tarn_use_fake(void);

/** Drops every route and clears the counts and recorded texts.
 *  @return TARN_OK always. */
TARN_API int32_t tarn_fake_reset(void);

/** Adds or updates a route. The first route (in insertion order) whose
 *  method is "*" or equals the request's method, and whose URL is NULL or
 *  equals the posted URL, answers.
 *  @param method  required; "*" matches every method.
 *  @param url     NULL matches every URL.
 *  @param mode    1: the post fails with text as its error text; any other
 *                 value: the post answers text with http_status. A scripted
 *                 "id":1 is rewritten to the request's id.
 *  @param text    NULL counts as empty.
 *  @return TARN_OK, TARN_EINVAL for a NULL method, or TARN_ENOMEM. */
TARN_API int32_t tarn_fake_route(const char *method, const char *url, int32_t mode,
                                 int64_t http_status, const char *text);

/** Posts since the last reset. */
TARN_API int32_t tarn_fake_calls(void);
/** Posts since the last reset that tarn_call's guard would count as
 *  writes: a method off its read-only list, or a system.multicall holding
 *  one (any member named "methodName" of any call inside it counts). */
TARN_API int32_t tarn_fake_write_calls(void);
/** Method of the last post (empty when unreadable); live text, changes with
 *  the next post. */
TARN_API const char *tarn_fake_last_method(void);
/** Body of the last post, the request as sent (token included), cut to at
 *  most 1 MiB - 1 bytes at a character boundary; method, id and write
 *  counting always come from the whole body. A copy that stays unchanged
 *  until the next call of this function. */
TARN_API const char *tarn_fake_last_body(void);
/** Content type of the last post; live text, changes with the next post. */
TARN_API const char *tarn_fake_last_content_type(void);

/* ==========================================================================
 * MARK: Version 1.1: any method, adding with options, one-request refresh
 * ==========================================================================
 * Everything below carries the symbol version TARN_1.1 and runs through the
 * same exchange, diagnostics, token masking and write guard as the rest.
 *
 * Arguments given as JSON text (params_json, options_json) are read as
 * strict standard JSON before anything is sent; when one is refused, the
 * status is TARN_EINVAL and, unlike the other argument checks, the last-error
 * text says what was wrong with it (HTTP status and JSON-RPC code 0). */

/** Calls any daemon method and leaves its "result" as the result text; the
 *  task cache is not touched.
 *  @param method       "aria2.<name>" or "system.<name>"; NULL gives
 *                      TARN_EINVAL, any other prefix TARN_EINVAL with a
 *                      last-error text.
 *  @param params_json  NULL for no parameters, or the text of a JSON array
 *                      of the method's own parameters, without the token:
 *                      for aria2.* methods the token, when one is set, is
 *                      put first (with none and NULL, the request carries no
 *                      "params"). system.* methods get no token.
 *                      For "system.multicall" it must be one array of
 *                      {"methodName": ..., "params": [...]} calls ("params"
 *                      may be left out); the token is put first into the
 *                      parameters of every inner aria2.* call.
 *  Guarded: the read-only methods (aria2.tellActive, tellWaiting,
 *  tellStopped, tellStatus, getUris, getFiles, getPeers, getServers,
 *  getOption, getGlobalOption, getGlobalStat, getVersion, getSessionInfo,
 *  system.listMethods, system.listNotifications) run unarmed; every other
 *  method, including any this library does not know, needs
 *  tarn_arm_writes(1), and aria2.shutdown and aria2.forceShutdown need
 *  tarn_arm_shutdown(1) as well. A system.multicall is judged by the
 *  methods it holds: one write inside makes the whole call need arming, and
 *  the refusal names that method. The arguments are checked before the
 *  guard (the guard needs them), so bad JSON gives TARN_EINVAL even when
 *  disarmed.
 *  @return TARN_OK, TARN_EINVAL, TARN_EREFUSED, TARN_ENOMEM, or the
 *  exchange's status. A system.multicall whose inner calls fail still
 *  returns TARN_OK: the errors are elements of its result. */
TARN_API int32_t tarn_call(const char *method, const char *params_json);

/* Adding with options. options_json is NULL (no options) or the text of a
 * JSON object whose values are strings, or arrays of strings for options
 * given several times ("header"); any other value (a number, a boolean)
 * gives TARN_EINVAL with a last-error text naming the key, since the daemon
 * silently ignores option values that are not strings. Keys are not checked
 * against the catalogue. position is -1 to append to the queue, or the
 * queue position (from 0) to insert at; below -1 gives TARN_EINVAL. All
 * three are guarded (refusal checked first) and, on TARN_OK, leave the
 * daemon's answer as the result text. */

/** "aria2.addUri" of one download from count URIs, which must all point to
 *  the same file (mirrors).
 *  @param uris   count non-empty texts; NULL, a NULL or empty entry, or
 *                count below 1 gives TARN_EINVAL.
 *  @return TARN_EREFUSED ("aria2.addUri"), TARN_EINVAL, TARN_ENOMEM, or the
 *  exchange's status; the result text holds the GID as a quoted string. */
TARN_API int32_t tarn_add_uris(const char *const *uris, int32_t count, const char *options_json,
                               int32_t position);

/** "aria2.addTorrent" of a torrent file's bytes, as tarn_add_torrent()
 *  sends them (base64, same size limits), with options and position.
 *  @return TARN_EREFUSED ("aria2.addTorrent"), TARN_EINVAL, TARN_ENOMEM, or
 *  the exchange's status; the result text holds the GID. */
TARN_API int32_t tarn_add_torrent_opts(const uint8_t *bytes, uint64_t count,
                                       const char *options_json, int32_t position);

/** "aria2.addMetalink" of a Metalink file's bytes (sent base64-encoded),
 *  with options and position.
 *  @return TARN_EREFUSED ("aria2.addMetalink"), TARN_EINVAL, TARN_ENOMEM, or
 *  the exchange's status; the result text holds a JSON array of the GIDs
 *  the file gave. */
TARN_API int32_t tarn_add_metalink(const uint8_t *bytes, uint64_t count, const char *options_json,
                                   int32_t position);

/** Refreshes a whole download screen, in one request in the steady state:
 *  one "system.multicall" of aria2.getGlobalStat, aria2.tellActive,
 *  aria2.tellWaiting(0, waiting_max), aria2.tellStopped(-1, stopped_max) and
 *  aria2.getSessionInfo, the listings asking only for the members the task
 *  accessors read (gid, status, totalLength, completedLength,
 *  downloadSpeed, uploadSpeed, connections, errorCode, errorMessage, dir,
 *  files, bittorrent). When tasks of the previous refresh are in no list
 *  now and a list cut by waiting_max or stopped_max could hide them, a
 *  second "system.multicall" asks aria2.tellStatus (same members) for
 *  exactly those GIDs, so that each gets its real event (see Events below).
 *  Not guarded.
 *  On TARN_OK the task cache holds one snapshot, the active tasks, then the
 *  waiting (paused ones included) in queue order, then the stopped ones
 *  newest first, read with the task accessors above; the global figures
 *  are kept for tarn_refresh_stat(); the events since the previous refresh
 *  replace the previous events; the result text holds the result of the
 *  last multicall sent (the second one when there was one).
 *  @param waiting_max  most waiting tasks to list, 0 or more (0 lists none);
 *                      a list cut short holds the front of the queue.
 *  @param stopped_max  most stopped tasks to list, 0 or more; a list cut
 *                      short holds the newest results.
 *  @return TARN_OK; TARN_EINVAL for a negative maximum (nothing sent); the
 *  exchange's status (of either multicall); when an inner call fails, that
 *  call's status as any failed exchange classifies it (TARN_EAUTH for a
 *  rejected token, ...), with its code and message in the diagnostics and
 *  its error object as the result text (an aria2.tellStatus of a GID the
 *  daemon does not know is no failure: that task is gone); TARN_EPROTO for
 *  an answer of the wrong shape; TARN_ENOMEM.
 *  On any failure the previous snapshot, figures and events stay as they
 *  were, except when caching the tasks runs out of memory: then, as after
 *  any listing that runs out, there is no snapshot (figures and events
 *  stay). Running out of memory after the answer arrived leaves the
 *  last-error text "out of memory comparing the tasks for events" (the
 *  snapshot stays) or "out of memory caching the tasks" (no snapshot). */
TARN_API int32_t tarn_refresh(int32_t waiting_max, int32_t stopped_max);

#define TARN_STAT_DOWNLOAD_SPEED 0 /* "downloadSpeed", bytes per second */
#define TARN_STAT_UPLOAD_SPEED 1   /* "uploadSpeed", bytes per second */
#define TARN_STAT_ACTIVE 2         /* "numActive" */
#define TARN_STAT_WAITING 3        /* "numWaiting" */
#define TARN_STAT_STOPPED 4        /* "numStopped" */

/** One global figure of the last successful tarn_refresh(), with no
 *  request; read by the rules of the tarn_global_* readers.
 *  @param which  one of the TARN_STAT_* constants, else TARN_EINVAL.
 *  @param out    receives the figure; written only on TARN_OK; NULL gives
 *                TARN_EINVAL.
 *  @return TARN_OK, TARN_EINVAL, TARN_ENOTFOUND before the first successful
 *  refresh, or TARN_EPROTO when the daemon's figure was missing or not a
 *  non-negative number. Sets no diagnostics. */
TARN_API int32_t tarn_refresh_stat(int32_t which, uint64_t *out);

/* Events: what changed between the last two successful refreshes, one
 * event per GID, compared by GID. The first refresh is the baseline and
 * gives none. Events describe states, not the steps between them: a
 * download that was paused, resumed and completed between two refreshes
 * gives one TARN_EVENT_COMPLETE, and one that started and stopped gives
 * only its final state's event. A task of the previous refresh that no
 * list holds now is never passed over: when a cut list could hide it, the
 * refresh asks the daemon for its state and gives that state's event, and
 * a GID the daemon no longer knows is TARN_EVENT_GONE. A task listed now
 * and not before is news, except a waiting one behind a waiting list that
 * was cut, and, behind a stopped list that was cut, a result older than
 * the previous refresh (it may have been there unseen): the daemon's
 * count of results ("numStoppedTotal") tells how many of the newest are
 * new; a daemon that sends none, those listed before the first result the
 * previous refresh listed. After a daemon restart (its session id
 * changed), tasks that came back under the same GID give no
 * TARN_EVENT_START or TARN_EVENT_PAUSE for the restart itself; those that
 * did not come back are TARN_EVENT_GONE. Events are in the new snapshot's
 * order, then those of tasks that no list holds now, in the previous
 * refresh's order. A failed refresh leaves the events as they were. */

#define TARN_EVENT_START 1    /* now active, and was not (or is new) */
#define TARN_EVENT_PAUSE 2    /* now paused, and was not */
#define TARN_EVENT_STOP 3     /* now removed, and was not */
#define TARN_EVENT_COMPLETE 4 /* now complete, and was not */
#define TARN_EVENT_ERROR 5    /* now failed, and was not */
/* A torrent now seeding (active, completed length at its total) that was
 * not, by any route; once while it stays listed. */
#define TARN_EVENT_BT_COMPLETE 6
#define TARN_EVENT_GONE 7 /* no longer listed at all */

/** Number of events of the last successful refresh; 0 before the second. */
TARN_API int32_t tarn_event_count(void);

/** GID of event index; own buffer, valid until the next call, empty when
 *  index addresses no event. Never NULL. */
TARN_API const char *tarn_event_gid(int32_t index);

/** Kind of event index, one of TARN_EVENT_*; TARN_ENOTFOUND when index
 *  addresses no event. */
TARN_API int32_t tarn_event_kind(int32_t index);

/** Estimated seconds until task index of the cache completes: its remaining
 *  bytes over its download speed, rounded up (0 once complete).
 *  @param seconds  written only on TARN_OK; NULL gives TARN_EINVAL.
 *  @return TARN_OK, TARN_ENOTFOUND when index addresses no cached task, or
 *  TARN_ENOESTIMATE when the total length is unknown (0) or the speed is 0
 *  (a paused or queued task). Sets no diagnostics. */
TARN_API int32_t tarn_task_eta(int32_t index, uint64_t *seconds);

/* ==========================================================================
 * MARK: Version 1.2
 * ==========================================================================
 * Everything below carries the symbol version TARN_1.2. */

/** Drops a transport record that is about to be freed: every client that
 *  has io installed drops it, as if tarn_set_io(NULL) had been called for
 *  it, so that its next operation gives TARN_ENOIO instead of calling into
 *  freed memory. An operation running meanwhile completes first (this call
 *  waits for it); called from inside a transport's post or free, it does
 *  not wait. Clients with another transport keep it.
 *
 *  A transport library calls this from its own release function, and finds
 *  it at run time, so that it need not link against libtarn:
 *      dlvsym(RTLD_DEFAULT, "tarn_io_release", "TARN_1.2")
 *  (NULL when no libtarn of 1.2 or later is loaded: nothing to drop then).
 *  libtarn_curl's tarn_curl_free does so.
 *  @param io  NULL drops nothing.
 *  @return how many clients dropped io (0 when none had it installed). */
TARN_API int32_t tarn_io_release(const tarn_io *io);

#ifdef __cplusplus
}
#endif

#endif /* TARN_H */
