// Allocation failures, one at a time: for the task parser, a listing end to
// end, a figure reader and the host handler, failing allocation k = 1, 2,
// ... until the call completes must always end in success or out of memory,
// never crash, leave the cache in one of the states its contract allows,
// never pass off a partial result as success, and return every block it
// took.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oom_alloc.h"
#include "tarn.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

constexpr long kMaxTurns = 100000;  // far above any call here; stops a runaway loop

// Three tasks with files, a torrent, a skipped file entry and a record that
// is not an object: every allocation site of the parser is on this path.
constexpr const char *kTasks = R"([
  {"gid":"a","status":"active","dir":"/d","totalLength":"10","completedLength":"5",
   "errorCode":"0","files":[{"path":"/d/a1","length":"6","selected":"true"},
                            {"path":"/d/a2","length":"4","selected":"false"}]},
  7,
  {"gid":"b","status":"paused","errorMessage":"m","bittorrent":{"info":{"name":"Tor"}}},
  {"gid":"c","files":[{"path":"/d/c1"},"skip",{"path":"/d/c2","length":"2"},
                      {"path":"/d/c3","selected":true}]}])";
constexpr const char *kTwoTasks = R"([{"gid":"old1"},{"gid":"old2","files":[{"path":"/o"}]}])";

// ---------------------------------------------------------------------------
// The transport: its own texts bypass the countdown, so that only the
// library's allocations can fail.
using oom::g_answer;
using oom::k_immune;

// No "id" member: the response then passes whatever id the request had.
std::string answer(const std::string &result) {
    return R"({"jsonrpc":"2.0","result":)" + result + "}";
}

void use_immune_transport() {
    ASSERT_EQ(tarn_set_io(&k_immune), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc"), TARN_OK);
    ASSERT_EQ(tarn_set_token("secret-token"), TARN_OK);  // one more allocation site
}

// Leaves neither a cache nor a kept response document behind, so that a
// ledger started afterwards sees only what the call under test takes.
void drop_library_state() {
    {
        TestLock lock;
        tarn_tasks_free(tarn_default());
    }
    const char *keep = g_answer;
    g_answer = nullptr;  // the exchange frees the kept document, then fails
    tarn_tell_waiting(0, 0);
    g_answer = keep;
}

// ---------------------------------------------------------------------------
// Deep copies of cache records, taken while the countdown and ledger are off.

struct Snap {
    std::string gid, status, dir, error_message, display_name;
    uint64_t figures[6];
    int32_t has_error_code;
    std::vector<std::string> paths;
    std::vector<uint64_t> lengths;
    std::vector<int32_t> selected;
};

Snap snap_of(const tarn_task &t) {
    Snap s;
    s.gid = tarn_cache_text(tarn_default(), t.gid);
    s.status = tarn_cache_text(tarn_default(), t.status);
    s.dir = tarn_cache_text(tarn_default(), t.dir);
    s.error_message = tarn_cache_text(tarn_default(), t.error_message);
    s.display_name = tarn_cache_text(tarn_default(), t.display_name);
    const uint64_t figures[6] = {t.total_length, t.completed_length, t.download_speed,
                                 t.upload_speed, t.connections,      t.error_code};
    memcpy(s.figures, figures, sizeof figures);
    s.has_error_code = t.has_error_code;
    for (int32_t j = 0; j < t.file_count; ++j) {
        s.paths.push_back(tarn_file_path(tarn_default(), &t, j));
        s.lengths.push_back(tarn_file_length(tarn_default(), &t, j));
        s.selected.push_back(tarn_file_selected(tarn_default(), &t, j));
    }
    return s;
}

bool same(const Snap &a, const Snap &b) {
    return a.gid == b.gid && a.status == b.status && a.dir == b.dir &&
           a.error_message == b.error_message &&
           memcmp(a.figures, b.figures, sizeof a.figures) == 0 &&
           a.has_error_code == b.has_error_code && a.display_name == b.display_name &&
           a.paths == b.paths && a.lengths == b.lengths && a.selected == b.selected;
}

std::vector<Snap> snapshot() {
    std::vector<Snap> out;
    TestLock lock;
    for (int32_t i = 0;; ++i) {
        const tarn_task *t = tarn_cache_at(tarn_default(), i);
        if (t == nullptr) break;
        out.push_back(snap_of(*t));
    }
    return out;
}

// Out of memory while caching an answer leaves no snapshot at all, never
// half of one, and says so in the warning ring.
void expect_no_snapshot(int32_t warnings_before) {
    EXPECT_EQ(tarn_cache_count(tarn_default()), -1) << "a failed parse left a snapshot";
    EXPECT_EQ(tarn_task_count(), -2);
    EXPECT_STREQ(tarn_task_gid(0), "");
    ASSERT_EQ(tarn_warning_count(), warnings_before + 1);
    EXPECT_STREQ(tarn_warning(warnings_before % 64), "task list allocation failed");
}

void expect_snapshot(const std::vector<Snap> &want) {
    std::vector<Snap> got = snapshot();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << "record " << i;
}

int32_t parse_root(yyjson_val *root) {
    TestLock lock;
    return tarn_tasks_parse(tarn_default(), root);
}

TEST(Oom, TaskParseFailsCleanlyAtEveryAllocation) {
    yyjson_doc *doc = yyjson_read(kTasks, strlen(kTasks), 0);
    ASSERT_NE(doc, nullptr);
    yyjson_val *root = yyjson_doc_get_root(doc);
    ASSERT_EQ(parse_root(root), 0);
    const std::vector<Snap> want = snapshot();
    ASSERT_EQ(want.size(), 4u);

    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        {
            TestLock lock;
            tarn_tasks_free(tarn_default());
        }
        int32_t warnings = tarn_warning_count();
        oom::reset_ledger();
        oom::ledger(true);
        oom::arm(k);
        int32_t r = parse_root(root);
        oom::disarm();
        oom::ledger(false);

        if (!oom::fired()) {
            EXPECT_EQ(r, 0);
            expect_snapshot(want);
            completed = true;
        } else {
            ASSERT_EQ(r, -1);
            expect_no_snapshot(warnings);
            EXPECT_EQ(oom::live_blocks(), 0) << "a failed parse keeps memory";
            ++failed;
        }
        // The next parse (or a drop) releases whatever was left.
        oom::ledger(true);
        if (k % 2 == 0) {
            EXPECT_EQ(parse_root(nullptr), 0);
        } else {
            TestLock lock;
            tarn_tasks_free(tarn_default());
        }
        oom::ledger(false);
        EXPECT_EQ(oom::live_blocks(), 0) << "blocks not returned";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 1) << "the countdown must reach past the record array";
    yyjson_doc_free(doc);
}

