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
 * is cut to its buffer, as it stands and in every spelling a JSON string may
 * give it (any character as an escape, \u escapes with hex digits in either
 * case, "\/", a character beyond ASCII as its \u escape or surrogate pair),
 * since a message may quote JSON that another writer wrote. The host
 * handler's texts, which become the default client's, hide the default
 * client's token as well as the handler's own. The result
 * text (tarn_result_json) is the daemon's data and is kept unmasked, and
 * the fake transport's recorded body is the request as sent, token
 * included.
 *
 * Every text the library hands out is valid UTF-8 where its source was: a
 * text cut to its buffer never ends inside a character, and bytes of a
 * transport's error text that are not UTF-8 are replaced with '?'.
 *
 * Threading: the library starts no threads and keeps no thread-local
 * storage (what it knows of the thread running a call is in the client's
 * record), so a host may load it with dlopen and run leak checkers that
 * scan threads' storage. Every call of this interface acts on the default
 * client (see "Clients (version 1.2)"). Calls from several threads are
 * safe and run one at a time on it: an operation that
 * talks to the daemon holds the client's exchange lock from the start of
 * its exchange until its outcome, result text and task cache are stored,
 * so a second thread's operation waits for it. The configuration setters,
 * the task accessors and the diagnostic accessors take only a short lock
 * and never wait for an exchange: the diagnostics read are those of the
 * last finished call (on the thread running a call, that call's own). An
 * exchange copies the endpoint and token at its start, so they may be
 * changed at any time and the transport's url stays the same for the whole
 * call. The host handler's operations run on clients of their own, in
 * parallel with everything else; what they leave is then the default
 * client's last call, as before. Texts returned by accessors are still
 * shared, one buffer per accessor as described at each: a thread that needs
 * one across another thread's calls copies it first.
 *
 * Calls from inside a transport callback (post or free) on the thread that
 * runs the exchange, on the same client, are refused: every operation that
 * would make an exchange returns TARN_EINVAL at once (a handler operation
 * MIVEL_EINVAL, from inside any callback) without sending anything or
 * touching the diagnostics, the result text or the task cache, and the
 * running call completes normally. The accessors may be called there. A
 * transport must not wait for another thread that calls into the same
 * client while it runs.
 *
 * Returned texts live in buffers owned by the library, held by the default
 * client (allocated at an accessor's first call), one per accessor unless
 * stated otherwise; each stays valid until the next call of the same
 * accessor. Callers never free them.
 *
 * This header is plain C (C11 and C++ alike). Every export carries the symbol
 * version TARN_1.0, except those of the sections marked 1.1, 1.2 and 1.3,
 * which carry TARN_1.1, TARN_1.2 and TARN_1.3.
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
#define TARN_EHTTP (-2)      /* HTTP error status without a JSON-RPC result */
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
 * The library calls the transport on the caller's thread, holding the
 * calling client's exchange lock (so calls into that client from the
 * callback are refused, see the top of this header) but never its short
 * lock, and never retries. */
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
 *  This library carries none (libtarn_curl, tarn_curl.h, is a separate one):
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
 *  @return a copy in the default client's buffer for this accessor,
 *  overwritten by the next call. */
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
 *  rewritten in place, whichever thread runs it, when the next call that
 *  records an outcome ends (an exchange, the host handler's too, or a write
 *  refused unsent), and so emptied unless that call also ends in a JSON-RPC
 *  error; a thread reading it meanwhile may see parts of both texts. */
TARN_API const char *tarn_last_rpc_error_message(void);

/** HTTP status recorded with the last failure; 0 after a successful
 *  exchange (a success's HTTP status is not kept). */
TARN_API int32_t tarn_last_http_code(void);

/** One-line text of the last failure (at most 1023 bytes, token masked);
 *  empty after a successful exchange.
 *  @return a copy in the default client's buffer for this accessor,
 *  overwritten by the next call. */
TARN_API const char *tarn_last_error(void);

/** JSON text of the last result: the daemon's "result" value, or the
 *  "error" value of a JSON-RPC error, or the whole response when it had
 *  neither (a result or error that is null counts as none). Such an answer
 *  is a success with the warning "response has neither result nor error"
 *  under a 2xx HTTP status (or none stored), and TARN_EHTTP with the text
 *  "HTTP <status> with neither result nor error" under any other status,
 *  for every call (a write's included): the server said the call failed
 *  and the body does not say otherwise. At most 16 MiB (a longer text is cut before the character
 *  that would cross the limit). A string result keeps its quotes: after
 *  tarn_add_uri() it reads "\"2089b05ecca3d829\"". The daemon's data as it
 *  came: the token is not masked here (it could be part of a file name).
 *  @return a copy in the default client's 16 MiB buffer for this accessor,
 *  overwritten by the next call. */
TARN_API const char *tarn_result_json(void);

/** Number of warnings recorded since load (keeps counting past 64). */
TARN_API int32_t tarn_warning_count(void);

/** Warning ring slot i (0..63); the n-th warning since load lives in slot
 *  n mod 64, so the ring holds the last 64.
 *  @return a copy in the default client's buffer for this accessor; empty
 *  for an index outside 0..63 or not yet written. */
TARN_API const char *tarn_warning(int32_t i);

/** Fixed text of a status code; "unknown error" for any unknown code.
 *  @return a static text, never NULL. */
TARN_API const char *tarn_strerror(int32_t code);

/* Names of the library's numbers (1.3), for logs and displays. Each returns
 * a static text, never NULL; they touch no state, so any thread may call
 * them at any time, before any other call too. */

/** Word of an event kind (TARN_EVENT_*): "start", "pause", "stop",
 *  "complete", "error", "bt-complete", "gone", "wait"; "unknown" for any
 *  other number. */
TARN_API const char *tarn_event_name(int32_t kind);

/** Word of one snapshot flag (one TARN_SNAP_* bit of tarn_snapshot_flags):
 *  "waiting-cut", "stopped-cut", "restarted", "tasks-capped",
 *  "files-capped", "events-dropped"; "unknown" for 0, for several bits at
 *  once and for any other number. */
TARN_API const char *tarn_snapshot_flag_name(int32_t flag);

/** The daemon's member of a global figure (TARN_STAT_*, with
 *  TARN_STAT_STOPPED_TOTAL): "downloadSpeed", "uploadSpeed", "numActive",
 *  "numWaiting", "numStopped", "numStoppedTotal"; the empty text for any
 *  other number. */
TARN_API const char *tarn_stat_key(int32_t which);

/** The library's version text, "MAJOR.MINOR.PATCH" (the release it is). */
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
 * but they do leave the process-wide diagnostics and result text. A host
 * may call them from several threads: each call's exchange holds only its
 * own client's lock, so calls run in parallel with each other and with the
 * default client's calls; at its end a call waits for the default client's
 * running call, if any, to copy its diagnostics and result text there. The
 * call's token is masked in every error report, before the report is cut
 * to 383 bytes. */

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
 *                 "id":1 is rewritten to the request's id. As the daemon
 *                 does, each task of a listing (aria2.tellActive,
 *                 tellWaiting, tellStopped, tellStatus, also inside
 *                 system.multicall) that names keys is cut down to those
 *                 members (an empty keys array asks for all).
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
 *  exactly those GIDs, so that each gets its real event (see Events below):
 *  at most 1,000 of them in a request of at most 512 KiB (the daemon
 *  refuses requests over its --rpc-max-request-size, 2 MiB by default);
 *  those left over stay as the previous refresh saw them, and a later
 *  refresh asks about them.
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
#define TARN_EVENT_WAIT                                                 \
    8 /* newly queued in the waiting list (1.2 refresh only; the daemon \
         sends no notification for it) */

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

/* ------------------------------------------------------------------------
 * Clients (version 1.2)
 *
 * A client is one connection's worth of state: transport, endpoint, token,
 * write guard, diagnostics, result text and event baseline. Every call of
 * the 1.0/1.1 interface acts on the default client (tarn_client_default());
 * tarn_client_new() makes more, one per daemon or per part of an
 * application that must not see another's state.
 *
 * Threading: calls on different clients run in parallel and share no lock.
 * Calls on one client from several threads are safe and run one at a time.
 * The setters and the diagnostic readers never wait for a running exchange:
 * the readers give what the client's last finished call left. A call from
 * inside a transport callback of a client, on that same client, gives
 * TARN_EINVAL and touches nothing; on another client it runs.
 *
 * The semantics of each operation (argument checks, write guard, masking of
 * the client's own token, statuses, request bytes) are those of the 1.0/1.1
 * operation that does the same thing, except that a client of its own has no
 * warnings to read: an answer without a result (neither "result" nor
 * "error", or both null) gives TARN_EPROTO with the last-error text
 * "response has neither result nor error" (TARN_EHTTP under an HTTP error
 * status, as for every call), the whole answer staying the result text.
 * And every failure of a 1.2 call leaves a last-error text of its own that
 * names the 1.2 call or the 1.2 function to call: "no endpoint configured
 * (tarn_client_set_endpoint)", "no transport installed
 * (tarn_client_set_io)", a write refused naming tarn_client_arm_writes, an
 * argument refusal (which a 1.0 call makes without a text, leaving the last
 * one) with the call's name, as in "invalid argument (tarn_client_list)".
 * A refusal before any exchange leaves HTTP status and RPC code 0 and the
 * result text of the last exchange.
 * Texts are never cut: the result text comes whole, with its length.
 * ------------------------------------------------------------------------ */

typedef struct tarn_client tarn_client;

/** A new client: no transport, no endpoint, no token, writes disarmed.
 *  NULL only when memory runs out. */
TARN_API tarn_client *tarn_client_new(void);

/** Releases a client of tarn_client_new. NULL, the default client, and c
 *  from inside one of c's own transport callbacks (its call still runs) are
 *  left alone. Freeing a client that another thread is still calling is the
 *  caller's fault. A tarn_io_release visiting c on another thread at that
 *  moment ends its visit first; this call sleeps until then. */
TARN_API void tarn_client_free(tarn_client *c);

/** The client that the 1.0/1.1 calls act on. Never NULL. */
TARN_API tarn_client *tarn_client_default(void);

/** As tarn_set_io / tarn_set_endpoint / tarn_set_token, for client c; a
 *  NULL c gives TARN_EINVAL. A refused endpoint or token is c's last
 *  failure, its text naming the setter, recorded without waiting for a
 *  running exchange (a call running meanwhile then leaves its own). */
TARN_API int32_t tarn_client_set_io(tarn_client *c, const tarn_io *io);
TARN_API int32_t tarn_client_set_endpoint(tarn_client *c, const char *url);
TARN_API int32_t tarn_client_set_token(tarn_client *c, const char *token);

/** As tarn_arm_writes / tarn_arm_shutdown, for client c's own guard. */
TARN_API int32_t tarn_client_arm_writes(tarn_client *c, int32_t flag);
TARN_API int32_t tarn_client_arm_shutdown(tarn_client *c, int32_t flag);

/** The diagnostics of c's last finished call, as tarn_last_error,
 *  tarn_last_rpc_error_code, tarn_last_rpc_error_message and
 *  tarn_last_http_code give them for the default client. Texts stay valid
 *  until the next call on c; a NULL c gives "" or 0. */
TARN_API const char *tarn_client_last_error(const tarn_client *c);
TARN_API int32_t tarn_client_rpc_code(const tarn_client *c);
TARN_API const char *tarn_client_rpc_message(const tarn_client *c);
TARN_API int32_t tarn_client_http_status(const tarn_client *c);

/** c's last result text, whole (never cut at 16 MiB), NUL-terminated, and
 *  its length into *len (when len is not NULL). Valid until the next call on
 *  c. Never NULL. */
TARN_API const char *tarn_client_result(const tarn_client *c, size_t *len);

/** As tarn_call, on client c. */
TARN_API int32_t tarn_client_call(tarn_client *c, const char *method, const char *params_json);

/** As tarn_add_uris / tarn_add_torrent_opts (with uri_count web seeds, which
 *  may be 0) / tarn_add_metalink, on client c. On TARN_OK the new GID, without
 *  quotes and NUL-terminated, goes into gid (when not NULL); it is empty after
 *  any failure. An answer that is not a GID (a string of 16 lowercase hex digits; for
 *  a Metalink, an array of them, which stays the result text) gives
 *  TARN_EPROTO, with the daemon's answer as the result text: the download
 *  may be queued all the same. */
TARN_API int32_t tarn_client_add_uris(tarn_client *c, const char *const *uris, int32_t count,
                                      const char *options_json, int32_t position, char gid[17]);
TARN_API int32_t tarn_client_add_torrent(tarn_client *c, const uint8_t *bytes, uint64_t count,
                                         const char *const *uris, int32_t uri_count,
                                         const char *options_json, int32_t position, char gid[17]);
TARN_API int32_t tarn_client_add_metalink(tarn_client *c, const uint8_t *bytes, uint64_t count,
                                          const char *options_json, int32_t position);

struct tarn_snapshot;

/* Lists of tarn_client_list(). */
#define TARN_LIST_ACTIVE 0  /* aria2.tellActive */
#define TARN_LIST_WAITING 1 /* aria2.tellWaiting(offset, num) */
#define TARN_LIST_STOPPED 2 /* aria2.tellStopped(offset, num) */
#define TARN_LIST_STATUS 3  /* aria2.tellStatus(gid): one task */

/** One listing of client c as a snapshot (see "Version 1.2: snapshots").
 *  The request is that of the 1.0 listing (tarn_tell_active, _waiting,
 *  _stopped, _status), except that a negative offset of _WAITING/_STOPPED is
 *  sent as it is: the daemon then counts from the end of the list. num <= 0
 *  asks for all, as 1.0 does. gid is read by TARN_LIST_STATUS only (NULL or
 *  empty gives TARN_EINVAL there).
 *  @param out  receives the snapshot, which the caller owns; set to NULL
 *              first, and left NULL on any failure. NULL gives TARN_EINVAL.
 *  @return TARN_OK, the statuses of the 1.0 listing, TARN_EPROTO when the
 *  answer is not a list (TARN_LIST_STATUS: not an object), as the refresh
 *  reads them, the answer staying the result text; TARN_EINVAL for an
 *  unknown which, or TARN_ENOMEM when the snapshot cannot be built (the
 *  client stays usable). */
TARN_API int32_t tarn_client_list(tarn_client *c, int32_t which, int32_t offset, int32_t num,
                                  const char *gid, struct tarn_snapshot **out);

/** The refresh of tarn_refresh for client c, as a snapshot: the same
 *  requests (the five calls of its system.multicall, and the second one
 *  about tasks a cut list could hide), except for the members asked: the
 *  listings ask for every member the snapshot readers read (those of
 *  tarn_refresh and uploadLength, infoHash, numSeeders, followedBy,
 *  following, belongsTo), so that a task of the snapshot holds what
 *  TARN_LIST_STATUS gives for it; the second multicall asks only for what
 *  a task's state is read from (status, totalLength, completedLength,
 *  bittorrent). The snapshot carries
 *  the tasks (active, waiting, stopped newest first), the global figures,
 *  the flags and the events since c's last 1.2 refresh: first those that
 *  tarn_client_feed() took (in their order), then those found by the rules
 *  of tarn_refresh, plus TARN_EVENT_WAIT for a task newly queued in the
 *  waiting list. Every change is told once, whichever route sees it first:
 *  a listing, the second multicall about a task a cut list hides, or a
 *  notification. c keeps one record of what it has told: a notification
 *  updates it at once, and a refresh compares with it and updates it. A
 *  task that a cut list hides keeps the state it was last told (asked of
 *  the daemon once, when it left the lists or after a notification told
 *  of it), so that neither a later refresh nor the notification of that
 *  state tells it again; a notification that arrives while a refresh runs
 *  is newer than that refresh's answer for its GID, and the refresh leaves
 *  that GID as the notification told it. The second multicall asks about
 *  at most 1,000 GIDs, in a request of at most 512 KiB (the daemon refuses
 *  requests over its --rpc-max-request-size, 2 MiB by default); GIDs left
 *  over keep their state until a later refresh asks about them, so a burst
 *  of any size never fails a refresh.
 *  The baseline is c's own, apart from that of tarn_refresh.
 *  TARN_SNAP_RESTARTED is set when the daemon's sessionId changed since c's
 *  last refresh: tasks that came back give no event for it, the others
 *  TARN_EVENT_GONE. TARN_SNAP_EVENTS_DROPPED (1.3) is set when more fed
 *  events waited than are kept (see tarn_client_feed).
 *  @return TARN_OK with *out set, or the statuses of tarn_refresh (a
 *  failed refresh keeps the fed events for the next one). */
TARN_API int32_t tarn_client_refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max,
                                     struct tarn_snapshot **out);

