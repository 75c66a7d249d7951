/*
 * A host as a real one is built: it knows the handler table only by its
 * published layout, loads the library with dlopen, finds mivel_get by its
 * versioned name and drives validate and download over a transport of its
 * own. No header or object of the library is used here.
 *
 *   tarn_host path/to/libtarn.so      exit 0 when every check passes
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The transport record as the host lays it out: user, get, post, free. */
struct host_io {
    /* Handed back as the first argument of every callback. Here it is the address of the struct
       script in main, which is how host_post and host_free reach their counters without globals. */
    void *user;
    /* Left NULL by this host, so validate and download have to manage with post alone. */
    int32_t (*get)(void *user, const char *url, char **response, int64_t *http_status,
                   char **error);
    /* Returns 0 once *response is set. The text then belongs to the library until it passes it to
       free. */
    int32_t (*post)(void *user, const char *url, const char *body, const char *content_type,
                    char **response, int64_t *http_status, char **error);
    void (*free)(void *user, char *text);
};

/* These signatures are the host's own copy of the published layout. Nothing compares them with the
   library at build time, so a change on either side shows only when the checks run. */
typedef const void *(*get_table_fn)(void);
typedef int32_t (*validate_fn)(const struct host_io *io, const char *settings, char *out,
                               int32_t out_cap);
typedef int32_t (*download_fn)(const struct host_io *io, const char *settings, const char *request,
                               char *out, int32_t out_cap);

/* What the host's daemon stand-in expects next and answers with. */
struct script {
    /* Set once in main and left alone by expect. host_post hands it to strcmp, so it has to be set
       before the first operation that posts. */
    const char *want_url;
    const char *want_body;
    int64_t http;
    const char *answer;
    /* Counts since the last expect or manual reset, while handed, released and bad add up over the
       whole run and are judged at its end. */
    int posts;
    int handed;   /* texts handed out */
    int released; /* texts given back through free */
    int bad;      /* requests that differed from what was expected */
};

/* Shared by both check helpers, BIND and main. A failed check only raises it and the run goes on,
   so one run can report several failures before main turns the count into the exit status. */
static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "host: FAILED: %s\n", what);
        ++failures;
    }
}

static void check_text(const char *got, const char *want, const char *what) {
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "host: FAILED: %s\n  got:  %s\n  want: %s\n", what, got, want);
        ++failures;
    }
}

/* Copies the text with its NUL into malloc memory, to match the free in host_free. A failed
   allocation returns before handed is raised, so it cannot upset the final balance against
   released. */
static char *hand_out(struct script *s, const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = malloc(n);
    if (copy == NULL) return NULL;
    memcpy(copy, text, n);
    s->handed++;
    return copy;
}

/* Plays the daemon for one request. A mismatch is printed and counted in bad, but the scripted
   answer is still given, so the operation runs to its end and the remaining checks still tell
   something. */
static int32_t host_post(void *user, const char *url, const char *body, const char *content_type,
                         char **response, int64_t *http_status, char **error) {
    struct script *s = user;
    (void)error;
    s->posts++;
    if (strcmp(url, s->want_url) != 0) {
        fprintf(stderr, "host: posted to %s, want %s\n", url, s->want_url);
        s->bad++;
    }
    if (strcmp(body, s->want_body) != 0) {
        fprintf(stderr, "host: request body\n  got:  %s\n  want: %s\n", body, s->want_body);
        s->bad++;
    }
    if (strcmp(content_type, "application/json; charset=utf-8") != 0) {
        fprintf(stderr, "host: content type %s\n", content_type);
        s->bad++;
    }
    *response = hand_out(s, s->answer);
    *http_status = s->http;
    /* A non-zero return means the copy could not be allocated. An HTTP error such as the scripted
       400 still returns 0, because the exchange itself worked. */
    return *response != NULL ? 0 : 1;
}

/* Counts every call, even one with a NULL text, so a release without a matching hand_out also
   breaks the balance checked at the end of main. */
static void host_free(void *user, char *text) {
    struct script *s = user;
    s->released++;
    free(text);
}

