// What one refresh of a download screen costs on the wire against a real
// daemon: the 1.0 way (global figures and three listings, four requests,
// every field of every task) against tarn_refresh (one system.multicall,
// only the fields the accessors read). Counts round trips and the bytes of
// request and response bodies through a transport wrapped around libcurl.
//
//   tarn_wire URL SECRET [TASKS [SOURCE_URI]]
//
// Adds TASKS (default 1000) paused downloads to the daemon, measures, and
// removes them again. With SOURCE_URI the downloads are not paused but
// fetched from it to the end, so that the screen shows finished tasks with
// their real sizes (keep the file small, and the daemon's
// --max-download-result at TASKS or more). Point it at a daemon of its own:
// it purges every stopped result when it is done.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "tarn.h"
#include "tarn_curl.h"

namespace {

struct Counter {
    const tarn_io *inner;
    long posts;
    unsigned long long sent;
    unsigned long long received;
};

Counter g_count;

int32_t counting_post(void *, const char *url, const char *body, const char *ct, char **response,
                      int64_t *http, char **error) {
    ++g_count.posts;
    g_count.sent += strlen(body);
    int32_t rc = g_count.inner->post(g_count.inner->user, url, body, ct, response, http, error);
    if (rc == 0 && *response != nullptr) g_count.received += strlen(*response);
    return rc;
}

void counting_free(void *, char *text) {
    g_count.inner->free(g_count.inner->user, text);
}

const tarn_io k_counting = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ counting_post,
                            /*free*/ counting_free};

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void reset() {
    g_count.posts = 0;
    g_count.sent = 0;
    g_count.received = 0;
}

bool check(int32_t st, const char *what) {
    if (st == TARN_OK) return true;
    fprintf(stderr, "tarn_wire: %s: %s (%s)\n", what, tarn_strerror(st), tarn_last_error());
    return false;
}

// Adds n downloads, paused unless they come from source, 500 to a
// system.multicall.
bool add_tasks(int n, const char *source) {
    for (int done = 0; done < n;) {
        std::string calls = "[[";
        int batch = n - done < 500 ? n - done : 500;
        for (int i = 0; i < batch; ++i, ++done) {
            char uri[1024];
            snprintf(uri, sizeof uri, "http://127.0.0.1:9/f-%d.iso", done);
            char one[1280];
            snprintf(one, sizeof one,
                     R"(%s{"methodName":"aria2.addUri","params":[["%s"],)"
                     R"({"pause":"%s","out":"file-%d.iso"}]})",
                     i > 0 ? "," : "", source != nullptr ? source : uri,
                     source != nullptr ? "false" : "true", done);
            calls += one;
        }
        calls += "]]";
        if (!check(tarn_call("system.multicall", calls.c_str()), "adding")) return false;
    }
    return true;
}

struct Way {
    const char *name;
    bool (*refresh)(int n);
};

bool old_way(int n) {
    return check(tarn_get_global_stat(), "getGlobalStat") &&
           check(tarn_tell_active(), "tellActive") &&
           check(tarn_tell_waiting(0, n), "tellWaiting") &&
           check(tarn_tell_stopped(0, n), "tellStopped");
}

bool new_way(int n) {
    return check(tarn_refresh(n, n), "tarn_refresh");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s URL SECRET [TASKS]\n", argv[0]);
        return 2;
    }
    int n = argc > 3 ? atoi(argv[3]) : 1000;
    tarn_curl_options opt;
    tarn_curl_options_init(&opt);
    int32_t st = TARN_EUNKNOWN;
    tarn_curl *http = tarn_curl_new(&opt, &st);
    if (http == nullptr) return check(st, "curl transport"), 1;
    g_count.inner = tarn_curl_io(http);
    tarn_set_io(&k_counting);
    if (!check(tarn_set_endpoint(argv[1]), "endpoint") || !check(tarn_set_token(argv[2]), "token"))
        return 1;
    tarn_arm_writes(1);
    const char *source = argc > 4 ? argv[4] : nullptr;
    if (!add_tasks(n, source)) return 1;
    // Fetched downloads: wait until none is left running or queued.
    for (uint64_t left = 1; source != nullptr && left != 0;) {
        uint64_t active = 0, waiting = 0;
        if (!check(tarn_global_active(&active), tarn_stat_key(TARN_STAT_ACTIVE)) ||
            !check(tarn_global_waiting(&waiting), tarn_stat_key(TARN_STAT_WAITING)))
            return 1;
        left = active + waiting;
        struct timespec pause = {0, 100000000L};
        nanosleep(&pause, nullptr);
    }

    const Way ways[] = {{"1.0: getGlobalStat + 3 listings, all fields", old_way},
                        {"1.1: tarn_refresh", new_way}};
    constexpr int kRepeats = 20;
    printf("one refresh of %d tasks (%s), bodies only:\n", n,
           source != nullptr ? "finished" : "paused");
    for (const Way &w : ways) {
        if (!w.refresh(n)) return 1;  // warm up
        reset();
        double t0 = now_ms();
        for (int r = 0; r < kRepeats; ++r)
            if (!w.refresh(n)) return 1;
        double ms = (now_ms() - t0) / kRepeats;
        printf("  %-46s %ld round trips, %llu bytes sent, %llu bytes received, %.1f ms\n", w.name,
               g_count.posts / kRepeats, g_count.sent / kRepeats, g_count.received / kRepeats, ms);
        printf("    tasks cached: %d\n", tarn_task_count());
    }

    // Remove what was added: every waiting download, then every result.
    check(tarn_call("aria2.forcePauseAll", nullptr), "pausing");
    if (tarn_tell_waiting(0, n) == TARN_OK) {
        std::string calls = "[[";
        for (int32_t i = 0; i < tarn_task_count(); ++i)
            calls += std::string(i > 0 ? "," : "") +
                     R"({"methodName":"aria2.forceRemove","params":[")" + tarn_task_gid(i) + "\"]}";
        calls += "]]";
        check(tarn_call("system.multicall", calls.c_str()), "removing");
    }
    check(tarn_purge_download_result(), "purging");
    tarn_set_io(nullptr);
    tarn_curl_free(http);
    return 0;
}