TEST(Oom, ListingFailsCleanlyAtEveryAllocation) {
    use_immune_transport();
    const std::string old_answer = answer(kTwoTasks);
    const std::string new_answer = answer(kTasks);
    g_answer = new_answer.c_str();
    ASSERT_EQ(tarn_tell_waiting(0, 0), TARN_OK);
    const std::vector<Snap> want_new = snapshot();
    g_answer = old_answer.c_str();
    ASSERT_EQ(tarn_tell_waiting(0, 0), TARN_OK);
    const std::vector<Snap> want_old = snapshot();

    bool completed = false;
    long parse_failed = 0, exchange_failed = 0;  // both paths must be reached
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        drop_library_state();
        oom::reset_ledger();
        oom::ledger(true);
        g_answer = old_answer.c_str();
        int32_t old_status = tarn_tell_waiting(0, 0);
        g_answer = new_answer.c_str();
        int32_t warnings = tarn_warning_count();
        oom::arm(k);
        int32_t status = tarn_tell_waiting(0, 0);
        oom::disarm();
        oom::ledger(false);
        ASSERT_EQ(old_status, TARN_OK);
        std::string last_error = tarn_last_error();

        if (!oom::fired()) {
            EXPECT_EQ(status, TARN_OK);
            expect_snapshot(want_new);
            completed = true;
        } else if (status == TARN_ENOMEM && last_error.empty()) {
            // The exchange succeeded and the parse ran out.
            ++parse_failed;
            expect_no_snapshot(warnings);
        } else {
            // The exchange failed, so the parser never ran.
            ++exchange_failed;
            EXPECT_EQ(status, TARN_ENOMEM) << tarn_strerror(status) << ": " << last_error;
            expect_snapshot(want_old);
        }
        oom::ledger(true);
        drop_library_state();
        oom::ledger(false);
        EXPECT_EQ(oom::live_blocks(), 0) << "blocks not returned";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(parse_failed, 0);
    EXPECT_GT(exchange_failed, 0);
}