/** Takes one notification of the daemon's WebSocket (the same port and
 *  path as the RPC endpoint) as the application received it: len bytes of
 *  text, which need not be NUL-terminated. It must be exactly a JSON-RPC
 *  notification aria2.onDownloadStart, ...Pause, ...Stop, ...Complete,
 *  ...Error or ...BtDownloadComplete with one GID; anything else gives
 *  TARN_EINVAL and changes nothing. The event is recorded for c's next
 *  refresh (or the one running, when it has not yet found its events),
 *  which asks the daemon about that GID when the task may lie beyond the
 *  cut lists; a GID the daemon does not list is still an event. A
 *  notification records nothing when c has already told that state (by a
 *  refresh or a notification), and when c has told that download's end: a
 *  final state (complete, error, removed) is final for its GID, so a later
 *  notification of it is older news that arrived late, as is any
 *  notification of a GID told TARN_EVENT_GONE (the latest 32,768 ended
 *  GIDs at least, 65,536 at most, are remembered; a daemon restart forgets
 *  them, since the daemon may bring a failed download back). At most
 *  65,536 fed events wait for a refresh; beyond, the oldest is dropped, the
 *  next snapshot has TARN_SNAP_EVENTS_DROPPED, and polling tells the state
 *  of each GID whose last fed event was dropped as news: the refresh that
 *  lists it, or asks the daemon about it (a batch a refresh when a cut list
 *  hides it). O(1) amortised per notification. Takes c's short lock only: it never waits for a
 * running exchange. tarn_client_feed_news (1.3) also says whether the notification recorded an
 * event.
 *  @return TARN_OK, TARN_EINVAL, or TARN_ENOMEM (nothing recorded). */
