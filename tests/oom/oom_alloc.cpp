// The replaced allocator: every allocation of the process passes through
// here and on to glibc's own entry points. Nothing fails unless a test arms
// the countdown, and a test arms it only around the call under test, never
// while the test framework itself allocates.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oom_alloc.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {

bool g_armed;
long g_fail_at;
long g_seen;
bool g_fired;
bool g_ledger;
long g_live;

// True when this allocation is the one to fail.
bool take_turn() {
    if (!g_armed) return false;
    if (++g_seen != g_fail_at) return false;
    g_fired = true;
    return true;
}

void note_alloc(const void *p) {
    if (g_ledger && p != nullptr) ++g_live;
}

}  // namespace

namespace oom {

void arm(long k) {
    g_seen = 0;
    g_fail_at = k;
    g_fired = false;
    g_armed = true;
}

long disarm() {
    g_armed = false;
    return g_seen;
}

bool fired() {
    return g_fired;
}

void ledger(bool on) {
    g_ledger = on;
}

long live_blocks() {
    return g_live;
}

void reset_ledger() {
    g_live = 0;
}

}  // namespace oom

extern "C" {

void *malloc(size_t size) noexcept {
    if (take_turn()) return nullptr;
    void *p = __libc_malloc(size);
    note_alloc(p);
    return p;
}

void *calloc(size_t n, size_t size) noexcept {
    if (take_turn()) return nullptr;
    void *p = __libc_calloc(n, size);
    note_alloc(p);
    return p;
}

void *realloc(void *old, size_t size) noexcept {
    if (take_turn()) return nullptr;
    void *p = __libc_realloc(old, size);
    if (g_ledger) {
        if (old == nullptr && p != nullptr) ++g_live;
        if (old != nullptr && size == 0 && p == nullptr) --g_live;  // freed
    }
    return p;
}

void free(void *p) noexcept {
    if (g_ledger && p != nullptr) --g_live;
    __libc_free(p);
}

}  // extern "C"

namespace oom {

const char *g_answer;

namespace {

int32_t immune_post(void *, const char *, const char *, const char *, char **response,
                    int64_t *http, char **) {
    *http = 200;
    if (g_answer == nullptr) return -1;
    size_t n = strlen(g_answer) + 1;
    auto copy = static_cast<char *>(__libc_malloc(n));
    memcpy(copy, g_answer, n);
    *response = copy;
    return 0;
}

void immune_free(void *, char *text) {
    __libc_free(text);
}

}  // namespace

const tarn_io k_immune = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ immune_post,
                          /*free*/ immune_free};

}  // namespace oom
