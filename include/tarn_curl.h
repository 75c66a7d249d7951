/*
 * tarn_curl - an HTTP transport for tarn on libcurl, shipped as its own
 * shared library (libtarn_curl.so) that an application links beside
 * libtarn.so.
 *
 * A tarn_curl value keeps a small pool of libcurl easy handles, one for
 * each post running at the same moment, each with its connection, so that
 * consecutive posts reuse a connection while the daemon keeps it alive;
 * when the daemon closes it (aria2 does after every error reply) the next
 * post opens a new one without the caller noticing. Its tarn_io record is
 * handed to tarn_set_io() or tarn_client_set_io():
 *
 *     tarn_curl_options opt = TARN_CURL_OPTIONS_INIT;
 *     opt.timeout_ms = 5000;
 *     tarn_curl *http = tarn_curl_new(&opt, NULL);
 *     if (http != NULL) tarn_set_io(tarn_curl_io(http));
 *     ...
 *     tarn_set_io(NULL);          (uninstall before freeing; with libtarn
 *                                  1.2 or later, tarn_curl_free does it)
 *     tarn_curl_free(http);
 *
 * What the transport does for each post: one HTTP/1.1 POST of the body with
 * "Content-Type: <content_type>" and no "Expect: 100-continue"; redirects
 * are never followed (the token in the body must not travel to another
 * address); only http:// and https:// URLs are accepted; no proxy is used
 * and the proxy environment variables are ignored; TLS peer and host
 * verification is on unless the options turn it off by name. Nothing is
 * logged: request bodies carry the daemon's secret token.
 *
 * Threading and sharing: one tarn_curl may serve any number of clients
 * (tarn_client_set_io on each, the default client too) and threads at once.
 * Posts run in parallel, no lock is held across one: a post takes an idle
 * handle of the pool (a new one when every handle is busy) and gives it back
 * when it ends, so connections are reused across clients and threads, as
 * many open as posts have run at the same moment. DNS answers and TLS
 * sessions are shared by the pool's handles. Every option of
 * tarn_curl_options, the limits and the time-outs, applies to each post on
 * its own. tarn_curl_trim may run on any thread meanwhile. tarn_curl_free
 * must not run while a post through the transport runs (libtarn's clients
 * wait for their own, see tarn_curl_free): freeing the transport under a
 * running post is the caller's fault, as freeing any object in use is.
 * tarn_curl_new and tarn_curl_free initialise and release libcurl's
 * global state: with a libcurl that reports CURL_VERSION_THREADSAFE (7.84
 * and later on Linux) they may run on any thread; with an older one,
 * create the first and free the last transport while no other thread uses
 * libcurl.
 *
 * This header is plain C (C11 and C++ alike) and needs tarn.h on the include
 * path, for tarn_io and the TARN_ status codes. The library does not link
 * libtarn.so itself. Every export carries the symbol version TARN_CURL_1.0
 * but tarn_curl_trim, which carries TARN_CURL_1.1.
 */
#ifndef TARN_CURL_H
#define TARN_CURL_H

#include <stdint.h>

#include "tarn.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARN_CURL_API __attribute__((visibility("default")))
#else
#define TARN_CURL_API
#endif

/* ==========================================================================
 * MARK: Options
 * ==========================================================================
 * The record starts with its version so that it can grow without breaking
 * applications built against an older header: set version to
 * TARN_CURL_OPTIONS_VERSION (TARN_CURL_OPTIONS_INIT and
 * tarn_curl_options_init() do). Every other member's zero value means its
 * default, so an initialised record verifies TLS and uses the default
 * limits. */

#define TARN_CURL_OPTIONS_VERSION 1

#define TARN_CURL_DEFAULT_CONNECT_TIMEOUT_MS 10000
#define TARN_CURL_DEFAULT_TIMEOUT_MS 60000
#define TARN_CURL_DEFAULT_MAX_RESPONSE_BYTES (64 * 1024 * 1024)

typedef struct tarn_curl_options {
    /* TARN_CURL_OPTIONS_VERSION; any other value is rejected. */
    uint32_t version;
    /* Limit for establishing the connection (TCP and TLS) in milliseconds;
     * 0 means TARN_CURL_DEFAULT_CONNECT_TIMEOUT_MS. Negative is rejected. */
    int32_t connect_timeout_ms;
    /* Limit for a whole post, connection included, in milliseconds; 0 means
     * TARN_CURL_DEFAULT_TIMEOUT_MS. Negative is rejected. */
    int32_t timeout_ms;
    /* 0 (the default): the server's certificate and host name are verified.
     * 1: neither is verified, which lets anyone on the path read the token;
     * meant for a daemon with a self-signed certificate on a trusted
     * network. Any other value is rejected. */
    int32_t tls_no_verify;
    /* PEM file of the certificate authorities to trust instead of the
     * system's; NULL uses the system's. Copied by tarn_curl_new(); it must
     * name a readable file then, else the options are rejected. An empty
     * text is rejected. */
    const char *ca_file;
    /* Largest response body accepted, in bytes; a larger one fails the post.
     * 0 means TARN_CURL_DEFAULT_MAX_RESPONSE_BYTES. Negative, or more than
     * INT32_MAX, is rejected. */
    int64_t max_response_bytes;
} tarn_curl_options;

