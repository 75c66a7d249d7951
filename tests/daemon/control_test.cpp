// Control on a client (1.3) against the real daemon: downloads added paused
// (from a loopback port nobody listens on, so nothing is fetched) or slow
// from the loopback server, then paused, resumed, moved, changed and
// removed through the typed calls, each answer read as the daemon gives it.
// And the header's method table against the methods the daemon lists.
#include <stdio.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

// Gives each test its own client c_ over its own curl transport, pointed at the daemon in env_ and
// armed for writes. Tests change the daemon through c_ and read the effect back with the fixture's
// status helpers, waiting() or the raw call(). A fresh client per test keeps settings such as the
// disarming in NothingIsSentUnarmed from reaching the next one.
class DaemonControl : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here. TearDown runs even then, with c_ and own_http_ still null.
        if (IsSkipped() || HasFatalFailure()) return;
        tarn_curl_options opt;
        tarn_curl_options_init(&opt);
        opt.timeout_ms = 10000;
        int32_t st = TARN_EUNKNOWN;
        own_http_ = tarn_curl_new(&opt, &st);
        ASSERT_NE(own_http_, nullptr) << status_name(st);
        c_ = tarn_client_new();
        ASSERT_NE(c_, nullptr);
        tarn_client_set_io(c_, tarn_curl_io(own_http_));
        ASSERT_EQ(tarn_client_set_endpoint(c_, env_.url.c_str()), TARN_OK);
        ASSERT_EQ(tarn_client_set_token(c_, env_.secret.c_str()), TARN_OK);
        // Without this the changing calls answer TARN_EREFUSED, as NothingIsSentUnarmed shows.
        tarn_client_arm_writes(c_, 1);
    }
    void TearDown() override {
        // The client goes before the transport, because it was handed the io that belongs to
        // own_http_.
        tarn_client_free(c_);
        tarn_curl_free(own_http_);
        DaemonTest::TearDown();
    }

    // A download added through the client, paused unless told otherwise.
    std::string add(const std::string &uri, bool paused = true) {
        // The JSON is pasted together without escaping, so test_dir() must hold no quote or
        // backslash.
        std::string options =
            "{\"dir\":\"" + test_dir() + "\"" + (paused ? ",\"pause\":\"true\"" : "") + "}";
        const char *uris[] = {uri.c_str()};
        // Sixteen hex digits and the terminator. If the add fails, the test records it and goes on
        // with whatever is here, at first an empty string.
        char gid[17] = "";
        EXPECT_EQ(tarn_client_add_uris(c_, uris, 1, options.c_str(), -1, gid), TARN_OK)
            << tarn_client_last_error(c_);
        return gid;
    }

    // The raw call's result, the caller's own.
    std::string call(const char *method, const std::string &params) {
        // The text is the caller's to free, so it is copied into a string first. A call that
        // leaves it null yields an empty string.
        char *text = nullptr;
        int32_t st = tarn_client_call_copy(c_, method, params.c_str(), &text, nullptr);
        EXPECT_EQ(st, TARN_OK) << method << ": " << tarn_client_last_error(c_);
        std::string out = text != nullptr ? text : "";
        tarn_text_free(text);
        return out;
    }

    // Gids in queue order. Paused downloads count as waiting, which is why the tests that add
    // paused ones can find them here.
    std::vector<std::string> waiting() {
        tarn_snapshot *s = nullptr;
        std::vector<std::string> gids;
        EXPECT_EQ(tarn_client_list(c_, TARN_LIST_WAITING, 0, 0, nullptr, &s), TARN_OK);
        for (int32_t i = 0; i < tarn_snapshot_task_count(s); ++i)
            gids.push_back(tarn_snapshot_text(s, i, TARN_FIELD_GID, nullptr));
        tarn_snapshot_free(s);
        return gids;
    }

    std::string closed(const char *name) const { return env_.closed_base + "/" + name; }

    tarn_client *c_ = nullptr;
    tarn_curl *own_http_ = nullptr;
};

// Compares status names rather than numbers, so a failure reads in words. The expression is
// evaluated once, and the last error is fetched only after it has failed.
#define EXPECT_CLIENT(want, expr) \
    EXPECT_EQ(status_name(expr), status_name(want)) << #expr << ": " << tarn_client_last_error(c_)

