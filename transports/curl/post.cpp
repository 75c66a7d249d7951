// One POST over an easy handle of the instance's pool: per-request options,
// collecting the response body into a malloc'd text, and handing out the
// outcome as the tarn_io contract asks. Never logs anything: bodies carry
// the token.
#include <stdlib.h>
#include <string.h>

#include "curl_internal.h"
#include "give_back.h"

namespace tarn_curl_impl {

namespace {

constexpr const char *kDefaultContentType = "application/json";

// The library's give-back rule (give_back.h) for the kept receive buffer,
// which is always kept up to 64 KiB: a bigger one goes back to the system
// after sixteen answers in a row that used less than a quarter of it.
constexpr tarn_give_back kReceiveGiveBack = {64 * 1024, kTarnGiveBack.part,
                                             kTarnGiveBack.idle_limit};
constexpr size_t kFirstCap = 4096;

// Grows the sink to at least need bytes: to the announced length when the
// answer said how long it is (one allocation, no copy), else by doubling.
bool grow(Sink *s, size_t need) {
    size_t cap = s->cap != 0 ? s->cap : kFirstCap;
    if (s->len == 0 && s->easy != nullptr) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0 && static_cast<uint64_t>(announced) < s->limit &&
            static_cast<size_t>(announced) + 1 > need)
            need = static_cast<size_t>(announced) + 1;
    }
    while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
    if (s->len == 0 && cap > need && need > kFirstCap) cap = need;  // the announced size exactly
    char *grown;
    if (s->len == 0) {
        // Nothing to keep: a fresh block spares realloc's copy.
        grown = static_cast<char *>(malloc(cap));
        if (grown != nullptr) free(s->data);
    } else {
        grown = static_cast<char *>(realloc(s->data, cap));
    }
    if (grown == nullptr) return false;
    s->data = grown;
    s->cap = cap;
    return true;
}

// libcurl's write callback: appends to the sink, refusing to grow past its
// limit. Returning less than offered makes libcurl stop with
// CURLE_WRITE_ERROR; the sink's flags tell which refusal it was.
size_t collect(char *data, size_t size, size_t count, void *user) {
    Sink *s = static_cast<Sink *>(user);
    if (count != 0 && size > SIZE_MAX / count) {
        s->too_large = true;
        return 0;
    }
    size_t n = size * count;
    if (n > s->limit - s->len) {
        s->too_large = true;
        return 0;
    }
    if (s->len + n + 1 > s->cap && !grow(s, s->len + n + 1)) {
        s->oom = true;
        return 0;
    }
    memcpy(s->data + s->len, data, n);
    s->len += n;
    s->data[s->len] = '\0';
    return n;
}

bool has_line_break(const char *text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// "Content-Type: <type>" in a malloc'd buffer, or NULL when memory runs out.
char *content_type_header(const char *type) {
    static const char kPrefix[] = "Content-Type: ";
    size_t plen = sizeof kPrefix - 1;
    size_t tlen = strlen(type);
    char *line = static_cast<char *>(malloc(plen + tlen + 1));
    if (line == nullptr) return nullptr;
    memcpy(line, kPrefix, plen);
    memcpy(line + plen, type, tlen + 1);
    return line;
}

// Builds the header list for one request; NULL when memory runs out.
curl_slist *request_headers(const char *type) {
    char *line = content_type_header(type);
    if (line == nullptr) return nullptr;
    curl_slist *list = curl_slist_append(nullptr, line);
    free(line);
    if (list == nullptr) return nullptr;
    // An empty value removes the header: with it, libcurl would wait for a
    // "100 Continue" the daemon never sends before large bodies.
    curl_slist *more = curl_slist_append(list, "Expect:");
    if (more == nullptr) {
        curl_slist_free_all(list);
        return nullptr;
    }
    return more;
}

int32_t refuse(char **error, const char *text) {
    *error = copy_text(text);
    return -1;
}

}  // namespace