/* Initialiser for a tarn_curl_options with every default. */
#define TARN_CURL_OPTIONS_INIT \
    { TARN_CURL_OPTIONS_VERSION, 0, 0, 0, NULL, 0 }

/** Fills opt with every default and the current version.
 *  @param opt  the record to fill; NULL does nothing. */
TARN_CURL_API void tarn_curl_options_init(tarn_curl_options *opt);

/* ==========================================================================
 * MARK: Transport
 * ========================================================================== */

/** A transport instance; opaque. */
typedef struct tarn_curl tarn_curl;

/** Creates a transport with its own pool of libcurl handles (one made
 *  here, the others as concurrent posts need them). No connection is opened
 *  until the first post.
 *  @param opt     the options, read during the call only; NULL means every
 *                 default (as TARN_CURL_OPTIONS_INIT).
 *  @param status  receives TARN_OK, TARN_EINVAL (opt has a wrong version or
 *                 a value outside its range, or ca_file is empty or not a
 *                 readable file), TARN_ENOMEM, or TARN_ETRANSPORT (libcurl
 *                 could not be initialised or lacks a needed feature); NULL
 *                 is allowed.
 *  @return the new transport, to be released with tarn_curl_free(); NULL
 *  on any failure. */
TARN_CURL_API tarn_curl *tarn_curl_new(const tarn_curl_options *opt, int32_t *status);

/** Closes the connections and releases the transport. Its tarn_io record
 *  dies with it: uninstall it (tarn_set_io(NULL) or another record) first.
 *  With a libtarn of 1.2 or later loaded, a client that still has the
 *  record installed drops it here (tarn_io_release), so that its next call
 *  gives TARN_ENOIO; an older libtarn is not told. Called from inside a
 *  transport callback, the drop does not wait for a call that another
 *  thread is running through this transport: free it there only when no
 *  other thread can be posting through it. No post may run through the
 *  transport while it is freed (see Threading above).
 *  Texts already handed out by post() stay valid until released with
 *  free().
 *  @param http  NULL does nothing. */
TARN_CURL_API void tarn_curl_free(tarn_curl *http);

/** The transport's record for tarn_set_io(). Its user pointer is http, get
 *  is NULL, post performs the request described above and free releases
 *  what post handed out. A response's buffer is taken back by free and
 *  received into again by a later post, so that a listing polled over and
 *  over reuses the same memory; a large one goes back to the system after
 *  a run of answers that need far less of it, or at tarn_curl_trim. Each
 *  handle of the pool keeps one such buffer: a thread that posts, frees the
 *  response and posts again is given the handle, and so the buffer, it gave
 *  back. With one thread posting, a response that is not given back
 *  through free before the next post stays the caller's own and may be
 *  released with free() as well. Through a transport that several threads
 *  post through, give every response back through free (libtarn does): the
 *  handle it came from may be taken by another thread's post at any moment,
 *  so a caller cannot tell when the response became its own.
 *
 *  post() returns 0 for every HTTP response, whatever its status, with the
 *  body as a NUL-terminated text in *response (the empty text for an empty
 *  body) and the status in *http_status. It returns non-zero (the libcurl
 *  error number, or -1 for a refused argument) when no HTTP response was
 *  obtained, with a one-line text in *error that names the cause: the
 *  daemon unreachable, a time-out and its limit, a TLS verification
 *  failure, a response over max_response_bytes, a NULL url or body, a
 *  content type holding a line break, or a connection the daemon closed
 *  before answering. In the last case the text gives the request's size,
 *  and for a request of 64 KiB or more adds that the daemon refuses
 *  requests above its --rpc-max-request-size (aria2 answers those by
 *  dropping the connection). *error stays NULL only when even the text
 *  could not be allocated, or when response, http_status or error is NULL
 *  (then -1 is returned and nothing is sent). A NULL or empty content type
 *  sends "application/json". Nothing is written to *response or
 *  *http_status on failure.
 *  @param http  NULL gives NULL.
 *  @return a record owned by http, valid until tarn_curl_free(http). */
TARN_CURL_API const tarn_io *tarn_curl_io(tarn_curl *http);

/* ==========================================================================
 * MARK: Memory
 * ==========================================================================
 * Everything below carries the symbol version TARN_CURL_1.1. */

/** Gives back what the transport keeps for speed and can do without: every
 *  idle handle of the pool with its connection (closed) and its receive
 *  buffer. What a running post uses is left alone, and so is a response
 *  lent out and not yet given back through free: that buffer goes back to
 *  the system when it is given back. The transport stays usable: the next
 *  post makes a handle and opens a connection again. Meant for an
 *  application gone quiet (Android's onTrimMemory). Safe to call on any thread while other threads
 * post through the transport.
 *  @param http  the transport.
 *  @return TARN_OK, or TARN_EINVAL when http is NULL. */
TARN_CURL_API int32_t tarn_curl_trim(tarn_curl *http);

#ifdef __cplusplus
}
#endif

#endif /* TARN_CURL_H */