TEST_F(DaemonControl, PausesResumesAndRemovesARunningDownload) {
    std::string gid = add(slow_uri(), false);
    ASSERT_EQ(wait_for_status(gid, "active"), "active");

    // TARN_OK means the daemon took the command; a running download may need a moment to stop, so
    // the status is waited for rather than read once. Both values of the last argument are tried,
    // 0 here and 1 further down.
    EXPECT_CLIENT(TARN_OK, tarn_client_pause(c_, gid.c_str(), 0));
    EXPECT_EQ(wait_for_status(gid, "paused"), "paused");
    EXPECT_CLIENT(TARN_OK, tarn_client_unpause(c_, gid.c_str()));
    EXPECT_EQ(wait_for_status(gid, "active"), "active");
    EXPECT_CLIENT(TARN_OK, tarn_client_pause(c_, gid.c_str(), 1));
    EXPECT_EQ(wait_for_status(gid, "paused"), "paused");
    // Pausing what is paused already is the daemon's refusal.
    EXPECT_CLIENT(TARN_ERPC, tarn_client_pause(c_, gid.c_str(), 0));
    EXPECT_CLIENT(TARN_OK, tarn_client_unpause_all(c_));
    EXPECT_EQ(wait_for_status(gid, "active"), "active");
    EXPECT_CLIENT(TARN_OK, tarn_client_pause_all(c_, 1));
    EXPECT_EQ(wait_for_status(gid, "paused"), "paused");
    EXPECT_CLIENT(TARN_OK, tarn_client_unpause_all(c_));
    EXPECT_EQ(wait_for_status(gid, "active"), "active");

    EXPECT_CLIENT(TARN_OK, tarn_client_remove(c_, gid.c_str(), 1));
    EXPECT_EQ(wait_for_status(gid, "removed"), "removed");
    // A removed active download stays listed with the status "removed" until its result is
    // dropped; only then is the gid unknown.
    EXPECT_CLIENT(TARN_OK, tarn_client_remove_download_result(c_, gid.c_str()));
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(gid.c_str()));
}

TEST_F(DaemonControl, CommandsOfAGidTheDaemonDoesNotKnow) {
    // Well formed, with sixteen hex digits, so the daemon looks it up and misses instead of
    // rejecting its shape.
    const char *unknown = "0123456789abcdef";
    EXPECT_CLIENT(TARN_ENOTFOUND, tarn_client_pause(c_, unknown, 0));
    EXPECT_CLIENT(TARN_ENOTFOUND, tarn_client_unpause(c_, unknown));
    EXPECT_CLIENT(TARN_ENOTFOUND, tarn_client_remove(c_, unknown, 1));
    EXPECT_CLIENT(TARN_ENOTFOUND,
                  tarn_client_change_position(c_, unknown, 0, TARN_POS_SET, nullptr));
    const char *add[] = {"http://127.0.0.1:9/x"};
    EXPECT_CLIENT(TARN_ENOTFOUND,
                  tarn_client_change_uri(c_, unknown, 1, nullptr, 0, add, 1, -1, nullptr, nullptr));
    // Read straight after the failed call, before another call on c_ can replace the message.
    EXPECT_NE(std::string(tarn_client_rpc_message(c_)).find(unknown), std::string::npos)
        << tarn_client_rpc_message(c_);
    EXPECT_CLIENT(TARN_ENOTFOUND, tarn_client_remove_download_result(c_, unknown));
}

TEST_F(DaemonControl, RemovesAPausedDownloadAndPurgesResults) {
    std::string paused = add(closed("paused.bin"));
    EXPECT_CLIENT(TARN_OK, tarn_client_remove(c_, paused.c_str(), 0));
    // A removed paused download is forgotten at once.
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(paused.c_str()));

    // Added unpaused so that it tries the closed port and ends as "error", which leaves a stopped
    // result for the purge to clear.
    std::string failed = add(closed("failed.bin"), false);
    ASSERT_EQ(wait_for_status(failed, "error"), "error");
    EXPECT_CLIENT(TARN_OK, tarn_client_purge_download_result(c_));
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(failed.c_str()));
}

