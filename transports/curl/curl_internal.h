// Internal interface of the curl transport: the instance record and the
// routines the files share. Nothing here is exported; the version script
// names the public functions one by one.
#ifndef TARN_CURL_INTERNAL_H
#define TARN_CURL_INTERNAL_H

#include <curl/curl.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn_curl.h"

struct tarn_curl {
    tarn_io io;  // user points back at this record
    CURL *easy;  // kept for the life of the record: its connection is reused
    int32_t connect_timeout_ms;
    int32_t timeout_ms;
    int64_t max_response_bytes;
    char errbuf[CURL_ERROR_SIZE];  // libcurl's detail for the last failure
    // The receive buffer kept from one post to the next (post.cpp): a
    // listing polled every few seconds would otherwise grow a fresh buffer
    // by doubling on every post and fault its pages in anew. It is lent out
    // as the response and reused only once it has come back through the
    // record's free slot; the easy handle already confines the record to
    // one post at a time.
    char *kept;         // malloc'd; null when none is kept
    size_t kept_cap;    // its size in bytes
    size_t kept_used;   // bytes of the answer it holds, NUL included
    bool kept_lent;     // handed out as a response, not yet given back
    int32_t kept_idle;  // answers in a row that used under a quarter of it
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

// Releases the kept receive buffer, unless it is lent out (post.cpp).
void drop_kept(tarn_curl *h);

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