TARN_API int32_t tarn_client_feed(tarn_client *c, const char *notification, size_t len);
/* ==========================================================================
 * MARK: Version 1.2: snapshots
 * ==========================================================================
 * Everything in this section carries the symbol version TARN_1.2.
 *
 * A snapshot is a value: the task list of one listing or refresh of a
 * client, with the events, flags and global figures of that refresh. The
 * caller owns it from the call that gave it until tarn_snapshot_free(). It
 * is immutable: no later call of any client changes it, the readers take no
 * lock, and any number of threads may read one snapshot at once (freeing it
 * while another thread reads it is the caller's fault). Many snapshots may
 * be alive at once; each holds only its own memory.
 *
 * Texts are kept whole, never emptied and never cut, each with its length
 * (a text may hold NUL bytes where the daemon's JSON escaped them; the
 * length counts them, and a NUL always follows the last byte). Every text
 * pointer stays valid, and its bytes unchanged, until the snapshot is freed;
 * no two texts share storage. The only caps are those of the memory: at
 * most 1,000,000 tasks in a snapshot and 4,096 files a task (what lies
 * beyond is left out and a TARN_SNAP_*_CAPPED flag says so), and 4 GiB of
 * texts in one snapshot (a larger answer gives TARN_ENOMEM).
 *
 * The same two codes for every reader: a field the task (or file) does not
 * have gives TARN_ENOTFOUND from a figure reader and NULL with length 0 from
 * a text reader; an index out of range, a NULL snapshot or an unknown field
 * gives TARN_EINVAL (a text reader: NULL with length 0). A figure the daemon
 * sent in a form that is not a figure gives TARN_EPROTO. No reader sets
 * diagnostics. Tasks are addressed by their 0-based index in the snapshot
 * (a refresh: the active tasks, then the waiting, then the stopped, in the
 * daemon's order), files by their index in the task's file list. */