TEST_F(DaemonControl, MovesAWaitingDownloadAndSaysWhereTo) {
    std::string a = add(closed("a.bin")), b = add(closed("b.bin")), c = add(closed("c.bin"));
    // The steps below are worked out from this order, so there is no point going on without it.
    ASSERT_EQ(waiting(), (std::vector<std::string>{a, b, c}));
    struct Step {
        const char *name;
        std::string gid;
        int32_t pos, how;
        int64_t at;
        std::vector<std::string> order;
    };
    // Each step starts from the order the one before it left. From a, b, c: c set to 0 gives c, a,
    // b; c moved by 1 gives a, c, b; a at offset 0 from the end lands at 2; a moved by -10 from 2
    // would be -8 and stops at 0.
    const Step kSteps[] = {
        {"to the front", c, 0, TARN_POS_SET, 0, {c, a, b}},
        {"one back", c, 1, TARN_POS_CUR, 1, {a, c, b}},
        {"to the end", a, 0, TARN_POS_END, 2, {c, b, a}},
        {"past the front clamps", a, -10, TARN_POS_CUR, 0, {a, c, b}},
    };
    for (const Step &s : kSteps) {
        SCOPED_TRACE(s.name);
        // No real position is -1, so an answer that was never written shows up.
        int64_t at = -1;
        EXPECT_CLIENT(TARN_OK, tarn_client_change_position(c_, s.gid.c_str(), s.pos, s.how, &at));
        EXPECT_EQ(at, s.at);
        EXPECT_EQ(waiting(), s.order);
    }
}

TEST_F(DaemonControl, ChangesOptionsOfADownloadAndOfTheDaemon) {
    std::string gid = add(closed("opt.bin"));
    // Keys and values pair up by index, and a repeated key stands for an option that takes several
    // values.
    const char *keys[] = {"max-download-limit", "header", "header"};
    const char *values[] = {"2048", "X-One: 1", "X-Two: 2"};
    EXPECT_CLIENT(TARN_OK, tarn_client_change_option(c_, gid.c_str(), keys, values, 3));
    std::string options = call("aria2.getOption", "[\"" + gid + "\"]");
    EXPECT_NE(options.find(R"("max-download-limit":"2048")"), std::string::npos) << options;
    // Both headers arrived, the second one not in place of the first.
    EXPECT_NE(options.find("X-One: 1"), std::string::npos) << options;
    EXPECT_NE(options.find("X-Two: 2"), std::string::npos) << options;

    const char *bad[] = {"not a number"};
    // A count of 1 pairs only the first key, the limit, with the bad value.
    EXPECT_CLIENT(TARN_ERPC, tarn_client_change_option(c_, gid.c_str(), keys, bad, 1));

    const char *gkeys[] = {"max-overall-upload-limit"};
    const char *set[] = {"4096"};
    const char *back[] = {"0"};
    EXPECT_CLIENT(TARN_OK, tarn_client_change_global_option(c_, gkeys, set, 1));
    EXPECT_NE(call("aria2.getGlobalOption", "[]").find(R"("max-overall-upload-limit":"4096")"),
              std::string::npos);
    // A global option belongs to the daemon and outlasts this download, so it is set back to 0,
    // which is no limit.
    EXPECT_CLIENT(TARN_OK, tarn_client_change_global_option(c_, gkeys, back, 1));
}

TEST_F(DaemonControl, ChangesTheUrisOfAFileAndCountsWhatChanged) {
    std::string gid = add(closed("first.bin"));
    std::string first = closed("first.bin"), second = closed("second.bin"),
                third = closed("third.bin");
    const char *del[] = {first.c_str()};
    const char *add_two[] = {second.c_str(), third.c_str()};
    int32_t deleted = -1, added = -1;
    // Files are numbered from 1, while the insert position counts from 0.
    EXPECT_CLIENT(TARN_OK, tarn_client_change_uri(c_, gid.c_str(), 1, del, 1, add_two, 2, 0,
                                                  &deleted, &added));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(added, 2);
    std::string uris = call("aria2.getUris", "[\"" + gid + "\"]");
    EXPECT_EQ(uris.find("first.bin"), std::string::npos) << uris;
    // The two new URIs keep the order they were given in.
    EXPECT_LT(uris.find("second.bin"), uris.find("third.bin")) << uris;

    // A URI to delete that the file does not have deletes nothing.
    EXPECT_CLIENT(TARN_OK, tarn_client_change_uri(c_, gid.c_str(), 1, del, 1, nullptr, 0, -1,
                                                  &deleted, &added));
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(added, 0);
    // The download has one file.
    EXPECT_CLIENT(TARN_ERPC, tarn_client_change_uri(c_, gid.c_str(), 2, nullptr, 0, add_two, 1, -1,
                                                    nullptr, nullptr));
}

