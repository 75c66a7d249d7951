// Task listings and the accessors over the cache: the exact requests, what
// a failed listing keeps, the fallbacks for indices that address nothing,
// and per-mille progress over the whole 64-bit range.
#include <string>
#include <vector>

#include "support.h"

namespace {

// Drives the listing calls against canned answers from the fake transport, then reads the
// library's cached snapshot back through the accessors. Except where a test needs the library
// untouched, the order is: use_clean_fake, a route for the method, the listing call, then the
// reads. The snapshot outlives the call that made it, so the tests look at the task count and
// texts after a later call to see whether that call replaced it or left it alone. Out parameters
// start at kPoison so that a write by a refusing accessor shows.
constexpr uint64_t kPoison = 0xdeadbeefcafef00dULL;

// Splices result in as raw JSON, so a string result must bring its own quotes. The id is fixed at
// 1 whatever id the request carries.
std::string answer(const std::string &result) {
    return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
}

// Stays void because ASSERT_EQ returns from the enclosing function. A failure here ends only this
// helper, and the calling test runs on.
void route(const char *method, const std::string &result) {
    ASSERT_EQ(tarn_fake_route(method, nullptr, 0, 200, answer(result).c_str()), TARN_OK);
}

// Two tasks with two files each, as the daemon writes them.
const char *const kTwoTasks = R"([
  {"gid":"a","status":"active","dir":"\/dl","totalLength":"100","completedLength":"50",
   "files":[{"path":"\/dl\/a1","length":"60","selected":"true"},
            {"path":"\/dl\/a2","length":"40","selected":"false"}]},
  {"gid":"b","status":"paused","dir":"\/dl","errorMessage":"late",
   "files":[{"path":"\/dl\/b1","length":"1","selected":"true"},
            {"path":"\/dl\/b2","length":"2","selected":"true"}]}])";

// Costs exactly one exchange. Tests that compare tarn_fake_calls count on that: 1 after this
// helper, 2 after one further query.
void list_two_tasks() {
    route("aria2.tellActive", kTwoTasks);
    ASSERT_EQ(tarn_tell_active(), TARN_OK);
    ASSERT_EQ(tarn_task_count(), 2);
}

// The call member is a plain function pointer, so the lambdas stored in it must capture nothing;
// arguments are written into each lambda instead.
struct RequestCase {
    const char *name;
    int32_t (*call)();
    const char *method;
    const char *params;  // after the token; null: no own parameters
};

// Rebuilds the expected body by hand for each call and compares it as text, so member order and
// spacing are pinned along with the values.
TEST(Listing, EachListingSendsExactlyItsParameters) {
    use_clean_fake();
    // One catch-all route serves every method, because only the request matters here. An empty
    // array is accepted by tellStatus too.
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, answer("[]").c_str()), TARN_OK);
    // A negative offset becomes 0 and a count of zero or less becomes 100000: (-5, -1) is sent as
    // 0,100000, and (INT32_MAX, INT32_MIN) as 2147483647,100000. A gid is not checked for form,
    // only escaped as JSON: the quote in x"/y gains a backslash while the slash stays bare.
    const RequestCase cases[] = {
        {"active", [] { return tarn_tell_active(); }, "aria2.tellActive", nullptr},
        {"waiting defaults", [] { return tarn_tell_waiting(0, 0); }, "aria2.tellWaiting",
         "0,100000"},
        {"waiting negatives", [] { return tarn_tell_waiting(-5, -1); }, "aria2.tellWaiting",
         "0,100000"},
        {"waiting extremes", [] { return tarn_tell_waiting(INT32_MAX, INT32_MIN); },
         "aria2.tellWaiting", "2147483647,100000"},
        {"stopped page", [] { return tarn_tell_stopped(3, 7); }, "aria2.tellStopped", "3,7"},
        {"stopped defaults", [] { return tarn_tell_stopped(-1, 0); }, "aria2.tellStopped",
         "0,100000"},
        {"status", [] { return tarn_tell_status("2089b05ecca3d829"); }, "aria2.tellStatus",
         R"("2089b05ecca3d829")"},
        {"status gid sent as given", [] { return tarn_tell_status("x\"/y"); }, "aria2.tellStatus",
         R"("x\"/y")"},
    };
    // Mirrors the library's request counter. It is not reset when the token changes, so the eight
    // cases use ids 1 to 8 without a token and 9 to 16 with one.
    int id = 0;
    for (const char *token : {"", "tok1234"}) {
        ASSERT_EQ(tarn_set_token(token), TARN_OK);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (token[0] ? " with token" : " without token"));
            EXPECT_STATUS(c.call(), TARN_OK);
            ++id;
            std::string params;
            // The token, when set, is the first parameter. The comma on the next line appears only
            // if both parts exist, as in "token:tok1234",3,7 for the stopped page.
            if (token[0] != '\0') params = std::string("\"token:") + token + "\"";
            if (c.params != nullptr) params += (params.empty() ? "" : ",") + std::string(c.params);
            std::string want = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                               c.method + "\"";
            // With neither token nor own parameters the params member is left out altogether, not
            // sent as an empty array; tellActive without a token is that case.
            if (!params.empty()) want += R"(,"params":[)" + params + "]";
            EXPECT_EQ(std::string(tarn_fake_last_body()), want + "}");
        }
    }
}