typedef struct tarn_snapshot tarn_snapshot;

/* Task texts, for tarn_snapshot_text(). TARN_FIELD_STATUS is one of
 * "active", "waiting", "paused", "error", "complete", "removed".
 * TARN_FIELD_DISPLAY_NAME follows tarn_task_display_name: the torrent's name
 * ("bittorrent" "info" "name"), else the last component of the first file
 * path that is not a magnet's "[METADATA]" placeholder (empty for a path
 * ending in "/"). TARN_FIELD_FOLLOWED_BY holds the GIDs of the downloads
 * this one gave (a magnet's torrent, a Metalink's files), joined by ','. */
#define TARN_FIELD_GID 1           /* "gid" */
#define TARN_FIELD_STATUS 2        /* "status" */
#define TARN_FIELD_DIR 3           /* "dir" */
#define TARN_FIELD_DISPLAY_NAME 4  /* see above */
#define TARN_FIELD_ERROR_MESSAGE 5 /* "errorMessage" */
#define TARN_FIELD_INFO_HASH 6     /* "infoHash" of a torrent */
#define TARN_FIELD_FOLLOWED_BY 7   /* "followedBy" */
#define TARN_FIELD_FOLLOWING 8     /* "following": the GID this one came from */
#define TARN_FIELD_BELONGS_TO 9    /* "belongsTo": the GID of its parent */

/* Task figures, for tarn_snapshot_figure(). TARN_FIELD_PROGRESS_PERMILLE
 * (0 to 1000) and TARN_FIELD_ETA (seconds left) are computed as
 * tarn_task_progress_permille and tarn_task_eta compute them, and give the
 * same values; they need totalLength and completedLength, the time left
 * also downloadSpeed, and the time left is TARN_ENOTFOUND too when no
 * estimate can be made (total length unknown, or no speed). */
#define TARN_FIELD_TOTAL_LENGTH 16      /* "totalLength", bytes */
#define TARN_FIELD_COMPLETED_LENGTH 17  /* "completedLength", bytes */
#define TARN_FIELD_UPLOAD_LENGTH 18     /* "uploadLength", bytes */
#define TARN_FIELD_DOWNLOAD_SPEED 19    /* "downloadSpeed", bytes per second */
#define TARN_FIELD_UPLOAD_SPEED 20      /* "uploadSpeed", bytes per second */
#define TARN_FIELD_CONNECTIONS 21       /* "connections" */
#define TARN_FIELD_NUM_SEEDERS 22       /* "numSeeders" */
#define TARN_FIELD_ERROR_CODE 23        /* "errorCode" */
#define TARN_FIELD_PROGRESS_PERMILLE 24 /* thousandths done */
#define TARN_FIELD_ETA 25               /* seconds left */

/* File texts and figures, for tarn_snapshot_file_text() and
 * tarn_snapshot_file_figure(). */
#define TARN_FIELD_FILE_PATH 32             /* "path" (may be empty) */
#define TARN_FIELD_FILE_LENGTH 33           /* "length", bytes */
#define TARN_FIELD_FILE_COMPLETED_LENGTH 34 /* "completedLength", bytes */
#define TARN_FIELD_FILE_SELECTED 35         /* "selected": 1 or 0 */
#define TARN_FIELD_FILE_INDEX 36            /* "index", counted from 1 */

/* The global figure that a refresh carries beside TARN_STAT_DOWNLOAD_SPEED
 * .. TARN_STAT_STOPPED (above), for tarn_snapshot_stat(). */
#define TARN_STAT_STOPPED_TOTAL 5 /* "numStoppedTotal" */

/* Bits of tarn_snapshot_flags(). WAITING_CUT and STOPPED_CUT: the daemon
 * has more waiting (stopped) tasks than the snapshot lists. RESTARTED: the
 * daemon restarted since the client's last refresh (its sessionId changed).
 * TASKS_CAPPED: more than 1,000,000 tasks, the rest left out. FILES_CAPPED:
 * a task listed more than 4,096 files, the rest of its list left out. */
#define TARN_SNAP_WAITING_CUT 1
#define TARN_SNAP_STOPPED_CUT 2
#define TARN_SNAP_RESTARTED 4
#define TARN_SNAP_TASKS_CAPPED 8
#define TARN_SNAP_FILES_CAPPED 16
/* EVENTS_DROPPED (1.3): more than 65,536 fed events waited for this
 * refresh, and the oldest of them were dropped; each GID whose last fed
 * event went is told as its state now by the refresh that lists it or asks
 * the daemon about it (this one, or a later one for a GID a cut list
 * hides; a GID the daemon no longer knows is not told). */
