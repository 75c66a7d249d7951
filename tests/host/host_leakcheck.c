/*
 * A host that loads libtarn with dlopen(RTLD_LOCAL), as a plug-in host or a
 * JVM does, makes calls on two threads (one of them from inside another
 * client's transport) and then runs LeakSanitizer's leak check while the
 * library is loaded and the second thread still lives. LeakSanitizer scans
 * every thread's thread-local blocks, and it misreads those a dlopen'd
 * library allocates (it dies with "Tracer caught signal 11"): the library
 * must keep none. Outside a sanitizer build the check is not there and the
 * calls alone are run.
 *
 *   tarn_host_leakcheck path/to/libtarn.so      exit 0 when every check passes
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarn.h"

/* Present when the host is built with AddressSanitizer or LeakSanitizer. */
extern int __lsan_do_recoverable_leak_check(void) __attribute__((weak));

static struct {
    tarn_client *(*client_new)(void);
    void (*client_free)(tarn_client *);
    int32_t (*set_io)(tarn_client *, const tarn_io *);
    int32_t (*set_endpoint)(tarn_client *, const char *);
    int32_t (*call)(tarn_client *, const char *, const char *);
    const char *(*result)(tarn_client *, size_t *);
} lib;

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "host_leakcheck: FAILED: %s\n", what);
        ++failures;
    }
}

/* The daemon stand-in: every answer is a version, for the request's id. */
static int32_t answer(char **response, int64_t *http_status, const char *body) {
    const char *id = strstr(body, "\"id\":");
    long n = id != NULL ? strtol(id + 5, NULL, 10) : 0;
    char text[128];
    snprintf(text, sizeof text, "{\"jsonrpc\":\"2.0\",\"id\":%ld,\"result\":\"1.37.0\"}", n);
    *response = strdup(text);
    *http_status = 200;
    return *response != NULL ? 0 : -1;
}

static void give_back(void *user, char *text) {
    (void)user;
    free(text);
}

static int32_t plain_post(void *user, const char *url, const char *body, const char *type,
                          char **response, int64_t *http_status, char **error) {
    (void)user, (void)url, (void)type, (void)error;
    return answer(response, http_status, body);
}

/* Calls another client from inside its post: the call runs. */
static tarn_client *inner;
static int32_t nesting_post(void *user, const char *url, const char *body, const char *type,
                            char **response, int64_t *http_status, char **error) {
    (void)user, (void)url, (void)type, (void)error;
    check(lib.call(inner, "aria2.getVersion", NULL) == TARN_OK, "a call from another's post");
    return answer(response, http_status, body);
}

static const tarn_io plain_io = {NULL, NULL, plain_post, give_back};
static const tarn_io nesting_io = {NULL, NULL, nesting_post, give_back};

static void calls(void) {
    tarn_client *outer = lib.client_new();
    inner = lib.client_new();
    check(outer != NULL && inner != NULL, "two clients");
    if (outer == NULL || inner == NULL) return;
    lib.set_io(outer, &nesting_io);
    lib.set_io(inner, &plain_io);
    lib.set_endpoint(outer, "http://127.0.0.1:6800/jsonrpc");
    lib.set_endpoint(inner, "http://127.0.0.1:6800/jsonrpc");
    for (int i = 0; i < 3; ++i) {
        check(lib.call(outer, "aria2.getVersion", NULL) == TARN_OK, "a call");
        check(strcmp(lib.result(outer, NULL), "\"1.37.0\"") == 0, "its result");
    }
    lib.client_free(inner);
    lib.client_free(outer);
}

/* The second thread calls, then stays until the leak check has run. */
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t moved = PTHREAD_COND_INITIALIZER;
static int called, checked;

static void *second(void *arg) {
    (void)arg;
    calls();
    pthread_mutex_lock(&gate);
    called = 1;
    pthread_cond_broadcast(&moved);
    while (!checked) pthread_cond_wait(&moved, &gate);
    pthread_mutex_unlock(&gate);
    return NULL;
}

static int resolve(void *handle) {
    void *syms[6] = {dlsym(handle, "tarn_client_new"),    dlsym(handle, "tarn_client_free"),
                     dlsym(handle, "tarn_client_set_io"), dlsym(handle, "tarn_client_set_endpoint"),
                     dlsym(handle, "tarn_client_call"),   dlsym(handle, "tarn_client_result")};
    for (int i = 0; i < 6; ++i)
        if (syms[i] == NULL) return 0;
    memcpy(&lib.client_new, &syms[0], sizeof lib.client_new);
    memcpy(&lib.client_free, &syms[1], sizeof lib.client_free);
    memcpy(&lib.set_io, &syms[2], sizeof lib.set_io);
    memcpy(&lib.set_endpoint, &syms[3], sizeof lib.set_endpoint);
    memcpy(&lib.call, &syms[4], sizeof lib.call);
    memcpy(&lib.result, &syms[5], sizeof lib.result);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tarn_host_leakcheck LIBTARN\n");
        return 2;
    }
    void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL || !resolve(handle)) {
        fprintf(stderr, "host_leakcheck: %s\n", handle == NULL ? dlerror() : "missing symbols");
        return 1;
    }
    calls();
    pthread_t thread;
    check(pthread_create(&thread, NULL, second, NULL) == 0, "a second thread");
    pthread_mutex_lock(&gate);
    while (!called) pthread_cond_wait(&moved, &gate);
    pthread_mutex_unlock(&gate);

    if (__lsan_do_recoverable_leak_check != NULL)
        check(__lsan_do_recoverable_leak_check() == 0, "no leak while the library is loaded");
    else
        printf("host_leakcheck: no leak checker in this build; the calls alone ran\n");

    pthread_mutex_lock(&gate);
    checked = 1;
    pthread_cond_broadcast(&moved);
    pthread_mutex_unlock(&gate);
    pthread_join(thread, NULL);
    if (failures == 0) printf("host_leakcheck: every check passed\n");
    return failures == 0 ? 0 : 1;
}