// A refused gid must leave three things alone: the call count, the last error and the snapshot.
// Each is given a recognisable value first.
TEST(Listing, StatusWithoutGidSendsNothingAndKeepsEverything) {
    use_clean_fake();
    list_two_tasks();
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"boom"}})"),
              TARN_OK);
    // Fails on purpose, so that "boom" is the last error; a refusal that cleared or replaced it
    // would show below.
    ASSERT_EQ(tarn_get_version(), TARN_ERPC);
    // The cast gives both list elements the type const char *. A bare nullptr beside "" would
    // leave the element type of the braced list undeducible.
    for (const char *gid : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(gid == nullptr ? "null" : "empty");
        EXPECT_STATUS(tarn_tell_status(gid), TARN_EINVAL);
        // The two calls are the listing and getVersion.
        EXPECT_EQ(tarn_fake_calls(), 2) << "nothing sent";
        EXPECT_STREQ(tarn_last_error(), "boom");
        EXPECT_EQ(tarn_task_count(), 2);
    }
}

// Every accessor, read at one index and file, against the fallback values.
void expect_nothing_addressed(int32_t index, int32_t file) {
    // One variable serves all the out accessors and is checked once at the end, so a write by any
    // of them is caught there.
    uint64_t out = kPoison;
    EXPECT_STREQ(tarn_task_gid(index), "");
    EXPECT_STREQ(tarn_task_status(index), "");
    EXPECT_STREQ(tarn_task_dir(index), "");
    EXPECT_STREQ(tarn_task_display_name(index), "");
    EXPECT_STREQ(tarn_task_error_message(index), "");
    EXPECT_STATUS(tarn_task_total_length(index, &out), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_completed_length(index, &out), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_download_speed(index, &out), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_upload_speed(index, &out), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_connections(index, &out), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_error_code(index, &out), TARN_EINVAL);
    // The -2 keeps "no such task" apart from true answers of 0, such as no progress, no files or a
    // file not selected.
    EXPECT_EQ(tarn_task_progress_permille(index), -2);
    EXPECT_EQ(tarn_task_file_count(index), -2);
    EXPECT_STREQ(tarn_task_file_path(index, file), "");
    EXPECT_STATUS(tarn_task_file_length(index, file, &out), TARN_EINVAL);
    EXPECT_EQ(tarn_task_file_selected(index, file), -2);
    EXPECT_EQ(out, kPoison) << "out untouched";
}

TEST(Listing, AccessorsFallBackBeforeAnyListing) {
    // Needs a library that holds no snapshot yet, which is why nothing is listed or routed first.
    // A count of -2 means no snapshot, while 0 would mean an empty one.
    EXPECT_EQ(tarn_task_count(), -2);
    expect_nothing_addressed(0, 0);
    EXPECT_STREQ(tarn_last_error(), "") << "a fallback is not an error";
    EXPECT_EQ(tarn_warning_count(), 0);
}