#define TARN_SNAP_EVENTS_DROPPED 32

/** Releases a snapshot and every text it handed out.
 *  @param s  NULL does nothing. Freeing the same snapshot twice, or one that
 *            another thread still reads, is the caller's fault. */
TARN_API void tarn_snapshot_free(tarn_snapshot *s);

/** Number of tasks in the snapshot (0 or more).
 *  @return the count, or TARN_EINVAL when s is NULL. */
TARN_API int32_t tarn_snapshot_task_count(const tarn_snapshot *s);

/** A text of a task, whole.
 *  @param task   0 <= task < tarn_snapshot_task_count(s).
 *  @param field  one of the task texts above (TARN_FIELD_GID ..
 *                TARN_FIELD_BELONGS_TO).
 *  @param len    receives the text's length in bytes, without the NUL (0
 *                when NULL is returned); may be NULL.
 *  @return the text, valid until tarn_snapshot_free(s); NULL when the task
 *  has no such member or its value is not a string, and when s is NULL,
 *  task is out of range or field is not a task text. An empty text the
 *  daemon sent is "" (not NULL). */
TARN_API const char *tarn_snapshot_text(const tarn_snapshot *s, int32_t task, int32_t field,
                                        size_t *len);

/** A figure of a task. The daemon's figures are decimal strings; they are
 *  read as the 1.0 task accessors read them (non-negative JSON numbers are
 *  taken too).
 *  @param task   as tarn_snapshot_text().
 *  @param field  one of the task figures above (TARN_FIELD_TOTAL_LENGTH ..
 *                TARN_FIELD_ETA).
 *  @param out    receives the figure; written only on TARN_OK.
 *  @return TARN_OK; TARN_ENOTFOUND when the task has no such member (or a
 *  figure computed from it); TARN_EPROTO when its value is not a figure;
 *  TARN_EINVAL when s or out is NULL, task is out of range or field is not
 *  a task figure. */
TARN_API int32_t tarn_snapshot_figure(const tarn_snapshot *s, int32_t task, int32_t field,
                                      uint64_t *out);

/** Number of files a task lists (0 to 4096).
 *  @return the count; TARN_ENOTFOUND when the task has no "files" list
 *  (the answer did not carry one); TARN_EINVAL when s is NULL or task is out
 *  of range. */
TARN_API int32_t tarn_snapshot_file_count(const tarn_snapshot *s, int32_t task);

/** A text of one file of a task, whole; as tarn_snapshot_text().
 *  @param file   0 <= file < tarn_snapshot_file_count(s, task).
 *  @param field  TARN_FIELD_FILE_PATH.
 *  @param len    as tarn_snapshot_text(); may be NULL.
 *  @return the text, valid until tarn_snapshot_free(s); NULL when the file
 *  entry has no such member (or it is not a string), and when s is NULL,
 *  task or file is out of range or field is not a file text. */
TARN_API const char *tarn_snapshot_file_text(const tarn_snapshot *s, int32_t task, int32_t file,
                                             int32_t field, size_t *len);

/** A figure of one file of a task; as tarn_snapshot_figure().
 *  @param field  TARN_FIELD_FILE_LENGTH, _COMPLETED_LENGTH, _SELECTED (the
 *                daemon's "true"/"false") or _INDEX.
 *  @param out    written only on TARN_OK.
 *  @return TARN_OK, TARN_ENOTFOUND, TARN_EPROTO, or TARN_EINVAL when s or
 *  out is NULL, task or file is out of range or field is not a file
 *  figure. */
TARN_API int32_t tarn_snapshot_file_figure(const tarn_snapshot *s, int32_t task, int32_t file,
                                           int32_t field, uint64_t *out);

/** A global figure of the refresh that gave the snapshot, read by the rules
 *  of tarn_refresh_stat().
 *  @param which  one of TARN_STAT_DOWNLOAD_SPEED .. TARN_STAT_STOPPED_TOTAL.
 *  @param out    written only on TARN_OK.
 *  @return TARN_OK; TARN_ENOTFOUND when the snapshot carries no such figure
 *  (every snapshot of a listing); TARN_EPROTO when the refresh could not
 *  read the daemon's figure (missing, or not a non-negative number), as
 *  tarn_refresh_stat() says; TARN_EINVAL when s or out is NULL or which is
 *  unknown. */
TARN_API int32_t tarn_snapshot_stat(const tarn_snapshot *s, int32_t which, uint64_t *out);

/** Number of events the snapshot carries (0 for a listing).
 *  @return the count, or TARN_EINVAL when s is NULL. */
TARN_API int32_t tarn_snapshot_event_count(const tarn_snapshot *s);

/** One event: the GID it is about and its kind (one of TARN_EVENT_*).
 *  @param index  0 <= index < tarn_snapshot_event_count(s).
 *  @param gid    receives the GID, NUL-terminated, valid until
 *                tarn_snapshot_free(s); may be NULL. Written only on TARN_OK.
 *  @param kind   receives the kind; may be NULL. Written only on TARN_OK.
 *  @return TARN_OK, or TARN_EINVAL when s is NULL or index is out of range. */
TARN_API int32_t tarn_snapshot_event(const tarn_snapshot *s, int32_t index, const char **gid,
                                     int32_t *kind);

/** The TARN_SNAP_* bits of the snapshot (0 or more).
 *  @return the bits, or TARN_EINVAL when s is NULL. */
TARN_API int32_t tarn_snapshot_flags(const tarn_snapshot *s);

/* ==========================================================================
 * MARK: Version 1.2
 * ==========================================================================
 * Everything below carries the symbol version TARN_1.2. */

