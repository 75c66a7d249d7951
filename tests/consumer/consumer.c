/* A program built against tarn as any other project builds it: includes
 * <tarn/tarn.h> and <tarn/tarn_curl.h>, links libtarn and libtarn_curl,
 * drives the built-in fake transport through one request and checks what
 * came back and what was sent, and creates a curl transport (no connection
 * is opened). TARN_EXPECTED_VERSION is the version the build found tarn at
 * (package version, library VERSION property, pkg-config's modversion).
 * Exit 0 when every check passes. */
#include <stdio.h>
#include <string.h>

#include <tarn/tarn.h>
#include <tarn/tarn_curl.h>

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    check(strcmp(tarn_version(), TARN_EXPECTED_VERSION) == 0,
          "tarn_version() is the version the build found, " TARN_EXPECTED_VERSION);

    check(tarn_use_fake() == TARN_OK, "the fake transport installs");
    check(tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc") == TARN_OK, "endpoint set");
    check(tarn_fake_route("aria2.getVersion", NULL, 0, 200,
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"version\":\"1.36.0\"}}") ==
              TARN_OK,
          "route added");
    check(tarn_get_version() == TARN_OK, "aria2.getVersion over the fake succeeds");
    check(strcmp(tarn_result_json(), "{\"version\":\"1.36.0\"}") == 0,
          "the result is the daemon's");
    check(tarn_fake_calls() == 1, "one post was made");
    check(strcmp(tarn_fake_last_method(), "aria2.getVersion") == 0, "the method was sent");

    /* The 1.2 node: a client of its own over the same fake. */
    tarn_client *client = tarn_client_new();
    check(client != NULL, "a client is made");
    check(tarn_client_set_io(client, tarn_io_fake()) == TARN_OK &&
              tarn_client_set_endpoint(client, "http://127.0.0.1:6800/jsonrpc") == TARN_OK,
          "the client is configured");
    size_t len = 0;
    check(tarn_client_call(client, "aria2.getVersion", NULL) == TARN_OK &&
              strcmp(tarn_client_result(client, &len), "{\"version\":\"1.36.0\"}") == 0 &&
              len == 20,
          "the client's call answers with its own whole result");
    /* The 1.3 node: a notification fed in is news once. */
    const char note[] =
        "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.onDownloadStart\","
        "\"params\":[{\"gid\":\"2089b05ecca3d829\"}]}";
    int32_t news = -1, again = -1;
    check(tarn_client_feed_news(client, note, sizeof note - 1, &news) == TARN_OK && news == 1 &&
              tarn_client_feed_news(client, note, sizeof note - 1, &again) == TARN_OK && again == 0,
          "a notification is news once");
    check(strcmp(tarn_event_name(TARN_EVENT_START), "start") == 0 &&
              strcmp(tarn_snapshot_flag_name(TARN_SNAP_RESTARTED), "restarted") == 0 &&
              strcmp(tarn_stat_key(TARN_STAT_ACTIVE), "numActive") == 0,
          "the 1.3 names");
    /* The 1.3 control: refused unarmed, then sent and its answer read. */
    const char gid[] = "2089b05ecca3d829";
    check(tarn_fake_route("aria2.pause", NULL, 0, 200,
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"2089b05ecca3d829\"}") ==
              TARN_OK,
          "route added");
    check(tarn_client_pause(client, gid, 0) == TARN_EREFUSED, "a pause unarmed is refused");
    tarn_client_arm_writes(client, 1);
    check(tarn_client_pause(client, gid, 0) == TARN_OK &&
              strcmp(tarn_fake_last_method(), "aria2.pause") == 0,
          "an armed pause is sent and its answer read");
    char *copy = NULL;
    check(tarn_client_call_copy(client, "aria2.getVersion", NULL, &copy, NULL) == TARN_OK &&
              copy != NULL && strcmp(copy, "{\"version\":\"1.36.0\"}") == 0,
          "the raw call hands out its result");
    tarn_text_free(copy);
    /* The baseline: sized, saved, and taken back by a new client. */
    size_t need = 0, saved = 0;
    unsigned char bytes[512];
    check(tarn_client_baseline_save(client, NULL, 0, &need) == TARN_EINVAL && need > 0 &&
              need <= sizeof bytes &&
              tarn_client_baseline_save(client, bytes, sizeof bytes, &saved) == TARN_OK &&
              saved == need,
          "the baseline is saved");
    tarn_client *next = tarn_client_new();
    check(next != NULL &&
              tarn_client_set_endpoint(next, "http://127.0.0.1:6800/jsonrpc") == TARN_OK &&
              tarn_client_baseline_restore(next, bytes, saved) == TARN_OK,
          "a new client takes the baseline back");
    tarn_client_free(next);
    tarn_client_free(client);

    int32_t status = TARN_EUNKNOWN;
    tarn_curl *http = tarn_curl_new(NULL, &status);
    check(http != NULL && status == TARN_OK, "a curl transport is created");
    check(http == NULL || tarn_curl_io(http) != NULL, "it has a transport record");
    tarn_curl_free(http);

    if (failures != 0) return 1;
    printf("consumer: tarn %s answered through the fake transport\n", tarn_version());
    return 0;
}
