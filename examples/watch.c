/* watch: adds one download to an aria2 daemon and follows it to its end.
 *
 *     watch URI RPC_URL TOKEN_FILE
 *
 * URI is what to download, RPC_URL the daemon's JSON-RPC address (for
 * example http://127.0.0.1:6800/jsonrpc), TOKEN_FILE a file whose first line
 * is the daemon's --rpc-secret. Prints the daemon's version, then once a
 * second the download's progress and the events since the last refresh.
 * Exits 0 when the download completes, 1 when it fails, is removed or gone,
 * or the daemon cannot be reached, 2 on a usage error. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <tarn/tarn.h>
#include <tarn/tarn_curl.h>

/* The first line of path, without its line end, into out. */
static int read_token(const char *path, char *out, size_t cap) {
    FILE *f = fopen(path, "r");
    if (f == NULL) return -1;
    if (fgets(out, (int)cap, f) == NULL) out[0] = '\0';
    fclose(f);
    out[strcspn(out, "\r\n")] = '\0';
    return 0;
}

/* Copies a library text before the next call may overwrite it. */
static void copy_text(char *out, size_t cap, const char *text) {
    snprintf(out, cap, "%s", text);
}

static int watch(const char *uri) {
    if (tarn_get_version() != TARN_OK) {
        fprintf(stderr, "watch: the daemon does not answer: %s\n", tarn_last_error());
        return 1;
    }
    printf("daemon: %s\n", tarn_result_json());

    tarn_arm_writes(1); /* adding is a state change: refused until armed */
    if (tarn_add_uri(uri, NULL, NULL) != TARN_OK) {
        fprintf(stderr, "watch: adding %s failed: %s\n", uri, tarn_last_error());
        return 1;
    }
    char gid[64]; /* the result is a JSON string: "2089b05ecca3d829" */
    copy_text(gid, sizeof gid, tarn_result_json() + 1);
    gid[strcspn(gid, "\"")] = '\0';
    printf("added %s as %s\n", uri, gid);

    /* One request a second: figures, tasks, and the events since the last
     * refresh (none after the first, which is the baseline). */
    for (;;) {
        if (tarn_refresh(100, 100) != TARN_OK) {
            fprintf(stderr, "watch: refresh failed: %s\n", tarn_last_error());
            return 1;
        }
        for (int32_t e = 0; e < tarn_event_count(); ++e) {
            char event_gid[64];
            copy_text(event_gid, sizeof event_gid, tarn_event_gid(e));
            printf("event %s: %s\n", tarn_event_name(tarn_event_kind(e)), event_gid);
            /* Removed and forgotten, or lost in a restart: no list will
             * show it again. */
            if (tarn_event_kind(e) == TARN_EVENT_GONE && strcmp(event_gid, gid) == 0) return 1;
        }
        for (int32_t i = 0; i < tarn_task_count(); ++i) {
            char task_gid[64], status[32];
            copy_text(task_gid, sizeof task_gid, tarn_task_gid(i)); /* shared buffer */
            copy_text(status, sizeof status, tarn_task_status(i));
            if (strcmp(task_gid, gid) != 0) continue;
            printf("%s %s %d.%d%%\n", gid, status, tarn_task_progress_permille(i) / 10,
                   tarn_task_progress_permille(i) % 10);
            if (strcmp(status, "complete") == 0) return 0;
            if (strcmp(status, "error") == 0 || strcmp(status, "removed") == 0) return 1;
        }
        fflush(stdout);
        sleep(1);
    }
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: watch URI RPC_URL TOKEN_FILE\n");
        return 2;
    }
    char token[512];
    if (read_token(argv[3], token, sizeof token) != 0) {
        perror(argv[3]);
        return 2;
    }
    if (tarn_set_endpoint(argv[2]) != TARN_OK || tarn_set_token(token) != TARN_OK) {
        fprintf(stderr, "watch: unusable RPC URL or token\n");
        return 2;
    }
    memset(token, 0, sizeof token);

    tarn_curl *http = tarn_curl_new(NULL, NULL); /* TLS verified, 60 s limit */
    if (http == NULL) {
        fprintf(stderr, "watch: no HTTP transport\n");
        return 1;
    }
    tarn_set_io(tarn_curl_io(http));
    int rc = watch(argv[1]);
    tarn_set_io(NULL);
    tarn_curl_free(http);
    return rc;
}