/** Drops a transport record that is about to be freed: every client that
 *  has io installed drops it, as if tarn_set_io(NULL) had been called for
 *  it, so that its next operation gives TARN_ENOIO instead of calling into
 *  freed memory. Clients with another transport keep it.
 *
 *  Called outside every transport callback, it waits for an operation
 *  running through io meanwhile to complete first.
 *
 *  Called from inside any transport's post or free (of any client, the
 *  caller's own or another), it never waits, so that two transports
 *  released from each other's posts cannot wait for each other: every
 *  client that has io drops it at once. An exchange already under way
 *  through io at that moment (the one whose callback this is, or one of
 *  another client running on another thread) still completes through io,
 *  its post and the free of what that post returned; every exchange that
 *  starts later, a further one of the same operation included, gives
 *  TARN_ENOIO. The record, and what its post uses, must then stay valid
 *  until that exchange has returned: a transport released from inside a
 *  callback while another thread may be posting through it defers its own
 *  end until that post is over.
 *
 *  A transport library calls this from its own release function, and finds
 *  it at run time, so that it need not link against libtarn:
 *      dlvsym(RTLD_DEFAULT, "tarn_io_release", "TARN_1.2")
 *  (NULL when no libtarn of 1.2 or later is loaded: nothing to drop then).
 *  libtarn_curl's tarn_curl_free does so.
 *  @param io  NULL drops nothing.
 *  @return how many clients dropped io (0 when none had it installed). */
TARN_API int32_t tarn_io_release(const tarn_io *io);

/* ==========================================================================
 * MARK: Version 1.3
 * ==========================================================================
 * Everything below carries the symbol version TARN_1.3. */

/** tarn_client_feed, telling whether the notification recorded something
 *  new: *news is 1 when it recorded an event (the application has not been
 *  told of that state yet, so a refresh now gives it at once), 0 when it
 *  told nothing new (a state already told by a refresh or a notification,
 *  or a notification that arrived after its download's end was told).
 *  Everything else is tarn_client_feed's.
 *  @param news  required (NULL gives TARN_EINVAL); 0 after any failure.
 *  @return as tarn_client_feed. */
TARN_API int32_t tarn_client_feed_news(tarn_client *c, const char *notification, size_t len,
                                       int32_t *news);

/* ------------------------------------------------------------------------
 * Control on a client (1.3)
 *
 * Every write method of the daemon as a typed call on a client. Each runs
 * as the 1.2 calls do (see "Clients (version 1.2)"): one at a time with c's
 * other calls, its own diagnostics, every failure's last-error text naming
 * the call or the 1.2 function to call, the token masked, the daemon's
 * answer the result text (tarn_client_result). And each in one order:
 *   1. c NULL: TARN_EINVAL, nothing recorded (there is no client to hold a
 *      text); from inside one of c's own transport callbacks: TARN_EINVAL,
 *      touching nothing.
 *   2. The write guard of c (tarn_client_arm_writes; shutdown also needs
 *      tarn_client_arm_shutdown): TARN_EREFUSED, nothing sent, the text
 *      naming the method as tarn_pause's refusal does ("aria2.pause refused:
 *      writes not armed (tarn_client_arm_writes(c, 1)); no request was
 *      sent"). Unarmed, bad arguments give TARN_EREFUSED too.
 *   3. The arguments: TARN_EINVAL, nothing sent, with a text saying what
 *      was refused and naming the call ("gid is not a GID (16 lowercase
 *      hexadecimal digits) (tarn_client_pause)"). A GID must be 16
 *      lowercase hexadecimal digits, as the daemon writes every GID (the
 *      1.0 calls send any non-empty text and let the daemon judge it).
 *   4. One request, the bytes of the 1.0 call that sends the same method
 *      (token first; the GID; the method's own parameters), then the
 *      exchange's status: TARN_ENOTFOUND for a GID the daemon does not
 *      know, TARN_EAUTH, TARN_ERPC with the daemon's code and message,
 *      TARN_EHTTP, TARN_ETRANSPORT, TARN_ENOIO, TARN_ENOMEM.
 *   5. The answer, as the daemon (aria2 1.36) gives it: the GID asked for
 *      the commands of one download (pause, unpause, remove), "OK" for the
 *      others, a position for tarn_client_change_position and [deleted,
 *      added] for tarn_client_change_uri. Any other answer (another GID, a
 *      number where "OK" is due, no result) gives TARN_EPROTO with the text
 *      "<method> answer is not <what was due>", the answer staying the
 *      result text: the daemon may have acted all the same.
 * Outputs are written only on TARN_OK.
 * ------------------------------------------------------------------------ */

/** "aria2.pause" of gid, or "aria2.forcePause" (no waiting for the
 *  download's connections to close) when force != 0. The refusal names the
 *  method sent. @return as above. */
TARN_API int32_t tarn_client_pause(tarn_client *c, const char *gid, int32_t force);

/** "aria2.pauseAll", or "aria2.forcePauseAll" when force != 0; the refusal
 *  names "aria2.pauseAll" for both. @return as above. */
TARN_API int32_t tarn_client_pause_all(tarn_client *c, int32_t force);

/** "aria2.unpause" of gid. @return as above. */
TARN_API int32_t tarn_client_unpause(tarn_client *c, const char *gid);

/** "aria2.unpauseAll". @return as above. */
TARN_API int32_t tarn_client_unpause_all(tarn_client *c);

/** "aria2.remove" of gid, or "aria2.forceRemove" when force != 0 (the
 *  refusal names the method sent). @return as above. */
TARN_API int32_t tarn_client_remove(tarn_client *c, const char *gid, int32_t force);

/** "aria2.removeDownloadResult" of gid: forgets one stopped download
 *  (complete, error or removed). @return as above; TARN_ENOTFOUND for a
 *  GID the daemon holds no result of. */
TARN_API int32_t tarn_client_remove_download_result(tarn_client *c, const char *gid);

/** "aria2.purgeDownloadResult": forgets every stopped download.
 *  @return as above. */
TARN_API int32_t tarn_client_purge_download_result(tarn_client *c);

/** "aria2.saveSession": the daemon writes its --save-session file.
 *  @return as above; TARN_ERPC when the daemon has no session file or
 *  cannot write it. */
TARN_API int32_t tarn_client_save_session(tarn_client *c);

/** "aria2.shutdown", or "aria2.forceShutdown" when force != 0; needs both
 *  tarn_client_arm_writes(c, 1) and tarn_client_arm_shutdown(c, 1), else
 *  TARN_EREFUSED (the second refusal's text is tarn_shutdown_server's,
 *  naming the 1.2 arming calls). @return as above. */
TARN_API int32_t tarn_client_shutdown_server(tarn_client *c, int32_t force);