/* Slot i of the table, read by layout: six pointer-sized slots. */
static void read_slot(const void *table, int i, void *dst) {
    /* Copies bytes because ISO C defines no conversion between object and function pointers. dst
       must be exactly pointer-sized; with 8-byte pointers slot 5 is read from byte 40. */
    memcpy(dst, (const char *)table + (size_t)i * sizeof(void *), sizeof(void *));
}

/* Sets the scene for the next operation. Only the pointers are kept, so body and answer must
   outlive the call; the string literals used in main do. */
static void expect(struct script *s, const char *body, int64_t http, const char *answer) {
    s->want_body = body;
    s->http = http;
    s->answer = answer;
    s->posts = 0;
}

/* A symbol at exactly one version node, as a program linked against that
 * node would bind it. */
static void *at_node(void *lib, const char *name, const char *node) {
    /* dlvsym is a GNU extension, declared by dlfcn.h only under _GNU_SOURCE. A miss is printed
       here but not counted; that is left to the caller. */
    void *sym = dlvsym(lib, name, node);
    if (sym == NULL) fprintf(stderr, "host: no %s at %s\n", name, node);
    return sym;
}

typedef const char *(*text_fn)(void);
typedef int32_t (*int_fn)(void);
typedef int32_t (*text_arg_fn)(const char *);
typedef int32_t (*route_fn)(const char *, const char *, int32_t, int64_t, const char *);
typedef int32_t (*refresh_fn)(int32_t, int32_t);
typedef int32_t (*stat_fn)(int32_t, uint64_t *);

/* The return leaves the calling function, so this fits only functions returning void. Going on
   after a miss would mean calling through a pointer that was never set. */
#define BIND(var, lib, name, node)             \
    do {                                       \
        void *sym_ = at_node(lib, name, node); \
        if (sym_ == NULL) {                    \
            ++failures;                        \
            return;                            \
        }                                      \
        memcpy(&(var), &sym_, sizeof(var));    \
    } while (0)

/* Both version nodes: 1.0 names stay at TARN_1.0, the 1.1 names are found
 * only at TARN_1.1, and a 1.1 operation runs next to 1.0 ones (the built-in
 * fake transport, through 1.0's own exports). */
