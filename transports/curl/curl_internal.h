// Internal interface of the curl transport: the instance record and the
// routines the files share. Nothing here is exported; the version script
// names the public functions one by one.
#ifndef TARN_CURL_INTERNAL_H
#define TARN_CURL_INTERNAL_H

#include <curl/curl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn_curl.h"

namespace tarn_curl_impl {

// One libcurl easy handle with what stays with it from one post to the
// next: its connection (libcurl keeps it in the handle), its error buffer
// and its receive buffer. A post takes an idle slot for its whole length,
// so no two posts ever share a handle, and gives it back when it ends.
struct Slot {
    CURL *easy;
    char errbuf[CURL_ERROR_SIZE];  // libcurl's detail for the slot's last failure
    // The receive buffer kept from one post to the next (post.cpp): a
    // listing polled every few seconds would otherwise grow a fresh buffer
    // by doubling on every post and fault its pages in anew. It is lent out
    // as the response and reused only once it has come back through the
    // record's free slot. The slot's next post finds it still lent and
    // leaves it to the caller. Read and written under the pool lock only.
    char *kept;         // malloc'd; null when none is kept
    size_t kept_cap;    // its size in bytes
    size_t kept_used;   // bytes of the answer it holds, NUL included
    bool kept_lent;     // handed out as a response, not yet given back
    int32_t kept_idle;  // answers in a row that used under a quarter of it
    Slot *next_idle;    // in the record's idle stack
    Slot *next_all;     // in the record's list of every slot
};

}  // namespace tarn_curl_impl

struct tarn_curl {
    tarn_io io;  // user points back at this record
    // The options every post applies, fixed at creation: a handle made for
    // the hundredth concurrent post is set up as the first one was.
    int32_t connect_timeout_ms;
    int32_t timeout_ms;
    int64_t max_response_bytes;
    long verify;    // 1: TLS peer and host verified; 0: neither
    char *ca_file;  // malloc'd copy, or null for the system's authorities
    // DNS answers and TLS sessions shared by every handle of the record, so
    // that a handle made for one more concurrent post resumes the TLS
    // session of another instead of a full handshake. Connections are not
    // shared: each stays in its handle (see handle.cpp).
    CURLSH *share;
    pthread_mutex_t share_locks[CURL_LOCK_DATA_LAST];  // one per kind of data
    // The pool: every slot in all, the idle ones in a stack (the slot a
    // thread gave back is the one its next post takes, with the buffer and
    // connection it left there). Held for list edits and the slots'
    // buffer books only, never across a transfer.
    pthread_mutex_t pool_lock;
    tarn_curl_impl::Slot *idle;
    tarn_curl_impl::Slot *all;
};

namespace tarn_curl_impl {

// The response body being collected; data is malloc'd and always leaves
// room for the terminating NUL.
struct Sink {
    char *data;
    size_t len;
    size_t cap;
    size_t limit;
    bool too_large;
    bool oom;
    CURL *easy;  // asked for the announced length before the first byte
};

// What a failed transfer left behind, for the error text.
struct Failure {
    CURLcode code;
    const char *detail;   // libcurl's error buffer, may be empty
    size_t request_size;  // bytes of the body the post tried to send
    long http_status;     // 0 when no status line arrived
    const Sink *sink;
    int32_t connect_timeout_ms;
    int32_t timeout_ms;
    const char *url;  // as posted
};

// An idle slot of h taken for one post (a new one when none is idle), with
// the receive buffer it kept moved out into *buf and *cap (NULL and 0 when
// none); NULL when memory runs out or libcurl refuses an option
// (handle.cpp).
Slot *take_slot(tarn_curl *h, char **buf, size_t *cap);

// Puts a slot taken with take_slot back on the idle stack; the caller holds
// h->pool_lock (handle.cpp).
void put_slot_locked(tarn_curl *h, Slot *s);

// Releases every idle slot (handle, connection, kept buffer) and every kept
// receive buffer that is not lent out; slots in use are left alone. Returns
// the bytes of receive buffers released (handle.cpp).
size_t trim_idle(tarn_curl *h);

// Releases a slot's kept receive buffer, unless it is lent out; the caller
// holds h->pool_lock (post.cpp).
void drop_kept_locked(Slot *s);

// The post slot of the record (post.cpp).
int32_t post(void *user, const char *url, const char *body, const char *content_type,
             char **response, int64_t *http_status, char **error);

// The free slot of the record (post.cpp).
void free_text(void *user, char *text);

// A malloc'd one-line text naming why the transfer failed, or NULL when
// memory runs out (failure.cpp).
char *describe_failure(const Failure &f);

// A malloc'd copy of a constant text, or NULL when memory runs out.
char *copy_text(const char *text);

// Requests of this size and above get the hint about the daemon's request
// size limit when the connection drops before an answer.
constexpr size_t kLargeRequest = 64 * 1024;

}  // namespace tarn_curl_impl

#endif  // TARN_CURL_INTERNAL_H