/** "aria2.changeOption" of download gid: count options, keys[i] set to
 *  values[i], each value sent as a JSON string exactly as given (so "0"
 *  stays the text "0"), as the 1.1 adds send their options. A key given
 *  more than once is sent once, with the array of its values in their
 *  order, the form in which the daemon takes an option given several times
 *  ("header"). Keys are not checked against the catalogue: the daemon
 *  decides, and ignores unknown keys without a word.
 *  @param keys    count non-empty texts; NULL, or a NULL or empty key,
 *                 gives TARN_EINVAL.
 *  @param values  count texts ("" allowed); NULL, or a NULL value, gives
 *                 TARN_EINVAL.
 *  @param count   1 or more; below gives TARN_EINVAL.
 *  @return as above (the guard first: unlike tarn_change_option, a bad GID
 *  unarmed gives TARN_EREFUSED). */
TARN_API int32_t tarn_client_change_option(tarn_client *c, const char *gid, const char *const *keys,
                                           const char *const *values, int32_t count);

/** "aria2.changeGlobalOption": as tarn_client_change_option, for the daemon
 *  as a whole. @return as above. */
TARN_API int32_t tarn_client_change_global_option(tarn_client *c, const char *const *keys,
                                                  const char *const *values, int32_t count);

/** "aria2.changePosition": moves waiting download gid in the queue.
 *  @param pos      the target, counted as how says (negative allowed, sent
 *                  as is); the daemon clamps a target past either end.
 *  @param how      TARN_POS_SET (from the front), TARN_POS_CUR (from the
 *                  download's own place) or TARN_POS_END (from the end),
 *                  sent as "POS_SET", "POS_CUR", "POS_END"; any other
 *                  value gives TARN_EINVAL (tarn_change_position sends it
 *                  as the integer for the daemon to refuse).
 *  @param new_pos  receives the position the daemon gives the download
 *                  (from 0); may be NULL. Written only on TARN_OK.
 *  @return as above; an answer that is not an integer of 0 or more is
 *  TARN_EPROTO. */
TARN_API int32_t tarn_client_change_position(tarn_client *c, const char *gid, int32_t pos,
                                             int32_t how, int64_t *new_pos);

/** "aria2.changeUri": changes the URIs of file file_index of download gid.
 *  The daemon first deletes, for each of del_uris, one URI of the file
 *  equal to it, then adds add_uris at position (counted from 0 among the
 *  file's URIs after the deletion), or at the end when position is -1 (no
 *  position sent).
 *  @param file_index  the file, counted from 1 (as the daemon counts);
 *                     below 1 gives TARN_EINVAL.
 *  @param del_uris    del_count non-empty texts; may be NULL when
 *                     del_count is 0. A count below 0, NULL with a count,
 *                     or a NULL or empty entry gives TARN_EINVAL.
 *  @param add_uris    as del_uris, add_count of them. Both counts may be 0
 *                     (the daemon then changes nothing and answers [0, 0]).
 *  @param position    -1, or 0 and above; below -1 gives TARN_EINVAL.
 *  @param deleted     receives how many URIs the daemon deleted (at most
 *                     del_count); may be NULL. Written only on TARN_OK.
 *  @param added       receives how many it added (at most add_count); may
 *                     be NULL. Written only on TARN_OK.
 *  @return as above; an answer that is not two integers within those
 *  bounds is TARN_EPROTO. */
TARN_API int32_t tarn_client_change_uri(tarn_client *c, const char *gid, int32_t file_index,
                                        const char *const *del_uris, int32_t del_count,
                                        const char *const *add_uris, int32_t add_count,
                                        int32_t position, int32_t *deleted, int32_t *added);

/** As tarn_client_call (any method, the same checks, guard and request),
 *  with the result text handed to the caller: a copy that no later call on
 *  c, from any thread, replaces, valid until the caller releases it with
 *  tarn_text_free. The same bytes tarn_client_result gives right after the
 *  call (the compact JSON of the daemon's "result"), NUL-terminated.
 *  @param result  required (NULL gives TARN_EINVAL); set to NULL first, and
 *                 to the copy on TARN_OK only. After a failure the daemon's
 *                 error object is c's result text, as for tarn_client_call.
 *  @param len     receives the copy's length without the NUL (0 after a
 *                 failure); may be NULL.
 *  @return as tarn_client_call; TARN_ENOMEM when the copy cannot be made
 *  (the call itself was made). */
TARN_API int32_t tarn_client_call_copy(tarn_client *c, const char *method, const char *params_json,
                                       char **result, size_t *len);

/** Releases a text the library handed to the caller (the result of
 *  tarn_client_call_copy). NULL does nothing; releasing a text twice, or
 *  one the library did not hand out, is the caller's fault. Any thread. */
TARN_API void tarn_text_free(char *text);

/* ------------------------------------------------------------------------
 * Events across an application's restart (1.3)
 *
 * A new client starts with no record of what the application was told, so
 * a download that finished while the application was not running would
 * never be told. The record of c's 1.2 refresh (tarn_client_refresh and
 * tarn_client_feed: the tasks and the states told, the GIDs whose end was
 * told) can be saved as bytes and given to the next client: its first
 * refresh then tells, once, what changed meanwhile: TARN_EVENT_COMPLETE or
 * TARN_EVENT_ERROR for what finished, TARN_EVENT_GONE for what the daemon
 * no longer knows (removed results, a purge), and the other events of the
 * refresh rules; nothing for a download whose state is as it was told. A
 * daemon that restarted meanwhile (another sessionId) is the restart rule
 * of tarn_client_refresh (TARN_SNAP_RESTARTED). A fed event that no
 * snapshot had carried when the bytes were saved is told by that first
 * refresh as the GID's state then.
 *
 * The bytes are the caller's to keep (a file, Android's SharedPreferences
 * as Base64); they hold the endpoint, the daemon's sessionId and the GIDs,
 * no token. They carry a format version and a checksum: the library reads
 * nothing of bytes that do not check out. Both calls run as c's other
 * calls do (one at a time with them, c's own diagnostics with a text
 * naming the call; from inside one of c's own transport callbacks:
 * TARN_EINVAL, touching nothing). A notification fed on another thread
 * while tarn_client_baseline_save runs is in the bytes or not, whole.
 * ------------------------------------------------------------------------ */