TEST(Listing, AccessorsFallBackForIndicesThatAddressNothing) {
    use_clean_fake();
    list_two_tasks();
    // With two tasks the valid indices are 0 and 1, so -1 and 2 are the nearest misses. The
    // extremes would expose index arithmetic that overflows or a sign lost in a conversion.
    for (int32_t index : {-1, 2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE("index " + std::to_string(index));
        expect_nothing_addressed(index, 0);
    }
    // The task index stays at 1, which is valid, so the file index alone causes the fallback.
    for (int32_t file : {-1, 2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE("file " + std::to_string(file));
        uint64_t out = kPoison;
        EXPECT_STREQ(tarn_task_file_path(1, file), "");
        EXPECT_STATUS(tarn_task_file_length(1, file, &out), TARN_EINVAL);
        EXPECT_EQ(tarn_task_file_selected(1, file), -2);
        EXPECT_EQ(out, kPoison);
    }
    EXPECT_STREQ(tarn_task_file_path(1, 1), "/dl/b2") << "the task itself is fine";
}

// Task 0 and its file 0 exist, so the index gives no ground for the refusals. The last two checks
// show that the snapshot stays and that nothing was sent beyond the first listing.
TEST(Listing, NullOutIsRefusedWithNoOtherEffect) {
    use_clean_fake();
    list_two_tasks();
    EXPECT_STATUS(tarn_task_total_length(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_completed_length(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_download_speed(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_upload_speed(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_connections(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_error_code(0, nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_task_file_length(0, 0, nullptr), TARN_EINVAL);
    EXPECT_EQ(tarn_task_count(), 2);
    EXPECT_EQ(tarn_fake_calls(), 1);
}

// The mode, http and text members go to tarn_fake_route unchanged. Mode 0 delivers text as an
// answer with that HTTP status; mode 1 makes the exchange itself fail.
struct FailCase {
    const char *name;
    int32_t mode;
    int64_t http;
    const char *text;
    int32_t status;
};

TEST(Listing, FailedListingKeepsPreviousSnapshot) {
    use_clean_fake();
    list_two_tasks();
    ASSERT_EQ(tarn_fake_reset(), TARN_OK);  // only the failing routes below
    // The first three answers share HTTP status 400 and error code 1, so the message text alone
    // separates TARN_ERPC, TARN_ENOTFOUND and TARN_EAUTH. The last two arrive with HTTP 200 and
    // still fail, since a good HTTP status does not make the body a valid answer.
    const FailCase cases[] = {
        {"daemon error", 0, 400, R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})",
         TARN_ERPC},
        {"unknown gid", 0, 400,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"GID 0123 is not found"}})",
         TARN_ENOTFOUND},
        {"token rejected", 0, 400,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Unauthorized"}})", TARN_EAUTH},
        {"transport failure", 1, 0, "refused", TARN_ETRANSPORT},
        {"not JSON-RPC", 0, 200, "[]", TARN_EPROTO},
        {"mismatched id", 0, 200, R"({"jsonrpc":"2.0","id":99,"result":[]})", TARN_EPROTO},
    };
    int32_t (*const listings[])() = {
        [] { return tarn_tell_active(); },
        [] { return tarn_tell_waiting(0, 0); },
        [] { return tarn_tell_stopped(0, 0); },
        [] { return tarn_tell_status("0123"); },
    };
    // Six failures times four listings run against the same two-task snapshot without renewing it,
    // so damage done by one call would also show in the calls after it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_fake_route("*", nullptr, c.mode, c.http, c.text), TARN_OK);
        for (auto list : listings) {
            EXPECT_STATUS(list(), c.status);
            EXPECT_EQ(tarn_task_count(), 2);
            // Reads the last task and its last file, which a snapshot that was cut short or partly
            // overwritten would lose first.
            EXPECT_STREQ(tarn_task_gid(1), "b");
            EXPECT_STREQ(tarn_task_file_path(1, 1), "/dl/b2");
        }
    }
    ASSERT_EQ(tarn_fake_reset(), TARN_OK);  // no route at all
    EXPECT_STATUS(tarn_tell_active(), TARN_ETRANSPORT);
    EXPECT_EQ(tarn_task_count(), 2);
    // Having no transport at all is reported apart from a transport that fails: TARN_ENOIO here,
    // TARN_ETRANSPORT just above. The cache needs no transport and stays readable.
    tarn_set_io(nullptr);
    EXPECT_STATUS(tarn_tell_active(), TARN_ENOIO);
    EXPECT_STREQ(tarn_task_gid(0), "a");
}

// A null, missing or non-container result counts as success with no tasks, in contrast to the
// failures above, which keep the old snapshot.
TEST(Listing, EmptyAnswersGiveEmptySnapshots) {
    use_clean_fake();
    const char *const bodies[] = {
        R"({"jsonrpc":"2.0","id":1,"result":[]})",
        R"({"jsonrpc":"2.0","id":1,"result":null})",
        R"({"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","id":1,"result":"OK"})",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        // Refills the cache for each body; otherwise the count of 0 could be left over from the
        // previous round.
        list_two_tasks();
        ASSERT_EQ(tarn_fake_route("aria2.tellWaiting", nullptr, 0, 200, body), TARN_OK);
        EXPECT_STATUS(tarn_tell_waiting(0, 0), TARN_OK);
        EXPECT_EQ(tarn_task_count(), 0) << "an empty snapshot, not none";
        expect_nothing_addressed(0, 0);
    }
}

// The result text and the cache are built in buffers kept from one exchange
// to the next; a small answer after a big one, and a big one after many
// small ones, must each read back whole and alone.
TEST(Listing, BigAndSmallAnswersInTurnEachReadBackWhole) {
    use_clean_fake();
    // Comes to roughly 400,000 characters: 3000 tasks of a little over 130 each, mostly the
    // 64-character filler in dir.
    std::string big = "[";
    for (int i = 0; i < 3000; ++i) {
        if (i > 0) big += ',';
        big += R"({"gid":"g)" + std::to_string(i) + R"(","dir":"/d/)" + std::string(64, 'x') +
               R"(","files":[{"path":"/d/f)" + std::to_string(i) + R"(","length":"7"}]})";
    }
    big += "]";
    // The second round is what tests a big answer after a run of small ones.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        route("aria2.tellWaiting", big);
        ASSERT_EQ(tarn_tell_waiting(0, 0), TARN_OK);
        ASSERT_EQ(tarn_task_count(), 3000);
        EXPECT_EQ(std::string(tarn_result_json()), big);
        // Reads the last task, since an answer cut short would lose its end first.
        EXPECT_EQ(std::string(tarn_task_file_path(2999, 0)), "/d/f2999");
        EXPECT_EQ(std::string(tarn_task_dir(2999)), "/d/" + std::string(64, 'x'));
        // Enough small answers in a row for the big buffers to be given back.
        for (int i = 0; i < 20; ++i) {
            // The answer carries a gid and nothing else, so the empty dir and the file count of 0
            // below prove that task 0 of the big listing left nothing behind. The gid changes each
            // time, so a stale small answer is noticed as well.
            route("aria2.tellStatus", R"({"gid":"s)" + std::to_string(i) + R"("})");
            ASSERT_EQ(tarn_tell_status("s"), TARN_OK);
            EXPECT_EQ(std::string(tarn_result_json()),
                      R"({"gid":"s)" + std::to_string(i) + R"("})");
            ASSERT_EQ(tarn_task_count(), 1);
            EXPECT_EQ(std::string(tarn_task_gid(0)), "s" + std::to_string(i));
            EXPECT_STREQ(tarn_task_dir(0), "");
            EXPECT_EQ(tarn_task_file_count(0), 0);
        }
    }
}