TEST_F(DaemonControl, SavesTheSession) {
    std::string session = env_.serve_dir + "/../session.txt";
    // A file left by an earlier save would satisfy the check below.
    remove(session.c_str());
    EXPECT_FALSE(add(closed("kept.bin")).empty());
    EXPECT_CLIENT(TARN_OK, tarn_client_save_session(c_));
    struct stat st;
    EXPECT_EQ(stat(session.c_str(), &st), 0) << session;
}

TEST_F(DaemonControl, NothingIsSentUnarmed) {
    // Adding is a write as well, so it has to come before the disarming.
    std::string gid = add(closed("stays.bin"));
    tarn_client_arm_writes(c_, 0);
    EXPECT_CLIENT(TARN_EREFUSED, tarn_client_remove(c_, gid.c_str(), 1));
    EXPECT_CLIENT(TARN_EREFUSED, tarn_client_purge_download_result(c_));
    // Still there and still paused, so the refused remove had no effect.
    EXPECT_EQ(status_of(gid), "paused");
}

// The methods a table names: the first word of each of its rows, from the
// line holding start to the one holding end (a blank line when empty).
std::set<std::string> table_methods(const std::string &path, const std::string &start,
                                    const std::string &end) {
    std::set<std::string> out;
    FILE *f = fopen(path.c_str(), "r");
    // An unreadable file gives an empty set, which the caller's comparison then reports.
    if (f == nullptr) return out;
    char line[512];
    bool in = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string s = line;
        if (!in) {
            in = s.find(start) != std::string::npos;
            continue;
        }
        // fgets keeps the newline, so a blank line is exactly "\n". The end is tested before the
        // row is read, so the closing line adds no method.
        if (end.empty() ? s == "\n" : s.find(end) != std::string::npos) break;
        for (const char *family : {"aria2.", "system."}) {
            size_t at = s.find(family);
            if (at == std::string::npos) continue;
            // Only a row's own method: the first text of the row.
            size_t first = s.find_first_not_of(" *|`");
            // In "| `aria2.tellStatus` |" the first character that is not decoration is at 3,
            // where the name starts too, so it counts. A method mentioned later in a description
            // starts further right than the row's first text and is passed over.
            if (first != at) continue;
            // The name ends at the first character that is no letter, digit or dot, here the
            // closing backtick at 19, so 16 characters are taken.
            size_t stop = s.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.", at);
            out.insert(s.substr(at, stop - at));
        }
    }
    fclose(f);
    return out;
}

TEST_F(DaemonControl, TheMethodTablesNameEveryMethodTheDaemonHas) {
    std::string listed = call("system.listMethods", "[]");
    std::set<std::string> daemon;
    // Takes the text between each pair of quotes, which is enough for a flat array of names
    // without escapes. In ["aria2.addUri", the quotes are at 1 and 14, giving 12 characters from
    // 2.
    for (size_t at = listed.find('"'); at != std::string::npos;) {
        size_t stop = listed.find('"', at + 1);
        daemon.insert(listed.substr(at + 1, stop - at - 1));
        at = listed.find('"', stop + 1);
    }
    // A fixed count keeps the comparisons below from passing on empty sets, and makes a daemon
    // with more or fewer methods fail here first.
    EXPECT_EQ(daemon.size(), 36u) << listed;
    // Sets are compared whole, so a method missing from the table fails just as one the daemon
    // lacks does.
    EXPECT_EQ(table_methods(TARN_SOURCE_DIR "/include/tarn.h", "The daemon's methods (aria2",
                            "-----------"),
              daemon);
    EXPECT_EQ(table_methods(TARN_SOURCE_DIR "/README.md", "| daemon method |", ""), daemon);
}

}  // namespace
