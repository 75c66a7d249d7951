// Downloads from start to end on the real daemon: one that completes from
// the loopback HTTP server, ones that fail, a magnet waiting for metadata,
// a torrent sent as bytes, stopped results and the session file.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

// Checks what the library reports about downloads against what the real daemon does with them.
// Most tests add a download, poll or query its GID, and then read it as task 0 of the cache which
// that query filled. Listing the stopped results replaces the cache, so after that a task is
// looked up by GID or the list is counted. Tests that call a changing function directly arm writes
// themselves, while add_uri does so on its own. Exact counts rely on the fixture having emptied
// the daemon after the test before.
class DaemonDownloads : public DaemonTest {};

bool read_whole(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[65536];
    size_t n;
    // Cleared only once the file is open, so a failed open leaves out unchanged.
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// Gives the index in the list cached right now, or -1 when gid is not in it. The next query that
// refills the cache makes the index stale.
int find_task(const std::string &gid) {
    for (int32_t i = 0; i < tarn_task_count(); ++i)
        if (gid == tarn_task_gid(i)) return i;
    return -1;
}

TEST_F(DaemonDownloads, CompletesAFileFromLoopback) {
    std::string gid = add_uri(env_.http_base + "/" + env_.payload_name, "copy.bin");
    ASSERT_FALSE(gid.empty());
    // The error message is streamed from task 0, which is the last poll's answer, so a failed
    // download explains itself.
    ASSERT_EQ(wait_for_status(gid, "complete", 30000), "complete") << tarn_task_error_message(0);

    // wait_for_status left the download cached as task 0.
    uint64_t total = 0, done = 0, code = 99;
    ASSERT_TARN(TARN_OK, tarn_task_total_length(0, &total));
    ASSERT_TARN(TARN_OK, tarn_task_completed_length(0, &done));
    EXPECT_EQ(total, env_.payload_size);
    EXPECT_EQ(done, total);
    EXPECT_EQ(tarn_task_progress_permille(0), 1000);
    EXPECT_EQ(std::string(tarn_task_gid(0)), gid);
    EXPECT_EQ(std::string(tarn_task_dir(0)), test_dir());
    EXPECT_EQ(std::string(tarn_task_display_name(0)), "copy.bin");
    // code starts at 99, so the 0 expected next shows that the call really wrote it.
    EXPECT_TARN(TARN_OK, tarn_task_error_code(0, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_STREQ(tarn_task_error_message(0), "");
    ASSERT_EQ(tarn_task_file_count(0), 1);
    EXPECT_EQ(std::string(tarn_task_file_path(0, 0)), test_dir() + "/copy.bin");
    uint64_t flen = 0;
    EXPECT_TARN(TARN_OK, tarn_task_file_length(0, 0, &flen));
    EXPECT_EQ(flen, env_.payload_size);
    EXPECT_EQ(tarn_task_file_selected(0, 0), 1);

    std::string want, got;
    ASSERT_TRUE(read_whole(env_.serve_dir + "/" + env_.payload_name, &want));
    ASSERT_TRUE(read_whole(test_dir() + "/copy.bin", &got));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the binary contents.
    EXPECT_TRUE(want == got) << "downloaded " << got.size() << " bytes differ from the source";

    // This replaces the single cached task with the whole stopped list, where gid may stand at any
    // index.
    ASSERT_TARN(TARN_OK, tarn_tell_stopped(0, 0));
    int at = find_task(gid);
    ASSERT_GE(at, 0);
    EXPECT_EQ(std::string(tarn_task_status(at)), "complete");

    WritesArmed armed;
    EXPECT_TARN(TARN_OK, tarn_remove_download_result(gid.c_str()));
    // A finished download exists in the daemon only as a stopped result, so once that is removed
    // its GID is unknown.
    EXPECT_TARN(TARN_ENOTFOUND, tarn_tell_status(gid.c_str()));
}

TEST_F(DaemonDownloads, FailedDownloadsCarryTheDaemonsError) {
    struct Case {
        const char *name;
        std::string uri;
        uint64_t code;        // aria2's exit status numbers
        const char *message;  // a part of its message
    };
    // aria2 has a number of its own for a missing resource, 3, but reports the refused connection
    // as the general error 1, so there the message is what tells the cause.
    const Case kCases[] = {
        {"connection refused", env_.closed_base + "/missing.bin", 1, "Connection refused"},
        {"not found", env_.http_base + "/missing.bin", 3, "Resource not found"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string gid = add_uri(c.uri);
        ASSERT_FALSE(gid.empty());
        ASSERT_EQ(wait_for_status(gid, "error"), "error");
        uint64_t code = 0, total = 99;
        EXPECT_TARN(TARN_OK, tarn_task_error_code(0, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_NE(std::string(tarn_task_error_message(0)).find(c.message), std::string::npos)
            << tarn_task_error_message(0);
        EXPECT_TARN(TARN_OK, tarn_task_total_length(0, &total));
        EXPECT_EQ(total, 0u);
        // With a total of 0 there is no ratio to take, and the progress is expected to read 0.
        EXPECT_EQ(tarn_task_progress_permille(0), 0);
    }
}

TEST_F(DaemonDownloads, MagnetWaitsForItsMetadata) {
    const char *link =
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=tarn-magnet";
    std::string dir = test_dir();
    {
        // The inner scope keeps writes armed for the add alone; the queries that follow run
        // disarmed.
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_add_magnet(link, dir.c_str()));
    }
    std::string gid = result_gid();
    ASSERT_TARN(TARN_OK, tarn_tell_status(gid.c_str()));
    EXPECT_EQ(std::string(tarn_task_status(0)), "active");
    ASSERT_EQ(tarn_task_file_count(0), 1);
    // Until the metadata arrives, aria2 lists one placeholder file, named from the link's dn
    // value: dn=tarn-magnet gives [METADATA]tarn-magnet.
    EXPECT_EQ(std::string(tarn_task_file_path(0, 0)), "[METADATA]tarn-magnet");
    uint64_t total = 99;
    EXPECT_TARN(TARN_OK, tarn_task_total_length(0, &total));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(tarn_task_progress_permille(0), 0);
    // The placeholder path names nothing yet.
    EXPECT_STREQ(tarn_task_display_name(0), "");
}

// A one-file torrent whose only tracker is a closed loopback port.
std::string tiny_torrent(const std::string &announce, const std::string &name, int length) {
    // A torrent holds one 20-byte SHA-1 hash per piece. One hash is enough while length is at most
    // the piece length of 16384, as 12345 is. Its value is filler, which does no harm as no data
    // is ever fetched to check against it.
    std::string pieces(20, '\x5a');
    // In bencoding a string carries its byte count and dictionary keys are sorted, so a changed
    // name needs a new count and a new key has to go in its sorted place. A 16-byte name such as
    // tarn-torrent.bin is written as 16:tarn-torrent.bin.
    std::string info = "d6:lengthi" + std::to_string(length) + "e4:name" +
                       std::to_string(name.size()) + ":" + name +
                       "12:piece lengthi16384e6:pieces20:" + pieces + "e";
    return "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info" + info + "e";
}

TEST_F(DaemonDownloads, AddsATorrentFromItsBytes) {
    std::string t = tiny_torrent(env_.closed_base + "/announce", "tarn-torrent.bin", 12345);
    std::string dir = test_dir();
    {
        WritesArmed armed;
        ASSERT_TARN(TARN_OK, tarn_add_torrent(reinterpret_cast<const uint8_t *>(t.data()), t.size(),
                                              dir.c_str()));
    }
    std::string gid = result_gid();
    // An aria2 GID is 16 hex digits, so another size means that the add returned something else,
    // and the raw result is shown.
    ASSERT_EQ(gid.size(), 16u) << tarn_result_json();
    ASSERT_TARN(TARN_OK, tarn_tell_status(gid.c_str()));
    EXPECT_EQ(std::string(tarn_task_display_name(0)), "tarn-torrent.bin");
    uint64_t total = 0;
    EXPECT_TARN(TARN_OK, tarn_task_total_length(0, &total));
    // The length comes from the torrent's own info, so it is known at once, unlike that of the
    // magnet.
    EXPECT_EQ(total, 12345u);
    ASSERT_EQ(tarn_task_file_count(0), 1);
    EXPECT_EQ(std::string(tarn_task_file_path(0, 0)), dir + "/tarn-torrent.bin");

    // A torrent has peer data, even when it is an empty list.
    EXPECT_TARN(TARN_OK, tarn_get_peers(gid.c_str()));
    EXPECT_STREQ(tarn_result_json(), "[]");
}

TEST_F(DaemonDownloads, PurgeClearsStoppedResults) {
    std::string a = add_uri(env_.closed_base + "/one.bin");
    std::string b = add_uri(env_.closed_base + "/two.bin");
    // Both have to fail before the list is read: a download still active or waiting is not a
    // stopped result, and the count would fall short of 2.
    ASSERT_EQ(wait_for_status(a, "error"), "error");
    ASSERT_EQ(wait_for_status(b, "error"), "error");
    ASSERT_TARN(TARN_OK, tarn_tell_stopped(0, 0));
    EXPECT_EQ(tarn_task_count(), 2);

    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_purge_download_result());
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
    ASSERT_TARN(TARN_OK, tarn_tell_stopped(0, 0));
    EXPECT_EQ(tarn_task_count(), 0);
    // Starts at 99 so that the 0 expected below cannot be a leftover.
    uint64_t stopped = 99;
    EXPECT_TARN(TARN_OK, tarn_global_stopped(&stopped));
    EXPECT_EQ(stopped, 0u);
}

TEST_F(DaemonDownloads, SavesTheSession) {
    std::string session = env_.serve_dir + "/../session.txt";
    // A file from an earlier run would satisfy the stat below by itself. The result is ignored,
    // since the file may well not exist.
    remove(session.c_str());
    EXPECT_FALSE(add_uri(env_.closed_base + "/later.bin").empty());
    // Has to come after add_uri, whose own guard leaves writes disarmed.
    WritesArmed armed;
    ASSERT_TARN(TARN_OK, tarn_save_session());
    EXPECT_STREQ(tarn_result_json(), "\"OK\"");
    struct stat st;
    // Only the file's existence is checked, not what the daemon wrote into it.
    EXPECT_EQ(stat(session.c_str(), &st), 0) << session;
}

}  // namespace