char *copy_text(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

int32_t post(void *user, const char *url, const char *body, const char *content_type,
             char **response, int64_t *http_status, char **error) {
    if (response == nullptr || http_status == nullptr || error == nullptr) return -1;
    tarn_curl *h = static_cast<tarn_curl *>(user);
    if (h == nullptr) return refuse(error, "no transport instance (user pointer is NULL)");
    if (url == nullptr) return refuse(error, "no URL given");
    if (body == nullptr) return refuse(error, "no request body given");
    const char *type =
        (content_type != nullptr && content_type[0] != '\0') ? content_type : kDefaultContentType;
    if (has_line_break(type)) return refuse(error, "content type holds a line break");

    curl_slist *headers = request_headers(type);
    if (headers == nullptr) return refuse(error, "out of memory building the request headers");

    size_t body_len = strlen(body);
    Sink sink = {nullptr, 0, 0, static_cast<size_t>(h->max_response_bytes), false, false, nullptr};
    // The slot is this post's alone until it is put back: its handle, error
    // buffer and the buffer it kept are touched by no other thread.
    Slot *slot = take_slot(h, &sink.data, &sink.cap);
    if (slot == nullptr) {
        curl_slist_free_all(headers);
        return refuse(error, "out of memory setting up a connection");
    }
    CURL *e = slot->easy;
    sink.easy = e;
    if (sink.data != nullptr) sink.data[0] = '\0';  // an empty body reads as the empty text
    slot->errbuf[0] = '\0';
    CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, url);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_POSTFIELDS, body);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_len));
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    if (rc == CURLE_OK) rc = curl_easy_perform(e);

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this call; nothing of this request may stay
    // referenced by it.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
    curl_slist_free_all(headers);

    int32_t out = 0;
    bool lend = false;
    if (rc != CURLE_OK) {
        // Written before the slot goes back: its error buffer is the next
        // post's then.
        Failure f = {rc,    slot->errbuf,          body_len,      status,
                     &sink, h->connect_timeout_ms, h->timeout_ms, url};
        *error = describe_failure(f);
        out = static_cast<int32_t>(rc);
    } else if (sink.data == nullptr &&
               (sink.data = static_cast<char *>(malloc(kFirstCap))) == nullptr) {
        out = refuse(error, "out of memory receiving the response");
    } else {
        if (sink.cap == 0) {
            sink.cap = kFirstCap;
            sink.data[0] = '\0';
        }
        lend = true;
    }
    pthread_mutex_lock(&h->pool_lock);
    // Kept for the slot's next post; a response is lent out, and free_text
    // takes it back.
    slot->kept = sink.data;
    slot->kept_cap = sink.cap;
    slot->kept_lent = lend;
    slot->kept_used = sink.len + 1;
    put_slot_locked(h, slot);
    pthread_mutex_unlock(&h->pool_lock);
    if (lend) {
        *response = sink.data;
        *http_status = static_cast<int64_t>(status);
    }
    return out;
}

void free_text(void *user, char *text) {
    tarn_curl *h = static_cast<tarn_curl *>(user);
    if (text == nullptr) return;
    Slot *owner = nullptr;
    if (h != nullptr) {
        pthread_mutex_lock(&h->pool_lock);
        for (Slot *s = h->all; s != nullptr && owner == nullptr; s = s->next_all)
            if (s->kept_lent && s->kept == text) owner = s;
        if (owner != nullptr) {
            owner->kept_lent = false;
            if (tarn_give_back_due(kReceiveGiveBack, owner->kept_cap, owner->kept_used,
                                   &owner->kept_idle))
                drop_kept_locked(owner);
        }
        pthread_mutex_unlock(&h->pool_lock);
    }
    // An error text, or an answer its slot no longer keeps.
    if (owner == nullptr) free(text);
}

void drop_kept_locked(Slot *s) {
    if (s->kept_lent) return;  // the holder releases it through free
    free(s->kept);
    s->kept = nullptr;
    s->kept_cap = 0;
    s->kept_idle = 0;
}

}  // namespace tarn_curl_impl