/** Saves c's 1.2 baseline into buf: what c's refreshes and notifications
 *  have told so far, against c's endpoint. Ask for the size with buf NULL
 *  (cap 0); the size grows with the tasks listed (about 20 bytes a task)
 *  and the ended GIDs remembered (8 bytes each, 65,536 at most).
 *  @param buf  cap bytes, or NULL. Written only when the whole save fits.
 *  @param len  required (NULL gives TARN_EINVAL); receives the size of the
 *              save, also when buf is NULL or too small (0 after any other
 *              failure).
 *  @return TARN_OK with *len bytes written; TARN_EINVAL when buf is NULL
 *  or cap below *len (the text "buf holds N bytes, the baseline needs M
 *  (tarn_client_baseline_save)"; nothing written), or when c is NULL;
 *  TARN_ENOMEM. */
TARN_API int32_t tarn_client_baseline_save(tarn_client *c, void *buf, size_t cap, size_t *len);

/** Gives a new client the baseline that tarn_client_baseline_save saved,
 *  for its first tarn_client_refresh to compare with. Set c's endpoint
 *  first: the bytes are taken only for the endpoint they were saved
 *  against (the same text). Bytes are copied; the caller keeps them.
 *  Refused with TARN_EINVAL, c unchanged, and a text naming the call
 *  ("bytes are the baseline of another endpoint
 *  (tarn_client_baseline_restore)"): bytes NULL; no endpoint set; another
 *  endpoint; another format version; bytes that are not a saved baseline,
 *  are cut short, or are damaged (the checksum or a field does not check
 *  out); and a client that has refreshed (tarn_client_refresh) or taken a
 *  notification (tarn_client_feed) already: a baseline is restored into a
 *  new client, before anything else tells it of the daemon. The 1.0 cache
 *  and tarn_refresh's baseline are not touched.
 *  @return TARN_OK, TARN_EINVAL, or TARN_ENOMEM (c unchanged). */
TARN_API int32_t tarn_client_baseline_restore(tarn_client *c, const void *bytes, size_t len);

/* ------------------------------------------------------------------------
 * The daemon's methods (aria2 1.36, all 36 of them, as system.listMethods
 * lists them) and the calls that send each. Reads run unarmed; every other
 * method needs writes armed, and the shutdowns shutdown armed too.
 * tarn_call (1.1) and tarn_client_call / tarn_client_call_copy send any of
 * them as well: the client's typed call is the one an application reaches
 * for first, the raw call where none is typed (its result then is JSON text
 * for the application to read).
 *
 *   aria2.addUri               tarn_add_uri, tarn_add_magnet; tarn_add_uris (1.1)
 *                                client: tarn_client_add_uris
 *   aria2.addTorrent           tarn_add_torrent; tarn_add_torrent_opts (1.1)
 *                                client: tarn_client_add_torrent
 *   aria2.addMetalink          tarn_add_metalink (1.1)
 *                                client: tarn_client_add_metalink
 *   aria2.remove               tarn_remove
 *                                client: tarn_client_remove
 *   aria2.forceRemove          tarn_remove (force)
 *                                client: tarn_client_remove (force)
 *   aria2.pause                tarn_pause
 *                                client: tarn_client_pause
 *   aria2.pauseAll             tarn_pause_all
 *                                client: tarn_client_pause_all
 *   aria2.forcePause           tarn_pause (force)
 *                                client: tarn_client_pause (force)
 *   aria2.forcePauseAll        tarn_pause_all (force)
 *                                client: tarn_client_pause_all (force)
 *   aria2.unpause              tarn_unpause
 *                                client: tarn_client_unpause
 *   aria2.unpauseAll           tarn_unpause_all
 *                                client: tarn_client_unpause_all
 *   aria2.tellStatus           tarn_tell_status; tarn_refresh (1.1)
 *                                client: tarn_client_list (TARN_LIST_STATUS), tarn_client_refresh
 *   aria2.getUris              tarn_get_uris
 *                                client: tarn_client_call
 *   aria2.getFiles             tarn_get_files
 *                                client: tarn_client_call
 *   aria2.getPeers             tarn_get_peers
 *                                client: tarn_client_call
 *   aria2.getServers           tarn_get_servers
 *                                client: tarn_client_call
 *   aria2.tellActive           tarn_tell_active; tarn_refresh (1.1)
 *                                client: tarn_client_list (TARN_LIST_ACTIVE), tarn_client_refresh
 *   aria2.tellWaiting          tarn_tell_waiting; tarn_refresh (1.1)
 *                                client: tarn_client_list (TARN_LIST_WAITING), tarn_client_refresh
 *   aria2.tellStopped          tarn_tell_stopped; tarn_refresh (1.1)
 *                                client: tarn_client_list (TARN_LIST_STOPPED), tarn_client_refresh
 *   aria2.changePosition       tarn_change_position
 *                                client: tarn_client_change_position
 *   aria2.changeUri            tarn_change_uri
 *                                client: tarn_client_change_uri
 *   aria2.getOption            tarn_get_option
 *                                client: tarn_client_call
 *   aria2.changeOption         tarn_change_option
 *                                client: tarn_client_change_option
 *   aria2.getGlobalOption      tarn_get_global_option
 *                                client: tarn_client_call
 *   aria2.changeGlobalOption   tarn_change_global_option
 *                                client: tarn_client_change_global_option
 *   aria2.getGlobalStat        tarn_get_global_stat, tarn_global_*; tarn_refresh (1.1)
 *                                client: tarn_client_refresh
 *   aria2.purgeDownloadResult  tarn_purge_download_result
 *                                client: tarn_client_purge_download_result
 *   aria2.removeDownloadResult tarn_remove_download_result
 *                                client: tarn_client_remove_download_result
 *   aria2.getVersion           tarn_get_version
 *                                client: tarn_client_call
 *   aria2.getSessionInfo       tarn_get_session_info; tarn_refresh (1.1)
 *                                client: tarn_client_refresh
 *   aria2.shutdown             tarn_shutdown_server
 *                                client: tarn_client_shutdown_server
 *   aria2.forceShutdown        tarn_shutdown_server (force)
 *                                client: tarn_client_shutdown_server (force)
 *   aria2.saveSession          tarn_save_session
 *                                client: tarn_client_save_session
 *   system.multicall           tarn_refresh (1.1)
 *                                client: tarn_client_refresh
 *   system.listMethods         tarn_call (1.1)
 *                                client: tarn_client_call
 *   system.listNotifications   tarn_call (1.1)
 *                                client: tarn_client_call
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TARN_H */