static void check_versions(void *lib) {
    text_fn version;
    int_fn use_fake, event_count;
    text_arg_fn set_endpoint;
    route_fn route;
    refresh_fn refresh;
    stat_fn refresh_stat;
    BIND(version, lib, "tarn_version", "TARN_1.0");
    BIND(use_fake, lib, "tarn_use_fake", "TARN_1.0");
    BIND(set_endpoint, lib, "tarn_set_endpoint", "TARN_1.0");
    BIND(route, lib, "tarn_fake_route", "TARN_1.0");
    BIND(refresh, lib, "tarn_refresh", "TARN_1.1");
    BIND(refresh_stat, lib, "tarn_refresh_stat", "TARN_1.1");
    BIND(event_count, lib, "tarn_event_count", "TARN_1.1");
    check_text(version(), TARN_TEST_PROJECT_VERSION, "version text");
    /* Asks dlvsym directly, since a miss is the wanted outcome here and at_node would print it as
       a complaint. */
    check(dlvsym(lib, "tarn_refresh", "TARN_1.0") == NULL, "tarn_refresh is not at TARN_1.0");
    check(dlvsym(lib, "tarn_version", "TARN_1.1") == NULL, "tarn_version is not at TARN_1.1");
    check(at_node(lib, "tarn_client_feed_news", "TARN_1.3") != NULL,
          "the 1.3 export is at TARN_1.3");
    check(dlvsym(lib, "tarn_client_feed_news", "TARN_1.2") == NULL,
          "tarn_client_feed_news is not at TARN_1.2");
    const char *names13[] = {"tarn_event_name",
                             "tarn_snapshot_flag_name",
                             "tarn_stat_key",
                             "tarn_client_pause",
                             "tarn_client_pause_all",
                             "tarn_client_unpause",
                             "tarn_client_unpause_all",
                             "tarn_client_remove",
                             "tarn_client_remove_download_result",
                             "tarn_client_purge_download_result",
                             "tarn_client_save_session",
                             "tarn_client_shutdown_server",
                             "tarn_client_change_option",
                             "tarn_client_change_global_option",
                             "tarn_client_change_position",
                             "tarn_client_change_uri",
                             "tarn_client_call_copy",
                             "tarn_text_free",
                             "tarn_client_baseline_save",
                             "tarn_client_baseline_restore"};
    /* at_node names an export missing from 1.3, but one also found at 1.2 gives only the shared
       message below. A new 1.3 export is covered once its name is added to the list. */
    for (size_t i = 0; i < sizeof names13 / sizeof names13[0]; ++i)
        check(at_node(lib, names13[i], "TARN_1.3") != NULL &&
                  dlvsym(lib, names13[i], "TARN_1.2") == NULL,
              "a 1.3 export is at TARN_1.3 only");
    const char *names[] = {"tarn_call",         "tarn_add_uris",  "tarn_add_torrent_opts",
                           "tarn_add_metalink", "tarn_event_gid", "tarn_event_kind",
                           "tarn_task_eta"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        check(at_node(lib, names[i], "TARN_1.1") != NULL, "a 1.1 export is at TARN_1.1");

    /* Selected before the refresh, so that the refresh is answered by the route below and needs no
       daemon. */
    use_fake();
    check(set_endpoint("http://127.0.0.1:6800/jsonrpc") == 0, "endpoint accepted");
    /* A multicall result wraps each call's value in an array of its own: the global statistics,
       three empty task lists and the session, in that order. */
    route("system.multicall", NULL, 0, 200,
          "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":[[{\"downloadSpeed\":\"7\","
          "\"uploadSpeed\":\"0\",\"numActive\":\"0\",\"numWaiting\":\"0\","
          "\"numStopped\":\"0\"}],[[]],[[]],[[]],[{\"sessionId\":\"cafe\"}]]}");
    /* Starts at 0, so the 7 checked below can only have come from the refresh, which has to turn
       the text "7" into a number. */
    uint64_t speed = 0;
    check(refresh(10, 10) == 0, "refresh over the fake succeeds");
    check(refresh_stat(0, &speed) == 0 && speed == 7, "refresh keeps the download speed");
    check(event_count() == 0, "the first refresh gives no events");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/libtarn.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes an unresolved function fail here and not in the middle of a call. RTLD_LOCAL
       keeps the library's names out of the global scope, so they are looked up through this
       handle. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "host: dlopen: %s\n", dlerror());
        return 1;
    }
    void *sym = dlvsym(lib, "mivel_get", "TARN_1.0");
    if (sym == NULL) {
        fprintf(stderr, "host: no mivel_get at TARN_1.0: %s\n", dlerror());
        return 1;
    }
    get_table_fn get_table;
    memcpy(&get_table, &sym, sizeof get_table);

    const void *table = get_table();
    if (table == NULL) {
        fprintf(stderr, "host: mivel_get returned NULL\n");
        return 1;
    }
    check(get_table() == table, "mivel_get gives the same table every time");

    const char *type_name = NULL;
    /* As wide as a slot on purpose: read_slot writes sizeof(void *) bytes, which would run past a
       plain int on a 64-bit host. */
    uintptr_t kind = 0;
    void *slot3 = NULL, *slot4 = NULL;
    validate_fn validate = NULL;
    download_fn download = NULL;
    read_slot(table, 0, &type_name);
    read_slot(table, 1, &kind);
    read_slot(table, 2, &validate);
    read_slot(table, 3, &slot3);
    read_slot(table, 4, &slot4);
    read_slot(table, 5, &download);
    /* These three are used below without another test, so a missing one ends the run here. Slots 3
       and 4 are only compared with NULL and need no such stop. */
    if (type_name == NULL || validate == NULL || download == NULL) {
        fprintf(stderr, "host: table lacks its type name or an operation\n");
        return 1;
    }
    check_text(type_name, "ARIA2", "slot 0 is the type name");
    check(kind == 36, "slot 1 holds 36");
    check(slot3 == NULL && slot4 == NULL, "slots 3 and 4 are empty");

    struct script s;
    memset(&s, 0, sizeof s);
    /* The settings name only a host, so this also checks what the library fills in: the http
       scheme, port 6800 and the path /jsonrpc. */
    s.want_url = "http://127.0.0.1:6800/jsonrpc";
    struct host_io io = {&s, NULL, host_post, host_free};
    const char *settings = "{\"Host\":\"127.0.0.1\",\"SecretToken\":\"h0st-secret\"}";
    char out[1024];

    /* validate: the daemon answers as aria2 does, "id" first, "/" escaped. */
    expect(&s,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.getGlobalOption\","
           "\"params\":[\"token:h0st-secret\"]}",
           200, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"dir\":\"\\/downloads\"}}");
    check(validate(&io, settings, out, (int32_t)sizeof out) == 0, "validate succeeds");
    check(s.posts == 1, "validate posts once");
    /* Config is a JSON object carried as a string inside JSON, so its quotes are escaped once for
       JSON and once more for C. */
    check_text(out,
               "{\"RuntimeType\":\"ARIA2\",\"Config\":\"{\\\"Key\\\":\\\"h0st-secret\\\","
               "\\\"Url\\\":\\\"http://127.0.0.1:6800/jsonrpc\\\"}\",\"ID\":\"00000001\"}",
               "validate result");

    /* validate with the token rejected: HTTP 400 and the daemon's error. */
    expect(&s,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.getGlobalOption\","
           "\"params\":[\"token:h0st-secret\"]}",
           400,
           "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":1,\"message\":\"Unauthorized\"}}");
    /* The text must carry the message from the JSON-RPC error body, "Unauthorized", and not just
       the HTTP status 400. */
    check(validate(&io, settings, out, (int32_t)sizeof out) == -1, "rejected token gives -1");
    check_text(out, "{\"error\":\"getGlobalOption failed: Unauthorized\"}", "rejection text");

    /* download: request id 1 again, the link alone in its array. */
    expect(&s,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.addUri\","
           "\"params\":[\"token:h0st-secret\",[\"http://example.com/files/a.iso\"]]}",
           200, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"2089b05ecca3d829\"}");
    check(download(&io, settings, "{\"Link\":\"http://example.com/files/a.iso\"}", out,
                   (int32_t)sizeof out) == 0,
          "download succeeds");
    check(s.posts == 1, "download posts once");
    /* InstantName is the last path segment of the link, and message carries the gid the daemon
       answered with. */
    check_text(out,
               "{\"InstantURL\":\"http://example.com/files/a.iso\",\"InstantName\":\"a.iso\","
               "\"InstantSize\":0,\"message\":\"2089b05ecca3d829\"}",
               "download result");

    /* Refusals the host must be able to tell apart, with nothing sent. */
    s.posts = 0;
    check(download(&io, settings, "{\"Link\":\"x\",\"KeepInstantOnly\":true}", out,
                   (int32_t)sizeof out) == -6,
          "instant-only request gives -6");
    check_text(out, "{\"error\":\"KeepInstantOnly: aria2 has no instant URL\"}",
               "instant-only text");
    /* The same -6 as the instant-only refusal above, so only the text tells the two apart. */
    check(validate(NULL, settings, out, (int32_t)sizeof out) == -6, "no transport gives -6");
    check_text(out, "{\"error\":\"no transport available\"}", "no-transport text");
    check(validate(&io, "{}", out, (int32_t)sizeof out) == -8, "empty settings give -8");
    check(s.posts == 0, "refusals send nothing");

    /* A buffer too small is left alone. */
    expect(&s,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.addUri\","
           "\"params\":[\"token:h0st-secret\",[\"http://h/f\"]]}",
           200, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"2089b05ecca3d829\"}");
    char small[16];
    /* The fill makes a write visible: output begun from the start would change byte 0, and a
       terminator placed at the capacity would change byte 15. */
    memset(small, '#', sizeof small);
    check(download(&io, settings, "{\"Link\":\"http://h/f\"}", small, (int32_t)sizeof small) == -9,
          "result too large for the buffer gives -9");
    check(small[0] == '#' && small[sizeof small - 1] == '#', "small buffer untouched");

    check(s.bad == 0, "every request was the one expected");
    /* Has to follow the last operation run over io, the too-small buffer included, since its
       response must be given back as well. */
    check(s.handed == s.released, "every response text was given back once");

    /* Runs on the library's own fake transport, so it leaves the counters in s alone, but its
       failures still count towards the exit status below. */
    check_versions(lib);

    /* The library stays loaded, as in a real host: it keeps the last parsed
     * response until its next exchange, and unloading would orphan it. */
    if (failures != 0) {
        fprintf(stderr, "host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("host: all checks passed\n");
    return 0;
}