TEST(Oom, FigureReaderFailsCleanlyAtEveryAllocation) {
    use_immune_transport();
    const std::string stat = answer(R"({"numActive":"5","numWaiting":"0"})");
    g_answer = stat.c_str();
    uint64_t warm = 0;
    ASSERT_EQ(tarn_global_active(&warm), TARN_OK);

    bool completed = false;
    long failed = 0;
    for (long k = 1; k <= kMaxTurns && !completed; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        drop_library_state();
        oom::reset_ledger();
        uint64_t got = 0xdeadbeefcafef00dULL;
        oom::ledger(true);
        oom::arm(k);
        int32_t status = tarn_global_active(&got);
        oom::disarm();
        oom::ledger(false);
        std::string last_error = tarn_last_error();

        if (!oom::fired()) {
            EXPECT_EQ(status, TARN_OK);
            EXPECT_EQ(got, 5u);
            completed = true;
        } else {
            // Out of memory while reading the figure itself must not pass
            // for a malformed figure: that would record no text at all.
            EXPECT_EQ(status, TARN_ENOMEM) << tarn_strerror(status) << ": " << last_error;
            EXPECT_EQ(got, 0xdeadbeefcafef00dULL) << "out written on failure";
            ++failed;
        }
        oom::ledger(true);
        drop_library_state();
        oom::ledger(false);
        EXPECT_EQ(oom::live_blocks(), 0) << "blocks not returned";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 0);
}

// A host reads a success as a complete result: whatever allocation fails,
// the handler either delivers the whole text or reports a failure.
struct HandlerCall {
    const char *name;
    const char *answer;
    const char *whole;
    int32_t (*call)(char *out, int32_t cap);
};

// Validation mints a new "ID" with every success; the rest must not vary.
std::string without_id(std::string text) {
    size_t at = text.find("\"ID\":\"");
    if (at != std::string::npos) text.replace(at + 6, 8, "########");
    return text;
}

constexpr const char *kSettings = R"({"Host":"127.0.0.1","SecretToken":"secret-token"})";

const HandlerCall kHandlerCalls[] = {
    {"download", R"({"jsonrpc":"2.0","result":"2089b05ecca3d829"})",
     R"({"InstantURL":"http://127.0.0.1/d/file.iso","InstantName":"file.iso","InstantSize":0,)"
     R"("message":"2089b05ecca3d829"})",
     [](char *out, int32_t cap) {
         return mivel_get()->download(&k_immune, kSettings,
                                      R"({"Link":"http://127.0.0.1/d/file.iso"})", out, cap);
     }},
    {"validate", R"({"jsonrpc":"2.0","result":{}})", nullptr,
     [](char *out, int32_t cap) { return mivel_get()->validate(&k_immune, kSettings, out, cap); }},
};

TEST(Oom, HandlerNeverPassesOffAPartialResult) {
    for (const HandlerCall &c : kHandlerCalls) {
        SCOPED_TRACE(c.name);
        g_answer = c.answer;
        bool completed = false;
        long failed = 0;
        std::string whole;
        std::vector<std::string> successes;
        for (long k = 1; k <= kMaxTurns && !completed; ++k) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            char out[512];
            memset(out, 0, sizeof out);
            oom::ledger(true);
            oom::reset_ledger();
            oom::arm(k);
            int32_t status = c.call(out, static_cast<int32_t>(sizeof out));
            oom::disarm();
            oom::ledger(false);
            if (!oom::fired()) {
                ASSERT_EQ(status, MIVEL_OK) << out;
                whole = out;
                completed = true;
            } else if (status == MIVEL_OK) {
                // The failed allocation did not matter; the text must be whole.
                successes.push_back(without_id(out));
            } else {
                EXPECT_TRUE(status == MIVEL_ENOSPACE || status == MIVEL_EFAILED) << status;
                ++failed;
            }
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(failed, 0);
        if (c.whole != nullptr) {
            EXPECT_EQ(whole, c.whole);
        }
        for (const std::string &text : successes) EXPECT_EQ(text, without_id(whole));
    }
}

}  // namespace