// The result here is a single object rather than an array, and it becomes a snapshot of one task.
// Index 1, which held "b" before, then addresses nothing.
TEST(Listing, TellStatusReplacesAListWithOneTask) {
    use_clean_fake();
    list_two_tasks();
    route("aria2.tellStatus", R"({"gid":"c","status":"complete"})");
    EXPECT_STATUS(tarn_tell_status("c"), TARN_OK);
    EXPECT_EQ(tarn_task_count(), 1);
    EXPECT_STREQ(tarn_task_gid(0), "c");
    EXPECT_STREQ(tarn_task_gid(1), "");
}

TEST(Listing, DaemonAnswerReadsBackFieldByField) {
    use_clean_fake();
    // As aria2 1.36 writes it: "id" first, "/" escaped, every figure a string.
    ASSERT_EQ(
        tarn_fake_route(
            "aria2.tellStatus", nullptr, 0, 200,
            R"({"id":1,"jsonrpc":"2.0",)"
            R"("result":{"bitfield":"80","completedLength":"524288","connections":"2",)"
            R"("dir":"\/downloads","downloadSpeed":"1024","errorCode":"0","errorMessage":"",)"
            R"("files":[{"completedLength":"524288","index":"1","length":"1048576",)"
            R"("path":"\/downloads\/ubuntu.iso","selected":"true",)"
            R"("uris":[{"status":"used","uri":"http:\/\/example.com\/ubuntu.iso"}]},)"
            R"({"completedLength":"0","index":"2","length":"10","path":"\/downloads\/README",)"
            R"("selected":"false","uris":[]}],)"
            R"("gid":"2089b05ecca3d829","numPieces":"1","pieceLength":"1048576",)"
            R"("status":"active","totalLength":"1048586","uploadLength":"0","uploadSpeed":"7"}})"),
        TARN_OK);
    ASSERT_EQ(tarn_tell_status("2089b05ecca3d829"), TARN_OK);
    ASSERT_EQ(tarn_task_count(), 1);
    EXPECT_STREQ(tarn_task_gid(0), "2089b05ecca3d829");
    EXPECT_STREQ(tarn_task_status(0), "active");
    EXPECT_STREQ(tarn_task_dir(0), "/downloads");
    // Matches the last component of the first file's path, with the directory gone.
    EXPECT_STREQ(tarn_task_display_name(0), "ubuntu.iso");
    EXPECT_STREQ(tarn_task_error_message(0), "");
    uint64_t v = kPoison;
    EXPECT_STATUS(tarn_task_total_length(0, &v), TARN_OK);
    EXPECT_EQ(v, 1048586u);
    EXPECT_STATUS(tarn_task_completed_length(0, &v), TARN_OK);
    EXPECT_EQ(v, 524288u);
    EXPECT_STATUS(tarn_task_download_speed(0, &v), TARN_OK);
    EXPECT_EQ(v, 1024u);
    EXPECT_STATUS(tarn_task_upload_speed(0, &v), TARN_OK);
    EXPECT_EQ(v, 7u);
    EXPECT_STATUS(tarn_task_connections(0, &v), TARN_OK);
    EXPECT_EQ(v, 2u);
    v = kPoison;
    EXPECT_STATUS(tarn_task_error_code(0, &v), TARN_OK);
    EXPECT_EQ(v, 0u);
    // Rounded down: 524288 * 1000 / 1048586 is about 499.995. The total is the sum of both files,
    // 1048576 + 10, which puts it just below one half.
    EXPECT_EQ(tarn_task_progress_permille(0), 499);
    ASSERT_EQ(tarn_task_file_count(0), 2);
    EXPECT_STREQ(tarn_task_file_path(0, 0), "/downloads/ubuntu.iso");
    EXPECT_STREQ(tarn_task_file_path(0, 1), "/downloads/README");
    EXPECT_STATUS(tarn_task_file_length(0, 1, &v), TARN_OK);
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(tarn_task_file_selected(0, 0), 1);
    EXPECT_EQ(tarn_task_file_selected(0, 1), 0);
}

TEST(Listing, ErrorCodeIsReadOnlyWhenTheDaemonSentOne) {
    use_clean_fake();
    // Tasks are addressed by their position in the array, so the second and third objects keep
    // indices 1 and 2 although they have no gid.
    route("aria2.tellStopped",
          R"([{"gid":"a"},{"errorCode":"0"},{"errorCode":"13","errorMessage":"exists"}])");
    ASSERT_EQ(tarn_tell_stopped(0, 0), TARN_OK);
    uint64_t v = kPoison;
    EXPECT_STATUS(tarn_task_error_code(0, &v), TARN_EINVAL);
    EXPECT_EQ(v, kPoison) << "no error code is not error code 0";
    EXPECT_STATUS(tarn_task_error_code(1, &v), TARN_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_STATUS(tarn_task_error_code(2, &v), TARN_OK);
    EXPECT_EQ(v, 13u);
    EXPECT_STREQ(tarn_task_error_message(2), "exists");
}

TEST(Listing, TextAccessorsShareOneBufferExceptMessageAndPath) {
    use_clean_fake();
    list_two_tasks();
    // These pointers are kept across later calls on purpose. Other code must copy a gid, status,
    // dir or display name before asking for the next one.
    const char *gid = tarn_task_gid(0);
    const char *message = tarn_task_error_message(1);
    const char *path = tarn_task_file_path(0, 0);
    EXPECT_STREQ(gid, "a");
    // Called only for its side effect: it overwrites the shared buffer that gid still points into.
    tarn_task_dir(0);
    EXPECT_STREQ(gid, "/dl") << "gid, status, dir and display name share a buffer";
    tarn_task_status(1);
    EXPECT_STREQ(gid, "paused");
    EXPECT_STREQ(message, "late") << "own buffer";
    EXPECT_STREQ(path, "/dl/a1") << "own buffer";
}

// The wanted value is completed * 1000 / total rounded down and capped at 1000. A total of 0 gives
// 0 when nothing has arrived and 1000 otherwise.
struct PermilleCase {
    uint64_t total;
    uint64_t completed;
    int32_t want;
};

TEST(Listing, PermilleIsExactForAnyPairOfLengths) {
    // Rounding never goes up: 2 of 3 is 666, and one byte short of UINT64_MAX is still 999.
    // UINT64_MAX / 1000 drops a remainder of 615, so that many bytes fall just short of one per
    // mille and give 0, while one byte more gives 1. The pairs near the top of the range would
    // come out wrong if the product were taken in 64 bits.
    const PermilleCase cases[] = {
        {0, 0, 0},
        {0, 5, 1000},  // size not known yet but bytes arrived
        {200, 1, 5},
        {3, 1, 333},
        {3, 2, 666},
        {1001, 1000, 999},
        {100, 250, 1000},
        {1000, 1, 1},
        {UINT64_MAX, UINT64_MAX, 1000},
        {UINT64_MAX, UINT64_MAX - 1, 999},
        {UINT64_MAX, UINT64_MAX / 2, 499},
        {UINT64_MAX, UINT64_MAX / 1000 + 1, 1},
        {UINT64_MAX, UINT64_MAX / 1000, 0},
        {UINT64_MAX, 1, 0},
        {UINT64_MAX, 0, 0},
        {1ULL << 63, 1ULL << 62, 500},
        {3ULL << 62, 1ULL << 62, 333},
        {1000ULL << 53, 999ULL << 53, 999},  // completed * 1000 needs 73 bits
        {10, UINT64_MAX, 1000},
        {7, 6, 857},
        {UINT64_MAX - 1, UINT64_MAX - 2, 999},
        {(1ULL << 63) + 1, 1ULL << 63, 999},
        {(1ULL << 32) + 1, 1ULL << 32, 999},  // product past 32 bits, lengths not
        // Either side of a digit boundary with every bit of total set.
        {UINT64_MAX, 18428297329635842063ULL, 998},
        {UINT64_MAX, 18428297329635842064ULL, 999},
        {UINT64_MAX, 2268949521066274848ULL, 122},
        {UINT64_MAX, 2268949521066274849ULL, 123},
    };
    std::string list = "[";
    for (const auto &c : cases) {
        // A size above 1 means that something already follows the opening bracket.
        if (list.size() > 1) list += ',';
        list += R"({"totalLength":")" + std::to_string(c.total) + R"(","completedLength":")" +
                std::to_string(c.completed) + "\"}";
    }
    use_clean_fake();
    route("aria2.tellActive", list + "]");
    ASSERT_EQ(tarn_tell_active(), TARN_OK);
    // Steps along with the loop, which works because the snapshot keeps the order of the array.
    int32_t i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("total " + std::to_string(c.total) + ", completed " +
                     std::to_string(c.completed));
        EXPECT_EQ(tarn_task_progress_permille(i++), c.want);
    }
}

}  // namespace
